// OperationQueue: runs operations on worker threads of its own, at most
// maxConcurrentOperationCount at a time, starting them in the order they
// were added. With a maximum of 1 it is serial. Workers are started as
// concurrent work needs them and live as long as the queue.
//
// Destroying the queue drains it (pending operations still run; cancel them
// first to skip them) and waits for the workers, unless it runs on one of
// them (the last owner let go inside an operation).
//
// A serial queue may instead run on an executor's thread, which other
// queues share (makeSerial with an executor): it starts no thread of its
// own, keeps its order and identity (isCurrent, the queue checks), and a
// hand-off to it from another queue on the same executor wakes no thread.
// It stays serial whatever maximum is set. Waiting for it from the
// executor's thread (sync, waitUntilAllOperationsAreFinished) runs its
// pending operations right there instead of blocking the thread that has to
// run them; destroying it waits for its drain unless it happens on that
// thread. When the executor refuses work, the pending operations finish
// without running.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

namespace platform {

class OperationQueue : public Queue {
public:
    // The default maximum: as many operations as the machine has cores.
    static constexpr int kDefaultMaxConcurrentOperationCount = -1;

    static std::shared_ptr<OperationQueue> create(std::string name = {}, std::shared_ptr<Clock> clock = nullptr);
    // A queue that runs one operation at a time.
    static std::shared_ptr<OperationQueue> makeSerial(std::string name = {}, std::shared_ptr<Clock> clock = nullptr);
    // A serial queue that runs its operations on the executor's thread (no
    // executor: one of its own, as above).
    static std::shared_ptr<OperationQueue> makeSerial(std::string name, std::shared_ptr<Clock> clock,
                                                      std::shared_ptr<Executor> executor);
    ~OperationQueue() override;

    int maxConcurrentOperationCount() const;
    // kDefaultMaxConcurrentOperationCount, or a positive count; any other
    // value is taken as 1, so that the queue always makes progress.
    void setMaxConcurrentOperationCount(int count);
    // True when at most one operation runs at a time.
    bool isSerial() const { return maxConcurrentOperationCount() == 1; }

    // False (and nothing happens) when the operation is empty, was added to
    // a queue before, or the queue is being destroyed.
    bool addOperation(std::shared_ptr<Operation> operation);
    // Wraps the block in an operation and adds it; nullptr when refused.
    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    // Cancels every operation: running ones see isCancelled(), pending ones
    // finish at once without running.
    void cancelAllOperations();
    // Operations added and not yet finished (pending and running).
    std::size_t operationCount() const;
    // Blocks until the queue has no operation. Called from one of the
    // queue's own operations it would wait for itself: that is reported to
    // the assertion handler and the call returns at once.
    void waitUntilAllOperationsAreFinished();

    bool async(Task task) override { return addOperation(std::move(task)) != nullptr; }
    // The executor the queue runs on, or nullptr (threads of its own).
    const std::shared_ptr<Executor>& executor() const;

protected:
    bool syncOnCallingThread(Task& task) override;

private:
    struct Impl;
    OperationQueue(std::string name, std::shared_ptr<Clock> clock);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform

CARDSERVICES_API_END
