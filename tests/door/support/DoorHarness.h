// DoorHarness: a connection queue driven by a manual clock, for the Door
// client and keep-alive tests. Time moves in whole-second steps and the queue
// is drained after each, so every event happens at a whole second.
#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/OperationQueue.h"

namespace doortest {

class DoorHarness {
public:
    static constexpr double kStart = 1700000000.0;

    DoorHarness();
    ~DoorHarness();

    // Runs fn on the connection queue and waits for the queue to be idle.
    void onQueue(std::function<void()> fn);
    // Waits until the queue has nothing left to run.
    void drain();
    // Moves time forward one second at a time, draining the queue each step.
    void advance(int seconds);
    // Seconds since the harness started.
    double now() const;

    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::OperationQueue> queue;
};

}  // namespace doortest
