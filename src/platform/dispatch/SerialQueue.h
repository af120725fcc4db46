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
#include <thread>

#include "CardServicesExport.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

namespace platform {

class SerialQueue : public Queue {
public:
    static std::shared_ptr<SerialQueue> create(std::string label, std::shared_ptr<Clock> clock = nullptr);
    ~SerialQueue() override;

    bool async(Task task) override;
    // The queue's own thread.
    std::thread::id threadId() const { return threadId_; }

protected:
    SerialQueue(std::string label, std::shared_ptr<Clock> clock);
    // Starts the queue's thread (named after the label's first 15 bytes);
    // factories call it once, on the queue they made.
    static void startThread(const std::shared_ptr<SerialQueue>& queue);
    // Takes no more work; with dropPending, the tasks still queued are
    // destroyed unrun and the thread ends after the task in progress.
    void close(bool dropPending);
    bool isClosed() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::thread::id threadId_;
};

}  // namespace platform

CARDSERVICES_API_END
