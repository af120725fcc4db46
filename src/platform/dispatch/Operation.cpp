#include "platform/dispatch/Operation.h"

namespace platform {

void Operation::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Finished;
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return state_ == State::Finished; });
}

void Operation::main() {
    if (block_) block_();
}

bool Operation::claim() {
    std::lock_guard lock(mutex_);
    if (claimed_ || state_ != State::Ready) return false;
    claimed_ = true;
    return true;
}

void Operation::start() {
    bool run;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Ready) return;
        run = !cancelled_;
        if (run) state_ = State::Executing;
    }
    if (run) main();
    finish();
}

void Operation::finish() {
    std::function<void()> block;
    std::lock_guard lock(mutex_);
    state_ = State::Finished;
    block.swap(block_);  // release what the block holds once it has run
    finished_.notify_all();
}

}  // namespace platform
