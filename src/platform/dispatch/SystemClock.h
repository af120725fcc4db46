// SystemClock: the real clock. Scheduled work runs on one timer thread of
// the clock, started on first use, that sleeps on a condition variable until
// the earliest work is due.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/dispatch/Clock.h"

CARDSERVICES_API_BEGIN

namespace platform {

class SystemClock : public Clock {
public:
    SystemClock();
    // Drops work not yet run and ends the timer thread.
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    Now now() const override;
    Handle schedule(TimePoint due, Task fn) override;
    bool cancel(Handle handle) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform

CARDSERVICES_API_END
