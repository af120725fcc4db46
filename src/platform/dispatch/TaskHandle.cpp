/*
 * Cancelling revokes the guard first, then removes the entry from a surviving clock.
 */
#include "platform/dispatch/TaskHandle.h"

namespace platform {

void TaskHandle::cancel() const {
    if (!guard_) return;
    guard_->revoke();
    if (auto clock = clock_.lock()) clock->cancel(handle_);
}

}  // namespace platform
