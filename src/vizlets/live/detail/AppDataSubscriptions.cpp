/*
 * Routes each app-data change to the managers that listed the changed key. Two maps under one
 * mutex mirror each other: byKey_ answers a post, and keysOf_ tells setKeys which entries to take
 * out when a manager's list changes. deliver copies the weak references under the lock and calls
 * the managers only after releasing it, directly on the main thread or through the main queue from
 * elsewhere.
 */
#include "vizlets/live/detail/AppDataSubscriptions.h"

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "vizlets/live/ORVOVizlet.h"

namespace vizlets::detail {

AppDataSubscriptions& AppDataSubscriptions::shared() {
    // Lives for the process: observers may be released during static destruction.
    static auto* shared = new AppDataSubscriptions();
    return *shared;
}

void AppDataSubscriptions::startObserving() {
    platform::MutexLock lock(mutex_);
    // Tested and set under one lock, so callers racing here still register a single observer.
    if (observing_) return;
    observing_ = true;
    observation_ = platform::NotificationCenter::defaultCenter()
                       .addObserver(VantorShellDataDidUpdateNotification, nullptr, nullptr,
                                    [this](const platform::Notification& n) { deliver(n); })
                       .scoped();
}

void AppDataSubscriptions::setKeys(const ORVOVizletSubscribersManager* manager,
                                   std::weak_ptr<ORVOVizletSubscribersManager> weak, std::vector<std::string> keys) {
    platform::MutexLock lock(mutex_);
    // The old list goes out in full before the new one goes in: from {a, b} to {b, c}, a and b are
    // removed, then b and c added.
    if (auto old = keysOf_.find(manager); old != keysOf_.end()) {
        for (const auto& key : old->second) {
            auto entry = byKey_.find(key);
            if (entry == byKey_.end()) continue;
            entry->second.erase(manager);
            // An emptied key is dropped, so byKey_ holds only keys with at least one manager.
            if (entry->second.empty()) byKey_.erase(entry);
        }
        keysOf_.erase(old);
    }
    if (keys.empty()) return;
    // The raw pointer is only a map key; the manager itself is reached through the weak reference.
    for (const auto& key : keys) byKey_[key][manager] = weak;
    keysOf_[manager] = std::move(keys);
}

std::size_t AppDataSubscriptions::subscriberCount(const std::string& key) const {
    platform::MutexLock lock(mutex_);
    auto entry = byKey_.find(key);
    return entry == byKey_.end() ? 0 : entry->second.size();
}

void AppDataSubscriptions::deliver(const platform::Notification& notification) {
    if (!notification.userInfo.isDictionary()) return;
    const platform::Value* key = notification.userInfo.dictionaryRef().find("modifiedKey");
    if (!key || !key->isString()) return;
    // Filled under the lock and used after it, so a handler may call setKeys without meeting a
    // lock its own thread holds.
    std::vector<std::weak_ptr<ORVOVizletSubscribersManager>> listed;
    {
        platform::MutexLock lock(mutex_);
        auto entry = byKey_.find(key->stringRef());
        if (entry == byKey_.end()) return;
        listed.reserve(entry->second.size());
        for (const auto& [manager, weak] : entry->second) listed.push_back(weak);
    }
    const bool onMain = platform::MainLoop::isMainThread();
    for (auto& weak : listed) {
        if (onMain) {
            if (auto manager = weak.lock()) manager->handleAppDataUpdate(notification);
        } else {
            platform::Queue::main()->async(platform::bindWeak(
                std::move(weak),
                [notification](ORVOVizletSubscribersManager& m) { m.handleAppDataUpdate(notification); }));
        }
    }
}

}  // namespace vizlets::detail
