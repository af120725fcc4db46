// SynchronizedAuthStore: wraps any AuthStore so that calls through the same
// wrapper never overlap (one recursive lock per wrapper, held for each call).
#pragma once

#include <memory>
#include <mutex>

#include "cards/detail/AuthStore.h"
#include "platform/core/ThreadAnnotations.h"

namespace cards::detail {

class SynchronizedAuthStore : public AuthStore {
public:
    // Serialises every call to the wrapped store.
    explicit SynchronizedAuthStore(std::shared_ptr<AuthStore> authStore)
        : authStore_(std::move(authStore)), store_(authStore_.get()) {}

    const std::shared_ptr<AuthStore>& authStore() const { return authStore_; }

    void setData(const platform::Bytes& data, const std::string& key) override;
    std::optional<platform::Bytes> dataForKey(const std::string& key) override;
    void removeDataForKey(const std::string& key) override;
    void removeAllData() override;

private:
    platform::RecursiveMutex mutex_;
    const std::shared_ptr<AuthStore> authStore_;  // owns the store; calls go through store_
    // Every call into the store is made through this, with mutex_ held.
    AuthStore* const store_ CS_PT_GUARDED_BY(mutex_);
};

}  // namespace cards::detail
