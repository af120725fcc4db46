/*
 * Tracks which queue a thread is working for, and builds blocking and delayed hand-offs on the
 * virtual async(). A CurrentScope sets a thread-local mark around a queue's work; isCurrent(), the
 * inline path of sync() and the affinity checks read it. sync() learns its outcome from the
 * destruction of the posted closure. asyncAfter() passes through the clock and then the queue,
 * with one guard checked at both stops.
 */
#include "platform/dispatch/Queue.h"

#include <condition_variable>
#include <mutex>

#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/MainLoop.h"

namespace platform {

namespace {
// The raw pointer serves identity tests and still matches while a queue drains after its last
// owner has gone. The weak one no longer locks by then, so current() gives nullptr.
thread_local const Queue* tlsCurrent = nullptr;
thread_local std::weak_ptr<Queue> tlsCurrentWeak;

// Wakes a sync() caller when the posted task has run or has been dropped
// unrun (the queue destroys the task either way).
struct SyncWaiter {
    platform::Mutex mutex;
    std::condition_variable done;
    bool finished CS_GUARDED_BY(mutex) = false;
    bool ran CS_GUARDED_BY(mutex) = false;
};

struct SyncSignal {
    std::shared_ptr<SyncWaiter> waiter;
    bool ran = false;
    ~SyncSignal() {
        platform::MutexLock lock(waiter->mutex);
        waiter->finished = true;
        waiter->ran = ran;
        waiter->done.notify_all();
    }
};
}  // namespace

Queue::CurrentScope::CurrentScope(const Queue* queue, std::weak_ptr<Queue> weak)
    : previous_(tlsCurrent), previousWeak_(std::move(tlsCurrentWeak)) {
    tlsCurrent = queue;
    tlsCurrentWeak = std::move(weak);
}

Queue::CurrentScope::~CurrentScope() {
    tlsCurrent = previous_;
    tlsCurrentWeak = std::move(previousWeak_);
}

const Queue* Queue::currentMarked() { return tlsCurrent; }

std::shared_ptr<Queue> Queue::current() {
    if (tlsCurrent) return tlsCurrentWeak.lock();
    if (MainLoop::isMainThread()) return MainLoop::main();
    return nullptr;
}

std::shared_ptr<Queue> Queue::main() { return MainLoop::main(); }

bool Queue::isCurrent() const { return tlsCurrent == this; }

TaskHandle Queue::asyncAfter(double seconds, Task task) {
    if (!task) return {};
    auto guard = std::make_shared<CallGuard>();
    auto clock = this->clock();
    std::weak_ptr<Queue> weak = weak_from_this();
    auto handle = clock->scheduleAfter(seconds, [weak, guard, task = std::move(task)]() mutable {
        if (guard->isRevoked()) return;
        auto queue = weak.lock();
        if (!queue) return;
        queue->async([guard, task = std::move(task)] {
            // Checked again here because cancel() may come after the clock fired but before the
            // queue reached the task.
            CallGuard::Scope scope(*guard);
            if (scope) task();
        });
    });
    return TaskHandle(guard, clock, handle);
}

bool Queue::sync(Task task) {
    if (!task) return false;
    if (isCurrent()) {
        task();
        return true;
    }
    if (syncOnCallingThread(task)) return true;
    auto waiter = std::make_shared<SyncWaiter>();
    {
        // Shared because std::function may copy the closure; the last copy to go signals. The
        // inner block ends this function's own reference, without which the wait below would never
        // finish.
        auto signal = std::make_shared<SyncSignal>();
        signal->waiter = waiter;
        // A plain pointer is enough: the wait lasts until the closure is destroyed, so the
        // parameter outlives its use.
        Task* fn = &task;
        async([signal, fn] {
            (*fn)();
            signal->ran = true;
        });
    }
    platform::UniqueLock lock(waiter->mutex);
    while (!waiter->finished) lock.wait(waiter->done);
    return waiter->ran;
}

bool QueueAffinity::isCurrent() const {
    const std::shared_ptr<Queue> current = Queue::current();
    const Queue* queue = current.get();
    // Under a queue the thread id stays empty, so a queue with several workers matches on each:
    // bound as (Q, none) on one worker, a call on another compares equal. Without a queue the pair
    // is (nullptr, this thread).
    const std::thread::id thread = queue ? std::thread::id() : std::this_thread::get_id();
    platform::MutexLock lock(mutex_);
    if (!bound_) {
        bound_ = true;
        queue_ = queue;
        thread_ = thread;
        return true;
    }
    return queue_ == queue && thread_ == thread;
}

namespace detail {

void checkOnQueue(const Queue* queue, const char* expression, const char* function, const char* file, int line) {
    if (!queue || queue->isCurrent()) return;
    AssertionHandler::handleFailure(
        "Expected to run on the queue \"" + queue->label() + "\" (" + std::string(expression) + ")", function, file,
        line);
}

void checkAffinity(const QueueAffinity& affinity, const char* expression, const char* function, const char* file,
                   int line) {
    if (affinity.isCurrent()) return;
    AssertionHandler::handleFailure("Expected to run on the queue " + std::string(expression) + " is bound to",
                                    function, file, line);
}

}  // namespace detail

}  // namespace platform
