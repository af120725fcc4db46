// WDXDoorMessageSender: whatever writes Door packets; every packet of every
// layer above the frames goes out through it (the Door client).
#pragma once

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class WDXDoorMessageSender {
public:
    virtual ~WDXDoorMessageSender() = default;
    // Writes the packet; the frame log may show it.
    virtual void sendMessage(const platform::Value& packet) = 0;
    // Writes the packet; logRequest decides whether the frame log may show it.
    virtual void sendMessage(const platform::Value& packet, bool logRequest) = 0;
};

CARDSERVICES_API_END
