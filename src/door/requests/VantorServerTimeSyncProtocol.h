// VantorServerTimeSyncProtocol: where the difference between the server's
// clock and the device's is kept (server time minus device time, in
// seconds), and the server-adjusted dates made from it. The Door session
// authentication writes the difference after each time sync; the user state
// store keeps it across launches.
#pragma once

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class VantorServerTimeSyncProtocol {
public:
    virtual ~VantorServerTimeSyncProtocol() = default;

    virtual double serverTimeDifference() = 0;
    virtual void setServerTimeDifference(double difference) = 0;
    // The date plus the difference.
    virtual platform::Date serverAdjustedDateForDate(platform::Date date) = 0;
    // Seconds from the server-adjusted current date to the date (positive
    // when the date lies later).
    virtual double timeIntervalSinceServerAdjustedDateForDate(platform::Date date) = 0;
    // Now plus the difference.
    virtual platform::Date serverAdjustedCurrentDate() = 0;
};

CARDSERVICES_API_END
