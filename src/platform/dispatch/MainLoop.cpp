/*
 * Runs the main queue on whichever thread drives it. async() posts to loop_, and the run methods
 * bind the calling thread, mark this queue as current, and alternate passes over the tasks with
 * waits. With a watch set, the wait happens in epoll on both the wake descriptor and the watched
 * one; otherwise loop_ waits by itself.
 */
#include "platform/dispatch/MainLoop.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

std::atomic<std::thread::id> MainLoop::boundThread_{};

const std::shared_ptr<MainLoop>& MainLoop::main() {
    // Never destroyed: threads may post to it while the process exits.
    static auto* loop = new std::shared_ptr<MainLoop>(new MainLoop());
    return *loop;
}

bool MainLoop::isMainThread() {
    auto bound = boundThread_.load();
    if (bound != std::thread::id()) return bound == std::this_thread::get_id();
    // Until a thread is bound, the process's initial thread counts as main; on Linux its thread id
    // equals the process id.
    return ::syscall(SYS_gettid) == ::getpid();
}

MainLoop::MainLoop() : Queue("main") {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    waitSet_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_;
    if (wakeFd_ < 0 || waitSet_ < 0 || epoll_ctl(waitSet_, EPOLL_CTL_ADD, wakeFd_, &event) != 0) {
        if (wakeFd_ >= 0) ::close(wakeFd_);
        if (waitSet_ >= 0) ::close(waitSet_);
        // Without a wait set, setWaitWatch() installs nothing, so waitForWork() always falls back
        // to loop_'s own wait.
        wakeFd_ = waitSet_ = -1;
        return;
    }
    loop_.setWakeDescriptor(wakeFd_);
}

void MainLoop::bindCurrentThread() { boundThread_.store(std::this_thread::get_id()); }

void MainLoop::setWaitWatch(WaitWatch watch) {
    std::shared_ptr<const WaitWatch> next;
    // A watch lacking a descriptor or a ready callback only removes the current one.
    if (watch.fd >= 0 && watch.ready) next = std::make_shared<const WaitWatch>(std::move(watch));
    platform::MutexLock lock(watchMutex_);
    if (waitSet_ < 0) return;
    // Removed first, since epoll refuses to add a descriptor that is already registered.
    if (watch_) epoll_ctl(waitSet_, EPOLL_CTL_DEL, watch_->fd, nullptr);
    watch_.reset();
    if (!next) return;
    epoll_event event{};
    // Edge-triggered: input left unread does not by itself end the next wait.
    event.events = EPOLLIN | EPOLLET;
    event.data.fd = next->fd;
    if (epoll_ctl(waitSet_, EPOLL_CTL_ADD, next->fd, &event) == 0) watch_ = std::move(next);
}

void MainLoop::waitForWork(std::optional<TaskLoop::TimePoint> deadline) {
    std::shared_ptr<const WaitWatch> watch;
    {
        platform::MutexLock lock(watchMutex_);
        // The shared copy keeps the callbacks alive if setWaitWatch() replaces the watch during
        // the wait.
        watch = watch_;
    }
    if (!watch) return loop_.waitForWork(deadline);
    // When this declines, neither willWait nor didWait runs.
    if (!loop_.beginExternalWait()) return;
    if (watch->willWait) watch->willWait();
    int timeoutMs = -1;
    if (deadline) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero timeout; a passed
        // deadline clamps to 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
        timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
    }
    std::array<epoll_event, 2> events{};
    const int ready = epoll_wait(waitSet_, events.data(), static_cast<int>(events.size()), timeoutMs);
    bool watched = false;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[static_cast<std::size_t>(i)].data.fd;
        if (fd == wakeFd_) {
            std::uint64_t count = 0;
            // The wake descriptor is level-triggered, so its count must be reset or the next wait
            // would return at once.
            [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        } else if (fd == watch->fd) {
            watched = true;
        }
    }
    loop_.endExternalWait();
    if (watched) watch->ready();
    if (watch->didWait) watch->didWait();
}

bool MainLoop::async(Task task) { return loop_.post(std::move(task)); }

bool MainLoop::isCurrent() const {
    const Queue* marked = currentMarked();
    // Another queue marked on the main thread makes this one not current there.
    if (marked) return marked == this;
    return isMainThread();
}

std::size_t MainLoop::runOnce() {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    return loop_.runPass();
}

std::size_t MainLoop::runUntilIdle() {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    // Passes that run 3, 1 and 0 tasks return 4; tasks that keep posting more keep it going.
    std::size_t total = 0;
    while (std::size_t ran = loop_.runPass()) total += ran;
    return total;
}

void MainLoop::run() {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    auto stop = [this] { return quit_.load(); };
    while (!quit_.load()) {
        loop_.runPass(stop);
        if (quit_.load()) break;
        waitForWork(std::nullopt);
    }
    // Cleared on the way out so the loop can run again. A quit() made before run() ends that run
    // without a pass.
    quit_.store(false);
}

void MainLoop::runFor(double seconds) {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    // Measured on the real steady clock, so replacing Clock::shared() does not affect it.
    auto deadline = std::chrono::steady_clock::now() + Clock::toDuration(seconds);
    auto stop = [this] { return quit_.load(); };
    while (!quit_.load()) {
        loop_.runPass(stop);
        if (quit_.load() || std::chrono::steady_clock::now() >= deadline) break;
        waitForWork(deadline);
    }
    quit_.store(false);
}

bool MainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    auto deadline = std::chrono::steady_clock::now() + Clock::toDuration(timeoutSeconds);
    for (;;) {
        loop_.runPass();
        // Checked before the deadline, so a zero timeout still gets one pass and one check. quit()
        // does not end this loop.
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // The condition may change without a task being posted, so a wait is limited to 5 ms
        // before it is checked again.
        waitForWork(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
}

void MainLoop::quit() {
    // Set before the interrupt, so the woken loop finds it.
    quit_.store(true);
    loop_.interrupt();
}

void MainLoop::setPlatformCallback(std::function<void()> callback) { loop_.setWakeCallback(std::move(callback)); }

}  // namespace platform
