// WDXDoorMessageManager: the ordered list of Door packet listeners, which it
// owns, and the dispatch of one packet through all of them. Each listener is
// in the list at most once. Changed only between dispatches, on the
// connection's queue.
#pragma once

#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "door/protocol/WDXDoorMessageListener.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class WDXDoorMessageManager {
public:
    // Appends a listener; one already registered is a caller error (the list
    // stays as it is).
    void registerListener(std::shared_ptr<WDXDoorMessageListener> listener);
    // Removes a listener; one never registered is a caller error.
    void deregisterListener(const std::shared_ptr<WDXDoorMessageListener>& listener);
    // Offers the packet to every listener in registration order; each that
    // wants it processes it before the next one is asked.
    void processMessage(const platform::Value& packet);

    const std::vector<std::shared_ptr<WDXDoorMessageListener>>& listeners() const { return listeners_; }

private:
    void notifyListenersForMessage(const platform::Value& packet);

    std::vector<std::shared_ptr<WDXDoorMessageListener>> listeners_;
};

CARDSERVICES_API_END
