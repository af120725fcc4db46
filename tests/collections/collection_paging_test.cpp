// Latest-items paging and dump import of the collection manager, against the
// scripted collections service: page bookkeeping (newest, oldest, the end of
// paging), an empty first page that must not clear the latest version, pages
// in flight and failing, and the dump import's skip rules, its once-per-app-
// version rule and a dump older than what the store holds.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/storage/Bundle.h"
#include "support/CollectionSyncFixture.h"
#include "support/LogCapture.h"

namespace collection_paging_test {

using platform::Dictionary;
using platform::Value;
using synctest::SyncFixture;
using synctest::version;

namespace {

// Creation and update time share one value, so a test sets an item's place in the order with a
// single version. The data field is itself JSON text, such as {"id":"i60"} for item i60.
std::shared_ptr<ORVOStringCollectionItem> pageItem(const std::string& itemID, const std::string& updatedAt,
                                                   bool deleted = false) {
    auto item = std::make_shared<ORVOStringCollectionItem>();
    item->itemID = itemID;
    item->createdAt = updatedAt;
    item->updatedAt = updatedAt;
    item->isDeleted = deleted;
    item->data = "{\"id\":\"" + itemID + "\"}";
    return item;
}

// Items newest first, with versions from `newest` down.
std::vector<std::shared_ptr<ORVOStringCollectionItem>> page(int newest, int count) {
    // page(60, 20) gives i60 with version 60 first and i41 with version 41 last. The two ends are
    // what the tests expect as the newest and oldest version of the page.
    std::vector<std::shared_ptr<ORVOStringCollectionItem>> items;
    for (int i = 0; i < count; ++i) items.push_back(pageItem("i" + std::to_string(newest - i), version(newest - i)));
    return items;
}

// A model with one optional field, used by the dump tests to see whether item data comes back from
// the store as a typed object.
class ThemeItem : public ORVOModel {
public:
    ORVO_MODEL(ThemeItem)
    std::optional<std::string> color;
};

// The property name has to match the "color" key that DumpImportTest::item() and store() write
// into the item data.
ORVO_MODEL_PROPERTIES(ThemeItem, property("color", &ThemeItem::color))

class PagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager = f.makeManager();
        f.userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    }
    // Goes between a trigger or scripted answer and the assertions that read its outcome, since
    // paging finishes after the triggering call has returned.
    void drain() { f.drain(manager); }
    // Registering in this mode already sends the first page request, so tests answer page 0
    // without calling fetchMoreRequestForCollectionID themselves.
    void registerPaged(ORVOCollectionModelClassPtr modelClass = ORVOCollectionItem::collectionItemClass()) {
        manager->addCollectionID("p", false, modelClass, nullptr, ORVOCollectionSyncModeLatestItemsFirst,
                                 [this](const Value& object, bool deleted) {
                                     std::lock_guard lock(mutex);
                                     std::string text;
                                     // The handler may get a stored record, a wire item or a bare
                                     // item ID. The prefix keeps the three apart, so a test checks
                                     // the kind of object as well as the ID. The last branch reads
                                     // the value as a string, so it has to come after both type
                                     // checks.
                                     if (auto item = object.objectAs<ORVOCollectionItem>())
                                         text = "stored:" + item->itemID().value_or("");
                                     else if (auto wire = object.objectAs<ORVOStringCollectionItem>())
                                         text = "wire:" + wire->itemID.value_or("");
                                     else
                                         text = "id:" + object.stringRef();
                                     callbacks.push_back(text + (deleted ? "/YES" : "/NO"));
                                 });
        drain();
    }
    // The block holds a pointer to the fixture and appends under the mutex, so results stay in the
    // order in which the blocks ran.
    ORVOGenericCollectionManager::CompletionBlock completion() {
        return [this](bool ok) {
            std::lock_guard lock(mutex);
            completions.push_back(ok);
        };
    }
    // Swaps the list for an empty one under the lock, so a later call sees just the results that
    // came after this one.
    std::vector<bool> takeCompletions() {
        std::lock_guard lock(mutex);
        return std::exchange(completions, {});
    }

    // Declared ahead of the manager: members are destroyed in reverse order, so the fixture's
    // reference to the manager goes before the services and store in f.
    SyncFixture f;
    cstest::LogCapture logs;
    std::shared_ptr<ORVOGenericCollectionManager> manager;
    // Held by the blocks that append to the two lists below.
    std::mutex mutex;
    std::vector<bool> completions;
    std::vector<std::string> callbacks;
};

TEST_F(PagingTest, PagesGoFromTheNewestItemsDownUntilAShortPage) {
    registerPaged();
    auto requests = f.service->pageRequests();
    ASSERT_EQ(requests.size(), 1u);
    // With no tillVersion the service starts at the newest item. Later pages send the oldest
    // version reached so far.
    EXPECT_FALSE(requests[0].tillVersion);
    EXPECT_EQ(requests[0].count, 20u);
    EXPECT_EQ(requests[0].tag,
              "ORVOGenericCollectionManager.getLatestCollectionItemsForCollectionIDInfo:batchSize:completion:.p");
    EXPECT_TRUE(f.service->diffRequests().empty());

    // The last argument is the item count the service reports. Here it equals the requested 20, so
    // the oldest version becomes 41, the last item's version, and paging stays open.
    f.service->answerPage(0, page(60, 20), 20);
    drain();
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("p"), version(60));
    EXPECT_EQ(f.userStore->oldestVersionForCollectionID("p"), version(41));
    EXPECT_TRUE(f.userStore->hasFetchedLatestItemsOnceForCollectionID("p"));
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem WHERE collectionID = 'p'"), "20\n");
    EXPECT_TRUE(logs.hasMessage("INFO", "Fetch 20 packets for collectionID: p"));

    // Exactly 20 leaves paging open; the next page reporting 0 closes it.
    manager->fetchMoreRequestForCollectionID("p", completion());
    drain();
    ASSERT_EQ(f.service->pageRequests().size(), 2u);
    EXPECT_EQ(f.service->pageRequests()[1].tillVersion, version(41));
    // Versions 40 to 21 carry on directly below the 41 sent as tillVersion.
    f.service->answerPage(1, page(40, 20), 20);
    drain();
    manager->fetchMoreRequestForCollectionID("p", completion());
    drain();
    f.service->answerPage(2, {}, 0);
    drain();
    // The initial version stored as the oldest one marks the end of paging; it replaces the
    // version of the last item received.
    EXPECT_EQ(f.userStore->oldestVersionForCollectionID("p"), ORVOInitialCollectionVersion);
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("p"), version(60));  // later pages never move it
    manager->fetchMoreRequestForCollectionID("p", completion());
    manager->fetchMoreRequestForCollectionID("unregistered", completion());
    drain();
    // Neither the finished collection nor the unregistered one reaches the service, so the count
    // stays at the three pages answered above.
    EXPECT_EQ(f.service->pageRequests().size(), 3u);
    // Four fetches were handed a block but three results arrive, so one of them ends without
    // calling its block.
    EXPECT_EQ(takeCompletions(), (std::vector<bool>{true, true, true}));

    // From now on the collection syncs by diffs from the newest paged item.
    manager->syncStaticCollectionItems();
    drain();
    ASSERT_EQ(f.service->diffRequests().size(), 1u);
    // The diff starts at 60, the newest version, and not at the end marker kept as the oldest
    // version.
    EXPECT_EQ(f.service->diffRequests()[0].fromVersion, version(60));
}

TEST_F(PagingTest, APageOfNineteenEndsPagingAtOnce) {
    registerPaged();
    // 19 is one below the page size of 20, so the oldest version goes straight to the end marker
    // instead of version 1, the last item's.
    f.service->answerPage(0, page(19, 19), 19);
    drain();
    EXPECT_EQ(f.userStore->oldestVersionForCollectionID("p"), ORVOInitialCollectionVersion);
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("p"), version(19));
}

TEST_F(PagingTest, AnEmptyFirstPageNeverClearsTheLatestVersion) {
    f.userStore->updateLatestVersion(version(7), "p");  // as a dump import leaves it
    registerPaged();
    // An empty page has no newest item to take a version from, so 7 has to stay. The answer still
    // counts as the first fetch and still ends paging.
    f.service->answerPage(0, {}, 0);
    drain();
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("p"), version(7));
    EXPECT_EQ(f.userStore->oldestVersionForCollectionID("p"), ORVOInitialCollectionVersion);
    EXPECT_TRUE(f.userStore->hasFetchedLatestItemsOnceForCollectionID("p"));
}

TEST_F(PagingTest, DeletedPageItemsAreDeletedAndReportedWhileStoragelessRegistrationsSeeEveryItem) {
    // Puts a saved row in place first, so that the page's deletion has something to remove.
    f.backgroundMOC->performAndWait([&] {
        platform::ErrorPtr error;
        ORVOCollectionItem::collectionItemClass()->createOrUpdateCollectionID("p", std::string("gone"), "t", "t",
                                                                              Value(), f.backgroundMOC, &error);
        // A failed ASSERT returns from this lambda alone; the test body would carry on after
        // performAndWait.
        ASSERT_TRUE(f.backgroundMOC->save());
    });
    registerPaged();
    f.service->answerPage(0, {pageItem("new", version(9)), pageItem("gone", version(8), true)}, 2);
    drain();
    EXPECT_EQ(f.sqlite("SELECT itemID, itemData FROM ORVOCollectionItem"), "new|{\"id\":\"new\"}\n");
    // The surviving item is reported as its stored record. The deleted one has no record left to
    // hand over, so the handler gets its ID.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"stored:new/NO", "id:gone/YES"}));

    // A second fixture brings its own store and service: page requests count from 0 again, and the
    // row left by the first half can't upset the zero-row check.
    SyncFixture g;
    auto other = g.makeManager();
    std::vector<std::string> seen;
    // The null model class is what makes this registration storageless, so the handler gets the
    // wire items themselves.
    other->addCollectionID("q", false, nullptr, nullptr, ORVOCollectionSyncModeLatestItemsFirst,
                           [&](const Value& object, bool deleted) {
                               seen.push_back(object.objectAs<ORVOStringCollectionItem>()->itemID.value_or("") +
                                              (deleted ? "/YES" : "/NO"));
                           });
    other->fetchMoreRequestForCollectionID("q", nullptr);
    g.drain(other);
    // Registration and the explicit fetch follow each other with no drain between them, yet just
    // one page request goes out.
    ASSERT_EQ(g.service->pageRequests().size(), 1u);
    g.service->answerPage(0, {pageItem("x", version(2)), pageItem("y", version(1), true)}, 2);
    g.drain(other);
    // Item y is marked deleted on the wire but is reported with the deleted argument false.
    // Without storage, that argument doesn't tell a handler about deletions.
    EXPECT_EQ(seen, (std::vector<std::string>{"x/NO", "y/NO"}));
    EXPECT_EQ(g.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "0\n");
}

TEST_F(PagingTest, APageInFlightTurnsTheNextAwayAndAFailedPageChangesNoVersion) {
    registerPaged();
    // The page sent by the registration is still unanswered, so this fetch is refused and its
    // block gets false.
    manager->fetchMoreRequestForCollectionID("p", completion());
    drain();
    EXPECT_EQ(takeCompletions(), std::vector<bool>{false});
    EXPECT_TRUE(logs.hasMessage(
        "INFO", "Ignoring get latest collection items diff trigger as one is already in queue for : p"));
    EXPECT_EQ(manager->enqueuedLatestCollectionItemsDiffRequests(), std::set<std::string>{"p"});

    f.service->failPage(0);
    drain();
    EXPECT_TRUE(logs.hasMessage("ERROR", "Get Latest Collection Items diff request for collectionID:p failed"));
    EXPECT_FALSE(f.userStore->latestVersionForCollectionID("p"));
    EXPECT_FALSE(f.userStore->oldestVersionForCollectionID("p"));
    EXPECT_FALSE(f.userStore->hasFetchedLatestItemsOnceForCollectionID("p"));
    // A failure must take the ID out of this set too; otherwise the collection would count as in
    // flight and later fetches would be turned away.
    EXPECT_TRUE(manager->enqueuedLatestCollectionItemsDiffRequests().empty());
    manager->fetchMoreRequestForCollectionID("p", completion());
    drain();
    // The two requests are the failed first page and this retry. The refused fetch never reached
    // the service.
    EXPECT_EQ(f.service->pageRequests().size(), 2u);
}

// ---- dumps ----

class DumpImportTest : public PagingTest {
protected:
    void SetUp() override {
        PagingTest::SetUp();
        const auto bundle = f.folder / "Bundle";
        std::filesystem::create_directories(bundle);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the bundle is opened from the folder. Version 2.0 is what
        // AnImportRunsOncePerAppVersion compares with the last seen app version.
        std::ofstream(bundle / "Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict><key>CFBundleVersion</key><string>2.0</string></dict></plist>
)";
        // The main bundle is set through a static call and outlives this test, so the old one is
        // kept for TearDown to put back.
        previousBundle = platform::Bundle::mainBundle();
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
    }
    void TearDown() override { platform::Bundle::setMainBundle(previousBundle); }

    static std::string item(const std::string& id, const std::string& updatedAt, bool deleted = false) {
        // The data value is JSON inside a JSON string, hence the escaped quotes. item("new", ...)
        // carries {"color":"new"}, so the colour tells which item the data came from. The ID is
        // pasted in unescaped and must not contain quotes or backslashes.
        return R"({"itemID":")" + id + R"(","createdAt":"c","updatedAt":")" + updatedAt + R"(","isDeleted":)" +
               (deleted ? "true" : "false") + R"(,"data":"{\"color\":\")" + id + R"(\"}"})";
    }
    // The collection ID is fixed to "d", so tests must register the dump under that name. An empty
    // list gives "changes":[], a dump that carries just a version.
    static std::string dump(const std::string& collectionVersion, const std::vector<std::string>& items) {
        std::string text = R"({"dumpVersion":"1","collectionID":"d","collectionVersion":")" + collectionVersion +
                           R"(","previousVersion":"x","changes":[)";
        for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
        return text + "]}";
    }
    // Writes the colour "stored", which differs from the colours item() produces, so a row
    // overwritten by the dump can be told from an untouched one.
    void store(const std::string& id, const std::string& updatedAt) {
        f.backgroundMOC->performAndWait([&] {
            platform::ErrorPtr error;
            ORVOCollectionItem::collectionItemClass()->createOrUpdateCollectionID(
                "d", id, "c", updatedAt, Value(Dictionary{{"color", Value("stored")}}), f.backgroundMOC, &error);
            ASSERT_TRUE(f.backgroundMOC->save());
        });
    }

    std::shared_ptr<platform::Bundle> previousBundle;
};

TEST_F(DumpImportTest, ImportStoresOnlyNewerItemsAndMovesTheVersionToTheDumps) {
    // With 5 as the latest version, "old" at 4 is dropped by that check alone. "same" at 7 passes
    // it and is dropped only by comparison with its stored row.
    f.userStore->updateLatestVersion(version(5), "d");
    store("same", version(7));
    store("gone", version(2));
    f.service->setDump("d", dump(version(10), {
                                                  item("old", version(4)),         // not after the latest version
                                                  item("same", version(7)),        // the stored copy is as new
                                                  item("new", version(8)),         // stored, reported
                                                  item("gone", version(9), true),  // deleted, not reported
                                                  R"({"itemID":"notime","data":"{}"})",
                                              }));
    ORVOCollectionItem::registerItemClass(ThemeItem::schema());
    synctest::NotificationRecorder updated(ORVOCollectionDidUpdateNotification);
    std::vector<std::string> reported;
    bool completed = false;
    manager->loadItemsFromDiskForCollectionID(
        "d", &ThemeItem::schema(), true,
        [&](const Value& object, bool deleted) {
            auto stored = object.objectAs<ORVOCollectionItem>();
            reported.push_back(stored->itemID().value_or("") + (deleted ? "/YES" : "/NO"));
            // Just "new" is reported, so the colour is compared with that one ID.
            EXPECT_EQ(stored->itemData().objectAs<ThemeItem>()->color, "new");
        },
        [&] { completed = true; });
    EXPECT_TRUE(completed);  // a blocking import has finished when the call returns
    EXPECT_EQ(reported, std::vector<std::string>{"new/NO"});
    EXPECT_EQ(f.sqlite("SELECT itemID, updatedAt FROM ORVOCollectionItem ORDER BY itemID"),
              "new|" + version(8) + "\nsame|" + version(7) + "\n");
    // The stored text names the model class next to the item's JSON.
    EXPECT_EQ(f.sqlite("SELECT itemData FROM ORVOCollectionItem WHERE itemID = 'new'"),
              "{\"$$model\":\"ThemeItem\",\"$$json\":{\"color\":\"new\"}}\n");
    // The version comes from the dump's collectionVersion, not from its items: the highest item
    // version is 9, yet 10 is recorded, in the user store and in the database record alike.
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("d"), version(10));
    EXPECT_EQ(f.sqlite("SELECT latestVersion FROM ORVOCollectionVersionRecord"), version(10) + "\n");
    EXPECT_TRUE(f.userStore->isCollectionLoadedFromFileForCollectionID("d"));
    // The import tells its handler about new items but posts no update notification.
    EXPECT_EQ(updated.count(), 0u);
}

TEST_F(DumpImportTest, AnImportRunsOncePerAppVersion) {
    f.service->setDump("d", dump(version(3), {item("a", version(1))}));
    auto load = [&] {
        bool completed = false;
        manager->loadItemsFromDiskForCollectionID("d", true, [&] { completed = true; });
        EXPECT_TRUE(completed);
    };
    // No app version recorded: every call imports again (writing nothing new).
    load();
    load();
    EXPECT_EQ(f.service->dumpReads().size(), 2u);
    f.userStore->setLastSeenAppVersion(std::string("2.0"));
    load();
    // The bundle's version and the last seen one are both 2.0 and the collection is already
    // loaded, so the dump isn't even read.
    EXPECT_EQ(f.service->dumpReads().size(), 2u);
    f.userStore->setLastSeenAppVersion(std::string("1.9"));  // an app update
    load();
    EXPECT_EQ(f.service->dumpReads().size(), 3u);
    // On repeated imports "a" at version 1 lies below the latest version 3 left by the first, so
    // the single row remains.
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "1\n");
}

TEST_F(DumpImportTest, ADumpNeverTakesTheLatestVersionBack) {
    struct Case {
        const char* name;
        std::optional<std::string> latest;
        std::optional<std::string> listed;  // the store's collectionVersions entry
        std::string expected;
    };
    // The dump is at 10 throughout. A latest version of 20 stays, being further on. With latest 1,
    // a listed version of 10 means the dump brings nothing newer and 1 stays, while a listed 9
    // lets it move to 10. With nothing stored, 10 is taken.
    const std::vector<Case> cases = {
        {"diffs went further", version(20), std::nullopt, version(20)},
        {"listed as new", version(1), version(10), version(1)},
        {"listed older", version(1), version(9), version(10)},
        {"nothing stored", std::nullopt, std::nullopt, version(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture for each case keeps versions and the loaded flag from carrying over to
        // the next.
        SyncFixture g;
        auto m = g.makeManager();
        if (c.latest) g.userStore->updateLatestVersion(*c.latest, "d");
        if (c.listed) g.userStore->setCollectionVersion(*c.listed, "d");
        g.service->setDump("d", dump(version(10), {}));
        m->loadItemsFromDiskForCollectionID("d", true, nullptr);
        EXPECT_EQ(g.userStore->latestVersionForCollectionID("d"), c.expected);
    }
}

TEST_F(DumpImportTest, AMissingDumpCompletesAndLeavesTheFlagForTheNextCall) {
    bool completed = false;
    // False asks for an asynchronous import, but with no dump to read there is nothing to queue.
    manager->loadItemsFromDiskForCollectionID("missing", false, [&] { completed = true; });
    EXPECT_TRUE(completed);  // on the calling thread, before the call returns
    EXPECT_TRUE(logs.hasMessage("ERROR", "Collection: missing loading from the disk failed with error: (null)"));
    EXPECT_FALSE(f.userStore->isCollectionLoadedFromFileForCollectionID("missing"));

    // Starts out non-null, so the check below proves that the block ran and was handed null.
    std::shared_ptr<ORVOCollectionsDump> handed = std::make_shared<ORVOCollectionsDump>();
    manager->fetchItemsFromDiskForCollectionID("missing", [&](const auto& dump) { handed = dump; });
    EXPECT_FALSE(handed);
    f.service->setDump("d", dump(version(4), {item("a", version(1))}));
    manager->fetchItemsFromDiskForCollectionID("d", [&](const auto& dump) { handed = dump; });
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->collectionVersion, version(4));
    // fetchItemsFromDiskForCollectionID hands over the parsed dump without storing its items.
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "0\n");
}

TEST_F(DumpImportTest, AnAsynchronousImportCompletesOnTheContextsQueue) {
    f.service->setDump("d", dump(version(4), {item("a", version(1))}));
    std::promise<bool> onContextQueue;
    manager->loadItemsFromDiskForCollectionID("d", false,
                                              [&] { onContextQueue.set_value(f.backgroundMOC->queue()->isCurrent()); });
    // Taking the future after the import has started loses nothing, because the promise keeps a
    // value that was set earlier.
    auto future = onContextQueue.get_future();
    // The time limit turns an import that never completes into a failure instead of a hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    // Read without a drain, so the version has to be recorded before the completion block runs.
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("d"), version(4));
}

}  // namespace

}  // namespace collection_paging_test
