/*
 * Maps the fields of a location record to their JSON keys and fills such a record from a platform
 * location, passing all nine values through the constructor.
 */
#include "location/ORVOLocationBundle.h"

#include "foundation/NamedValueTransformers.h"

// Entries without a key call go under the property name given first. Only time names a
// transformer, which turns the date into the timestamp value; the numbers need none.
ORVO_MODEL_PROPERTIES(
    ORVOLocationBundle, property("latitude", &ORVOLocationBundle::latitude),
    property("longitude", &ORVOLocationBundle::longitude),
    property("horizontalAccuracy", &ORVOLocationBundle::horizontalAccuracy).key("ios:horizontalAccuracy"),
    property("verticalAccuracy", &ORVOLocationBundle::verticalAccuracy).key("ios:verticalAccuracy"),
    property("floor", &ORVOLocationBundle::floor).key("ios:floor"), property("speed", &ORVOLocationBundle::speed),
    property("bearing", &ORVOLocationBundle::bearing), property("altitude", &ORVOLocationBundle::altitude),
    property("time", &ORVOLocationBundle::time).key("timestamp").transformer(ORVOTimestampValueTransformerName))

ORVOLocationBundle::ORVOLocationBundle(std::optional<double> latitude, std::optional<double> longitude,
                                       std::optional<double> horizontalAccuracy, std::optional<double> verticalAccuracy,
                                       std::optional<std::int64_t> floor, std::optional<double> speed,
                                       std::optional<double> bearing, std::optional<double> altitude,
                                       std::optional<platform::Date> time)
    : latitude(latitude),
      longitude(longitude),
      horizontalAccuracy(horizontalAccuracy),
      verticalAccuracy(verticalAccuracy),
      floor(floor),
      speed(speed),
      bearing(bearing),
      altitude(altitude),
      time(time) {}

// A reported floor of 0 and a missing floor give the same record, so a reader of the record cannot
// tell them apart.
std::shared_ptr<ORVOLocationBundle> ORVOLocationBundle::orvo_locationBundleFromLocation(
    const platform::Location& location) {
    // The platform answers the floor query; a fix without floor data is level 0.
    const std::int64_t level = location.floor().value_or(0);
    // Arguments go by position and several neighbours share a type, so swapping two of them would
    // still compile. The location's course fills bearing.
    return std::make_shared<ORVOLocationBundle>(location.coordinate().latitude, location.coordinate().longitude,
                                                location.horizontalAccuracy(), location.verticalAccuracy(), level,
                                                location.speed(), location.course(), location.altitude(),
                                                location.timestamp());
}
