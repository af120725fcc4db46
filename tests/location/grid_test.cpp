// The hexagonal grid: worked examples, exact edge and vertex points, and
// properties checked over every cell of the configured grid set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "location/ORVOBoundingBox.h"
#include "location/ORVOCellDerivationUtil.h"
#include "location/ORVOLine.h"
#include "location/ORVOLocationCell.h"
#include "location/ORVOLocationGrid.h"
#include "location/ORVOLocationUtils.h"
#include "support/GridTestConfig.h"
#include "support/LogCapture.h"

namespace grid_test {

namespace {

using Cell = std::pair<int, int>;

Cell xy(const ORVOLocationCell& c) { return {c.cellX(), c.cellY()}; }

// The grid ID is dropped but the order of cellHive() is kept, so the comparisons below check order
// too.
std::vector<Cell> hiveOf(int x, int y) {
    std::vector<Cell> out;
    for (const ORVOLocationCell& c : ORVOLocationCell(x, y, 0).cellHive()) out.push_back(xy(c));
    return out;
}

// A unit grid (s = 1) at the origin, where offsets convert exactly, for the
// worked examples.
ORVOLocationGrid unitGrid() { return ORVOLocationGrid(7, 0, 0, 36000, 72000.5, 1.0, "XX"); }

// EXPECT_EQ asks for identical doubles, so reordering the arithmetic behind a getter can fail
// here. With s = 1 the roof lines y = 0.577x + 1 and y = -0.577x + 2 meet at x = 0.866, y = 1.5,
// the middle of the box's top edge.
TEST(GridGeometry, DerivedValuesAndConversionsAreTheQuotedDoubles) {
    const ORVOLocationGrid g = unitGrid();
    EXPECT_EQ(g.boundingBoxWidth(), 1.7320508075688772);
    EXPECT_EQ(g.boundingBoxHeight(), 1.5);
    EXPECT_EQ(g.leftLineSlope(), 0.5773502691896257);
    EXPECT_EQ(g.leftLineIntercept(), 1.0);
    EXPECT_EQ(g.rightLineSlope(), -0.5773502691896257);
    EXPECT_EQ(g.rightLineIntercept(), 2.0);

    // One degree is 3600 arc-seconds and scales to 113 grid units of latitude or 106 of longitude.
    // The units differ by direction: the conversions to distance take arc-seconds, while those
    // back return degrees.
    EXPECT_EQ(ORVOCellDerivationUtil::convertLatitudeToDistance(3600), 112.99999999999999);
    EXPECT_EQ(ORVOCellDerivationUtil::convertLongitudeToDistance(3600), 106.0);
    EXPECT_EQ(ORVOCellDerivationUtil::convertDistanceToLatitude(113), 1.0);
    EXPECT_EQ(ORVOCellDerivationUtil::convertDistanceToLongitude(53), 0.5);
    EXPECT_EQ(ORVOLocationUtils::secondsFromLocationInDegrees(12.5), 45000.0);

    EXPECT_EQ(g.description(), "Grid id - 7 origin x - 0 origin y - 0 endX = 36000 Endy = 72000.5 ");
}

// At x = 2 the line gives 0.5 * 2 + 1 = 2, and nextafter supplies the largest double below that.
// Counting equality as above hands a point on a roof to the cell beyond it.
TEST(GridGeometry, LineAboveTestCountsPointsOnTheLine) {
    const ORVOLine line(0.5, 1.0);
    EXPECT_TRUE(line.pointIsAboveLine(2.0, 2.0));  // on it
    EXPECT_TRUE(line.pointIsAboveLine(2.0, 2.5));
    EXPECT_FALSE(line.pointIsAboveLine(2.0, std::nextafter(2.0, 0.0)));
}

// Points given as exact grid-unit offsets from the origin of the unit grid,
// where every offset's conversion is exact, so they sit precisely on the
// lines they are meant to.
TEST(GridGeometry, PointsOnEdgesAndVerticesLandInTheDocumentedCell) {
    // The box comes first: row = floor(dy / 1.5) and, in even rows, column = floor(dx / w). Under
    // both roofs the point belongs to the cell with the box's numbers. On or above a roof it
    // belongs to the next row: an even row keeps the column past the right roof and takes column -
    // 1 past the left, an odd row takes column + 1 past the right and keeps it past the left.
    const ORVOLocationGrid g = unitGrid();
    const double w = g.boundingBoxWidth(), s = g.hexSideLength();
    // Exact needs a coordinate whose conversion gives the offset bit for bit, as a point on a line
    // does. AtLeast settles for one that does not fall short of it. Near uses plain arithmetic,
    // whose rounding is far smaller than the 1e-9 margins.
    enum Hit { Near, Exact, AtLeast };  // how closely the point sits on its offsets
    struct Case {
        const char* what;
        double dx, dy;
        Cell cell;
        bool inside;
        Hit hit;
    };
    // Worked case, the odd row above the right roof: dy = 2.65 gives row floor(2.65 / 1.5) = 1,
    // which sits half a box east, so dx = 1.4w gives column floor(1.4 - 0.5) = 0. Within the box
    // the point is at 0.9w and 1.15. The right roof there is 2 - 0.9 = 1.1, so the point is above
    // it and goes to (1, 2). At 2.55 the height is 1.05 and (0, 1) keeps it.
    const Case cases[] = {
        {"the origin", 0, 0, {0, 0}, true, Exact},
        {"left roof line at the box's west edge", 0, s, {-1, 1}, true, Exact},  // dy == s is not above the side
        {"just above the left roof at the west edge", 0, s + 1e-9, {-1, 1}, false, Near},
        {"just under the left roof at the west edge", 0, s - 1e-9, {0, 0}, true, Near},
        {"top vertex of cell (0,0), a hair west", w / 2 - 1e-9, 1.5 * s, {-1, 1}, false, Near},
        {"top vertex of cell (0,0), a hair east", w / 2 + 1e-9, 1.5 * s, {0, 1}, true, Near},
        {"vertical edge between (0,0) and (1,0)", w, s / 2, {1, 0}, true, AtLeast},
        {"a hair west of that edge", w - 1e-9, s / 2, {0, 0}, true, Near},
        {"vertex of (0,0), (1,0) and (0,1), a hair west and down", w - 1e-9, s - 1e-9, {0, 0}, true, Near},
        {"bottom of box (0,1), west of half a box: box -1 of the odd row", 0.25, 1.5 * s, {-1, 1}, false, Exact},
        {"odd row, under the roofs", w, 1.5 * s + 0.5, {0, 1}, true, Near},
        {"odd row, above the right roof", 1.4 * w, 2.65, {1, 2}, true, Near},
        {"odd row, under the right roof", 1.4 * w, 2.55, {0, 1}, true, Near},
        {"odd row, above the left roof", w / 2 + 0.1, 2.5 * s + 0.1, {0, 2}, true, Near},
        {"even row, above the right roof", 0.75 * w, s + 0.4, {0, 1}, true, Near},
        {"even row, above the left roof", 0.25 * w, s + 0.4, {-1, 1}, false, Near},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<double> lon, lat;
        if (c.hit == Exact) {
            lon = loctest::exactCoordinate(g.originX(), c.dx, false);
            lat = loctest::exactCoordinate(g.originY(), c.dy, true);
        } else if (c.hit == AtLeast) {
            lon = loctest::coordinateAtLeast(g.originX(), c.dx, false);
            lat = loctest::coordinateAtLeast(g.originY(), c.dy, true);
        } else {
            lon = g.originX() + c.dx * 36 / 1.06;
            lat = g.originY() + c.dy * 36 / 1.13;
        }
        ASSERT_TRUE(lon.has_value() && lat.has_value()) << "no exact coordinate for " << c.dx << ", " << c.dy;
        const double latitude = *lat, longitude = *lon;
        if (c.hit == Exact) {
            ASSERT_EQ(ORVOCellDerivationUtil::convertLatitudeToDistance(latitude - g.originY()), c.dy);
            ASSERT_EQ(ORVOCellDerivationUtil::convertLongitudeToDistance(longitude - g.originX()), c.dx);
        }
        EXPECT_EQ(xy(*g.cellForLatitude(latitude, longitude)), c.cell);
        EXPECT_EQ(g.locationLiesInsideWithLatitude(latitude, longitude), c.inside);
        EXPECT_EQ(g.cellForLatitude(latitude, longitude)->gridID(), 7);
    }
}

TEST(GridGeometry, BoxesOfOddRowsAreShiftedHalfABox) {
    const ORVOLocationGrid g = unitGrid();
    const double lat = *loctest::exactCoordinate(g.originY(), 2.0, true);  // row 1
    ORVOBoundingBox box = g.boundingBoxForLatitude(lat, *loctest::exactCoordinate(g.originX(), 0.5, false));
    EXPECT_EQ(box.boxXNumber(), -1);
    EXPECT_EQ(box.boxYNumber(), 1);
    EXPECT_EQ(box.width(), g.boundingBoxWidth());
    EXPECT_EQ(box.topLeftLine().yIntercept(), 1.0);
    EXPECT_EQ(box.topRightLine().slope(), g.rightLineSlope());
    box = g.boundingBoxForLatitude(lat, *loctest::exactCoordinate(g.originX(), 1.0, false));
    EXPECT_EQ(box.boxXNumber(), 0);
    // Rows and columns below the origin are negative; odd negative rows are odd.
    box = g.boundingBoxForLatitude(g.originY() - 1, g.originX() - 1);
    // One arc-second south is about -0.031 units, or -0.021 of a row. Flooring gives -1;
    // truncating toward zero would give 0 and fold this row into the first.
    EXPECT_EQ(box.boxYNumber(), -1);
    EXPECT_EQ(box.boxXNumber(), -1);
    EXPECT_EQ(xy(*g.cellForLatitude(g.originY() - 3600, g.originX() - 3600)).second < 0, true);
}

TEST(GridGeometry, ContainmentBoundsAreInclusive) {
    const ORVOLocationGrid g = unitGrid();
    EXPECT_TRUE(g.locationLiesInsideWithLatitude(g.originY(), g.originX()));
    EXPECT_TRUE(g.locationLiesInsideWithLatitude(g.endY(), g.endX()));
    EXPECT_FALSE(g.locationLiesInsideWithLatitude(std::nextafter(g.endY(), 1e9), g.endX()));
    EXPECT_FALSE(g.locationLiesInsideWithLatitude(g.originY(), g.originX() - 1e-9));
    // Above the first side, the strip W / 2 wide along the west edge is out.
    const double high = g.originY() + 3600;
    // The last longitude at most W / 2 east of the edge is out, the next one in.
    auto offset = [&](double lon) { return ORVOCellDerivationUtil::convertLongitudeToDistance(lon - g.originX()); };
    // The inverse conversion may round to either side of W / 2, so this is only a starting guess,
    // which the next loop moves west if it is too far east.
    double west = g.originX() + g.boundingBoxWidth() / 2 * 36 / 1.06;
    while (offset(west) > g.boundingBoxWidth() / 2) west = std::nextafter(west, -1e9);
    double east = west;
    // On exit west and east are adjacent doubles with the limit between them, so the two checks
    // below pin the comparison: an offset of at most W / 2 is out, anything more is in.
    while (offset(east) <= g.boundingBoxWidth() / 2) {
        west = east;
        east = std::nextafter(east, 1e9);
    }
    EXPECT_FALSE(g.locationLiesInsideWithLatitude(high, west));
    EXPECT_TRUE(g.locationLiesInsideWithLatitude(high, east));
}

TEST(LocationCell, IDsHomingNumbersAndRowStarts) {
    // The row takes the low 10 bits, the column the next 10 and the grid ID the rest: 5 + 3072 +
    // 7340032 = 7343109. It is a plain sum without masking, so a negative column borrows from the
    // grid's part: column -1, row 0 of grid 1 would give 1048576 - 1024 = 1047552, the ID of
    // column 1023, row 0 in grid 0.
    EXPECT_EQ(ORVOLocationCell(3, 5, 7).cellID(), 5 + 3 * (1 << 10) + 7 * (1 << 20));
    EXPECT_EQ(ORVOLocationCell(0, 0, 0).cellID(), 0);
    EXPECT_EQ(ORVOLocationCell(1023, 1023, 2047).cellID(), 0x7FFFFFFF);
    EXPECT_EQ(ORVOLocationCell(0, 0, 2048).cellID(), INT32_MIN);  // 32-bit, unmasked
    EXPECT_EQ(ORVOLocationCell(-1, 0, 0).cellID(), -1024);

    // Each row is 1 3 5 4 7 2 6 rotated, beginning at position 2 * rowStartIndex mod 7. Row 1 has
    // start index 6, so 12 mod 7 = 5, where the sequence holds 2; row 4 has start index 2, so
    // position 4, which holds 7.
    const std::vector<std::vector<int>> rows = {
        {1, 3, 5, 4, 7, 2, 6}, {2, 6, 1, 3, 5, 4, 7}, {5, 4, 7, 2, 6, 1, 3},
        {1, 3, 5, 4, 7, 2, 6}, {7, 2, 6, 1, 3, 5, 4}, {5, 4, 7, 2, 6, 1, 3},
    };
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(ORVOLocationCell(x, y, 1).homingNumber(), rows[y][x]) << x << "," << y;
            EXPECT_EQ(ORVOLocationCell(x + 7, y, 1).homingNumber(), rows[y][x]);
        }
    }
    const int starts[] = {0, 6, 1, 0, 2, 1, 3, 2, 4, 3, 5, 4, 6, 5, 0, 6};
    for (int y = 0; y < 16; ++y) EXPECT_EQ(ORVOLocationCell(0, y, 0).rowStartIndex(), starts[y]) << y;
    // West and south of an origin the pattern continues.
    EXPECT_EQ(ORVOLocationCell(-1, 0, 0).homingNumber(), 6);
    // Start indexes repeat every 14 rows, so row -1 matches row 13 and row -2 matches row 12. A
    // bare C++ % would give a negative remainder here and has to be brought back into range.
    EXPECT_EQ(ORVOLocationCell(0, -1, 0).rowStartIndex(), 5);
    EXPECT_EQ(ORVOLocationCell(0, -2, 0).rowStartIndex(), 6);
}

// The order is the cell, west, east, the same column in the rows below and above, then the second
// neighbour in each of those rows. That one is at x - 1 for even rows and x + 1 for odd rows,
// which sit half a box east. Dropped neighbours leave no gap, so a position in the list means a
// fixed direction only for cells away from the edges.
TEST(LocationCell, HivesAtTheEdgesOfTheIDRange) {
    EXPECT_EQ(hiveOf(0, 0), (std::vector<Cell>{{0, 0}, {1, 0}, {0, 1}}));
    EXPECT_EQ(hiveOf(0, 1), (std::vector<Cell>{{0, 1}, {1, 1}, {0, 0}, {0, 2}, {1, 0}, {1, 2}}));
    EXPECT_EQ(hiveOf(5, 4), (std::vector<Cell>{{5, 4}, {4, 4}, {6, 4}, {5, 3}, {5, 5}, {4, 3}, {4, 5}}));
    EXPECT_EQ(hiveOf(5, 3), (std::vector<Cell>{{5, 3}, {4, 3}, {6, 3}, {5, 2}, {5, 4}, {6, 2}, {6, 4}}));
    // Neighbours never leave 0-1023, so their IDs never run into the next grid's.
    EXPECT_EQ(hiveOf(1023, 1023), (std::vector<Cell>{{1023, 1023}, {1022, 1023}, {1023, 1022}}));
    EXPECT_EQ(hiveOf(1023, 500),
              (std::vector<Cell>{{1023, 500}, {1022, 500}, {1023, 499}, {1023, 501}, {1022, 499}, {1022, 501}}));
    EXPECT_EQ(hiveOf(1022, 1022).size(), 7u);
    // For a cell already below zero, the neighbours that step up in column or row remain, still
    // with negative numbers, and those that step down are dropped.
    EXPECT_EQ(hiveOf(-3, -3), (std::vector<Cell>{{-3, -3}, {-2, -3}, {-3, -2}, {-2, -2}}));

    const ORVOLocationCell c(3, 5, 7);
    const std::vector<std::int32_t> ids = c.cellHiveIDs();
    ASSERT_EQ(ids.size(), 7u);
    EXPECT_EQ(ids[0], c.cellID());
    EXPECT_EQ(ids[1], ORVOLocationCell(2, 5, 7).cellID());
    for (const ORVOLocationCell& member : c.cellHive()) EXPECT_EQ(member.gridID(), 7);
    EXPECT_TRUE(c.isEqualToLocationCell(ORVOLocationCell(3, 5, 7)));
    EXPECT_FALSE(c.isEqualToLocationCell(ORVOLocationCell(3, 5, 8)));
    EXPECT_FALSE(c.isEqualToLocationCell(ORVOLocationCell(5, 3, 7)));
}

// Every cell of every grid of the set, columns and rows within the ID range.
TEST(GridProperties, HoldOverTheWholeConfiguredArea) {
    const ORVOJailer& j = loctest::jailer();
    std::vector<std::shared_ptr<const ORVOLocationGrid>> grids = {j.defaultGrid()};
    for (const auto& [name, grid] : j.denseGrids()) grids.push_back(grid);

    std::set<std::int32_t> allIDs;
    std::size_t cells = 0;
    for (const auto& grid : grids) {
        SCOPED_TRACE(grid->description());
        const double w = grid->boundingBoxWidth(), h = grid->boundingBoxHeight();
        // The box index of the far edge plus one, so a partly covered last box counts too. In odd
        // rows the last centre may lie past endX; cellForLatitude still answers, as it does not
        // test the grid's bounds.
        const int columns =
            static_cast<int>(ORVOCellDerivationUtil::convertLongitudeToDistance(grid->endX() - grid->originX()) / w) +
            1;
        const int rows =
            static_cast<int>(ORVOCellDerivationUtil::convertLatitudeToDistance(grid->endY() - grid->originY()) / h) + 1;
        // A column 1024 would produce the IDs of column 0 in the next grid, and the uniqueness
        // check at the end relies on that not happening.
        ASSERT_LE(columns, 1024);
        ASSERT_LE(rows, 1024);
        // ADD_FAILURE does not stop the test, so this count does. It is tested between cells, so a
        // single cell can push it past 10.
        int failures = 0;
        for (int y = 0; y < rows && failures < 10; ++y) {
            for (int x = 0; x < columns && failures < 10; ++x) {
                ++cells;
                const ORVOLocationCell cell(x, y, grid->gridID());
                // The cell of a cell's centre is that cell.
                const auto [cx, cy] = loctest::cellCentreOffset(*grid, x, y);
                const ORVOLocationCell found = *grid->cellForLatitude(grid->originY() + cy, grid->originX() + cx);
                if (!found.isEqualToLocationCell(cell)) {
                    ADD_FAILURE() << "centre of " << x << "," << y << " maps to " << found.cellX() << ","
                                  << found.cellY();
                    ++failures;
                }
                allIDs.insert(cell.cellID());
                const std::vector<ORVOLocationCell> hive = cell.cellHive();
                std::set<int> homing;
                for (std::size_t i = 1; i < hive.size(); ++i) {
                    const ORVOLocationCell& n = hive[i];
                    // Neighbours are the cells whose centres lie one box width away.
                    const auto [nx, ny] = loctest::cellCentreOffset(*grid, n.cellX(), n.cellY());
                    const double ddx = ORVOCellDerivationUtil::convertLongitudeToDistance(nx - cx);
                    const double ddy = ORVOCellDerivationUtil::convertLatitudeToDistance(ny - cy);
                    // Both kinds of neighbour are equally far: one box width along the row, or w /
                    // 2 sideways and 1.5s across rows. For s = 1 that is sqrt(0.75 + 2.25) =
                    // sqrt(3) = w. The tolerance is relative, so it scales with the side length.
                    if (std::fabs(std::hypot(ddx, ddy) - w) > 1e-9 * w) {
                        ADD_FAILURE() << n.cellX() << "," << n.cellY() << " is no neighbour of " << x << "," << y;
                        ++failures;
                    }
                    // Symmetry.
                    const std::vector<ORVOLocationCell> back = n.cellHive();
                    if (std::none_of(back.begin(), back.end(),
                                     [&](const auto& b) { return b.isEqualToLocationCell(cell); })) {
                        ADD_FAILURE() << x << "," << y << " is missing from the hive of " << n.cellX() << ","
                                      << n.cellY();
                        ++failures;
                    }
                    homing.insert(n.homingNumber());
                }
                homing.insert(cell.homingNumber());
                // Cells on the rim of 0 to 1023 lack neighbours, so only inner ones can show
                // seven. Seven distinct homing numbers mean that no two members of a hive share
                // one.
                const bool full = x >= 1 && y >= 1 && x <= 1022 && y <= 1022;
                if (full && (hive.size() != 7 || homing != std::set<int>{1, 2, 3, 4, 5, 6, 7})) {
                    ADD_FAILURE() << "hive of " << x << "," << y << " has " << hive.size() << " members, "
                                  << homing.size() << " homing numbers";
                    ++failures;
                }
            }
        }
    }
    // No two cells of the set share an ID.
    EXPECT_EQ(allIDs.size(), cells);
}

// The full ID range of one grid: every hive of a cell away from the range's
// edges has the homing numbers 1 to 7, and hives stay symmetric at its edges.
TEST(GridProperties, HivesOverTheFullIDRange) {
    int failures = 0;
    for (int y = 0; y <= 1023 && failures < 10; ++y) {
        for (int x = 0; x <= 1023 && failures < 10; ++x) {
            const ORVOLocationCell cell(x, y, 3);
            const std::vector<ORVOLocationCell> hive = cell.cellHive();
            // One bit per homing number: 1 to 7 set bits 1 to 7, which add up to 254, or 0xFE. The
            // cell itself counts, as the loop runs over the whole hive.
            std::uint32_t seen = 0;
            for (const ORVOLocationCell& member : hive) {
                seen |= 1u << member.homingNumber();
                if (member.cellX() < 0 || member.cellX() > 1023 || member.cellY() < 0 || member.cellY() > 1023) {
                    ADD_FAILURE() << "neighbour out of range for " << x << "," << y;
                    ++failures;
                }
            }
            const bool full = x >= 1 && y >= 1 && x <= 1022 && y <= 1022;
            if (full && (hive.size() != 7 || seen != 0xFEu)) {
                ADD_FAILURE() << "hive of " << x << "," << y;
                ++failures;
            }
            // On the rim at least one of the six neighbours falls outside, such as the east one at
            // x = 1023, so a seventh member could not be a real neighbour.
            if (!full && hive.size() == 7) {
                ADD_FAILURE() << "edge cell " << x << "," << y << " has a full hive";
                ++failures;
            }
        }
    }
}

}  // namespace

// Box numbers that do not fit 32 bits give no cell (they were once clamped to
// the last column or row, a real cell far from the point); the box one short
// of each limit is the last with a cell, so that the cell above it fits too.
TEST(GridGeometry, BoxNumbersBeyondThirtyTwoBitsGiveNoCell) {
    // The origin is 0, 0, so the helpers leave it out. The 0.75 is half the box height and below
    // the side of 1, so neither roof can move the point to another cell, and mid-box leaves room
    // for rounding at row numbers near 2^31.
    const ORVOLocationGrid g = unitGrid();
    // The middle of box (column, row): in its own cell.
    auto latitudeOfRow = [&](double row) { return (row * g.boundingBoxHeight() + 0.75) * 36 / 1.13; };
    auto longitudeOfColumn = [&](double column, double row) {
        const double shift = std::fmod(row, 2) == 0 ? 0.5 : 1.0;  // odd rows sit half a box east
        return (column + shift) * g.boundingBoxWidth() * 36 / 1.06;
    };
    // Held as doubles so that kMax + 1 and kMin - 1 are exact; as 32-bit integers they would
    // overflow.
    constexpr double kMax = INT32_MAX, kMin = INT32_MIN;
    struct Case {
        double column, row;
        bool hasCell;
    };
    // A roof can move a point up a row or one column either way. The refusal is symmetric all the
    // same: INT32_MIN is out as a row too, although no step goes down from it.
    const Case cases[] = {
        {0, kMax - 3, true},  {0, kMax - 1, true}, {0, kMax, false},    {0, kMax + 1, false},
        {0, 1e12, false},     {0, kMin + 2, true}, {0, kMin + 1, true}, {0, kMin, false},
        {0, kMin - 1, false}, {kMax - 1, 0, true}, {kMax, 0, false},    {kMax + 1, 0, false},
        {kMin + 1, 0, true},  {kMin, 0, false},    {-1e15, 0, false},   {kMax + 1, kMax + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << " row " << c.row);
        cstest::LogCapture log;
        const auto cell = g.cellForLatitude(latitudeOfRow(c.row), longitudeOfColumn(c.column, c.row));
        ASSERT_EQ(cell.has_value(), c.hasCell);
        if (cell) {
            EXPECT_EQ(cell->cellX(), static_cast<std::int32_t>(c.column));
            EXPECT_EQ(cell->cellY(), static_cast<std::int32_t>(c.row));
            EXPECT_TRUE(log.messages("WARN").empty());
        } else {
            EXPECT_EQ(
                log.messages("WARN"),
                std::vector<std::string>{"No cell for a coordinate whose box number does not fit 32 bits (grid 7)"});
        }
    }
}

}  // namespace grid_test
