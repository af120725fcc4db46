// TaskLoop: the first-in-first-out task list behind the main loop, serial
// queues and run-loop threads. Posting may happen on any thread; tasks run
// on whichever thread pumps the loop, one at a time, outside the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

namespace platform {

class TaskLoop {
public:
    using Task = std::function<void()>;
    using TimePoint = std::chrono::steady_clock::time_point;

    // Appends a task; false (task dropped) once the loop is closed.
    bool post(Task task);
    // Runs the tasks queued when the pass starts (tasks they post wait for
    // the next pass); returns how many ran. `stop` is checked between tasks.
    std::size_t runPass(const std::function<bool()>& stop = {});
    // Runs tasks until the loop is closed and empty (or closed with its
    // pending tasks dropped).
    void runUntilClosed();
    // Blocks until a task is queued, interrupt() is called, the loop closes
    // or the deadline passes (no deadline: no limit).
    void waitForWork(std::optional<TimePoint> deadline);
    // Wakes one waitForWork() (or the next one, if none is waiting).
    void interrupt();
    // Takes no more tasks. With dropPending, queued tasks are destroyed
    // unrun and a running runUntilClosed() returns after the current task.
    void close(bool dropPending);

    bool isClosed() const;
    std::size_t pendingCount() const;
    // Called after each accepted post, on the posting thread, outside the lock.
    void setWakeCallback(std::function<void()> callback);

    // For a pumping thread that sleeps elsewhere (in epoll, with other
    // descriptors) rather than in waitForWork(): the descriptor that posts,
    // interrupt() and close() write 1 to (an eventfd) while such a wait is on.
    void setWakeDescriptor(int eventFd);
    // Begins such a wait: false (and the wait must not sleep) when a task is
    // queued, interrupt() was called or the loop is closed, as waitForWork()
    // would return at once.
    bool beginExternalWait();
    // Ends it, as waitForWork() ends.
    void endExternalWait();

private:
    mutable platform::Mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> tasks_ CS_GUARDED_BY(mutex_);
    bool closed_ CS_GUARDED_BY(mutex_) = false;
    bool interrupted_ CS_GUARDED_BY(mutex_) = false;
    std::shared_ptr<const std::function<void()>> wake_ CS_GUARDED_BY(mutex_);
    int wakeFd_ CS_GUARDED_BY(mutex_) = -1;
    bool externalWait_ CS_GUARDED_BY(mutex_) = false;

    // The descriptor to poke after letting the lock go, or -1.
    int externalWaiterFd() const CS_REQUIRES(mutex_) { return externalWait_ ? wakeFd_ : -1; }
    static void poke(int fd);
};

}  // namespace platform

CARDSERVICES_API_END
