// The one observation of "VantorShellDataDidUpdateNotification" shared by
// every subscribers manager, with an index from app-data key to the managers
// whose config lists it. A post from any thread is looked up at once; each
// listed manager handles it on the main thread (at once when posted there,
// else in a block posted to the main queue that holds it weakly).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/ObservationToken.h"

class ORVOVizletSubscribersManager;

namespace vizlets::detail {

class AppDataSubscriptions {
public:
    static AppDataSubscriptions& shared();

    // Registers the observation once.
    void startObserving();
    // The manager now follows exactly these keys (none: it leaves the index).
    void setKeys(const ORVOVizletSubscribersManager* manager, std::weak_ptr<ORVOVizletSubscribersManager> weak,
                 std::vector<std::string> keys);
    // Managers listed under the key (for tests).
    std::size_t subscriberCount(const std::string& key) const;

private:
    void deliver(const platform::Notification& notification);

    mutable platform::Mutex mutex_;
    std::unordered_map<std::string,
                       std::map<const ORVOVizletSubscribersManager*, std::weak_ptr<ORVOVizletSubscribersManager>>>
        byKey_ CS_GUARDED_BY(mutex_);
    std::map<const ORVOVizletSubscribersManager*, std::vector<std::string>> keysOf_ CS_GUARDED_BY(mutex_);
    platform::ObservationToken observation_;
    bool observing_ CS_GUARDED_BY(mutex_) = false;
};

}  // namespace vizlets::detail
