// Executor: a thread that serial queues may share instead of each having
// one of its own (OperationQueue::makeSerial with an executor).
//
// Queues that share an executor keep their own identity, order and checks
// (each runs one operation at a time, in order, and knows when it is
// current), but a hand-off from one of them to another is a task appended
// on the same thread: no thread is woken and no thread switch follows. Work
// that the executor runs must not block for long, since every queue on it
// waits meanwhile.
#pragma once

#include <functional>

#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Executor {
public:
    virtual ~Executor() = default;
    // Runs the task later on the executor's thread, after the tasks handed
    // over before it. False (the task is dropped unrun) when the executor no
    // longer takes work.
    virtual bool execute(std::function<void()> task) = 0;
    // True when the calling thread is the executor's thread.
    virtual bool runsOnCurrentThread() const = 0;
};

}  // namespace platform

CARDSERVICES_API_END
