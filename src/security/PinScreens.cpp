/*
 * Keeps the registered PIN screen presenter in one process-wide slot, which shared() reads and
 * setShared() replaces.
 */
#include "security/PinScreens.h"

#include <mutex>

#include "platform/core/ThreadAnnotations.h"

namespace {
platform::Synchronized<std::shared_ptr<ORVOPinScreenPresenter>>& presenterSlot() {
    // Built on first use, so registration during static initialisation finds it ready.
    static platform::Synchronized<std::shared_ptr<ORVOPinScreenPresenter>> presenter;
    return presenter;
}
}  // namespace

std::shared_ptr<ORVOPinScreenPresenter> ORVOPinScreenPresenter::shared() { return presenterSlot().get(); }

void ORVOPinScreenPresenter::setShared(std::shared_ptr<ORVOPinScreenPresenter> presenter) {
    presenterSlot().set(std::move(presenter));
}
