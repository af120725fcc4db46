// RunLoopThread: a thread of its own that runs a loop until stopped, so that
// callers can post work to it (async, sync) and schedule one-shot delayed
// work and timers on it. It is the "thread running its run loop" that
// WDXRunOnThread expects: a serial queue that can be stopped.
//
// stop() ends the loop after the task in progress and drops the tasks still
// queued (a sync() caller waiting on one of them returns false); a stopped
// thread takes no more work. The destructor stops the thread and waits for
// it, unless it runs on the thread itself.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/dispatch/SerialQueue.h"

CARDSERVICES_API_BEGIN

namespace platform {

class RunLoopThread : public SerialQueue {
public:
    static std::shared_ptr<RunLoopThread> create(std::string name, std::shared_ptr<Clock> clock = nullptr);
    ~RunLoopThread() override;

    void stop();
    bool isRunning() const;

private:
    RunLoopThread(std::string name, std::shared_ptr<Clock> clock);
};

}  // namespace platform

CARDSERVICES_API_END
