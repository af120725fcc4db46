/*
 * Records each write in a pending table, one entry per key, and posts a task to a serial queue
 * that carries the table over to the wrapped store. A task drains the whole table, so tasks queued
 * behind it may find nothing left to do. Tasks hold the shared State and not this object, and they
 * call the store with the state's mutex released.
 */
#include "cards/detail/WriteBehindAuthStore.h"
#include "platform/core/ThreadAnnotations.h"

#include <vector>

namespace cards::detail {

WriteBehindAuthStore::WriteBehindAuthStore(std::shared_ptr<AuthStore> authStore, const std::string& queueLabel)
    : state_(std::make_shared<State>()), queue_(platform::SerialQueue::create(queueLabel)) {
    state_->authStore = std::move(authStore);
}

WriteBehindAuthStore::~WriteBehindAuthStore() {
    // The queue's destruction runs what was posted before it.
    queue_.reset();
}

void WriteBehindAuthStore::State::writePending() {
    // Takes entries in the order of their keys, not of their writing, so writes of different keys
    // may reach the store in another order than they were made.
    for (;;) {
        std::string key;
        std::optional<platform::SecretBytes> data;
        std::uint64_t sequence = 0;
        {
            platform::MutexLock lock(mutex);
            if (pending.empty()) return;
            auto it = pending.begin();
            key = it->first;
            data = it->second.data;
            sequence = it->second.sequence;
        }
        // The entry stays in the table during this call, so readers still get their answer from it
        // while the store is busy.
        if (data) {
            authStore->setData(data->bytes(), key);
        } else {
            authStore->removeDataForKey(key);
        }
        platform::MutexLock lock(mutex);
        // A later write of the key stays pending and is written next.
        auto it = pending.find(key);
        // If the entry had sequence 5 when it was copied and a new write has since made it 6, the
        // numbers differ and the entry stays. It may also be gone already, cleared by
        // removeAllData.
        if (it != pending.end() && it->second.sequence == sequence) pending.erase(it);
    }
}

void WriteBehindAuthStore::schedule(const std::string& key, std::optional<platform::SecretBytes> data) {
    {
        platform::MutexLock lock(state_->mutex);
        Pending& entry = state_->pending[key];
        entry.data = std::move(data);
        // One counter serves all keys and only goes up, so an entry that was cleared and made
        // again cannot be mistaken for the old one.
        entry.sequence = ++state_->sequence;
    }
    queue_->async([state = state_] { state->writePending(); });
}

void WriteBehindAuthStore::setData(const platform::Bytes& data, const std::string& key) {
    schedule(key, platform::SecretBytes::copyOf(data));
}

void WriteBehindAuthStore::removeDataForKey(const std::string& key) { schedule(key, std::nullopt); }

std::optional<platform::Bytes> WriteBehindAuthStore::dataForKey(const std::string& key) {
    {
        platform::MutexLock lock(state_->mutex);
        auto it = state_->pending.find(key);
        if (it != state_->pending.end()) {
            if (!it->second.data) return std::nullopt;
            return it->second.data->bytes();
        }
        if (state_->emptied) return std::nullopt;
    }
    // Nothing pending: the store holds the latest write (an entry leaves
    // the pending table only once the store has it).
    return state_->authStore->dataForKey(key);
}

void WriteBehindAuthStore::removeAllData() {
    {
        platform::MutexLock lock(state_->mutex);
        state_->pending.clear();
        // Set under the same lock as the clearing, so no reader can slip through to the old
        // records still in the store.
        state_->emptied = true;
    }
    // Behind every write posted before, and before any posted after.
    queue_->sync([state = state_] {
        state->authStore->removeAllData();
        platform::MutexLock lock(state->mutex);
        state->emptied = false;
    });
}

void WriteBehindAuthStore::flush() {
    // The queue is serial, so this empty task runs only after the tasks posted before it have
    // drained the table.
    queue_->sync([] {});
}

}  // namespace cards::detail
