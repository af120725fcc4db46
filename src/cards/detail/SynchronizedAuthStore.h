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
    explicit SynchronizedAuthStore(std::shared_ptr<AuthStore> authStore) : authStore_(std::move(authStore)) {}

    const std::shared_ptr<AuthStore>& authStore() const { return authStore_; }

    void setData(const platform::Bytes& data, const std::string& key) override;
    std::optional<platform::Bytes> dataForKey(const std::string& key) override;
    void removeDataForKey(const std::string& key) override;
    void removeAllData() override;

private:
    platform::RecursiveMutex mutex_;
    // Every call into the store is made with mutex_ held.
    const std::shared_ptr<AuthStore> authStore_;
};

}  // namespace cards::detail
