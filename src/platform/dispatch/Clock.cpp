/*
 * Holds the process-wide clock behind a lock and turns seconds into clock ticks.
 */
#include "platform/dispatch/Clock.h"

#include <cmath>
#include <mutex>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/SystemClock.h"

namespace platform {

namespace {
struct SharedClock {
    platform::Mutex mutex;
    // Declared before current, whose initialiser copies it; setShared(nullptr) returns to this
    // same instance.
    std::shared_ptr<Clock> system CS_GUARDED_BY(mutex) = std::make_shared<SystemClock>();
    std::shared_ptr<Clock> current CS_GUARDED_BY(mutex) = system;
};

SharedClock& sharedClock() {
    static auto* s = new SharedClock();  // never destroyed: timers may fire during exit
    return *s;
}
}  // namespace

std::shared_ptr<Clock> Clock::shared() {
    auto& s = sharedClock();
    platform::MutexLock lock(s.mutex);
    return s.current;
}

std::shared_ptr<Clock> Clock::setShared(std::shared_ptr<Clock> clock) {
    auto& s = sharedClock();
    platform::MutexLock lock(s.mutex);
    auto previous = s.current;
    s.current = clock ? std::move(clock) : s.system;
    return previous;
}

Clock::Duration Clock::toDuration(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, also gives zero.
    if (!(seconds > 0)) return Duration::zero();
    constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
    // Converting an out-of-range double to an integer is undefined. The cap of about 3.15e9
    // seconds is 3.15e18 nanoseconds, within the 9.22e18 of a signed 64-bit count.
    if (seconds > kMaxSeconds) seconds = kMaxSeconds;
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace platform
