#include "security/PinScreens.h"

#include <mutex>

namespace {
std::mutex& presenterMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<ORVOPinScreenPresenter>& presenterSlot() {
    static std::shared_ptr<ORVOPinScreenPresenter> presenter;
    return presenter;
}
}  // namespace

std::shared_ptr<ORVOPinScreenPresenter> ORVOPinScreenPresenter::shared() {
    std::lock_guard<std::mutex> guard(presenterMutex());
    return presenterSlot();
}

void ORVOPinScreenPresenter::setShared(std::shared_ptr<ORVOPinScreenPresenter> presenter) {
    std::lock_guard<std::mutex> guard(presenterMutex());
    presenterSlot() = std::move(presenter);
}
