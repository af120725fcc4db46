/*
 * Forwards each AuthStore call to the wrapped store while holding mutex_. With a null store,
 * writes and removals do nothing and reads come back empty. The lock is recursive, so a store that
 * calls back into this wrapper on the same thread does not block itself.
 */
#include "cards/detail/SynchronizedAuthStore.h"
#include "platform/core/ThreadAnnotations.h"

namespace cards::detail {

void SynchronizedAuthStore::setData(const platform::Bytes& data, const std::string& key) {
    platform::RecursiveMutexLock lock(mutex_);
    if (store_) store_->setData(data, key);
}

std::optional<platform::Bytes> SynchronizedAuthStore::dataForKey(const std::string& key) {
    platform::RecursiveMutexLock lock(mutex_);
    return store_ ? store_->dataForKey(key) : std::nullopt;
}

void SynchronizedAuthStore::removeDataForKey(const std::string& key) {
    platform::RecursiveMutexLock lock(mutex_);
    if (store_) store_->removeDataForKey(key);
}

void SynchronizedAuthStore::removeAllData() {
    platform::RecursiveMutexLock lock(mutex_);
    if (store_) store_->removeAllData();
}

}  // namespace cards::detail
