#include "platform/dispatch/TaskLoop.h"

namespace platform {

bool TaskLoop::post(Task task) {
    if (!task) return false;
    std::shared_ptr<const std::function<void()>> wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        wake = wake_;
        changed_.notify_all();
    }
    if (wake && *wake) (*wake)();
    return true;
}

std::size_t TaskLoop::runPass(const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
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
    std::unique_lock lock(mutex_);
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
        changed_.wait(lock);
    }
}

void TaskLoop::waitForWork(std::optional<TimePoint> deadline) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !tasks_.empty() || interrupted_ || closed_; };
    if (deadline) {
        changed_.wait_until(lock, *deadline, ready);
    } else {
        changed_.wait(lock, ready);
    }
    interrupted_ = false;
}

void TaskLoop::interrupt() {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
}

void TaskLoop::close(bool dropPending) {
    std::deque<Task> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (dropPending) dropped.swap(tasks_);
    changed_.notify_all();
    // `dropped` is destroyed after the lock is released (declared before it).
}

bool TaskLoop::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::size_t TaskLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void TaskLoop::setWakeCallback(std::function<void()> callback) {
    auto wake = callback ? std::make_shared<const std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

}  // namespace platform
