// ORVOLocationCell: one hexagon of a location grid (column, row, grid ID),
// with its 32-bit ID, its hive (the cell and its up to six neighbours) and
// its homing number, which differs among the seven cells of every full hive.
#pragma once

#include <cstdint>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

// The homing number at column 0 of a row, by the row's start index 0-6.
extern const std::int32_t HomingNumbersBottomToTop[8];
// The position of each homing number 1-7 in HomingNumbersLeftToRight.
extern const std::int32_t HomingIndicesLeftToRight[8];
// The cyclic sequence of homing numbers along a row, by position 0-6.
extern const std::int32_t HomingNumbersLeftToRight[8];

class ORVOLocationCell {
public:
    // The highest column and row a neighbour may take (ten bits each in the ID).
    static constexpr std::int32_t kMaxCoordinate = 1023;

    ORVOLocationCell(std::int32_t cellX, std::int32_t cellY, std::int32_t gridID)
        : gridID_(gridID), cellX_(cellX), cellY_(cellY) {}

    std::int32_t gridID() const { return gridID_; }
    std::int32_t cellX() const { return cellX_; }
    void setCellX(std::int32_t cellX) { cellX_ = cellX; }
    std::int32_t cellY() const { return cellY_; }
    void setCellY(std::int32_t cellY) { cellY_ = cellY; }

    // cellY | cellX << 10 | gridID << 20 in 32-bit two's complement, unmasked.
    std::int32_t cellID() const;
    // 0-6; rows repeat their pattern every 14 rows.
    std::int32_t rowStartIndex() const;
    // 1-7.
    std::int32_t homingNumber() const;
    // The cell first, then its neighbours west, east, south, north and the
    // two diagonal ones, each only while its column and row stay in 0-1023.
    std::vector<ORVOLocationCell> cellHive() const;
    // The cellID of each hive member, in hive order.
    std::vector<std::int32_t> cellHiveIDs() const;
    // Same column, row and grid.
    bool isEqualToLocationCell(const ORVOLocationCell& other) const;

private:
    std::int32_t gridID_;
    std::int32_t cellX_;
    std::int32_t cellY_;
};

CARDSERVICES_API_END
