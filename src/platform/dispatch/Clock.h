// Clock: the injectable time source behind every delay, time-out and timer.
//
// A clock tells the time (a wall-clock Date and a monotonic time point) and
// runs scheduled work when it is due. Work runs on the clock's own thread
// (SystemClock) or in the thread that advances time (ManualClock), so it
// should be short: executors use it only to hand a task to a queue.
//
// Components take an explicit clock or, by default, read Clock::shared() at
// the moment they schedule; tests replace the shared clock with a
// ManualClock and advance time instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    using Task = std::function<void()>;
    // Identifies scheduled work; 0 is never used.
    using Handle = std::uint64_t;

    struct Now {
        Date date;
        TimePoint monotonic;
    };

    virtual ~Clock() = default;

    virtual Now now() const = 0;
    Date date() const { return now().date; }
    TimePoint monotonicNow() const { return now().monotonic; }

    // Runs fn once when the clock reaches `due` (at the next opportunity when
    // `due` has passed already). Work due at the same time runs in the order
    // it was scheduled.
    virtual Handle schedule(TimePoint due, Task fn) = 0;
    Handle scheduleAfter(double seconds, Task fn) {
        return schedule(monotonicNow() + toDuration(seconds), std::move(fn));
    }
    // Removes work that has not started; true when there was such work.
    virtual bool cancel(Handle handle) = 0;

    // The process-wide clock (a SystemClock unless replaced).
    static std::shared_ptr<Clock> shared();
    // Replaces the process-wide clock (nullptr restores the system clock)
    // and returns the previous one. Work already scheduled stays with the
    // clock it was given to.
    static std::shared_ptr<Clock> setShared(std::shared_ptr<Clock> clock);

    // Seconds as a duration: NaN and negative values become 0, values too
    // large for the clock become about a century.
    static Duration toDuration(double seconds);
};

}  // namespace platform

CARDSERVICES_API_END
