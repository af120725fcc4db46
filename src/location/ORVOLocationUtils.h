// ORVOLocationUtils: angle conversion and distances between positions given
// in degrees.
#pragma once

#include <cstdint>

#include "CardServicesExport.h"
#include "platform/device/Location.h"

CARDSERVICES_API_BEGIN

class ORVOLocationUtils {
public:
    // Degrees to arc-seconds: degrees * 3600.
    static double secondsFromLocationInDegrees(double degrees);
    // The distance in metres from `location` to the coordinate (degrees),
    // truncated toward zero. -1 when it cannot be measured (a coordinate
    // outside -90...90 / -180...180, or not a number).
    static std::int32_t distanceFrom(const platform::Location& location, double latitude, double longitude);
};

CARDSERVICES_API_END
