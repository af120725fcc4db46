/*
 * Keeps time as a number that moves only in advance(), with scheduled work in a map sorted by due
 * time and an index from handle to due time. Both containers change together under mutex_, so a
 * handle is in the index exactly while its work is pending. Work runs with mutex_ released, so it
 * may schedule, cancel or advance again.
 */
#include "platform/dispatch/ManualClock.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

// now_ copies start_, so start_ must stay declared before it.
ManualClock::ManualClock(Date start) : startDate_(start), start_(TimePoint(std::chrono::hours(1))), now_(start_) {}

Clock::Now ManualClock::now() const {
    platform::MutexLock lock(mutex_);
    double elapsed = std::chrono::duration<double>(now_ - start_).count();
    return Now{Date{startDate_.secondsSince1970 + elapsed}, now_};
}

Clock::Handle ManualClock::schedule(TimePoint due, Task fn) {
    if (!fn) return 0;
    platform::MutexLock lock(mutex_);
    Handle h = next_++;
    // The handle breaks ties, so work with equal due times runs in the order it was scheduled.
    entries_.emplace(Key{due, h}, std::move(fn));
    index_.emplace(h, due);
    return h;
}

bool ManualClock::cancel(Handle handle) {
    Task dropped;
    platform::MutexLock lock(mutex_);
    auto it = index_.find(handle);
    if (it == index_.end()) return false;
    auto node = entries_.extract(Key{it->second, handle});
    index_.erase(it);
    if (node) dropped = std::move(node.mapped());
    // `dropped` is released after the lock (declared before it).
    return true;
}

void ManualClock::advance(double seconds) { advance(toDuration(seconds)); }

void ManualClock::advance(Duration by) {
    if (by < Duration::zero()) by = Duration::zero();
    platform::RecursiveMutexLock advancing(advancing_);
    advanceHeld(by);
}

void ManualClock::advanceHeld(Duration by) {
    platform::UniqueLock lock(mutex_);
    const TimePoint target = now_ + by;
    for (;;) {
        auto it = entries_.begin();
        if (it == entries_.end() || it->first.first > target) break;
        // Overdue work must not turn time back. With now at 0 s and work due at 2 s and 5 s,
        // advance(3) runs the first at 2 s, then stops at 3 s.
        if (it->first.first > now_) now_ = it->first.first;
        Task fn = std::move(it->second);
        index_.erase(it->first.second);
        entries_.erase(it);
        lock.unlock();
        fn();
        // Destroys the closure while unlocked, since what it captured may call this clock.
        fn = nullptr;
        lock.lock();
    }
    // A nested advance may already have passed the target.
    if (target > now_) now_ = target;
}

std::size_t ManualClock::pendingCount() const {
    platform::MutexLock lock(mutex_);
    return entries_.size();
}

std::optional<double> ManualClock::secondsUntilNext() const {
    platform::MutexLock lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return std::chrono::duration<double>(entries_.begin()->first.first - now_).count();
}

}  // namespace platform
