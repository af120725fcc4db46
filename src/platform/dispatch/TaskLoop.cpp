#include "platform/dispatch/TaskLoop.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

bool TaskLoop::post(Task task) {
    if (!task) return false;
    std::shared_ptr<const std::function<void()>> wake;
    {
        platform::MutexLock lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        wake = wake_;
    }
    // Woken after the lock is let go, so that the woken thread does not
    // find the lock still held and sleep again until the poster lets go.
    changed_.notify_all();
    if (wake && *wake) (*wake)();
    return true;
}

std::size_t TaskLoop::runPass(const std::function<bool()>& stop) {
    platform::UniqueLock lock(mutex_);
    std::size_t todo = tasks_.size();
    std::size_t ran = 0;
    while (ran < todo && !tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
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
    interrupted_ = false;
}

void TaskLoop::interrupt() {
    platform::MutexLock lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void TaskLoop::close(bool dropPending) {
    std::deque<Task> dropped;
    platform::MutexLock lock(mutex_);
    closed_ = true;
    if (dropPending) dropped.swap(tasks_);
    changed_.notify_all();
    // `dropped` is destroyed after the lock is released (declared before it).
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
