// WriteBehindAuthStore: an AuthStore whose writes reach the store it wraps
// later, on a serial queue of its own, so that a caller never waits for the
// keychain's write (an encrypted file replaced with fsync, or a round trip to
// the Secret Service) and never holds a lock of its own across one.
//
// Until a write has reached the wrapped store, reads of its key answer from
// the pending write, so every reader sees what was last written, whatever the
// thread. Writes of one key reach the store in order; a write that is
// overtaken by a later one of the same key before its turn is never made.
// removeAllData waits for the writes before it and then empties the store,
// so nothing written before it comes back. Destroying the object waits for
// every pending write. Pending record bytes are wiped when they are dropped.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cards/detail/AuthStore.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/SerialQueue.h"

namespace cards::detail {

class WriteBehindAuthStore : public AuthStore {
public:
    explicit WriteBehindAuthStore(std::shared_ptr<AuthStore> authStore,
                                  const std::string& queueLabel = "cards.authstore");
    ~WriteBehindAuthStore() override;
    WriteBehindAuthStore(const WriteBehindAuthStore&) = delete;
    WriteBehindAuthStore& operator=(const WriteBehindAuthStore&) = delete;

    const std::shared_ptr<AuthStore>& authStore() const { return state_->authStore; }

    void setData(const platform::Bytes& data, const std::string& key) override;
    std::optional<platform::Bytes> dataForKey(const std::string& key) override;
    void removeDataForKey(const std::string& key) override;
    void removeAllData() override;

    // Waits until every write made so far has reached the wrapped store.
    void flush();

private:
    struct Pending {
        std::optional<platform::SecretBytes> data;  // empty: the key is removed
        std::uint64_t sequence = 0;
    };
    // Shared with the queue's tasks.
    struct State {
        std::shared_ptr<AuthStore> authStore;
        platform::Mutex mutex;
        std::map<std::string, Pending> pending CS_GUARDED_BY(mutex);
        std::uint64_t sequence CS_GUARDED_BY(mutex) = 0;
        // Keys not pending read as absent until the store is emptied.
        bool emptied CS_GUARDED_BY(mutex) = false;
        void writePending();
    };

    void schedule(const std::string& key, std::optional<platform::SecretBytes> data);

    std::shared_ptr<State> state_;
    std::shared_ptr<platform::SerialQueue> queue_;
};

}  // namespace cards::detail
