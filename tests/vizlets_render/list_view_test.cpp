// The list element view: static rows measured once per configuration and
// reused per template, the element layout's separator gap, rows without
// child data at height 0, the header above the rows, and stored-message rows
// from "sql" data (a checked query sorts as asked; a refused one shows no
// rows).
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/FixedHeightVizlet.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/render/ORVOVizletListView.h"

namespace list_view_test {

using platform::Value;

namespace {

ORVOVizletElementDataPtr elementData(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(json));
}

// The template ID selects the row's height in the factory below; the title is the same for all
// rows.
std::string row(const std::string& templateID) {
    return R"({"templateID":")" + templateID + R"(","templateData":{"title":{"label":"x"}}})";
}

class ListViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
        reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        // Captures the fixture to count into made, so TearDown has to clear the factory before the
        // fixture is destroyed.
        ORVONestedVizletFactory::setShared([this](const ORVONestedVizletArguments& a) {
            ++made;
            // A missing ID becomes an empty string and so falls to the last case, 70, like any ID
            // other than "a" or "b".
            const std::string id = a.templateID.value_or("");
            // Rows as tall as their template says ("a" 30, "b" 50, the header 70).
            return std::make_shared<rendertest::FixedHeightVizlet>(id == "a" ? 30 : id == "b" ? 50 : 70);
        });
    }
    void TearDown() override {
        // Releases the list while the factory and store it was set up with are still there, then
        // pumps so that pending main-loop work ends before the folder root is cleared.
        list.reset();
        ORVONestedVizletFactory::setShared(nullptr);
        pump();
        platform::AppFolders::setRoot({});
        UITest::TearDown();
    }
    // Leaves the configuration to the test, so the same list can be configured twice and a change
    // of data observed. At 1000 points the frame is taller than the rows used here, so all of them
    // can show.
    void makeList(const std::string& elementJSON) {
        auto element = orvo_modelFromJSONDictionary<ORVOVizletElement>(platform::json::parse(elementJSON));
        list = ORVOVizletListView::initWithVizletManager(nullptr, element, {}, nullptr, reading);
        list->setFrame(platform::ui::Rect(0, 0, 375, 1000));
    }
    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr reading;
    std::shared_ptr<ORVOVizletListView> list;
    // Counts Vizlets made for measuring and for display alike; an unchanged value means that
    // neither happened.
    int made = 0;
};

}  // namespace

TEST_F(ListViewTest, StaticRowsMeasuredOnceWithTheSeparatorGap) {
    makeList(R"({"type":"list","id":"l","layout":{"listSeparatorBottom":8}})");
    list->configureWithElementData(
        elementData(R"({"listItems":[)" + row("a") + "," + row("b") + "," + row("a") + R"(,{"label":"none"}]})"),
        nullptr);
    list->layoutIfNeeded();
    ASSERT_EQ(list->numberOfRowsInSection(0), 4u);
    // The gap of 8 is added to the measured height: 30 + 8 = 38 and 50 + 8 = 58. A row without
    // child data gets no gap either and stays at 0.
    const double expected[] = {38, 58, 38, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, i}).size.height, expected[i]);
    EXPECT_TRUE(list->hasRegisteredCell("a"));
    EXPECT_TRUE(list->hasRegisteredCell("b"));
    // Four rows give three heights, since the row without child data is not cached. The two "a"
    // rows have an entry each, so heights are kept per row even though cells are registered per
    // template.
    EXPECT_EQ(list->cachedHeights().size(), 3u);
    // The content decides the intrinsic height.
    EXPECT_DOUBLE_EQ(list->intrinsicContentSize().height, 38 + 58 + 38);

    // A reload measures nothing again; a new configuration measures again.
    const int before = made;
    list->reloadData();
    list->layoutIfNeeded();
    EXPECT_EQ(made, before);
    // Row 0 was an "a" of 38 and is now a "b". A height left over from the old configuration would
    // show here as 38 instead of 58.
    list->configureWithElementData(elementData(R"({"listItems":[)" + row("b") + "]}"), nullptr);
    list->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, 0}).size.height, 58);
    EXPECT_GT(made, before);
}

TEST_F(ListViewTest, AHeaderShowsAboveTheRows) {
    makeList(R"({"type":"list","id":"l"})");
    list->configureWithElementData(elementData(R"({"header":)" + row("h") + R"(,"listItems":[)" + row("a") + "]}"),
                                   nullptr);
    list->layoutIfNeeded();
    ASSERT_TRUE(list->tableHeaderView());
    EXPECT_DOUBLE_EQ(list->tableHeaderView()->frame().size.height, 70);
    // The first row starts where the header ends, at 70, so the header takes up space in the
    // content rather than covering the rows.
    EXPECT_DOUBLE_EQ(list->rectForRowAtIndexPath({0, 0}).origin.y, 70);
}

TEST_F(ListViewTest, StoredMessageRowsFromCheckedQueriesOnly) {
    auto background = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    background->performAndWait([&] {
        // Integer division gives the messages sort orders 0, 0, 1 and 1, so they tie in pairs and
        // the second sort key has to decide within a pair.
        for (int i = 0; i < 4; ++i) {
            ORVOStringCollectionItem wire;
            wire.itemID = "i" + std::to_string(i);
            wire.updatedAt = "u";
            const std::string json = R"({"id":"m)" + std::to_string(i) + R"(","attributes":{"templateID":")" +
                                     (i % 2 ? "a" : "b") +
                                     R"("},"payloads":{"payload1":{"templateData":{},)"
                                     R"("dataAttributes":{"sortOrder":)" +
                                     std::to_string(i / 2) + "}}}}";
            auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(json));
            VizletAppDataClass::shared()->createOrUpdateCollectionID("inbox", wire, Value(payload), std::nullopt, true,
                                                                     background, nullptr);
        }
        // Saved before the list is configured, so the rows come from the first fetch and not from
        // a later change.
        ASSERT_TRUE(background->save());
    });
    makeList(R"({"type":"list","id":"l"})");
    list->configureWithElementData(
        elementData(R"({"sql":{"table":"VizletAppData","predicate":"collectionID == 'inbox'",)"
                    R"("sortDescriptors":[{"key":"sortOrder","order":"DESC"},{"key":"messageID","order":"ASC"}]}})"),
        nullptr);
    list->layoutIfNeeded();
    ASSERT_TRUE(list->isListNFRCBased());
    ASSERT_EQ(list->numberOfRowsInSection(0), 4u);
    std::vector<std::string> ids;
    for (const auto& object : list->tableViewManager()->fetchedResultsController()->fetchedObjects())
        ids.push_back(std::dynamic_pointer_cast<ORVOVizletMessage>(object)->messageID().value_or(""));
    // Descending sort order puts the pair with 1 first, and ascending message ID orders each pair:
    // m2, m3, then m0, m1. Ignoring either descriptor could give another order.
    EXPECT_EQ(ids, (std::vector<std::string>{"m2", "m3", "m0", "m1"}));

    // Starts after the accepted query, so the single error counted below belongs to the refused
    // one.
    cstest::LogCapture log;
    list->configureWithElementData(
        elementData(R"({"sql":{"table":"VizletAppData","predicate":"1 = 1; DELETE FROM VizletAppData"}})"), nullptr);
    list->layoutIfNeeded();
    // The same list showed four rows a moment ago. A refused query must clear them, leaving no
    // section at all rather than one empty section or the earlier results.
    EXPECT_EQ(list->numberOfSections(), 0u);
    EXPECT_EQ(log.errors().size(), 1u);
}

}  // namespace list_view_test
