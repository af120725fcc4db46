/*
 * Moves blocks onto detached threads or platform queues; the main-thread form goes through the
 * general one, which drops empty blocks and null queues.
 */
#include "foundation/WDXBlockRunners.h"

#include <system_error>
#include <thread>

#include "foundation/WDXLog.h"
#include "platform/dispatch/MainLoop.h"

void WDXRunInBackground(std::function<void()> block) {
    if (!block) return;
    // std::thread throws when the system cannot create a thread; catching that here turns it into
    // a log line, and the block is then not run.
    try {
        std::thread(std::move(block)).detach();
    } catch (const std::system_error& e) {
        WDXLogError("Couldn't start a background thread: %@", e.what());
    }
}

void WDXRunOnMainThread(bool wait, std::function<void()> block) {
    WDXRunOnThread(platform::MainLoop::main(), wait, std::move(block));
}

void WDXRunOnThread(const std::shared_ptr<platform::Queue>& thread, bool wait, std::function<void()> block) {
    if (!block || !thread) return;
    if (wait) {
        thread->sync(std::move(block));
    } else {
        thread->async(std::move(block));
    }
}

void WDXRunAfterDelay(double delay, std::function<void()> block) {
    if (!block) return;
    auto queue = platform::Queue::current();
    if (!queue) return;
    queue->asyncAfter(delay, std::move(block));
}
