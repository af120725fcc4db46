#include "platform/dispatch/MainLoop.h"

#include <chrono>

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
    return ::syscall(SYS_gettid) == ::getpid();
}

void MainLoop::bindCurrentThread() { boundThread_.store(std::this_thread::get_id()); }

bool MainLoop::async(Task task) { return loop_.post(std::move(task)); }

bool MainLoop::isCurrent() const {
    const Queue* marked = currentMarked();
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
        loop_.waitForWork(std::nullopt);
    }
    quit_.store(false);
}

void MainLoop::runFor(double seconds) {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    auto deadline = std::chrono::steady_clock::now() + Clock::toDuration(seconds);
    auto stop = [this] { return quit_.load(); };
    while (!quit_.load()) {
        loop_.runPass(stop);
        if (quit_.load() || std::chrono::steady_clock::now() >= deadline) break;
        loop_.waitForWork(deadline);
    }
    quit_.store(false);
}

bool MainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    bindCurrentThread();
    CurrentScope scope(this, weak_from_this());
    auto deadline = std::chrono::steady_clock::now() + Clock::toDuration(timeoutSeconds);
    for (;;) {
        loop_.runPass();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        loop_.waitForWork(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
}

void MainLoop::quit() {
    quit_.store(true);
    loop_.interrupt();
}

void MainLoop::setPlatformCallback(std::function<void()> callback) { loop_.setWakeCallback(std::move(callback)); }

}  // namespace platform
