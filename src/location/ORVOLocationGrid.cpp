#include "location/ORVOLocationGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/WDXLog.h"
#include "location/ORVOCellDerivationUtil.h"
#include "platform/core/Format.h"
#include "platform/core/Value.h"

namespace {

// floor(v) as an int32, kept one away from the type's limits (so a
// neighbour's column or row still fits); not-a-number gives 0. Written out
// rather than through std::floor, which costs a library sequence on
// baseline x86-64; the result is the same.
std::int32_t floorToInt32(double v) {
    constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min() + 1;
    constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max() - 1;
    if (v > -4.0e9 && v < 4.0e9) {
        std::int64_t i = static_cast<std::int64_t>(v);  // toward zero
        if (static_cast<double>(i) > v) --i;
        return static_cast<std::int32_t>(std::clamp(i, kLow, kHigh));
    }
    if (v <= -4.0e9) return static_cast<std::int32_t>(kLow);
    if (v >= 4.0e9) return static_cast<std::int32_t>(kHigh);
    return 0;
}

// floor(v) when it lies one or more away from the int32 limits (so that a
// neighbour's column or row fits too); false otherwise, and for NaN.
bool floorFitsInt32(double v, std::int32_t& out) {
    constexpr double kLow = static_cast<double>(std::numeric_limits<std::int32_t>::min()) + 1;
    constexpr double kHigh = static_cast<double>(std::numeric_limits<std::int32_t>::max()) - 1;
    // floor(v) >= kLow exactly when v >= kLow; floor(v) <= kHigh exactly when v < kHigh + 1.
    if (!(v >= kLow && v < kHigh + 1)) return false;
    out = floorToInt32(v);
    return true;
}

}  // namespace

ORVOLocationGrid::ORVOLocationGrid(std::int32_t gridID, double originX, double originY, double endX, double endY,
                                   double hexSideLength, std::string stateCode)
    : gridID_(gridID),
      stateCode_(std::move(stateCode)),
      originX_(originX),
      originY_(originY),
      endX_(endX),
      endY_(endY),
      hexSideLength_(hexSideLength) {
    boundingBoxWidth_ = hexSideLength * std::sqrt(3.0);
    boundingBoxHeight_ = 3.0 * hexSideLength / 2.0;
    leftLineSlope_ = 2.0 * boundingBoxHeight_ / (3.0 * boundingBoxWidth_);
    leftLineIntercept_ = 2.0 * boundingBoxHeight_ / 3.0;
    rightLineSlope_ = -1.0 * leftLineSlope_;
    rightLineIntercept_ = 2.0 * leftLineIntercept_;
}

ORVOBoundingBox ORVOLocationGrid::boxForDistances(double dx, double dy) const {
    const double h = boundingBoxHeight_, w = boundingBoxWidth_;
    const std::int32_t boxY = floorToInt32(dy / h);
    // C's remainder keeps the dividend's sign, so negative odd rows are odd
    // too. An even row subtracts 0, which leaves dx's bits unchanged.
    const double shift = boxY % 2 == 0 ? 0.0 : w / 2;
    const std::int32_t boxX = floorToInt32((dx - shift) / w);
    return ORVOBoundingBox(boxX, boxY, ORVOLine(leftLineSlope_, leftLineIntercept_),
                           ORVOLine(rightLineSlope_, rightLineIntercept_), originX_, originY_, h, w, gridID_);
}

ORVOBoundingBox ORVOLocationGrid::boundingBoxForLatitude(double latitude, double longitude) const {
    return boxForDistances(ORVOCellDerivationUtil::convertLongitudeToDistance(longitude - originX_),
                           ORVOCellDerivationUtil::convertLatitudeToDistance(latitude - originY_));
}

std::optional<ORVOLocationCell> ORVOLocationGrid::cellForLatitude(double latitude, double longitude) const {
    if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
        WDXLogWarn("No cell for a coordinate that is not a finite number (grid %d)", gridID_);
        return std::nullopt;
    }
    // The box's cell from the same offsets the box was found with: the box
    // would compute them again from the same origin, to the same bits.
    const double dx = ORVOCellDerivationUtil::convertLongitudeToDistance(longitude - originX_);
    const double dy = ORVOCellDerivationUtil::convertLatitudeToDistance(latitude - originY_);
    // A box number beyond 32 bits has no cell: a clamped one would name a
    // real cell far from the point.
    std::int32_t boxX = 0, boxY = 0;
    if (!floorFitsInt32(dy / boundingBoxHeight_, boxY) ||
        !floorFitsInt32((dx - (boxY % 2 == 0 ? 0.0 : boundingBoxWidth_ / 2)) / boundingBoxWidth_, boxX)) {
        WDXLogWarn("No cell for a coordinate whose box number does not fit 32 bits (grid %d)", gridID_);
        return std::nullopt;
    }
    return boxForDistances(dx, dy).cellFromDistances(dx, dy);
}

bool ORVOLocationGrid::locationLiesInsideWithLatitude(double latitude, double longitude) const {
    if (!(originX_ <= longitude && longitude <= endX_ && originY_ <= latitude && latitude <= endY_)) return false;
    if (ORVOCellDerivationUtil::convertLatitudeToDistance(latitude - originY_) > hexSideLength_) {
        return ORVOCellDerivationUtil::convertLongitudeToDistance(longitude - originX_) > boundingBoxWidth_ / 2;
    }
    return true;
}

std::string ORVOLocationGrid::description() const {
    return platform::format("Grid id - %@ origin x - %@ origin y - %@ endX = %@ Endy = %@ ", platform::Value(gridID_),
                            platform::Value(originX_), platform::Value(originY_), platform::Value(endX_),
                            platform::Value(endY_));
}
