// WDXDoorMessageListener: a receiver of incoming Door packets registered with
// a WDXDoorMessageManager (the keep-alive, a session's packets handler).
#pragma once

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class WDXDoorMessageManager;

class WDXDoorMessageListener {
public:
    virtual ~WDXDoorMessageListener() = default;
    // Whether this listener wants the packet.
    virtual bool willListenToManager(WDXDoorMessageManager& manager, const platform::Value& packet) = 0;
    // Handles a packet it said it wants.
    virtual void processManager(WDXDoorMessageManager& manager, const platform::Value& packet) = 0;
};

CARDSERVICES_API_END
