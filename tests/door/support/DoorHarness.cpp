/*
 * Runs work on a serial queue whose clock moves by hand, waiting after each post and each
 * one-second step until the queue is idle.
 */
#include "door/support/DoorHarness.h"

namespace doortest {

DoorHarness::DoorHarness()
    : clock(std::make_shared<platform::ManualClock>(platform::Date{kStart})),
      queue(platform::OperationQueue::makeSerial("door-test", clock)) {}

DoorHarness::~DoorHarness() { drain(); }

void DoorHarness::onQueue(std::function<void()> fn) {
    queue->addOperation(std::move(fn));
    drain();
}

void DoorHarness::drain() { queue->waitUntilAllOperationsAreFinished(); }

void DoorHarness::advance(int seconds) {
    // A single jump would let work that an early timer posts run at the final time.
    for (int i = 0; i < seconds; ++i) {
        clock->advance(1.0);
        drain();
    }
}

double DoorHarness::now() const { return clock->date().secondsSince1970 - kStart; }

}  // namespace doortest
