// ORVOLocationBundle: the location record the Door session authentication
// sends. Fields without a value are left out of its JSON; the three
// "ios:" keys carry the prefix literally.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/device/Location.h"

CARDSERVICES_API_BEGIN

class ORVOLocationBundle : public ORVOModelWithoutNil {
public:
    ORVO_MODEL(ORVOLocationBundle)

    ORVOLocationBundle() = default;
    ORVOLocationBundle(std::optional<double> latitude, std::optional<double> longitude,
                       std::optional<double> horizontalAccuracy, std::optional<double> verticalAccuracy,
                       std::optional<std::int64_t> floor, std::optional<double> speed, std::optional<double> bearing,
                       std::optional<double> altitude, std::optional<platform::Date> time);

    // The record of a fix; every field has a value (floor 0 without floor data).
    static std::shared_ptr<ORVOLocationBundle> orvo_locationBundleFromLocation(const platform::Location& location);

    std::optional<double> latitude;            // "latitude", degrees
    std::optional<double> longitude;           // "longitude", degrees
    std::optional<double> horizontalAccuracy;  // "ios:horizontalAccuracy", metres
    std::optional<double> verticalAccuracy;    // "ios:verticalAccuracy", metres
    std::optional<std::int64_t> floor;         // "ios:floor"
    std::optional<double> speed;               // "speed", metres per second
    std::optional<double> bearing;             // "bearing", the course in degrees
    std::optional<double> altitude;            // "altitude", metres
    std::optional<platform::Date> time;        // "timestamp", whole milliseconds since 1970
};

CARDSERVICES_API_END
