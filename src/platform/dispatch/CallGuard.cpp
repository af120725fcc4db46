#include "platform/dispatch/CallGuard.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace platform {

namespace {
// One lock for every guard: a revoking thread must see which threads are
// waiting in any revoke(), so that two callbacks revoking each other on two
// threads do not wait for each other forever.
struct GuardState {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> revoking;  // threads blocked in revoke()
    int waiters = 0;
};

GuardState& state() {
    static auto* s = new GuardState();  // never destroyed: used by threads that outlive static destruction
    return *s;
}
}  // namespace

bool CallGuard::enter() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (revoked_) return false;
    running_.push_back(std::this_thread::get_id());
    return true;
}

void CallGuard::exit() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto me = std::this_thread::get_id();
    auto it = std::find(running_.rbegin(), running_.rend(), me);
    if (it != running_.rend()) running_.erase(std::next(it).base());
    if (s.waiters > 0) s.changed.notify_all();
}

void CallGuard::revoke() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    revoked_ = true;
    auto me = std::this_thread::get_id();
    auto othersRunning = [&] {
        return std::any_of(running_.begin(), running_.end(), [&](std::thread::id t) {
            return t != me && std::find(s.revoking.begin(), s.revoking.end(), t) == s.revoking.end();
        });
    };
    if (!othersRunning()) return;
    s.revoking.push_back(me);
    ++s.waiters;
    s.changed.notify_all();  // others waiting on a call of this thread may go on now
    s.changed.wait(lock, [&] { return !othersRunning(); });
    --s.waiters;
    s.revoking.erase(std::find(s.revoking.begin(), s.revoking.end(), me));
}

bool CallGuard::isRevoked() const {
    std::lock_guard lock(state().mutex);
    return revoked_;
}

}  // namespace platform
