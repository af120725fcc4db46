// The arithmetic of the grid element and the tour element, apart from their
// views so that it can be checked case by case: the grid's rows, columns,
// item width and fixed height, and the tour's page width, page step and
// snapping target.
#pragma once

#include <cstddef>
#include <optional>

namespace orvo::detail {

// ---- grid

struct GridGeometryInput {
    std::optional<double> maxColumnCount;  // default 3 when absent; 0 (or less) is no columns
    std::optional<double> maxRowCount;     // default 1 horizontal, 5 vertical when absent; 0 (or less) is no rows
    bool horizontal = false;
    std::size_t itemCount = 0;
    bool sectionEnabled = false;
    bool scrollEnabled = false;                        // the template style's
    std::optional<double> nextItemPreviewWidthFactor;  // default 0.5
};

struct GridGeometry {
    std::size_t columnCount = 0;
    std::size_t rowCount = 0;
    double nextItemPreviewWidth = 0;
    bool shouldFixHeight = false;
    bool scrollEnabled = false;
};

std::size_t gridMaxColumnCount(const std::optional<double>& maxColumnCount);
std::size_t gridMaxRowCount(const std::optional<double>& maxRowCount, bool horizontal);

// The geometry step of a static grid. `rowCount` is left as `previousRowCount`
// for a sectioned grid, which sizes itself.
GridGeometry gridGeometry(const GridGeometryInput& input, std::size_t previousRowCount = 0);

// The item width at bounds width W: W / (columns + preview) − spacing, where
// columns are the grid's column count with `useFullWidth` and the maximum
// column count otherwise (a column count below 1 takes the maximum). Never
// negative: nullopt while the width is not known (W ≤ 0), so the caller asks
// again after the next layout, and 0 when the spacing takes it all.
std::optional<double> gridItemWidth(double boundsWidth, const GridGeometry& geometry,
                                    const std::optional<double>& maxColumnCount, bool useFullWidth,
                                    const std::optional<double>& minIteritemSpacing);

// (item height + line spacing, default 1) × rows.
double gridFixedHeight(double maxItemHeight, const std::optional<double>& minLineSpacing, std::size_t rowCount);

// ---- tour

inline constexpr double kTourInterItemSpacing = 16;
inline constexpr double kTourExtraPortionShown = 16;

// Screen width − 2 × (shown portion + spacing), never negative.
double tourPageWidth(double screenWidth);
// Frame width − spacing − 2 × shown portion, in single precision.
float tourPageStep(double frameWidth);

struct TourSnap {
    std::size_t page = 0;
    double offsetX = 0;
    bool forward = false;
};

// Where a drag released at `currentX` settles: forward (the proposed stop
// lies beyond the current offset) to the next page boundary, otherwise back
// to the previous one; the page is clamped to the tour's pages. nullopt
// (no snapping) when the step is 0 or less, or there are no pages.
std::optional<TourSnap> tourSnap(double currentX, double proposedX, double frameWidth, std::size_t pageCount);

}  // namespace orvo::detail
