/*
 * Keeps the registered presenter in one process-wide synchronized slot and passes alert requests
 * on to whichever presenter is there at the time.
 */
#include "security/AlertPresenting.h"

#include <mutex>

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"

namespace {
platform::Synchronized<std::shared_ptr<ORVOAlertPresenting>>& alertSlot() {
    static platform::Synchronized<std::shared_ptr<ORVOAlertPresenting>> presenter;
    return presenter;
}
}  // namespace

std::shared_ptr<ORVOAlertPresenting> ORVOAlertPresenting::shared() { return alertSlot().get(); }

void ORVOAlertPresenting::setShared(std::shared_ptr<ORVOAlertPresenting> presenter) {
    alertSlot().set(std::move(presenter));
}

bool orvo_showAlertViewWithTitle(const std::string& title, const std::string& message,
                                 std::function<void()> completion) {
    // This local reference keeps the presenter alive through the call, even if setShared()
    // replaces it on another thread meanwhile.
    auto presenter = ORVOAlertPresenting::shared();
    if (!presenter) {
        WDXLogError("Attempting to access sharedProvider before setting it up.");
        return false;
    }
    presenter->showAlertViewWithTitle(title, message, std::move(completion));
    return true;
}
