// Timer: a one-shot or repeating timer that fires its callback on a queue.
//
// The queue's clock decides when a fire is due; each due fire is posted to
// the queue. A repeating timer re-arms itself from its previous due time, so
// advancing a ManualClock by 35 s fires a 10 s timer three times (at 10, 20
// and 30 s of clock time); fires that a held-up system clock missed are
// skipped rather than run in a burst. A Timer
// owns its schedule: invalidate() or destroying it stops it, and after
// either returns no fire starts (a fire running on another thread is waited
// for; one running on the calling thread is not). Callbacks bound to an
// object capture a weak_ptr (see bindWeak).
#pragma once

#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Timer {
public:
    // Shortest interval of a repeating timer, in seconds.
    static constexpr double kMinimumInterval = 0.0001;

    Timer() = default;
    ~Timer() { invalidate(); }
    Timer(Timer&&) noexcept = default;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires `callback` on `queue` after `interval` seconds, then every
    // `interval` seconds when `repeats`. An empty queue or callback gives a
    // timer that is not valid.
    static Timer scheduled(std::shared_ptr<Queue> queue, double interval, bool repeats, std::function<void()> callback);

    void invalidate();
    // True until invalidated, or until a one-shot timer has fired.
    bool isValid() const;
    double interval() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace platform

CARDSERVICES_API_END
