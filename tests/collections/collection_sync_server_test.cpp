// The collection manager end to end: the real collections client over the
// whole Door stack against the Node test server's collections service. A
// subscribed collection syncs by diff runs, takes pushes in order and
// deletions, a paged collection pages through the newest items, and dumps
// written by Node's and Python's gzip are imported once per app version;
// the stored rows are read with the sqlite3 command line and checked against
// the server's own state, with one update notification per committed change.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/LogCapture.h"

namespace collection_sync_server_test {

using platform::Dictionary;
using platform::Value;
using synctest::NotificationRecorder;
using synctest::SyncFixture;

namespace {

bool waitFor(const std::function<bool()>& done) { return collectionstest::waitFor(done, std::chrono::seconds(30)); }

class CollectionSyncServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        doortest::OMSServerFixture::Options options;
        options.extraArguments = {"--collection-batch=4"};
        ASSERT_TRUE(server.start(std::move(options)));
        sync = std::make_unique<SyncFixture>();
        manager = ORVOGenericCollectionManager::create(server.client, sync->userStore, sync->backgroundMOC, false);
        ASSERT_TRUE(manager);
    }
    void TearDown() override {
        manager.reset();
        server.client.reset();
        sync.reset();
        server.stop();
    }

    // "itemID|updatedAt|data" of the server's live items, by item ID.
    std::string serverRows(const std::string& id) {
        const Value items = server.control.state(id)["items"];
        std::map<std::string, std::string> rows;
        for (const auto& item : items.arrayRef()) {
            if (item["isDeleted"].boolValue()) continue;
            const Value data = platform::json::parse(item["data"].stringRef());
            rows[item["itemID"].stringRef()] =
                item["updatedAt"].stringRef() + "|" + platform::json::write(data).value_or("");
        }
        std::string out;
        for (const auto& [itemID, rest] : rows) out += itemID + "|" + rest + "\n";
        return out;
    }
    std::string head(const std::string& id) { return server.control.state(id)["head"].stringRef(); }
    std::optional<std::string> latest(const std::string& id) {
        return sync->userStore->latestVersionForCollectionID(id);
    }
    // Asks for a diff run of the collection and waits for its answer.
    bool fetch(const std::string& id) {
        std::promise<bool> done;
        manager->onDemandFetchRequestForCollectionID(id, [&](bool ok) { done.set_value(ok); });
        return done.get_future().get();
    }

    collectionstest::CollectionsServer server;
    std::unique_ptr<SyncFixture> sync;
    std::shared_ptr<ORVOGenericCollectionManager> manager;
    NotificationRecorder updated{ORVOCollectionDidUpdateNotification};
    NotificationRecorder completed{ORVOCollectionFetchCompletionNotification};
};

TEST_F(CollectionSyncServerTest, SubscribeDiffRunsPushesInOrderAndDeletes) {
    // Nine changes: a run from the start gets them compacted, four per answer.
    server.control.change("theme", R"([{"itemID":"a","data":{"n":1}},{"itemID":"b","data":{"n":2}},
        {"itemID":"c","data":{"n":3}},{"itemID":"d","data":{"n":4}},{"itemID":"e","data":{"n":5}},
        {"itemID":"f","data":{"n":6}},{"itemID":"a","data":{"n":7}},{"itemID":"b","isDeleted":true},
        {"itemID":"g","data":{"n":9}}])",
                          false);
    std::mutex mutex;
    std::vector<std::string> callbacks;
    manager->addCollectionID("theme", true, ORVOCollectionItem::collectionItemClass(), nullptr,
                             [&](const Value& object, bool deleted) {
                                 std::lock_guard lock(mutex);
                                 callbacks.push_back(deleted ? object.stringRef() + "/deleted"
                                                             : *object.objectAs<ORVOCollectionItem>()->itemID());
                             });
    sync->userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    ASSERT_TRUE(waitFor([&] { return completed.count() == 1; }));
    EXPECT_TRUE(completed.userInfos()[0][ORVOStatusKey].boolValue());
    EXPECT_EQ(latest("theme"), head("theme"));
    EXPECT_EQ(sync->rows("theme"), serverRows("theme"));
    EXPECT_EQ(sync->sqlite("SELECT latestVersion FROM ORVOCollectionVersionRecord WHERE collectionID = 'theme'"),
              head("theme") + "\n");
    const std::size_t firstRun = updated.count();
    EXPECT_EQ(firstRun, 6u);  // a, c, d, e, f, g once each (compacted) and nothing for b
    ASSERT_TRUE(waitFor([&] { return sync->userStore->isSubscribedForCollectionID("theme"); }));
    EXPECT_EQ(server.control.subscribers("theme"), 1);

    // Pushes arrive and apply in chain order, deletions included.
    server.control.change("theme", R"([{"itemID":"h","data":{"n":10}},{"itemID":"c","data":{"n":11}},
        {"itemID":"a","isDeleted":true},{"itemID":"i","data":{"n":13}}])");
    ASSERT_TRUE(waitFor([&] { return latest("theme") == head("theme"); }));
    sync->drain(manager);
    EXPECT_EQ(sync->rows("theme"), serverRows("theme"));
    EXPECT_EQ(updated.count(), firstRun + 4);
    {
        std::lock_guard lock(mutex);
        const std::vector<std::string> tail(callbacks.end() - 4, callbacks.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"h", "c", "a/deleted", "i"}));
    }

    // Changes made while nobody listened come with the next run, deletions
    // included now that the collection synced once.
    server.control.change("theme", R"([{"itemID":"d","isDeleted":true},{"itemID":"j","data":{"n":15}}])", false);
    EXPECT_TRUE(fetch("theme"));
    sync->drain(manager);
    EXPECT_EQ(latest("theme"), head("theme"));
    EXPECT_EQ(sync->rows("theme"), serverRows("theme"));
    EXPECT_EQ(updated.count(), firstRun + 6);
}

TEST_F(CollectionSyncServerTest, LatestItemsFirstPagesThroughTheNewestItemsThenFollowsDiffs) {
    server.control.post("/collections/feed/generate", R"({"count":45,"dataBytes":8})");
    manager->addCollectionID("feed", false, ORVOCollectionItem::collectionItemClass(), nullptr,
                             ORVOCollectionSyncModeLatestItemsFirst, nullptr);
    sync->userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    ASSERT_TRUE(waitFor([&] { return sync->userStore->hasFetchedLatestItemsOnceForCollectionID("feed"); }));
    sync->drain(manager);
    EXPECT_EQ(latest("feed"), head("feed"));
    EXPECT_EQ(sync->sqlite("SELECT count(*) FROM ORVOCollectionItem WHERE collectionID = 'feed'"), "20\n");
    for (int page = 0; page < 2; ++page) {
        std::promise<bool> done;
        manager->fetchMoreRequestForCollectionID("feed", [&](bool ok) { done.set_value(ok); });
        EXPECT_TRUE(done.get_future().get());
    }
    sync->drain(manager);
    EXPECT_EQ(sync->userStore->oldestVersionForCollectionID("feed"), ORVOInitialCollectionVersion);
    EXPECT_EQ(sync->rows("feed"), serverRows("feed"));
    EXPECT_EQ(updated.count(), 0u);  // pages announce nothing

    // From then on: diffs from the newest paged item.
    server.control.change("feed", R"([{"itemID":"late","data":{"n":1}}])", false);
    EXPECT_TRUE(fetch("feed"));
    sync->drain(manager);
    EXPECT_EQ(sync->rows("feed"), serverRows("feed"));
    EXPECT_EQ(updated.count(), 1u);
}

TEST_F(CollectionSyncServerTest, DumpsFromNodeAndPythonImportOncePerAppVersion) {
    cstest::TempDir bundle;
    std::ofstream(bundle.path() / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleVersion</key><string>3.1</string></dict></plist>
)";
    server.control.post("/collections/shop/generate", R"({"count":30,"dataBytes":12})");
    server.control.change("shop", R"([{"itemID":"item-0000003","isDeleted":true}])", false);
    const Value written =
        server.control.post("/collections/shop/dump", R"({"dir":")" + bundle.path().string() + R"("})");
    ASSERT_TRUE(written["file"].isString());
    // The same collection state as Python writes it, under another name.
    const Value log = server.control.get("/collections/shop/log");
    Dictionary dump{{"dumpVersion", Value("1")},
                    {"collectionID", Value("shop2")},
                    {"collectionVersion", Value(head("shop"))},
                    {"previousVersion", Value(ORVOInitialCollectionVersion)}};
    platform::Array changes;
    for (const auto& diff : log.arrayRef()) changes.push_back(diff["change"]);
    dump.set("changes", Value(changes));
    collectionstest::writePythonDump(bundle.path(), "shop2", platform::json::write(Value(dump)).value_or(""));
    auto previousBundle = platform::Bundle::mainBundle();
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle.path()));
    sync->userStore->setLastSeenAppVersion(std::string("3.1"));

    cstest::LogCapture logs;
    for (const char* id : {"shop", "shop2"}) {
        bool completedImport = false;
        manager->loadItemsFromDiskForCollectionID(id, true, [&] { completedImport = true; });
        EXPECT_TRUE(completedImport);
        EXPECT_EQ(latest(id), head("shop"));
        EXPECT_TRUE(sync->userStore->isCollectionLoadedFromFileForCollectionID(id));
    }
    EXPECT_EQ(sync->rows("shop"), serverRows("shop"));
    EXPECT_EQ(sync->sqlite("SELECT count(*) FROM ORVOCollectionItem WHERE collectionID = 'shop2'"), "29\n");
    auto reads = [&] {
        const auto lines = logs.messages("INFO");
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("Elapsed Time for") == 0; });
    };
    EXPECT_EQ(reads(), 2);
    // Same app version: no file is read again.
    manager->loadItemsFromDiskForCollectionID("shop", true, nullptr);
    EXPECT_EQ(reads(), 2);

    // The next run asks only for what changed after the dump.
    server.control.change("shop", R"([{"itemID":"new","data":{"n":1}}])", false);
    manager->addCollectionID("shop", false, ORVOCollectionItem::collectionItemClass(), nullptr, nullptr);
    EXPECT_TRUE(fetch("shop"));
    sync->drain(manager);
    EXPECT_EQ(sync->rows("shop"), serverRows("shop"));
    EXPECT_EQ(updated.count(), 1u);
    platform::Bundle::setMainBundle(previousBundle);
}

}  // namespace

}  // namespace collection_sync_server_test
