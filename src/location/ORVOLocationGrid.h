// ORVOLocationGrid: the geometry of one hexagonal grid over a rectangle
// (arc-seconds): pointy-top hexagons of side s in rows H = 1.5 s apart, each
// row cut into boxes W = s * sqrt(3) wide, odd rows shifted east by W / 2.
// Maps points to boxes and cells; immutable once made, so it can be shared
// for reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "location/ORVOBoundingBox.h"
#include "location/ORVOLocationCell.h"

CARDSERVICES_API_BEGIN

class ORVOLocationGrid {
public:
    // Origin and end are the south-west and north-east corners in
    // arc-seconds (X longitude, Y latitude); the side length is in grid units.
    ORVOLocationGrid(std::int32_t gridID, double originX, double originY, double endX, double endY,
                     double hexSideLength, std::string stateCode);

    std::int32_t gridID() const { return gridID_; }
    const std::string& stateCode() const { return stateCode_; }
    double originX() const { return originX_; }
    double originY() const { return originY_; }
    double endX() const { return endX_; }
    double endY() const { return endY_; }
    double hexSideLength() const { return hexSideLength_; }
    double boundingBoxWidth() const { return boundingBoxWidth_; }
    double boundingBoxHeight() const { return boundingBoxHeight_; }
    double leftLineSlope() const { return leftLineSlope_; }
    double leftLineIntercept() const { return leftLineIntercept_; }
    double rightLineSlope() const { return rightLineSlope_; }
    double rightLineIntercept() const { return rightLineIntercept_; }

    // The cell of a point (arc-seconds). No bounds check: points outside the
    // rectangle get cells too, with negative columns or rows west or south.
    // A coordinate that is NaN or infinite is no point: no cell, and a WARN
    // line; so is one whose box column or row (or that of the cell above it)
    // does not fit an int32.
    std::optional<ORVOLocationCell> cellForLatitude(double latitude, double longitude) const;
    // The box of a point (arc-seconds); a box number beyond the int32 range
    // is clamped to one inside it (cellForLatitude gives no cell there).
    ORVOBoundingBox boundingBoxForLatitude(double latitude, double longitude) const;
    // Inside the rectangle (bounds inclusive), less the strip W / 2 wide
    // along the west edge above the first hexagon side.
    bool locationLiesInsideWithLatitude(double latitude, double longitude) const;

    // "Grid id - <id> origin x - <x> origin y - <y> endX = <x> Endy = <y> "
    std::string description() const;

private:
    // The box of a point given as offsets from the origin in grid units.
    ORVOBoundingBox boxForDistances(double dx, double dy) const;

    std::int32_t gridID_;
    std::string stateCode_;
    double originX_;
    double originY_;
    double endX_;
    double endY_;
    double hexSideLength_;
    double boundingBoxWidth_;
    double boundingBoxHeight_;
    double leftLineSlope_;
    double leftLineIntercept_;
    double rightLineSlope_;
    double rightLineIntercept_;
};

CARDSERVICES_API_END
