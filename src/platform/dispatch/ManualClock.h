// ManualClock: a clock for tests whose time moves only when told to.
// advance() runs the work that falls due, in due order, in the advancing
// thread, with now() reading each work's due time while it runs; work
// scheduled by that work runs in the same advance when it is due by its end.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ManualClock : public Clock {
public:
    // Starts at the given wall-clock date (default 2020-01-01T00:00:00Z).
    explicit ManualClock(Date start = Date{1577836800.0});

    Now now() const override;
    Handle schedule(TimePoint due, Task fn) override;
    bool cancel(Handle handle) override;

    // Moves time forward (negative values count as 0) and runs what is due.
    void advance(double seconds);
    void advance(Duration by);
    // Runs work that is due already without moving time.
    void runDue() { advance(Duration::zero()); }

    std::size_t pendingCount() const;
    // Seconds from now to the earliest scheduled work, if any.
    std::optional<double> secondsUntilNext() const;

private:
    using Key = std::pair<TimePoint, Handle>;

    // The advance itself, with advancing_ held.
    void advanceHeld(Duration by) CS_REQUIRES(advancing_);

    mutable platform::Mutex mutex_;
    // One advance at a time (advanceHeld requires it); work may advance again.
    platform::RecursiveMutex advancing_ CS_ACQUIRED_BEFORE(mutex_);
    Date startDate_ CS_GUARDED_BY(mutex_);
    TimePoint start_ CS_GUARDED_BY(mutex_);
    TimePoint now_ CS_GUARDED_BY(mutex_);
    Handle next_ CS_GUARDED_BY(mutex_) = 1;
    std::map<Key, Task> entries_ CS_GUARDED_BY(mutex_);
    std::unordered_map<Handle, TimePoint> index_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
