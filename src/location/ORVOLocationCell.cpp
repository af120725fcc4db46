/*
 * Packs a cell's column, row and grid into an ID, lists its neighbours and derives its homing
 * number. For that number the row picks the value at column 0, and the column then steps along a
 * cyclic sequence. Row parity decides both the start index and the diagonal neighbours.
 */
#include "location/ORVOLocationCell.h"

const std::int32_t HomingNumbersBottomToTop[8] = {1, 5, 7, 6, 3, 4, 2, 0};
const std::int32_t HomingIndicesLeftToRight[8] = {0, 0, 5, 1, 3, 2, 6, 4};
const std::int32_t HomingNumbersLeftToRight[8] = {1, 3, 5, 4, 7, 2, 6, 0};

namespace {

// The remainder in 0...6. For the non-negative columns and rows of a grid it
// equals C's remainder; cells west or south of a grid's origin continue the
// same pattern.
std::int64_t mod7(std::int64_t v) {
    const std::int64_t r = v % 7;
    return r < 0 ? r + 7 : r;
}

}  // namespace

std::int32_t ORVOLocationCell::cellID() const {
    // Unsigned values keep the shifts defined for negative input. Column 2, row 3 in grid 1 gives
    // 3 + 2048 + 1048576 = 1050627.
    const auto y = static_cast<std::uint32_t>(cellY_);
    const auto x = static_cast<std::uint32_t>(cellX_);
    const auto g = static_cast<std::uint32_t>(gridID_);
    return static_cast<std::int32_t>(y | (x << 10) | (g << 20));
}

std::int32_t ORVOLocationCell::rowStartIndex() const {
    const std::int64_t y = cellY_;
    // y and y - 1 are even in their branches, so the halves are exact.
    if (y % 2 == 0) return static_cast<std::int32_t>(mod7(y / 2));
    return static_cast<std::int32_t>(mod7((y - 1) / 2 + 6));
}

std::int32_t ORVOLocationCell::homingNumber() const {
    // Row 1, column 3: start index 6 gives number 2 at position 5, and 5 + 3 wraps to position 1,
    // so the result is 3.
    const std::int32_t first = HomingNumbersBottomToTop[rowStartIndex()];
    const std::int64_t position = HomingIndicesLeftToRight[first];
    return HomingNumbersLeftToRight[mod7(position + cellX_)];
}

std::vector<ORVOLocationCell> ORVOLocationCell::cellHive() const {
    std::vector<ORVOLocationCell> hive;
    hive.reserve(7);
    hive.push_back(*this);
    const std::int32_t x = cellX_, y = cellY_, g = gridID_;
    const bool hasWest = x > 0, hasEast = x < kMaxCoordinate;
    const bool hasSouth = y > 0, hasNorth = y < kMaxCoordinate;
    if (hasWest) hive.emplace_back(x - 1, y, g);
    if (hasEast) hive.emplace_back(x + 1, y, g);
    if (hasSouth) hive.emplace_back(x, y - 1, g);
    if (hasNorth) hive.emplace_back(x, y + 1, g);
    // Odd rows sit half a box further right, so even rows touch columns x - 1 and x of the
    // adjacent rows, odd rows x and x + 1. Cell 0, 0 keeps only east and north, a hive of three.
    if (y % 2 == 0) {
        if (hasSouth && hasWest) hive.emplace_back(x - 1, y - 1, g);
        if (hasNorth && hasWest) hive.emplace_back(x - 1, y + 1, g);
    } else {
        if (hasSouth && hasEast) hive.emplace_back(x + 1, y - 1, g);
        if (hasEast && hasNorth) hive.emplace_back(x + 1, y + 1, g);
    }
    return hive;
}

std::vector<std::int32_t> ORVOLocationCell::cellHiveIDs() const {
    std::vector<std::int32_t> ids;
    for (const ORVOLocationCell& cell : cellHive()) ids.push_back(cell.cellID());
    return ids;
}

bool ORVOLocationCell::isEqualToLocationCell(const ORVOLocationCell& other) const {
    // Compares fields, not IDs, which can coincide: column 1024 in grid 0 and column 0 in grid 1,
    // both in row 0, share 1048576.
    return cellX_ == other.cellX_ && cellY_ == other.cellY_ && gridID_ == other.gridID_;
}
