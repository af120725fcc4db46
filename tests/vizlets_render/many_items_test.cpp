// Lists and grids of 10,000 items inside a scrolling screen: every item is
// measured (one measuring Vizlet at a time), but only the cells that show
// are built, and scrolling reuses them with their Vizlets.
#include <gtest/gtest.h>

#include <algorithm>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/ScrollView.h"
#include "support/FixedHeightVizlet.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/render/ORVOVizletCollectionView.h"
#include "vizlets/render/ORVOVizletListView.h"

namespace many_items_test {

using platform::ui::View;

namespace {

class ManyItems : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
        reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        ORVONestedVizletFactory::setShared([this](const ORVONestedVizletArguments&) -> ORVONestedVizletPtr {
            ++made;
            auto vizlet = std::make_shared<Counted>(live, 40);
            peak = std::max(peak, *live);
            return vizlet;
        });
        // A screen 600 points tall that scrolls its content.
        screen = std::make_shared<platform::ui::ScrollView>(platform::ui::Rect(0, 0, 375, 600));
    }
    void TearDown() override {
        screen.reset();
        ORVONestedVizletFactory::setShared(nullptr);
        pump();
        platform::AppFolders::setRoot({});
        UITest::TearDown();
    }
    static std::string items(std::size_t count) {
        std::string out = R"({"listItems":[)";
        for (std::size_t i = 0; i < count; ++i)
            out += (i ? "," : "") + std::string(R"({"templateID":"row","templateData":{"t":{"label":"x"}}})");
        return out + "]}";
    }
    // Places `list` in the screen at its full content height.
    void show(const std::shared_ptr<View>& list) {
        list->layoutIfNeeded();
        list->setFrame(platform::ui::Rect(0, 0, 375, list->intrinsicContentSize().height));
        screen->addSubview(list);
        screen->setContentSize(list->frame().size);
        screen->layoutIfNeeded();
    }
    void scrollTo(double y) {
        screen->setContentOffset({0, y});
        screen->layoutIfNeeded();
    }
    // Counts the nested Vizlets alive.
    class Counted : public rendertest::FixedHeightVizlet {
    public:
        Counted(std::shared_ptr<int> live, double height) : FixedHeightVizlet(height), live_(std::move(live)) {
            ++*live_;
        }
        ~Counted() override { --*live_; }

    private:
        std::shared_ptr<int> live_;
    };
    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr reading;
    std::shared_ptr<platform::ui::ScrollView> screen;
    std::shared_ptr<int> live = std::make_shared<int>(0);
    int made = 0;
    int peak = 0;
};

}  // namespace

TEST_F(ManyItems, AListOfTenThousandRowsBuildsTheRowsThatShowAndReusesThem) {
    auto element = orvo_modelFromJSONDictionary<ORVOVizletElement>(
        platform::json::parse(R"({"type":"list","id":"l","style":{"scrollEnabled":false}})"));
    auto list = ORVOVizletListView::initWithVizletManager(nullptr, element, {}, nullptr, reading);
    list->setFrame(platform::ui::Rect(0, 0, 375, 600));
    list->configureWithElementData(
        orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(items(10000))), nullptr);
    show(list);
    // Every row measured, one at a time; 15 rows of 40 show on the screen.
    EXPECT_DOUBLE_EQ(list->frame().size.height, 400000);
    EXPECT_LE(list->visibleCells().size(), 16u);
    EXPECT_LE(peak, 17);
    // Scrolled to the middle: the rows there show in reused cells.
    const int before = made;
    scrollTo(200000);
    auto rows = list->indexPathsForVisibleRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), 16u);
    EXPECT_EQ(rows.front().row, 5000u);
    EXPECT_EQ(made, before);
    EXPECT_LE(*live, 17);
}

TEST_F(ManyItems, AGridOfTenThousandItemsBuildsTheItemsThatShow) {
    // 3 columns and room for every row: 3,334 rows of 51 points.
    auto element = orvo_modelFromJSONDictionary<ORVOVizletElement>(platform::json::parse(
        R"({"type":"list","id":"g","layout":{"listType":"grid","maxColumnCount":3,"maxRowCount":100000}})"));
    auto grid = ORVOVizletCollectionView::initWithVizletManager(nullptr, element, {}, nullptr, reading);
    grid->setFrame(platform::ui::Rect(0, 0, 375, 600));
    grid->configureWithElementData(
        orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(items(10000))), nullptr);
    show(grid);
    EXPECT_DOUBLE_EQ(grid->frame().size.height, 3334 * 51);
    // 12 rows of 3 on the screen.
    EXPECT_LE(grid->visibleCells().size(), 36u);
    EXPECT_LE(peak, 37);
    const int before = made;
    scrollTo(51 * 2000);
    auto items = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(items.empty());
    EXPECT_LE(items.size(), 36u);
    EXPECT_EQ(std::min_element(items.begin(), items.end())->row, 6000u);
    EXPECT_EQ(made, before);
}

}  // namespace many_items_test
