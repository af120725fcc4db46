// Operation: one unit of work for an OperationQueue, with the state callers
// watch (cancelled, executing, finished). The base class runs a block;
// subclasses may override main() and check isCancelled() as they go.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

namespace platform {

class OperationQueue;

class Operation {
public:
    explicit Operation(std::function<void()> block = {}) : block_(std::move(block)) {}
    virtual ~Operation() = default;
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    // An operation cancelled before it starts finishes without running;
    // one already running only sees isCancelled() turn true.
    void cancel();
    bool isCancelled() const;
    bool isExecuting() const;
    bool isFinished() const;
    // Blocks until the operation has finished (run or skipped).
    void waitUntilFinished();

protected:
    // The work; the default runs the block.
    virtual void main();

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };

    // Called by the queue: claims the operation for one queue (false when it
    // was added to a queue before).
    bool claim();
    void start();
    void finish();

    std::function<void()> block_;
    mutable platform::Mutex mutex_;
    std::condition_variable finished_;
    State state_ CS_GUARDED_BY(mutex_) = State::Ready;
    bool cancelled_ CS_GUARDED_BY(mutex_) = false;
    bool claimed_ CS_GUARDED_BY(mutex_) = false;
};

}  // namespace platform

CARDSERVICES_API_END
