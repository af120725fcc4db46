// ORVOJailer: the grid set. One default grid over an area the host chooses
// and 39 dense grids (smaller hexagons) over fixed city rectangles; maps a
// coordinate to the cell of the dense grid that contains it, else to the
// cell of the default grid, and answers a cell's city name and state code.
// Complete once constructed and never changed, so it can be shared for
// reading across threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "location/ORVOLocationCell.h"
#include "location/ORVOLocationGrid.h"
#include "platform/device/Location.h"

CARDSERVICES_API_BEGIN

class ORVOJailer {
public:
    // The default grid's corners in arc-seconds, the two hexagon sides in
    // grid units, and the default grid's ID; dense grids take the IDs that
    // follow it (startGridID + 1 ... startGridID + 39).
    ORVOJailer(double bottomLeftX, double bottomLeftY, double topRightX, double topRightY, double hexSideLength,
               double denseHexSideLength, std::int32_t startGridID);

    double defaultGridBottomLeftX() const { return defaultGridBottomLeftX_; }
    double defaultGridBottomLeftY() const { return defaultGridBottomLeftY_; }
    double defaultGridTopRightX() const { return defaultGridTopRightX_; }
    double defaultGridTopRightY() const { return defaultGridTopRightY_; }
    double defaultGridCellSideLength() const { return defaultGridCellSideLength_; }
    double denseGridCellSideLength() const { return denseGridCellSideLength_; }
    std::int32_t startGridID() const { return startGridID_; }
    const std::shared_ptr<const ORVOLocationGrid>& defaultGrid() const { return defaultGrid_; }
    // City name to grid.
    const std::map<std::string, std::shared_ptr<const ORVOLocationGrid>>& denseGrids() const { return denseGrids_; }

    // The cell of a point (arc-seconds); every point gets one. A coordinate
    // that is NaN or infinite is no point: no cell (and so no city or state),
    // with a WARN line.
    std::optional<ORVOLocationCell> cellForLatitude(double latitude, double longitude) const;
    // The cell of a location (degrees), as above.
    std::optional<ORVOLocationCell> cellForLocation(const platform::Location& location) const;
    // The city of the cell's dense grid; none for every other grid.
    std::optional<std::string> cityNameForCell(const ORVOLocationCell& cell) const;
    // The state code of the cell's dense grid, else the default grid's ("KA").
    std::string stateCodeForCell(const ORVOLocationCell& cell) const;
    // The same for the cell of a location; none when it has no cell.
    std::optional<std::string> cityNameFromLocation(const platform::Location& location) const;
    std::optional<std::string> stateCodeFromLocation(const platform::Location& location) const;

private:
    struct DenseGrid {
        std::string cityName;
        std::shared_ptr<const ORVOLocationGrid> grid;
    };

    void setupGrids();
    // The dense grid with this ID, or none.
    const DenseGrid* denseGridWithID(std::int32_t gridID) const;

    double defaultGridBottomLeftX_;
    double defaultGridBottomLeftY_;
    double defaultGridTopRightX_;
    double defaultGridTopRightY_;
    double defaultGridCellSideLength_;
    double denseGridCellSideLength_;
    std::int32_t startGridID_;
    std::shared_ptr<const ORVOLocationGrid> defaultGrid_;
    std::map<std::string, std::shared_ptr<const ORVOLocationGrid>> denseGrids_;
    // The same grids in table order (index 1 first), for lookups by point and by ID.
    std::vector<DenseGrid> denseGridsInOrder_;
    // For each band of one degree of latitude from bandBase_, the dense
    // grids whose rectangle reaches into it (with a margin), so a point is
    // tested against a few rectangles rather than all of them.
    struct BandEntry {
        double minX, minY, maxX, maxY;  // the rectangle, arc-seconds
        const ORVOLocationGrid* grid;
    };
    double bandBase_ = 0;
    std::vector<std::vector<BandEntry>> bands_;
};

CARDSERVICES_API_END
