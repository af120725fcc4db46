// MainLoop: the main queue, run by the thread on which the host calls run().
//
// The main-loop thread is the thread that last pumped the loop (run,
// runOnce, runUntilIdle, runFor, runUntil) and, before any pumping, the
// process's main thread. On that thread Queue::current() is the main queue
// and sync() runs inline. Work posted here waits until the loop is pumped:
// a host with its own event loop sets a platform callback, which is called
// on the posting thread after every post, and answers it by calling
// runOnce() or runUntilIdle() on its main thread. Timers reach the loop
// through its clock (Clock::shared() unless given), so runFor() measures
// real time while a ManualClock's delays fire only when it is advanced.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "CardServicesExport.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TaskLoop.h"

CARDSERVICES_API_BEGIN

namespace platform {

class MainLoop : public Queue {
public:
    // The one main loop of the process.
    static const std::shared_ptr<MainLoop>& main();
    // True on the main-loop thread.
    static bool isMainThread();

    bool async(Task task) override;
    bool isCurrent() const override;

    // Runs tasks, waiting for more, until quit() is called.
    void run();
    // Runs the tasks queued now (not those they post); returns how many ran.
    std::size_t runOnce();
    // Runs passes until no task is queued; returns how many ran.
    std::size_t runUntilIdle();
    // Runs tasks and waits for more for `seconds` of real time, or until quit().
    void runFor(double seconds);
    // Runs tasks until `done` returns true (checked after every pass and at
    // least every few milliseconds) or `timeoutSeconds` of real time pass;
    // returns the last answer of `done`.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
    // Makes the run()/runFor() in progress return after its current task
    // (or the next one, when none is in progress).
    void quit();

    void setPlatformCallback(std::function<void()> callback);
    std::size_t pendingCount() const { return loop_.pendingCount(); }

private:
    MainLoop() : Queue("main") {}
    void bindCurrentThread();

    TaskLoop loop_;
    std::atomic<bool> quit_{false};
    static std::atomic<std::thread::id> boundThread_;
};

}  // namespace platform

CARDSERVICES_API_END
