/*
 * Holds listeners by shared pointer in a vector, tells them apart by pointer, and runs each packet
 * through them within the caller's own call. Registering and deregistering check their
 * precondition with PLATFORM_ASSERT and leave the list unchanged when it fails. Dispatch walks a
 * snapshot of the list rather than the list itself.
 */
#include "door/protocol/WDXDoorMessageManager.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/AssertionHandler.h"

namespace {
std::string describe(const WDXDoorMessageListener* listener) {
    char text[32];
    std::snprintf(text, sizeof text, "<%p>", static_cast<const void*>(listener));
    return text;
}
}  // namespace

void WDXDoorMessageManager::registerListener(std::shared_ptr<WDXDoorMessageListener> listener) {
    if (!listener) return;
    bool present = std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
    if (!PLATFORM_ASSERT(!present, "The listener %@ has already been added before this attempt to register",
                         describe(listener.get())))
        return;
    listeners_.push_back(std::move(listener));
}

void WDXDoorMessageManager::deregisterListener(const std::shared_ptr<WDXDoorMessageListener>& listener) {
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    // Null fails this check too, since registerListener never stores one.
    if (!PLATFORM_ASSERT(it != listeners_.end(),
                         "The listener %@ had never been added before this attempt to deregister",
                         describe(listener.get())))
        return;
    listeners_.erase(it);
}

void WDXDoorMessageManager::processMessage(const platform::Value& packet) { notifyListenersForMessage(packet); }

void WDXDoorMessageManager::notifyListenersForMessage(const platform::Value& packet) {
    // A copy: a listener stays alive for its own call even if it is deregistered meanwhile.
    auto listeners = listeners_;
    // If the first listener deregisters the second while processing, the second still gets this
    // packet; one it registers waits for the next packet.
    for (const auto& listener : listeners) {
        if (listener->willListenToManager(*this, packet)) listener->processManager(*this, packet);
    }
}
