// Queue: a sequence that runs tasks, the common face of the main loop,
// serial queues, run-loop threads and operation queues.
//
// Every task posted with async() runs once, later, on the queue; a serial
// queue runs them one at a time in posting order. Delayed tasks go through
// the queue's clock (an explicit one, or Clock::shared() at the time of
// posting), so tests control them with a ManualClock. Queues are always
// owned by std::shared_ptr (their factories make them so).
//
// A class that promises to run on one queue states it with a check:
// PLATFORM_ASSERT_ON_QUEUE(queue) where it holds the queue, or a
// QueueAffinity member and PLATFORM_ASSERT_AFFINITY(affinity) where it does
// not. Builds without NDEBUG report a call from elsewhere as a caller error
// (AssertionHandler); builds with NDEBUG compile the checks away.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/TaskHandle.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Queue : public std::enable_shared_from_this<Queue> {
public:
    using Task = std::function<void()>;

    virtual ~Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    // Runs the task later on the queue. False (and the task is dropped) when
    // the queue no longer takes work or the task is empty.
    virtual bool async(Task task) = 0;
    // Runs the task on the queue after `seconds` of the queue's clock. The
    // handle cancels it. A queue that is gone by then drops the task.
    TaskHandle asyncAfter(double seconds, Task task);
    // Runs the task on the queue and waits for it; inline when the caller
    // is already on the queue. False when the task did not run (empty task,
    // or the queue dropped it, for example because it stopped).
    bool sync(Task task);
    // True when the calling thread is running this queue's work.
    virtual bool isCurrent() const;

    const std::string& label() const { return label_; }
    std::shared_ptr<Clock> clock() const { return clock_ ? clock_ : Clock::shared(); }

    // The queue whose work the calling thread is running: the serial queue,
    // run-loop thread or operation queue of the current task, or the main
    // queue on the main-loop thread; nullptr on any other thread.
    static std::shared_ptr<Queue> current();
    // The main queue (MainLoop::main()).
    static std::shared_ptr<Queue> main();

    // For queue implementations: marks the calling thread as running the
    // queue's work until the scope ends.
    class CurrentScope {
    public:
        explicit CurrentScope(const Queue* queue, std::weak_ptr<Queue> weak);
        ~CurrentScope();
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        const Queue* previous_;
        std::weak_ptr<Queue> previousWeak_;
    };

protected:
    explicit Queue(std::string label, std::shared_ptr<Clock> clock = nullptr)
        : label_(std::move(label)), clock_(std::move(clock)) {}

    // For queues whose work runs on a thread they share with other work:
    // sync() from a caller that is not on the queue asks first. When the
    // caller's thread is the one that must run the task (waiting would
    // block it for good), the queue runs its earlier work and then the task
    // right here and returns true; otherwise false, and sync() waits.
    virtual bool syncOnCallingThread(Task& task) {
        (void)task;
        return false;
    }

    // The queue marked by a CurrentScope on this thread, or nullptr.
    static const Queue* currentMarked();

private:
    std::string label_;
    std::shared_ptr<Clock> clock_;
};

// QueueAffinity: for a class that promises to run on one queue without
// holding it. The first check binds it to the queue the caller runs (or, on
// a thread with no queue, to the thread); every later check expects that
// same queue or thread.
class QueueAffinity {
public:
    // True when the caller runs on the bound queue or thread (binding it on
    // the first call).
    bool isCurrent() const;

private:
    mutable platform::Mutex mutex_;
    mutable bool bound_ CS_GUARDED_BY(mutex_) = false;
    mutable const Queue* queue_ CS_GUARDED_BY(mutex_) = nullptr;  // identity only, never used to reach the queue
    mutable std::thread::id thread_ CS_GUARDED_BY(mutex_);
};

CARDSERVICES_DETAIL_BEGIN
namespace detail {
// Report a caller error (naming `expression`) when the caller does not run on
// the queue; an absent queue is not checked.
CARDSERVICES_EXPORT void checkOnQueue(const Queue* queue, const char* expression, const char* function,
                                      const char* file, int line);
template <class Q>
void checkOnQueue(const std::shared_ptr<Q>& queue, const char* expression, const char* function, const char* file,
                  int line) {
    checkOnQueue(static_cast<const Queue*>(queue.get()), expression, function, file, line);
}
template <class Q>
void checkOnQueue(const std::weak_ptr<Q>& queue, const char* expression, const char* function, const char* file,
                  int line) {
    checkOnQueue(queue.lock(), expression, function, file, line);
}
CARDSERVICES_EXPORT void checkAffinity(const QueueAffinity& affinity, const char* expression, const char* function,
                                       const char* file, int line);
}  // namespace detail
CARDSERVICES_DETAIL_END

}  // namespace platform

#ifdef NDEBUG
#define PLATFORM_ASSERT_ON_QUEUE(queue) static_cast<void>(0)
#define PLATFORM_ASSERT_AFFINITY(affinity) static_cast<void>(0)
#else
// Checks that the caller runs on `queue` (a Queue pointer, shared_ptr or weak_ptr).
#define PLATFORM_ASSERT_ON_QUEUE(queue) ::platform::detail::checkOnQueue((queue), #queue, __func__, __FILE__, __LINE__)
// Checks that the caller runs where `affinity` (a QueueAffinity) is bound.
#define PLATFORM_ASSERT_AFFINITY(affinity) \
    ::platform::detail::checkAffinity((affinity), #affinity, __func__, __FILE__, __LINE__)
#endif
// Checks that the caller runs on the main queue.
#define PLATFORM_ASSERT_ON_MAIN_QUEUE() PLATFORM_ASSERT_ON_QUEUE(::platform::Queue::main())

CARDSERVICES_API_END
