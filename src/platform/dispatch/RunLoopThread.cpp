/*
 * Adds an early stop to SerialQueue: the destructor closes the loop with its pending tasks dropped
 * before the base destructor, which would let them run, closes and joins.
 */
#include "platform/dispatch/RunLoopThread.h"

namespace platform {

RunLoopThread::RunLoopThread(std::string name, std::shared_ptr<Clock> clock)
    : SerialQueue(std::move(name), std::move(clock)) {}

std::shared_ptr<RunLoopThread> RunLoopThread::create(std::string name, std::shared_ptr<Clock> clock) {
    std::shared_ptr<RunLoopThread> thread(new RunLoopThread(std::move(name), std::move(clock)));
    startThread(thread);
    return thread;
}

RunLoopThread::~RunLoopThread() { stop(); }

void RunLoopThread::stop() { close(true); }

bool RunLoopThread::isRunning() const { return !isClosed(); }

}  // namespace platform
