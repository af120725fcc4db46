// ORVOBoundingBox: one rectangular box (W wide, H high) of a grid row, with
// the two roof lines that split it between its own cell and the two cells of
// the row above.
#pragma once

#include <cstdint>

#include "CardServicesExport.h"
#include "location/ORVOLine.h"
#include "location/ORVOLocationCell.h"

CARDSERVICES_API_BEGIN

class ORVOBoundingBox {
public:
    ORVOBoundingBox(std::int32_t boxXNumber, std::int32_t boxYNumber, ORVOLine leftLine, ORVOLine rightLine,
                    double originX, double originY, double height, double width, std::int32_t gridID)
        : boxXNumber_(boxXNumber),
          boxYNumber_(boxYNumber),
          topLeftLine_(leftLine),
          topRightLine_(rightLine),
          originX_(originX),
          originY_(originY),
          height_(height),
          width_(width),
          gridID_(gridID) {}

    std::int32_t boxXNumber() const { return boxXNumber_; }
    std::int32_t boxYNumber() const { return boxYNumber_; }
    const ORVOLine& topLeftLine() const { return topLeftLine_; }
    const ORVOLine& topRightLine() const { return topRightLine_; }
    // The grid's origin, in arc-seconds.
    double originX() const { return originX_; }
    double originY() const { return originY_; }
    double height() const { return height_; }
    double width() const { return width_; }
    std::int32_t gridID() const { return gridID_; }

    // The cell of a point (arc-seconds) that lies in this box: the box's own
    // cell, or the cell above-left or above-right when the point is on or
    // above a roof line.
    ORVOLocationCell cellFromLatitude(double latitude, double longitude) const;
    // The same for a point given as offsets from the grid's origin in grid units.
    ORVOLocationCell cellFromDistances(double dx, double dy) const;

private:
    std::int32_t boxXNumber_;
    std::int32_t boxYNumber_;
    ORVOLine topLeftLine_;
    ORVOLine topRightLine_;
    double originX_;
    double originY_;
    double height_;
    double width_;
    std::int32_t gridID_;
};

CARDSERVICES_API_END
