// TaskHandle: the cancellable handle of a delayed task (Queue::asyncAfter).
// Copies refer to the same task. Dropping every copy does not cancel it.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/dispatch/CallGuard.h"
#include "platform/dispatch/Clock.h"

CARDSERVICES_API_BEGIN

namespace platform {

class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(std::shared_ptr<CallGuard> guard, std::weak_ptr<Clock> clock, Clock::Handle handle)
        : guard_(std::move(guard)), clock_(std::move(clock)), handle_(handle) {}

    // After cancel() returns the task does not start; when it is running on
    // another thread, cancel() waits for it to end (not when called from the
    // task itself).
    void cancel() const;
    bool isCancelled() const { return guard_ && guard_->isRevoked(); }
    // True when the handle refers to a task.
    explicit operator bool() const { return guard_ != nullptr; }

private:
    std::shared_ptr<CallGuard> guard_;
    std::weak_ptr<Clock> clock_;
    Clock::Handle handle_ = 0;
};

}  // namespace platform

CARDSERVICES_API_END
