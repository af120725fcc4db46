// The grid's rows, columns, item widths and fixed height, and the tour's
// page sizes and snapping, as tables of cases (a 375-point-wide screen).
#include <gtest/gtest.h>

#include <cmath>

#include "vizlets/render/detail/VizletListGeometry.h"

namespace list_geometry_test {

using namespace orvo::detail;

TEST(VizletGridGeometry, RowsColumnsWidthsAndHeights) {
    struct Case {
        const char* name;
        GridGeometryInput input;
        bool useFullWidth;
        double itemHeight;
        std::size_t columns, rows;
        double preview;
        bool scrolls;
        double width, height;
    } cases[] = {
        // 7 items, 3 columns, vertical: 3 rows of (50 + 1).
        {"vertical 7 of 3",
         {3.0, std::nullopt, false, 7, false, false, std::nullopt},
         false,
         50,
         3,
         3,
         0,
         false,
         375.0 / 3 - 1,
         153},
        {"2 items full width",
         {3.0, std::nullopt, false, 2, false, false, std::nullopt},
         true,
         50,
         2,
         1,
         0,
         false,
         375.0 / 2 - 1,
         51},
        {"2 items", {3.0, std::nullopt, false, 2, false, false, std::nullopt}, false, 50, 2, 1, 0, false, 124, 51},
        // A horizontal carousel of 10 with 2 columns: one row, half an item of preview, scrolls anyway.
        {"carousel 10 of 2",
         {2.0, std::nullopt, true, 10, false, false, std::nullopt},
         false,
         50,
         2,
         1,
         0.5,
         true,
         149,
         51},
        {"vertical 20 of 3, 5 rows",
         {std::nullopt, std::nullopt, false, 20, false, true, std::nullopt},
         false,
         80,
         3,
         5,
         0,
         true,
         124,
         405},
        // An empty grid: one line spacing tall, and no division by zero with full width.
        {"empty full width",
         {3.0, std::nullopt, false, 0, false, false, std::nullopt},
         true,
         0,
         0,
         1,
         0,
         false,
         124,
         1},
        // Only an absent count takes the default: 0 (or less) is a count,
        // so every item lies past the rows shown and the grid scrolls.
        {"zero columns and rows", {0.0, 0.0, false, 7, false, false, std::nullopt}, true, 50, 0, 0, 0, true, 0, 0},
        {"zero rows", {3.0, 0.0, false, 7, false, false, std::nullopt}, false, 50, 3, 0, 0, true, 124, 0},
        {"negative counts",
         {-2.0, -1.0, true, 4, false, false, 0.25},
         false,
         50,
         0,
         0,
         0.25,
         true,
         375.0 / 0.25 - 1,
         0},
    };
    for (const auto& c : cases) {
        GridGeometry g = gridGeometry(c.input);
        EXPECT_EQ(g.columnCount, c.columns) << c.name;
        EXPECT_EQ(g.rowCount, c.rows) << c.name;
        EXPECT_DOUBLE_EQ(g.nextItemPreviewWidth, c.preview) << c.name;
        EXPECT_EQ(g.scrollEnabled, c.scrolls) << c.name;
        EXPECT_TRUE(g.shouldFixHeight) << c.name;
        auto width = gridItemWidth(375, g, c.input.maxColumnCount, c.useFullWidth, std::nullopt);
        ASSERT_TRUE(width) << c.name;
        EXPECT_DOUBLE_EQ(*width, c.width) << c.name;
        EXPECT_DOUBLE_EQ(gridFixedHeight(c.itemHeight, std::nullopt, g.rowCount), c.height) << c.name;
    }
}

TEST(VizletGridGeometry, SectionsSizeThemselvesAndWidthsNeverGoNegative) {
    GridGeometry sectioned = gridGeometry({3.0, std::nullopt, false, 40, true, false, std::nullopt}, 7);
    EXPECT_FALSE(sectioned.shouldFixHeight);
    EXPECT_EQ(sectioned.rowCount, 7u);
    EXPECT_EQ(sectioned.columnCount, 3u);

    GridGeometry g = gridGeometry({3.0, std::nullopt, false, 3, false, false, std::nullopt});
    // Not laid out yet: no width (asked again later), never a negative one.
    EXPECT_FALSE(gridItemWidth(0, g, 3.0, false, std::nullopt));
    EXPECT_FALSE(gridItemWidth(-10, g, 3.0, false, std::nullopt));
    EXPECT_DOUBLE_EQ(*gridItemWidth(30, g, 3.0, false, 40.0), 0);
    EXPECT_DOUBLE_EQ(*gridItemWidth(300, g, 3.0, false, 10.0), 90);
}

TEST(VizletTourGeometry, SnapsToWholePagesOnA375PointScreen) {
    EXPECT_DOUBLE_EQ(tourPageWidth(375), 311);
    EXPECT_FLOAT_EQ(tourPageStep(375), 327);
    struct Case {
        const char* name;
        double current, proposed;
        std::size_t pages;
        std::size_t page;
        double offset;
        bool forward;
    } cases[] = {
        {"forward from 10", 10, 200, 3, 1, 327, true},
        {"back from 330", 330, 100, 3, 1, 327, false},
        {"back while bouncing at -5", -5, -40, 3, 0, 0, false},
        {"no movement counts as back", 400, 400, 3, 1, 327, false},
        {"forward from 700", 700, 900, 3, 2, 654, true},
        // The page is clamped to the pages there are.
        {"forward past the last page", 700, 900, 2, 1, 327, true},
        {"far past the end", 100000, 100100, 3, 2, 654, true},
        {"one page", 50, 400, 1, 0, 0, true},
    };
    for (const auto& c : cases) {
        auto snap = tourSnap(c.current, c.proposed, 375, c.pages);
        ASSERT_TRUE(snap) << c.name;
        EXPECT_EQ(snap->page, c.page) << c.name;
        EXPECT_DOUBLE_EQ(snap->offsetX, c.offset) << c.name;
        EXPECT_EQ(snap->forward, c.forward) << c.name;
    }
    // A step of 0 or less (a frame 48 points wide or narrower), or no pages: no snapping.
    EXPECT_FALSE(tourSnap(10, 20, 48, 3));
    EXPECT_FALSE(tourSnap(10, 20, 20, 3));
    EXPECT_FALSE(tourSnap(10, 20, 375, 0));
    EXPECT_DOUBLE_EQ(tourPageWidth(40), 0);
}

}  // namespace list_geometry_test
