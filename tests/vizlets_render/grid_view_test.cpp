// The grid element view: items measured at configuration so the fixed
// height is known before the first layout, the shared tallest height, the
// carousel's preview width, empty grids, items without child data, section
// headers, and stored-message mode sized by the carousel manager.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/CollectionViewLayout.h"
#include "support/FixedHeightVizlet.h"
#include "support/ReportedErrors.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/render/ORVOVizletCollectionView.h"
#include "vizlets/render/detail/VizletListGeometry.h"

namespace grid_view_test {

using platform::Value;

namespace {

// The template ID carries the wanted height: item(40) yields "h40", which the factory installed in
// SetUp turns back into 40. The label's text plays no part in the height.
std::string item(int height) {
    return R"({"templateID":"h)" + std::to_string(height) + R"(","templateData":{"t":{"label":"x"}}})";
}

// The comma goes in front of an item unless it is the first, so the result stays valid JSON for
// any count, and an empty list gives {"listItems":[]}.
std::string items(std::initializer_list<int> heights) {
    std::string out = R"({"listItems":[)";
    bool first = true;
    for (int h : heights) {
        out += (first ? "" : ",") + item(h);
        first = false;
    }
    return out + "]}";
}

class GridViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        // The model must already hold the message entity when the store is opened with it, and the
        // store must exist before the reading context is created on it.
        // StoredMessagesAreSizedByTheCarouselManager writes to this same store through a second
        // context.
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
        reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        ORVONestedVizletFactory::setShared([](const ORVONestedVizletArguments& a) -> ORVONestedVizletPtr {
            // Items as tall as their template's number ("h40" is 40 tall).
            return std::make_shared<rendertest::FixedHeightVizlet>(std::stod(a.templateID.value_or("h0").substr(1)));
        });
    }
    void TearDown() override {
        // The grid goes first, while the factory its items came from is still installed. The pump
        // then runs what is left on the main loop before the folder root is cleared and the base
        // fixture shuts down.
        grid.reset();
        ORVONestedVizletFactory::setShared(nullptr);
        pump();
        platform::AppFolders::setRoot({});
        UITest::TearDown();
    }
    // Builds a new grid on each call and drops the previous one, so one test can try several
    // layouts without state carried over. The frame is set before the data because items are
    // measured during configuration and need a width: 375 gives three columns of 375 / 3 - 1 =
    // 124. Passing 0 leaves the grid as it is before its first layout.
    void configure(const std::string& elementJSON, const std::string& dataJSON, double width = 375) {
        auto element = orvo_modelFromJSONDictionary<ORVOVizletElement>(platform::json::parse(elementJSON));
        grid = ORVOVizletCollectionView::initWithVizletManager(nullptr, element, {}, nullptr, reading);
        grid->setFrame(platform::ui::Rect(0, 0, width, 600));
        grid->configureWithElementData(
            orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(dataJSON)), nullptr);
    }
    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr reading;
    std::shared_ptr<ORVOVizletCollectionView> grid;
};

}  // namespace

TEST_F(GridViewTest, FixedHeightsWidthsAndTheSharedTallestHeight) {
    // 7 items of 40 in 3 columns: 3 rows of (50 + 1).
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid","maxColumnCount":3}})",
              items({40, 40, 40, 40, 40, 40, 40}));
    // Seven items in three columns fill two rows and start a third. The items measure 40 but count
    // as 50 in the height, so the total is 3 * (50 + 1) = 153, where 1 is the line spacing. No
    // layout has run yet, which shows that the height is known from configuration alone.
    EXPECT_EQ(grid->geometry().rowCount, 3u);
    EXPECT_DOUBLE_EQ(grid->intrinsicContentSize().height, 153);

    // 30, 80 and 60: all 80 tall from the first layout.
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid"}})", items({30, 80, 60}));
    EXPECT_DOUBLE_EQ(grid->maxCollectionItemHeight(), 80);
    grid->layoutIfNeeded();
    // With no column count in the layout the grid uses three, so these items share one row. Height
    // and width are read from the layout's attributes rather than from cells: 80 is the tallest of
    // 30, 80 and 60, and 124 is 375 / 3 - 1.
    for (std::size_t i = 0; i < 3; ++i) {
        auto attributes = grid->collectionViewLayout()->layoutAttributesForItemAtIndexPath({0, i});
        ASSERT_TRUE(attributes);
        EXPECT_DOUBLE_EQ(attributes->frame.size.height, 80) << i;
        EXPECT_DOUBLE_EQ(attributes->frame.size.width, 124) << i;
    }

    // A horizontal carousel of 10 with 2 columns: one row, half a card of preview, scrolls.
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid","orientation":"horizontal",)"
              R"("maxColumnCount":2},"style":{"scrollEnabled":false}})",
              items({40, 40, 40, 40, 40, 40, 40, 40, 40, 40}));
    grid->layoutIfNeeded();
    EXPECT_EQ(grid->geometry().rowCount, 1u);
    // Half a card of preview joins the two columns in the division: 375 / 2.5 - 1 = 149.
    EXPECT_DOUBLE_EQ(grid->collectionItemWidth(), 149);
    // The style asks for no scrolling, but ten items do not fit in one row of two, so the grid
    // turns scrolling on regardless.
    EXPECT_TRUE(grid->isScrollEnabled());
}

TEST_F(GridViewTest, EmptyGridsAndItemsWithoutChildData) {
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid"},"style":{"useFullWidth":true}})",
              R"({"listItems":[]})");
    grid->layoutIfNeeded();
    // An empty grid still counts one row of height 0 plus the line spacing, 1 * (0 + 1) = 1.
    EXPECT_DOUBLE_EQ(grid->intrinsicContentSize().height, 1);
    // Full width would divide by the number of items, which is 0 here, so the width falls back to
    // the three-column 375 / 3 - 1 = 124.
    EXPECT_DOUBLE_EQ(grid->collectionItemWidth(), 124);

    configure(R"({"type":"list","id":"g","layout":{"listType":"grid"}})",
              R"({"listItems":[)" + item(40) + R"(,{"label":"no child"}]})");
    grid->layoutIfNeeded();
    auto empty = grid->collectionViewLayout()->layoutAttributesForItemAtIndexPath({0, 1});
    // Either outcome is accepted for an item without child data: no attributes at all, or
    // attributes with height 0.
    EXPECT_TRUE(!empty || empty->frame.size.height == 0);
}

TEST_F(GridViewTest, SectionHeadersAboveTheirItems) {
    // The first section has a header of 20 and two items; the second has one item and no header,
    // so both cases are laid out in the same grid.
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid","sectionEnabled":true}})",
              R"({"listItems":[{"header":)" + item(20) + R"(,"nestedItems":[)" + item(40) + "," + item(40) +
                  R"(]},{"nestedItems":[)" + item(40) + "]}]}");
    grid->layoutIfNeeded();
    EXPECT_EQ(grid->numberOfSections(), 2u);
    auto layout = grid->collectionViewLayout();
    auto header =
        layout->layoutAttributesForSupplementaryViewOfKind(platform::ui::kCollectionElementKindSectionHeader, {0, 0});
    ASSERT_TRUE(header);
    EXPECT_DOUBLE_EQ(header->frame.size.height, 20);
    auto firstItem = layout->layoutAttributesForItemAtIndexPath({0, 0});
    ASSERT_TRUE(firstItem);
    // A lower bound, so spacing between the header and its items may change without breaking the
    // test; what matters is that the item does not overlap the 20-point header.
    EXPECT_GE(firstItem->frame.origin.y, 20);
    auto secondHeader =
        layout->layoutAttributesForSupplementaryViewOfKind(platform::ui::kCollectionElementKindSectionHeader, {1, 0});
    EXPECT_TRUE(!secondHeader || secondHeader->frame.size.height == 0);
}

TEST_F(GridViewTest, StoredMessagesAreSizedByTheCarouselManager) {
    configure(R"({"type":"list","id":"g","layout":{"listType":"grid","orientation":"horizontal"}})",
              R"({"sql":{"table":"VizletAppData","predicate":"TRUEPREDICATE"}})", 0);
    ASSERT_TRUE(grid->isListNFRCBased());
    // No messages: the manager reports 0; the width is the screen's before the first layout.
    EXPECT_DOUBLE_EQ(grid->intrinsicContentSize().height, 0);
    EXPECT_DOUBLE_EQ(grid->intrinsicContentSize().width,
                     platform::ui::Application::shared().screen().bounds().size.width);
    auto background = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    background->performAndWait([&] {
        ORVOStringCollectionItem wire;
        wire.itemID = "a";
        wire.updatedAt = "u";
        auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(
            R"({"id":"m","attributes":{"templateID":"h200"},"payloads":{"payload1":{"templateData":{}}}})"));
        VizletAppDataClass::shared()->createOrUpdateCollectionID("inbox", wire, Value(payload), std::nullopt, true,
                                                                 background, nullptr);
        // A failed ASSERT here leaves the lambda, not the test, so the checks below would still
        // run.
        ASSERT_TRUE(background->save());
    });
    // Not in a window: the batch is missed until the grid is shown.
    pump();
    advance(1);
    // The manager has to remember that it missed the batch; otherwise the grid would show stale
    // content once it reaches a window.
    EXPECT_TRUE(grid->collectionViewManager()->needsReload());
}

TEST_F(GridViewTest, CardsShorterThanTheSharedHeightKeepTheirOwnWithoutConflicts) {
    // Cards of a fixed height in cells of the tallest one (80): each keeps
    // its own height at its cell's top, full width, and no required
    // constraint is broken.
    {
        // The recorder lives for this block, so it covers configuration and first layout, the
        // steps where a card's own height could clash with its cell's. The errors are read after
        // the block ends.
        rendertest::RecordReportedErrors recording;
        configure(R"({"type":"list","id":"g","layout":{"listType":"grid"}})", items({30, 80, 60}));
        grid->layoutIfNeeded();
    }
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{});
    const double heights[] = {30, 80, 60};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto cell = std::dynamic_pointer_cast<ORVOVizletCollectionViewCell>(grid->cellForItemAtIndexPath({0, i}));
        ASSERT_TRUE(cell && cell->vizlet() && cell->vizlet()->view());
        EXPECT_DOUBLE_EQ(cell->frame().size.height, 80);
        const auto& card = cell->vizlet()->view();
        // Converting the card's bounds into the cell's coordinates checks position and size
        // together. The first card must be (0, 0, 124, 30) in a cell 80 tall, leaving 50 points
        // free below it.
        EXPECT_EQ(card->convertRectTo(card->bounds(), cell.get()), platform::ui::Rect(0, 0, 124, heights[i]));
    }
}

}  // namespace grid_view_test
