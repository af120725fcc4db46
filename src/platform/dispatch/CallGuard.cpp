#include "platform/dispatch/CallGuard.h"
#include "platform/core/ThreadAnnotations.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
// One lock for every guard: a revoking thread must see which threads are
// waiting in any revoke(), so that two callbacks revoking each other on two
// threads do not wait for each other forever.
struct GuardState {
    platform::Mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> revoking CS_GUARDED_BY(mutex);  // threads blocked in revoke()
    int waiters CS_GUARDED_BY(mutex) = 0;
};

GuardState& state() {
    static auto* s = new GuardState();  // never destroyed: used by threads that outlive static destruction
    return *s;
}
}  // namespace

bool CallGuard::enter() {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    if (revoked_) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void CallGuard::exit() {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    auto me = std::this_thread::get_id();
    auto it = std::find(running_.rbegin(), running_.rend(), me);
    if (it != running_.rend()) running_.erase(std::next(it).base());
    if (s.waiters > 0) s.changed.notify_all();
}

void CallGuard::revoke() {
    auto& s = state();
    platform::UniqueLock lock(s.mutex);
    revoked_ = true;
    auto me = std::this_thread::get_id();
    auto othersRunning = [&]() CS_REQUIRES(s.mutex) {
        return std::any_of(running_.begin(), running_.end(), [&](std::thread::id t) CS_REQUIRES(s.mutex) {
            return t != me && std::find(s.revoking.begin(), s.revoking.end(), t) == s.revoking.end();
        });
    };
    if (!othersRunning()) return;
    s.revoking.push_back(me);
    ++s.waiters;
    s.changed.notify_all();  // others waiting on a call of this thread may go on now
    while (othersRunning()) lock.wait(s.changed);
    --s.waiters;
    s.revoking.erase(std::find(s.revoking.begin(), s.revoking.end(), me));
}

bool CallGuard::isRevoked() const {
    platform::MutexLock lock(state().mutex);
    return revoked_;
}

}  // namespace platform
