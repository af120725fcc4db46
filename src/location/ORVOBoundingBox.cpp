#include "location/ORVOBoundingBox.h"

#include "location/ORVOCellDerivationUtil.h"

namespace {

// a + 1 or a - 1 in two's complement, so that a box made with an extreme
// number by hand cannot overflow.
std::int32_t step(std::int32_t a, std::int32_t by) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(by));
}

}  // namespace

ORVOLocationCell ORVOBoundingBox::cellFromLatitude(double latitude, double longitude) const {
    return cellFromDistances(ORVOCellDerivationUtil::convertLongitudeToDistance(longitude - originX_),
                             ORVOCellDerivationUtil::convertLatitudeToDistance(latitude - originY_));
}

ORVOLocationCell ORVOBoundingBox::cellFromDistances(double dx, double dy) const {
    const bool evenRow = boxYNumber_ % 2 == 0;

    // Box-local coordinates; odd rows are shifted east by half a box.
    const double ly = dy - boxYNumber_ * height_;
    const double lx = evenRow ? dx - boxXNumber_ * width_ : dx - (width_ / 2 + boxXNumber_ * width_);

    std::int32_t cellX = boxXNumber_;
    std::int32_t cellY = boxYNumber_;
    if (lx <= width_ / 2 && topLeftLine_.pointIsAboveLine(lx, ly)) {
        cellY = step(cellY, 1);
        if (evenRow) cellX = step(cellX, -1);
    } else if (lx >= width_ / 2 && topRightLine_.pointIsAboveLine(lx, ly)) {
        cellY = step(cellY, 1);
        if (!evenRow) cellX = step(cellX, 1);
    }
    return ORVOLocationCell(cellX, cellY, gridID_);
}
