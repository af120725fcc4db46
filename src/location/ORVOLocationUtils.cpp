#include "location/ORVOLocationUtils.h"

#include <cmath>

double ORVOLocationUtils::secondsFromLocationInDegrees(double degrees) { return degrees * 3600; }

std::int32_t ORVOLocationUtils::distanceFrom(const platform::Location& location, double latitude, double longitude) {
    const platform::Location target(latitude, longitude);
    const double metres = target.distanceFromLocation(location);
    // Half the earth's circumference fits an int32 many times over; the
    // check keeps a non-number away from the conversion.
    if (!std::isfinite(metres) || metres < 0 || metres > 2.0e9) return -1;
    return static_cast<std::int32_t>(metres);
}
