// The grid set the location tests run against: a default grid over India
// (68-98 E, 6-37 N) with 2.5-unit hexagons, dense city grids with 0.5-unit
// hexagons, IDs from 100. Its columns and rows stay within 0-1023.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "location/ORVOCellDerivationUtil.h"
#include "location/ORVOJailer.h"
#include "location/ORVOLocationGrid.h"

namespace loctest {

inline constexpr double kBottomLeftX = 68.0 * 3600, kBottomLeftY = 6.0 * 3600;
inline constexpr double kTopRightX = 98.0 * 3600, kTopRightY = 37.0 * 3600;
inline constexpr double kDefaultSide = 2.5, kDenseSide = 0.5;
inline constexpr std::int32_t kStartGridID = 100;

inline const ORVOJailer& jailer() {
    static const ORVOJailer j(kBottomLeftX, kBottomLeftY, kTopRightX, kTopRightY, kDefaultSide, kDenseSide,
                              kStartGridID);
    return j;
}

// A coordinate (arc-seconds) near origin + the offset of `distance` whose
// conversion, as the grid computes it from the origin, gives exactly
// `distance` (searched among the neighbouring doubles), or none.
inline std::optional<double> exactCoordinate(double origin, double distance, bool latitude) {
    auto convert = [&](double v) {
        return latitude ? ORVOCellDerivationUtil::convertLatitudeToDistance(v - origin)
                        : ORVOCellDerivationUtil::convertLongitudeToDistance(v - origin);
    };
    const double start = origin + distance * 36 / (latitude ? 1.13 : 1.06);
    if (convert(start) == distance) return start;
    double up = start, down = start;
    for (int i = 0; i < 64; ++i) {
        up = std::nextafter(up, INFINITY);
        down = std::nextafter(down, -INFINITY);
        if (convert(up) == distance) return up;
        if (convert(down) == distance) return down;
    }
    return std::nullopt;
}

// The least coordinate (arc-seconds) whose converted offset from the origin
// is at least `distance`: a point on a line that no double hits exactly.
inline double coordinateAtLeast(double origin, double distance, bool latitude) {
    auto convert = [&](double v) {
        return latitude ? ORVOCellDerivationUtil::convertLatitudeToDistance(v - origin)
                        : ORVOCellDerivationUtil::convertLongitudeToDistance(v - origin);
    };
    double v = origin + distance * 36 / (latitude ? 1.13 : 1.06);
    while (convert(v) >= distance) v = std::nextafter(v, -INFINITY);
    while (convert(v) < distance) v = std::nextafter(v, INFINITY);
    return v;
}

// The centre of a cell, in arc-seconds relative to the grid's origin
// (longitude offset, latitude offset).
inline std::pair<double, double> cellCentreOffset(const ORVOLocationGrid& grid, std::int32_t x, std::int32_t y) {
    const double w = grid.boundingBoxWidth(), h = grid.boundingBoxHeight(), s = grid.hexSideLength();
    const double dx = y % 2 == 0 ? x * w + w / 2 : (x + 1) * w;
    const double dy = y * h + s / 2;
    return {dx * 36 / 1.06, dy * 36 / 1.13};
}

}  // namespace loctest
