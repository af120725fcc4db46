#include "security/AlertPresenting.h"

#include <mutex>

#include "foundation/WDXLog.h"

namespace {
std::mutex& alertMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ORVOAlertPresenting>& alertSlot() {
    static std::shared_ptr<ORVOAlertPresenting> presenter;
    return presenter;
}
}  // namespace

std::shared_ptr<ORVOAlertPresenting> ORVOAlertPresenting::shared() {
    std::lock_guard<std::mutex> guard(alertMutex());
    return alertSlot();
}

void ORVOAlertPresenting::setShared(std::shared_ptr<ORVOAlertPresenting> presenter) {
    std::lock_guard<std::mutex> guard(alertMutex());
    alertSlot() = std::move(presenter);
}

bool orvo_showAlertViewWithTitle(const std::string& title, const std::string& message,
                                 std::function<void()> completion) {
    auto presenter = ORVOAlertPresenting::shared();
    if (!presenter) {
        WDXLogError("Attempting to access sharedProvider before setting it up.");
        return false;
    }
    presenter->showAlertViewWithTitle(title, message, std::move(completion));
    return true;
}
