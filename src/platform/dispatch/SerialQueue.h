// SerialQueue: a named queue with one thread of its own that runs its tasks
// one at a time in posting order.
//
// Destroying the queue drains it: every task posted before then still runs
// (on the queue's thread, which then ends); delayed tasks not yet due are
// dropped. The destructor waits for the drain unless it runs on the queue's
// own thread (the last owner let go inside a task), in which case the thread
// finishes the drain on its own.
#pragma once

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace platform {

class SerialQueue : public Queue {
public:
    static std::shared_ptr<SerialQueue> create(std::string label, std::shared_ptr<Clock> clock = nullptr);
    ~SerialQueue() override;

    bool async(Task task) override;

private:
    struct Impl;
    SerialQueue(std::string label, std::shared_ptr<Clock> clock);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
