// Location: one fix of the device's position, as the location manager
// delivers it. Immutable once made; travels inside Values (notification user
// info) as a model object.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

namespace platform {

// Latitude and longitude in degrees (WGS-84).
struct LocationCoordinate {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const LocationCoordinate&) const = default;
};

// Whether a coordinate lies within -90...90 latitude and -180...180 longitude.
bool isValidLocationCoordinate(LocationCoordinate coordinate);

// One position fix: coordinate, altitude, accuracies, course, speed, time
// and, where known, the floor of the building. Negative accuracies, speed or
// course mean "not valid", as the platform reports them. Keyed coding keeps
// a fix in user defaults; decoding refuses fields that are not finite
// numbers and coordinates outside their ranges.
class Location : public Object, public KeyedCoding {
public:
    // A fix at (0, 0), for decoding only.
    Location() = default;
    // A fix with only a coordinate: altitude 0, horizontal accuracy 0,
    // vertical accuracy, course and speed -1 (invalid), timestamp now.
    Location(double latitude, double longitude);
    Location(LocationCoordinate coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
             double course, double speed, Date timestamp, std::optional<int> floorLevel = std::nullopt);

    static std::shared_ptr<Location> make(double latitude, double longitude) {
        return std::make_shared<Location>(latitude, longitude);
    }

    LocationCoordinate coordinate() const { return coordinate_; }
    double altitude() const { return altitude_; }
    double horizontalAccuracy() const { return horizontalAccuracy_; }
    double verticalAccuracy() const { return verticalAccuracy_; }
    double course() const { return course_; }
    double speed() const { return speed_; }
    Date timestamp() const { return timestamp_; }
    // The floor level; empty when the fix carries no floor information.
    std::optional<int> floor() const { return floor_; }

    // The geodesic distance in metres between the two coordinates on the
    // WGS-84 ellipsoid (altitude ignored). NaN when either coordinate is not
    // valid.
    double distanceFromLocation(const Location& other) const;

    // True when every field is the same (the platform's equality stays identity).
    bool hasSameValues(const Location& other) const;

    std::string className() const override { return "CLLocation"; }
    void encodeWithCoder(KeyedArchiver& coder) const override;
    bool initWithCoder(KeyedUnarchiver& coder) override;
    // "<+lat,+lon> +/- 5.00m (speed -1.00 mps / course -1.00) @ <UTC time>"
    std::string description() const override;

private:
    LocationCoordinate coordinate_;
    double altitude_ = 0;
    double horizontalAccuracy_ = 0;
    double verticalAccuracy_ = -1;
    double course_ = -1;
    double speed_ = -1;
    Date timestamp_;
    std::optional<int> floor_;
};

using LocationPtr = std::shared_ptr<Location>;

// The geodesic distance in metres between two coordinates on the WGS-84
// ellipsoid; NaN when either is not valid.
double geodesicDistance(LocationCoordinate from, LocationCoordinate to);

}  // namespace platform

CARDSERVICES_API_END
