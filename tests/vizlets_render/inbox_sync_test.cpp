// The inbox end to end: 200 message items (Vizlet messages and store
// receipts) synced by the collection manager over the whole Door stack from
// the Node test server into VizletAppData, shown by the message table
// manager; heights measured once per message and saved to the user state
// store, read back by Python's plistlib; pushed inserts, deletions and
// updates applied to the table as batches.
#include <gtest/gtest.h>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "platform/ui/Application.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/FixedHeightVizlet.h"
#include "support/TempDir.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"
#include "vizlets/render/detail/VizletMessageHeightCache.h"

namespace inbox_sync_test {

using platform::Value;

namespace {

// Message i: a store receipt every tenth, a Vizlet message otherwise.
std::string message(int i, const std::string& label = "Offer") {
    const std::string n = std::to_string(i);
    // Messages 1 to 200 therefore hold 20 receipts and 180 Vizlet messages, the split behind the
    // height counts below. Message -1 is a Vizlet message too, since -1 % 10 is -1 and not 0.
    if (i % 10 == 0)
        return R"({"id":"r)" + n +
               R"(","attributes":{"messageType":"templated-message","templateID":"static-template-store-receipt-basic"},)"
               R"("payloads":{"payload1":{"dataAttributes":{"sortOrder":)" +
               n + R"(}},"claimInfo":{"storeName":"Shop )" + n + R"(","txnStatus":"Paid"}}})";
    // The sort order is the message number, which lets a test work out a message's row. The label
    // can be changed on its own, giving an update that keeps the ID and position.
    return R"({"id":"m)" + n +
           R"(","attributes":{"messageType":"vizlet","templateID":"offer"},"payloads":{)"
           R"("payload1":{"templateData":{"title":{"label":")" +
           label + " " + n + R"("}},"dataAttributes":{"sortOrder":)" + n + "}}}}";
}

// The item ID and the message ID are separate: change(7) is item "item-7" holding message "m7".
// Deletions name the item, while cached heights are looked up by the message.
std::string change(int i, const std::string& label = "Offer") {
    return R"({"itemID":"item-)" + std::to_string(i) + R"(","data":)" + message(i, label) + "}";
}

// Runs the main loop before each check, because the reading context and the table work on the main
// queue and a plain wait would block the very updates it waits for.
bool pumpUntil(const std::function<bool()>& done) {
    return collectionstest::waitFor([&] {
        platform::MainLoop::main()->runUntilIdle();
        return done();
    });
}

}  // namespace

TEST(InboxSync, TwoHundredMessagesFromTheDoorServerInAMessageTable) {
    cstest::TempDir dir;
    platform::AppFolders::setRoot(dir.path());
    platform::ManagedObjectModel model;
    model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
    model.addEntity(ORVOCollectionVersionRecord::entityDescription());
    model.addEntity(VizletAppDataClass::shared()->entityDescription());
    auto store = platform::ObjectStore::open((dir / "store.sqlite").string(), model);
    ASSERT_TRUE(store);
    // The sync writes through the private-queue context and the table reads through the main-queue
    // one; they meet at the shared store.
    auto background = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    auto reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
    auto userStore = std::make_shared<ORVOVantorUserStore>();

    collectionstest::CollectionsServer server;
    ASSERT_TRUE(server.start());
    std::string changes = "[";
    for (int i = 1; i <= 200; ++i) changes += (i > 1 ? "," : "") + change(i);
    server.control.change("inbox", changes + "]", false);
    auto manager = ORVOGenericCollectionManager::create(server.client, userStore, background, false);
    // Created before the collection is added, so a completion posted early is still counted.
    synctest::NotificationRecorder completed{ORVOCollectionFetchCompletionNotification};
    manager->addCollectionID("inbox", true, VizletAppDataClass::shared(), &ORVOGenericMessagePayload::schema(),
                             nullptr);
    userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    ASSERT_TRUE(collectionstest::waitFor([&] { return completed.count() >= 1; }));
    const auto count = [&] {
        // Asks the sqlite3 command for the count, which proves that the rows were committed to the
        // file and are not merely held in a context. The expected text keeps the command's
        // trailing newline.
        return cstest::runCommand("sqlite3 '" + (dir / "store.sqlite").string() +
                                  "' 'SELECT count(*) FROM VizletAppData'");
    };
    EXPECT_EQ(count(), "200\n");

    int made = 0;
    // The lambda refers to the local counter, so the factory has to be cleared before the test
    // returns.
    ORVONestedVizletFactory::setShared([&](const ORVONestedVizletArguments&) -> ORVONestedVizletPtr {
        ++made;
        return std::make_shared<rendertest::FixedHeightVizlet>(64);
    });
    // Tall enough for all the rows: 180 * 66 + 20 * 72 = 13320 points, below 20000. One layout
    // therefore reaches the whole inbox.
    auto table = std::make_shared<platform::ui::TableView>(platform::ui::Rect(0, 0, 375, 20000));
    table->registerCell(ORVOInboxItemTableViewCellReuseIdentifier, [](const std::string& id) {
        auto cell = std::make_shared<ORVOInboxItemTableViewCell>(id);
        auto name = std::make_shared<platform::ui::Label>();
        cell->contentView()->addSubview(name);
        // The cell holds its label weakly, as the lock() further down shows; the content view's
        // subview list is what keeps it alive.
        cell->nameLabel = name;
        return std::static_pointer_cast<platform::ui::TableViewCell>(cell);
    });
    auto tableManager =
        ORVOVizletMessageTableViewManager::initWithTableView(table, nullptr, {}, userStore, {}, reading, {});
    platform::FetchRequest request(VizletAppDataEntityName);
    // Ascending order puts message i in row i - 1, so row 9 is receipt 10.
    request.setSortDescriptors({{"sortOrder", true}});
    tableManager->setFetchedResultsController(platform::FetchedResultsController::create(request, reading));
    table->layoutIfNeeded();
    ASSERT_EQ(table->numberOfRowsInSection(0), 200u);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 0}).size.height, 64 + 2);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({0, 9}).size.height, 72);  // receipt 10
    auto receipt = std::dynamic_pointer_cast<ORVOInboxItemTableViewCell>(table->cellForRowAtIndexPath({0, 9}));
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->nameLabel.lock()->text(), "Shop 10");
    // Every Vizlet message measured once.
    EXPECT_EQ(tableManager->heightCache().heightPerMessage().size(), 180u);
    // Taken after the first layout has measured and shown the messages. The reload must then make
    // no Vizlet at all, neither to measure nor to fill a cell.
    const int madeAfterFirstLayout = made;
    table->reloadData();
    table->layoutIfNeeded();
    EXPECT_EQ(made, madeAfterFirstLayout);

    // Pushed: a new message first in order, one deleted, one updated.
    server.control.change("inbox", R"([{"itemID":"item-0","data":)" + message(-1) +
                                       R"(},{"itemID":"item-5","isDeleted":true},)" + change(7, "Changed") + "]");
    // One insert and one deletion leave the row count at 200, so the count alone cannot show that
    // the batch arrived. The heights can: 180, plus one for the new message and one for the
    // updated message under its new key, make 182. Layout runs inside the wait because that is
    // when new rows get measured.
    ASSERT_TRUE(pumpUntil([&] {
        table->layoutIfNeeded();
        return table->numberOfRowsInSection(0) == 200u && tableManager->heightCache().heightPerMessage().size() >= 182u;
    }));
    auto first = std::dynamic_pointer_cast<ORVOVizletTableViewCell>(table->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(first);
    // The key starts with the message ID and a hyphen, so "m-1-" identifies message -1, whose sort
    // order puts it ahead of message 1.
    EXPECT_EQ(first->vizletUniqueMessageKey().value_or("").substr(0, 4), "m-1-");

    // Saved on entering the background: the heights of messages still stored.
    platform::NotificationCenter::defaultCenter().post(platform::ui::ApplicationDidEnterBackgroundNotification);
    platform::MainLoop::main()->runUntilIdle();
    const auto file = dir / "Library/ORVOKVStore/VantorUserStoreName.plist";
    // Of the 182 cached heights, those for the deleted message 5 and for message 7 before its
    // update are not saved, leaving 180. The single value 64.0 shows that the Vizlet's own height
    // is stored, without the 2 points the row adds. The hyphen in 'm5-' keeps messages such as m50
    // from matching.
    EXPECT_EQ(cstest::runCommand("python3 -c \"import plistlib, sys; "
                                 "h = plistlib.load(open(sys.argv[1], 'rb'))['VantorUserStoreDataKey']"
                                 "['InboxItemsHeight']; "
                                 "print(len(h), sorted(set(h.values())), any(k.startswith('m5-') for k in h))\" '" +
                                 file.string() + "'"),
              "180 [64.0] False\n");

    // The order matters: the table manager goes while the factory still exists, then the sync
    // manager before the client it uses. The empty performAndWait lets work already queued on the
    // background context finish before the server stops and the folder root is cleared.
    tableManager.reset();
    ORVONestedVizletFactory::setShared(nullptr);
    manager.reset();
    server.client.reset();
    background->performAndWait([] {});
    server.stop();
    platform::AppFolders::setRoot({});
}

}  // namespace inbox_sync_test
