#include "security/ORVOApplicationState.h"

#include <mutex>

const char* const ORVOApplicationDidBecomeActiveNotification = "ORVOApplicationDidBecomeActiveNotification";

namespace {
std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}
std::function<ORVOApplicationState()>& provider() {
    static std::function<ORVOApplicationState()> fn;
    return fn;
}
}  // namespace

ORVOApplicationState ORVOCurrentApplicationState() {
    std::function<ORVOApplicationState()> fn;
    {
        std::lock_guard<std::mutex> guard(providerMutex());
        fn = provider();
    }
    return fn ? fn() : ORVOApplicationState::Active;
}

void ORVOSetApplicationStateProvider(std::function<ORVOApplicationState()> fn) {
    std::lock_guard<std::mutex> guard(providerMutex());
    provider() = std::move(fn);
}
