/*
 * Runs tasks in posting order on the pumping thread, with one mutex guarding the queue and its
 * flags. post(), interrupt() and close() change that state under the mutex, then announce it on
 * the condition variable and, when the pumping thread sleeps elsewhere, on its descriptor. Tasks
 * and the wake callback run with the mutex released, so they may call back into the loop.
 */
#include "platform/dispatch/TaskLoop.h"

#include <unistd.h>

#include <cstdint>

#include "platform/core/ThreadAnnotations.h"

namespace platform {

bool TaskLoop::post(Task task) {
    if (!task) return false;
    std::shared_ptr<const std::function<void()>> wake;
    int waiter = -1;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        // The shared pointer keeps this callback alive if setWakeCallback() replaces it before the
        // call below.
        wake = wake_;
        waiter = externalWaiterFd();
    }
    // Woken after the lock is let go, so that the woken thread does not
    // find the lock still held and sleep again until the poster lets go.
    changed_.notify_all();
    poke(waiter);
    if (wake && *wake) (*wake)();
    return true;
}

std::size_t TaskLoop::runPass(const std::function<bool()>& stop) {
    platform::UniqueLock lock(mutex_);
    std::size_t todo = tasks_.size();
    std::size_t ran = 0;
    // With three tasks queued and the first posting a fourth, three run and the fourth stays. The
    // queue is tested too because close() can empty it while a task runs unlocked.
    while (ran < todo && !tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        // Captures are destroyed here, before relocking, since their destructors may post to this
        // loop.
        task = nullptr;
        ++ran;
        if (stop && stop()) break;
        lock.lock();
    }
    return ran;
}

void TaskLoop::runUntilClosed() {
    platform::UniqueLock lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            continue;
        }
        // Reached only with an empty queue, so tasks accepted before close(false) still run.
        if (closed_) return;
        lock.wait(changed_);
    }
}

void TaskLoop::waitForWork(std::optional<TimePoint> deadline) {
    platform::UniqueLock lock(mutex_);
    auto ready = [&]() CS_REQUIRES(mutex_) { return !tasks_.empty() || interrupted_ || closed_; };
    while (!ready()) {
        if (!deadline) {
            lock.wait(changed_);
        } else if (!lock.waitUntil(changed_, *deadline)) {
            break;
        }
    }
    // Any return uses up a pending interrupt, even one caused by a task or the deadline.
    interrupted_ = false;
}

void TaskLoop::interrupt() {
    int waiter = -1;
    {
        platform::MutexLock lock(mutex_);
        interrupted_ = true;
        waiter = externalWaiterFd();
        changed_.notify_all();
    }
    poke(waiter);
}

void TaskLoop::close(bool dropPending) {
    std::deque<Task> dropped;
    int waiter = -1;
    {
        platform::MutexLock lock(mutex_);
        closed_ = true;
        if (dropPending) dropped.swap(tasks_);
        waiter = externalWaiterFd();
        changed_.notify_all();
    }
    poke(waiter);
    // `dropped` is destroyed after the lock is released.
}

void TaskLoop::setWakeDescriptor(int eventFd) {
    platform::MutexLock lock(mutex_);
    wakeFd_ = eventFd;
}

bool TaskLoop::beginExternalWait() {
    platform::MutexLock lock(mutex_);
    // Test and flag share one lock hold, so a concurrent post is either seen here or finds
    // externalWait_ set and pokes the descriptor.
    if (!tasks_.empty() || interrupted_ || closed_) {
        interrupted_ = false;
        return false;
    }
    externalWait_ = true;
    return true;
}

void TaskLoop::endExternalWait() {
    platform::MutexLock lock(mutex_);
    externalWait_ = false;
    interrupted_ = false;
}

void TaskLoop::poke(int fd) {
    if (fd < 0) return;
    // An eventfd takes eight-byte writes and adds each to its counter.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
}

bool TaskLoop::isClosed() const {
    platform::MutexLock lock(mutex_);
    return closed_;
}

std::size_t TaskLoop::pendingCount() const {
    platform::MutexLock lock(mutex_);
    return tasks_.size();
}

void TaskLoop::setWakeCallback(std::function<void()> callback) {
    auto wake = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    platform::MutexLock lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace platform
