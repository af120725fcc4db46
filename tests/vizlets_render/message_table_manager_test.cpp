// The message table manager over a fetched-results controller: Vizlet rows
// and receipt rows, heights measured once per message and state, change
// batches (insert, delete, update) applied, a batch missed while the table
// was not visible made up by a reload when it shows again, receipt rows and
// their tap alert, and the heights saved on entering the background.
#include <gtest/gtest.h>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/Application.h"
#include "support/FixedHeightVizlet.h"
#include "support/ReportedErrors.h"
#include "support/TempDir.h"
#include "ui/additions/ViewConstraints.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/render/ORVOVizletMessageCollectionViewManager.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"
#include "vizlets/render/detail/VizletMessageHeightCache.h"

namespace message_table_manager_test {

using platform::IndexPath;
using platform::Value;

namespace {

// A nested Vizlet whose view is 40 points tall, 90 in its state "open".
class FakeVizlet : public ORVONestedVizlet {
public:
    // The counter is borrowed as a raw pointer, so it must outlive this object; the fixture passes
    // its own updates member. The height constraint is kept because later changes only set its
    // constant.
    explicit FakeVizlet(int* measured) : measured_(measured) {
        view_ = std::make_shared<platform::ui::View>();
        height_ = orvo_addHeightConstraint(*view_, 40);
    }
    std::shared_ptr<platform::ui::View> view() const override { return view_; }
    void setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate> d) override { delegate_ = d; }
    void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver>) override {}
    // Counts a call even when data is null. Null data clears the state, and an empty optional
    // never equals "open", so the view falls back to 40 points.
    void updateVizletData(const std::shared_ptr<ORVOVizletData>& data, bool) override {
        ++*measured_;
        state_ = data ? data->currentState() : std::nullopt;
        height_->setConstant(state_ == "open" ? 90 : 40);
    }
    std::optional<std::string> currentState() const override { return state_; }
    // Stands in for a tap that changes the state from inside the view. State and height change
    // before the delegate hears of it, so a delegate that measures during the call finds the new
    // height. If the delegate is gone, only the view changes.
    void switchTo(const std::string& state) {
        state_ = state;
        height_->setConstant(state == "open" ? 90 : 40);
        if (auto d = delegate_.lock()) d->vizletDidUpdateData(*this);
    }

private:
    int* measured_;
    std::shared_ptr<platform::ui::View> view_;
    std::shared_ptr<platform::ui::LayoutConstraint> height_;
    std::weak_ptr<ORVONestedVizletDelegate> delegate_;
    std::optional<std::string> state_;
};

// Lets a test play the owner of the table: flipping visible decides what the manager is told the
// next time it asks, and endCalls counts the reports of reaching the last row.
struct Visibility : ORVOVizletMessageTableViewManagerDelegate {
    bool visible = true;
    int endCalls = 0;
    std::optional<bool> isVizletMessageTableViewVisible(ORVOVizletMessageTableViewManager&) override { return visible; }
    bool tableViewDidScrollToEndItem(platform::ui::TableView&, const ORVOVizletMessagePtr&) override {
        ++endCalls;
        return true;
    }
};

// The id inside the JSON ("m1") differs from the item ID the tests store it under ("v1"): cache
// keys are built from the first, updates and deletes go by the second. The number is also the sort
// order, which fixes the row's place.
std::string vizletMessage(int i) {
    return R"({"id":"m)" + std::to_string(i) +
           R"(","attributes":{"templateID":"offer"},"payloads":{"payload1":{)"
           R"("templateData":{"version":"v2","defaultState":"a","states":{"a":{},"open":{}}},)"
           R"("dataAttributes":{"sortOrder":)" +
           std::to_string(i) + R"(}}}})";
}

// Has no templateData, only claimInfo and presentationMarkup, and its message type and template ID
// mark it as a receipt. An empty store name is a valid input, used to see the default name. For i
// = 10 the tap text is "Receipt 10".
std::string receiptMessage(int i, const std::string& store) {
    return R"({"id":"r)" + std::to_string(i) +
           R"(","attributes":{"messageType":"templated-message","templateID":"static-template-store-receipt-basic"},)"
           R"("payloads":{"payload1":{"dataAttributes":{"sortOrder":)" +
           std::to_string(i) + R"(}},"claimInfo":{"storeName":")" + store +
           R"(","txnStatus":"Paid"},"presentationMarkup":{"statusColor":"#FF0000",)"
           R"("tapAction":{"type":"SHOW_TEXT","medium":"ALERT","text":"Receipt )" +
           std::to_string(i) + R"("}}}})";
}

// Two contexts share one store: tests write through the private-queue one and the manager reads
// through the main-queue one, so a change reaches the table only after a save. Vizlets come from a
// factory that counts what it makes.
class MessageTableTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // Must come before anything that reads or writes app files, so that they land in the
        // temporary folder; the background test looks for its plist there.
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
        background = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
        // The factory is shared by the whole program and this lambda captures the fixture, so
        // TearDown has to remove it before the fixture goes.
        ORVONestedVizletFactory::setShared([this](const ORVONestedVizletArguments&) {
            ++made;
            return std::make_shared<FakeVizlet>(&updates);
        });
        // Tall enough to show every row of these tests at once: six rows of 42 and one of 72 take
        // 324 points, so cellForRowAtIndexPath finds a cell for the last row too.
        table = std::make_shared<platform::ui::TableView>(platform::ui::Rect(0, 0, 375, 2000));
        table->registerCell(ORVOInboxItemTableViewCellReuseIdentifier, [](const std::string& id) {
            auto cell = std::make_shared<ORVOInboxItemTableViewCell>(id);
            auto name = std::make_shared<platform::ui::Label>();
            auto status = std::make_shared<ORVOLabelWithBorder>();
            cell->contentView()->addSubview(name);
            cell->contentView()->addSubview(status);
            // The cell refers to its labels weakly (the test calls lock() on them), so they must
            // already be subviews of the content view; otherwise they would be destroyed when this
            // lambda returns.
            cell->nameLabel = name;
            cell->statusLabel = status;
            return std::static_pointer_cast<platform::ui::TableViewCell>(cell);
        });
    }
    // The order matters. The manager goes first, while its contexts and store still exist. The
    // factory and the alert presenter are cleared next, since they capture the fixture and a
    // test's local vector. Only then is remaining work on the private queue and the main loop run
    // out, and the folder root is restored last.
    void TearDown() override {
        manager.reset();
        ORVONestedVizletFactory::setShared(nullptr);
        ORVOVizletMessageTableViewManager::setAlertPresenter(nullptr);
        background->performAndWait([] {});
        pump();
        platform::AppFolders::setRoot({});
        UITest::TearDown();
    }
    // One call makes one save, so all changes made inside it reach the controller as one batch;
    // tests that need separate batches call it twice. The assertion returns only from the inner
    // block: a failed save marks the test failed but does not stop it.
    void write(const std::function<void()>& change) {
        background->performAndWait([&] {
            change();
            ASSERT_TRUE(background->save());
        });
    }
    // Call it inside write(): it changes the background context and does not save. Reusing an
    // itemID updates the stored item, and a new updatedAt gives the message a new height key, as
    // with "v1" going from "u1" to "u2".
    void put(const std::string& itemID, const std::string& json, const std::string& updatedAt = "u1") {
        ORVOStringCollectionItem wire;
        wire.itemID = itemID;
        wire.updatedAt = updatedAt;
        auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(json));
        ASSERT_TRUE(VizletAppDataClass::shared()->createOrUpdateCollectionID("inbox", wire, Value(payload),
                                                                             std::nullopt, true, background, nullptr));
    }
    // The delegate is set before the controller, so the manager can already ask about visibility
    // when the first rows load. The closing layout builds the cells and measures them, which lets
    // tests read heights straight away.
    void start() {
        manager = ORVOVizletMessageTableViewManager::initWithTableView(table, nullptr, {}, userStore, {}, reading, {});
        manager->setDelegate(visibility);
        platform::FetchRequest request(VizletAppDataEntityName);
        // Rows follow the number in the message and not the item ID, so the receipt with 10 stays
        // below the Vizlets numbered 0 to 9.
        request.setSortDescriptors({{"sortOrder", true}});
        manager->setFetchedResultsController(platform::FetchedResultsController::create(request, reading));
        table->layoutIfNeeded();
    }
    // Waits for the controller's batch after a save.
    void settle() {
        pump();
        advance(1);
        // Row counts and rectangles are read right after settle(), so the table must be laid out
        // with the new batch first. Only the table is laid out here; carousel tests lay out their
        // collection themselves.
        table->layoutIfNeeded();
    }

    // Declared first and so destroyed last: the contexts and the store close before the folder
    // holding the database file is removed.
    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr background, reading;
    std::shared_ptr<ORVOVantorUserStore> userStore;
    std::shared_ptr<platform::ui::TableView> table;
    std::shared_ptr<ORVOVizletMessageTableViewManager> manager;
    std::shared_ptr<Visibility> visibility = std::make_shared<Visibility>();
    int made = 0, updates = 0;
};

}  // namespace

TEST_F(MessageTableTest, VizletAndReceiptRowsWithHeightsMeasuredOnceAndBatchesApplied) {
    write([&] {
        for (int i = 0; i < 6; ++i) put("v" + std::to_string(i), vizletMessage(i));
        // The empty store name leads to the default name checked below, and sort order 10 leaves
        // room for message 9 to be inserted above this row later.
        put("r", receiptMessage(10, ""));
    });
    start();
    ASSERT_EQ(table->numberOfRowsInSection(0), 7u);
    // Vizlet rows: 40 + the 1-point gap + 1; the receipt row 72.
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 42);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 6}).size.height, 72);
    // Six entries for seven rows: the receipt row has its own height and adds nothing to the
    // cache.
    EXPECT_EQ(manager->heightCache().heightPerMessage().size(), 6u);
    // A reload measures nothing again and reuses the cells with their Vizlets.
    const int madeBefore = made;
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(manager->heightCache().heightPerMessage().size(), 6u);
    EXPECT_EQ(made, madeBefore);

    // The receipt row: the default store name, a red status, the tap alert.
    auto receiptCell = std::dynamic_pointer_cast<ORVOInboxItemTableViewCell>(table->cellForRowAtIndexPath({0, 6}));
    ASSERT_TRUE(receiptCell);
    EXPECT_EQ(receiptCell->nameLabel.lock()->text(), "Orvo Merchant");
    EXPECT_EQ(receiptCell->statusLabel.lock()->textColor(), platform::ui::Color::fromRGB(0xFF0000));
    std::vector<std::string> alerts;
    ORVOVizletMessageTableViewManager::setAlertPresenter([&](const std::string& text) { alerts.push_back(text); });
    // The receipt is tapped first and a Vizlet row second. The single entry expected in alerts
    // shows both that the receipt presents its text and that the Vizlet row presents none.
    manager->didSelectRowAtIndexPath(*table, {0, 6});
    manager->didSelectRowAtIndexPath(*table, {0, 1});
    EXPECT_EQ(alerts, std::vector<std::string>{"Receipt 10"});
    // A lower bound, since the number of reports depends on how often the last row is laid out.
    EXPECT_GE(visibility->endCalls, 1);

    // One batch: an insert, a delete and an update (a new update time: a new key, measured again).
    write([&] {
        put("v9", vizletMessage(9));
        // With "v0" gone, message 1 moves up to row 0, which is why the checks below look for it
        // there.
        VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "v0", background);
        put("v1", vizletMessage(1), "u2");
    });
    settle();
    // Seven rows, plus one inserted, minus one deleted; the update does not change the count.
    ASSERT_EQ(table->numberOfRowsInSection(0), 7u);
    // The six first keys stay, including those of the deleted m0 and the outdated m1-u1, and the
    // batch adds two: m9-u1 and m1-u2.
    EXPECT_EQ(manager->heightCache().heightPerMessage().size(), 8u);
    auto first = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    // The key joins message id, update time and template ID. Nothing follows the last dash here,
    // as the row has not been switched to another state.
    EXPECT_EQ(first->vizletUniqueMessageKey(), "m1-u2-offer-");

    // A state switch inside a row reloads the table and measures the row in its new state.
    auto vizlet = std::dynamic_pointer_cast<FakeVizlet>(first->vizlet());
    ASSERT_TRUE(vizlet);
    vizlet->switchTo("open");
    table->layoutIfNeeded();
    // 90 for the open view plus the same 1 + 1 points as before. A height still taken from the old
    // state would give 42.
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 92);
}

// While the delegate answers that the table is hidden, the manager must not touch the rows but has
// to remember that they are out of date. Both ways of catching up are tried: the owner asking, and
// the next batch arriving.
TEST_F(MessageTableTest, ABatchMissedWhileInvisibleReloadsWhenShownAgain) {
    write([&] {
        for (int i = 0; i < 3; ++i) put("v" + std::to_string(i), vizletMessage(i));
    });
    start();
    ASSERT_EQ(table->numberOfRowsInSection(0), 3u);
    visibility->visible = false;
    write([&] { put("v3", vizletMessage(3)); });
    settle();
    // The store now holds four messages; the table still shows three and only the flag records the
    // difference.
    EXPECT_EQ(table->numberOfRowsInSection(0), 3u);
    EXPECT_TRUE(manager->needsReload());
    // Shown again: the owner asks, and the table catches up.
    visibility->visible = true;
    manager->reloadIfNeeded();
    table->layoutIfNeeded();
    EXPECT_EQ(table->numberOfRowsInSection(0), 4u);
    EXPECT_FALSE(manager->needsReload());

    // Missed again; the next batch seen while visible reloads instead of
    // applying its changes on top of rows the table never saw.
    visibility->visible = false;
    write([&] { put("v4", vizletMessage(4)); });
    settle();
    visibility->visible = true;
    write([&] { VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "v0", background); });
    settle();
    // The store went from four messages to five unseen, then back to four, while the table kept
    // showing four. Applying only the delete would have left three rows, so four proves a full
    // reload.
    EXPECT_EQ(table->numberOfRowsInSection(0), 4u);
    EXPECT_FALSE(manager->needsReload());
}

TEST_F(MessageTableTest, HeightsSavedOnEnteringTheBackgroundPrunedToStoredMessages) {
    // Seeded before the manager starts, with a key that matches no stored message, so that the
    // save has something to prune.
    userStore->updateVizletItemsHeight(platform::Dictionary{{"gone-u0-offer-", Value(10.0)}});
    write([&] { put("v0", vizletMessage(0)); });
    start();
    platform::NotificationCenter::defaultCenter().post(
        platform::Notification{platform::ui::ApplicationDidEnterBackgroundNotification, nullptr, Value()});
    // Gives the work started by the notification time to finish before the file is read.
    pump();
    const auto file = dir / "Library/ORVOKVStore/VantorUserStoreName.plist";
    // The file is read by Python's plistlib, so the check does not rely on the code that wrote it.
    // The output also shows the type: a real prints as 40.0, an integer would print as 40. The
    // saved value is the Vizlet's own height, without the 2 points the row adds.
    EXPECT_EQ(cstest::runCommand("python3 -c \"import plistlib, sys; "
                                 "d = plistlib.load(open(sys.argv[1], 'rb')); "
                                 "print(d['VantorUserStoreDataKey']['InboxItemsHeight'])\" '" +
                                 file.string() + "'"),
              "{'m0-u1-offer-': 40.0}\n");
}

// ---- the carousel manager

namespace {

// A card 40 points tall, 220 when its data's default state is "tall".
class CardVizlet : public rendertest::FixedHeightVizlet {
public:
    CardVizlet() : FixedHeightVizlet(40) {}
    // Goes by the default state in the data, so a card's height is fixed by its message and no
    // state switch is needed. Null data gives 40.
    void updateVizletData(const std::shared_ptr<ORVOVizletData>& data, bool) override {
        setHeight(data && data->defaultState() == "tall" ? 220 : 40);
    }
};

// Keeps the reported heights in order; tests read the last one, as the number of reports on the
// way is not fixed.
struct CarouselOwner : ORVOVizletMessageCollectionViewManagerDelegate {
    bool visible = true;
    std::vector<double> heights;
    std::optional<bool> isVizletMessageCollectionViewVisible(ORVOVizletMessageCollectionViewManager&) override {
        return visible;
    }
    void vizletMessageCollectionViewManagerDidUpdateCollectionViewHeight(ORVOVizletMessageCollectionViewManager&,
                                                                         double height) override {
        heights.push_back(height);
    }
};

std::string card(int i, bool tall = false) {
    return R"({"id":"c)" + std::to_string(i) +
           R"(","attributes":{"templateID":"card"},"payloads":{"payload1":{)"
           R"("templateData":{"version":"v2","defaultState":")" +
           (tall ? "tall" : "a") + R"(","states":{"a":{},"tall":{}}},"dataAttributes":{"sortOrder":)" +
           std::to_string(i) + "}}}}";
}

// Reuses the store, contexts and settle() of the table tests. The base manager stays null here,
// since start() is not called.
class CarouselTest : public MessageTableTest {
protected:
    void SetUp() override {
        MessageTableTest::SetUp();
        // Must follow the base SetUp, which installs a factory of its own that this one replaces.
        ORVONestedVizletFactory::setShared([this](const ORVONestedVizletArguments&) {
            ++made;
            return std::make_shared<CardVizlet>();
        });
        collection = std::make_shared<platform::ui::CollectionView>(platform::ui::Rect(0, 0, 375, 300), nullptr);
    }
    // The carousel is released while the contexts, store and factory are still in place; the base
    // then takes those down.
    void TearDown() override {
        carousel.reset();
        MessageTableTest::TearDown();
    }
    // The owner is set before the controller so that it also receives the height found by the
    // first load.
    void startCarousel() {
        carousel = ORVOVizletMessageCollectionViewManager::initWithCollectionView(collection, nullptr, userStore, {},
                                                                                  reading, {});
        carousel->setDelegate(owner);
        platform::FetchRequest request(VizletAppDataEntityName);
        request.setSortDescriptors({{"sortOrder", true}});
        carousel->setFetchedResultsController(platform::FetchedResultsController::create(request, reading));
        collection->layoutIfNeeded();
    }
    std::shared_ptr<platform::ui::CollectionView> collection;
    std::shared_ptr<ORVOVizletMessageCollectionViewManager> carousel;
    std::shared_ptr<CarouselOwner> owner = std::make_shared<CarouselOwner>();
};

}  // namespace

TEST_F(CarouselTest, MeasuresEveryCardOnceAndRisesToTheTallest) {
    write([&] {
        put("a", card(0));
        put("b", card(1, true));
        put("c", card(2));
    });
    startCarousel();
    EXPECT_EQ(carousel->heightCache().heightPerMessage().size(), 3u);
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 220);
    // The collection is 375 wide, so a card gets 343.
    EXPECT_DOUBLE_EQ(carousel->vizletCellWidth(), 375 - 12 - 20);
    ASSERT_FALSE(owner->heights.empty());
    EXPECT_DOUBLE_EQ(owner->heights.back(), 220);

    // Removing the tallest card leaves the height; removing the last reports 0.
    write([&] { VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "b", background); });
    settle();
    // settle() lays out only the table, so the collection needs its own pass before its items are
    // counted.
    collection->layoutIfNeeded();
    EXPECT_EQ(collection->numberOfItemsInSection(0), 2u);
    // The two cards left measure 40, yet the height stays at 220: it rises with taller cards and
    // does not shrink when one is removed.
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 220);
    write([&] {
        VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "a", background);
        VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "c", background);
    });
    settle();
    // No layout of the collection is forced here, so the drop to 0 comes with the batch itself.
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 0);
    EXPECT_DOUBLE_EQ(owner->heights.back(), 0);
}

TEST_F(CarouselTest, EmptyThenFirstCardAndMissedBatches) {
    startCarousel();
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 0);
    write([&] { put("a", card(0)); });
    settle();
    collection->layoutIfNeeded();
    EXPECT_EQ(collection->numberOfItemsInSection(0), 1u);
    // The card measures only 40, but a carousel with a short card is still 160 tall; a card of 220
    // raises it above that, as seen below.
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 160);

    // Missed while invisible: reloaded when shown.
    owner->visible = false;
    write([&] { put("b", card(1, true)); });
    settle();
    EXPECT_EQ(collection->numberOfItemsInSection(0), 1u);
    owner->visible = true;
    carousel->reloadIfNeeded();
    collection->layoutIfNeeded();
    EXPECT_EQ(collection->numberOfItemsInSection(0), 2u);
    EXPECT_DOUBLE_EQ(carousel->collectionViewHeight(), 220);

    // A batch of a controller other than the current one changes nothing.
    platform::FetchRequest request(VizletAppDataEntityName);
    auto other = platform::FetchedResultsController::create(request, reading);
    // The callbacks are made by hand in the order a controller makes them. Had the insert been
    // accepted, the collection would have gone from two items to three.
    carousel->controllerWillChangeContent(*other);
    carousel->controller(*other, nullptr, std::nullopt, platform::FetchedResultsChangeType::Insert, IndexPath{0, 0});
    carousel->controllerDidChangeContent(*other);
    collection->layoutIfNeeded();
    EXPECT_EQ(collection->numberOfItemsInSection(0), 2u);
}

TEST_F(CarouselTest, CardsFillTheirCellsWithoutConflictingConstraints) {
    // Cells are dequeued at a zero frame and sized by the layout afterwards:
    // the card pinned into the content view must follow that size, with no
    // required constraint broken on the way.
    write([&] {
        put("a", card(0));
        put("b", card(1, true));
        put("c", card(2));
    });
    // As tall as the carousel reports, as its owner makes it.
    collection->setFrame(platform::ui::Rect(0, 0, 375, 220));
    {
        // Has to be alive while startCarousel() runs, because the cells are created and laid out
        // there and a broken constraint would be reported at that moment.
        rendertest::RecordReportedErrors recording;
        startCarousel();
    }
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(owner->heights.back(), 220);

    // Cards 343 wide (375 - 12 - 20), 12 apart in one row, each as tall as it
    // measures; the two on screen fill their cells.
    const double heights[] = {40, 220, 40};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        auto attributes = collection->layoutAttributesForItemAtIndexPath({0, i});
        ASSERT_TRUE(attributes);
        // The x positions are 0, 355 and 710, and each card starts at the top edge whatever its
        // height.
        EXPECT_EQ(attributes->frame, platform::ui::Rect(i * (343.0 + 12), 0, 343, heights[i]));
        // The third card starts at 710, outside the 375-point view, so it has layout attributes
        // but no cell to inspect. The second starts at 355 and still shows 20 points.
        if (i == 2) break;
        auto cell = std::dynamic_pointer_cast<ORVOVizletCollectionViewCell>(collection->cellForItemAtIndexPath({0, i}));
        ASSERT_TRUE(cell && cell->vizlet() && cell->vizlet()->view());
        EXPECT_EQ(cell->frame(), attributes->frame);
        const auto& card = cell->vizlet()->view();
        // Converting the card's bounds into the cell's coordinates checks position and size
        // together: a card left at the zero size of the dequeued cell, or shifted inside it, would
        // not match.
        EXPECT_EQ(card->convertRectTo(card->bounds(), cell.get()), platform::ui::Rect(0, 0, 343, heights[i]));
    }
}

}  // namespace message_table_manager_test
