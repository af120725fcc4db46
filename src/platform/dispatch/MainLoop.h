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
#include <optional>
#include <thread>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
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

    // A descriptor the loop also waits on while it waits for work in run(),
    // runFor() and runUntil(): when it turns readable, `ready` runs on the
    // main-loop thread before the loop looks at its tasks again. The watch is
    // edge-triggered (`ready` runs once per turn to readable and need not
    // drain the descriptor) and never keeps the loop from sleeping.
    // `willWait` runs on the main-loop thread before each such wait and
    // `didWait` after it (after `ready`, when that runs); either may be empty.
    // One watch at a time; a negative descriptor or an empty `ready` removes
    // it. The descriptor must stay open while it is watched.
    struct WaitWatch {
        int fd = -1;
        std::function<void()> ready;
        std::function<void()> willWait;
        std::function<void()> didWait;
    };
    void setWaitWatch(WaitWatch watch);

private:
    MainLoop();
    void bindCurrentThread();
    // Waits for work (and the watch, if any) until the deadline.
    void waitForWork(std::optional<TaskLoop::TimePoint> deadline);

    TaskLoop loop_;
    // The eventfd posts write to while the loop sleeps in `waitSet_`, an
    // epoll set with it and the watched descriptor; -1 when the system gave
    // none (the loop then waits on its condition variable alone).
    int wakeFd_ = -1;
    int waitSet_ = -1;
    platform::Mutex watchMutex_;
    std::shared_ptr<const WaitWatch> watch_ CS_GUARDED_BY(watchMutex_);
    std::atomic<bool> quit_{false};
    static std::atomic<std::thread::id> boundThread_;
};

}  // namespace platform

CARDSERVICES_API_END
