/*
 * Turns plain numbers into the layout of a grid and a tour, keeping no state between calls. For a
 * grid, gridGeometry settles rows, columns and preview, and its result then feeds gridItemWidth.
 * For a tour, tourSnap measures offsets in the step tourPageStep gives, so its targets fall on
 * multiples of that step.
 */
#include "vizlets/render/detail/VizletListGeometry.h"

#include <algorithm>
#include <cmath>

namespace orvo::detail {

namespace {
// The default only for an absent count: 0 is a count like any other.
std::size_t countOr(const std::optional<double>& value, std::size_t fallback) {
    if (!value) return fallback;
    // Written as a negation so that NaN also ends up as 0 and never reaches the cast.
    if (!(*value > 0)) return 0;
    // Counts beyond any screen's items stay finite.
    return static_cast<std::size_t>(std::min(*value, 1e6));
}
}  // namespace

std::size_t gridMaxColumnCount(const std::optional<double>& maxColumnCount) { return countOr(maxColumnCount, 3); }

std::size_t gridMaxRowCount(const std::optional<double>& maxRowCount, bool horizontal) {
    return countOr(maxRowCount, horizontal ? 1 : 5);
}

GridGeometry gridGeometry(const GridGeometryInput& input, std::size_t previousRowCount) {
    const std::size_t C = gridMaxColumnCount(input.maxColumnCount);
    const std::size_t R = gridMaxRowCount(input.maxRowCount, input.horizontal);
    const std::size_t N = input.itemCount;
    GridGeometry g;
    g.columnCount = C;
    g.rowCount = previousRowCount;
    g.scrollEnabled = input.scrollEnabled;
    if (input.sectionEnabled) return g;
    g.shouldFixHeight = true;
    // An empty grid lands here too, with no columns but one row.
    if (N <= C) {
        g.columnCount = N;
        g.rowCount = 1;
    } else if (N <= C * R) {
        // Rounds up: 7 items in 3 columns give (7 + 2) / 3 = 3 rows. C is not 0 here, because N >
        // C and N <= C * R cannot both hold then.
        g.rowCount = (N + C - 1) / C;
    } else {
        g.rowCount = R;
        g.nextItemPreviewWidth = input.horizontal ? input.nextItemPreviewWidthFactor.value_or(0.5) : 0;
        if (!std::isfinite(g.nextItemPreviewWidth) || g.nextItemPreviewWidth < 0) g.nextItemPreviewWidth = 0;
        g.scrollEnabled = true;
    }
    return g;
}

std::optional<double> gridItemWidth(double boundsWidth, const GridGeometry& geometry,
                                    const std::optional<double>& maxColumnCount, bool useFullWidth,
                                    const std::optional<double>& minIteritemSpacing) {
    if (!(boundsWidth > 0)) return std::nullopt;
    std::size_t columns = useFullWidth ? geometry.columnCount : gridMaxColumnCount(maxColumnCount);
    // A grid without items has 0 columns, so the maximum stands in. If that is 0 as well and there
    // is no preview, the division gives infinity, which the last line turns into 0.
    if (columns < 1) columns = gridMaxColumnCount(maxColumnCount);
    const double spacing = minIteritemSpacing.value_or(1);
    // With 3 columns, a preview of 0.5 and the default spacing, 350 wide gives 350 / 3.5 - 1 = 99.
    const double width = boundsWidth / (static_cast<double>(columns) + geometry.nextItemPreviewWidth) - spacing;
    return std::isfinite(width) ? std::max(width, 0.0) : 0.0;
}

double gridFixedHeight(double maxItemHeight, const std::optional<double>& minLineSpacing, std::size_t rowCount) {
    return (maxItemHeight + minLineSpacing.value_or(1)) * static_cast<double>(rowCount);
}

double tourPageWidth(double screenWidth) {
    return std::max(0.0, screenWidth - 2 * (kTourExtraPortionShown + kTourInterItemSpacing));
}

// At equal widths this is tourPageWidth plus one spacing: 375 gives a page of 311 and a step of
// 327.
float tourPageStep(double frameWidth) {
    return static_cast<float>(frameWidth - kTourInterItemSpacing - 2 * kTourExtraPortionShown);
}

std::optional<TourSnap> tourSnap(double currentX, double proposedX, double frameWidth, std::size_t pageCount) {
    const float step = tourPageStep(frameWidth);
    if (!(step > 0) || pageCount == 0) return std::nullopt;
    TourSnap snap;
    snap.forward = proposedX > currentX;
    // With a step of 327, an offset of 400 is position 1.22: forward settles on page 2 at 654,
    // back on page 1 at 327.
    const double position = static_cast<float>(currentX) / step;
    double page = snap.forward ? std::ceil(position) : std::floor(position);
    // Must come before the cast to an unsigned page, which cannot take a negative or NaN value.
    if (!std::isfinite(page) || page < 0) page = 0;
    page = std::min(page, static_cast<double>(pageCount - 1));
    snap.page = static_cast<std::size_t>(page);
    snap.offsetX = page * step;
    return snap;
}

}  // namespace orvo::detail
