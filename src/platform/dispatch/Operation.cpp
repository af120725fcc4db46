/*
 * Moves an operation from Ready to Finished, passing through Executing unless it was cancelled
 * first. The mutex guards the state but is not held while main() runs, so the work can check
 * isCancelled() and other threads can cancel it.
 */
#include "platform/dispatch/Operation.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

void Operation::cancel() {
    platform::MutexLock lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    platform::MutexLock lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    platform::MutexLock lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    platform::MutexLock lock(mutex_);
    return state_ == State::Finished;
}

void Operation::waitUntilFinished() {
    platform::UniqueLock lock(mutex_);
    while (state_ != State::Finished) lock.wait(finished_);
}

void Operation::main() {
    if (block_) block_();
}

bool Operation::claim() {
    platform::MutexLock lock(mutex_);
    // claimed_ is never reset, so an operation can be queued only once, even after it has
    // finished.
    if (claimed_ || state_ != State::Ready) return false;
    claimed_ = true;
    return true;
}

void Operation::start() {
    bool run;
    {
        platform::MutexLock lock(mutex_);
        if (state_ != State::Ready) return;
        run = !cancelled_;
        if (run) state_ = State::Executing;
    }
    if (run) main();
    finish();
}

void Operation::finish() {
    // Declared before the lock, so the block's captures are destroyed after the mutex is released.
    std::function<void()> block;
    platform::MutexLock lock(mutex_);
    state_ = State::Finished;
    block.swap(block_);  // release what the block holds once it has run
    finished_.notify_all();
}

}  // namespace platform
