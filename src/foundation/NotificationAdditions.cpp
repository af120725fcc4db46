#include "foundation/NotificationAdditions.h"

#include <mutex>
#include <unordered_map>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

const char* const UserInfoKeyMessage = "ORVOUserInfoKeyMessage";

namespace orvo::detail {

namespace {

// Every observer's list of observations, by the observer's address.
struct Registry {
    platform::Mutex mutex;
    std::unordered_map<const void*, std::vector<platform::ObservationToken>> observations CS_GUARDED_BY(mutex);
};

Registry& registry() {
    // Never destroyed: observations may outlive static destruction order.
    static Registry* instance = new Registry;
    return *instance;
}

}  // namespace

void observe(const void* key, std::string name, const void* sender, platform::NotificationCenter::Block block) {
    auto token = platform::NotificationCenter::defaultCenter().addObserverOnCurrentQueue(std::move(name), sender,
                                                                                         std::move(block));
    if (token.isValid()) keep(key, token.scoped());
}

void keep(const void* key, platform::ObservationToken token) {
    Registry& r = registry();
    platform::MutexLock lock(r.mutex);
    r.observations[key].push_back(std::move(token));
}

void removeAll(const void* key) {
    std::vector<platform::ObservationToken> ended;
    {
        Registry& r = registry();
        platform::MutexLock lock(r.mutex);
        auto it = r.observations.find(key);
        if (it == r.observations.end()) return;
        ended = std::move(it->second);
        r.observations.erase(it);
    }
    // The tokens end their observations here, outside the lock, since ending
    // one may wait for its closure to finish on another thread.
    ended.clear();
}

void reportMissingMessageBlock() {
    PLATFORM_ASSERT_FAILURE("Message block passed with observe notification should not be empty");
}

}  // namespace orvo::detail

void orvo_postNotificationName(const void* sender, std::string name, const platform::Value& message) {
    platform::Value userInfo;
    if (!message.isNil()) userInfo = platform::Value(platform::Dictionary{{UserInfoKeyMessage, message}});
    platform::NotificationCenter::defaultCenter().post(std::move(name), sender, std::move(userInfo));
}
