// The collection manager's registrations, diff runs, pushes, subscriptions
// and sync modes against a scripted collections service, with the stored
// rows read by the sqlite3 command line; and the runs that must end with NO
// and keep the version (a change that cannot be stored, a save that fails, a
// server that reports packets but makes no progress); a change whose data
// cannot be read is skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "support/CollectionSyncFixture.h"
#include "support/FactoryOnly.h"
#include "support/LogCapture.h"

namespace collection_manager_test {

// Only create() makes one: `{}` cannot stand for its factory's key.
static_assert(cstest::FactoryOnly<ORVOGenericCollectionManager, std::shared_ptr<orvo::detail::CollectionsService>,
                                  std::shared_ptr<ORVOVantorUserStore>, platform::ManagedObjectContextPtr, bool>);

using platform::Dictionary;
using platform::Value;
using synctest::History;
using synctest::makeDiff;
using synctest::NotificationRecorder;
using synctest::SyncFixture;
using synctest::version;

namespace {

// With the default argument the configuration lists no collection at all, so a run has no listed
// version to compare against and goes ahead, as the "no entry" case further down checks. Tests
// that need a configuration just as a trigger call it this way.
ORVOAppConfigPtr appConfig(Dictionary versions = {}) {
    auto config = std::make_shared<ORVOAppConfig>();
    config->currentVersionPerCollectionIDs = std::move(versions);
    return config;
}

// Collects completions and callbacks from any thread.
struct Results {
    // Guards both vectors below, because the manager may run the blocks on another thread while
    // the test thread reads the results.
    std::mutex mutex;
    std::condition_variable completed;
    std::vector<bool> completions;
    std::vector<std::pair<Value, bool>> callbacks;

    // The block holds a plain pointer to this object, so a Results must outlive the manager that
    // may still call it. Outcomes are appended rather than overwritten, so a completion called
    // twice shows up as a vector of two and fails the comparisons with a single value.
    ORVOGenericCollectionManager::CompletionBlock completion() {
        return [this](bool ok) {
            std::lock_guard lock(mutex);
            completions.push_back(ok);
            completed.notify_all();
        };
    }
    // Nothing empties this list, so checks later in a test still see the earlier calls. A test
    // with a second run therefore looks at the last entry, as the deletion check does with back().
    ORVOItemProcessingBlock callback() {
        return [this](const Value& object, bool deleted) {
            std::lock_guard lock(mutex);
            callbacks.emplace_back(object, deleted);
        };
    }
    // Waits (real time, generously) for a completion.
    bool waitForCompletion() {
        // The predicate is checked under the lock before sleeping, so a completion that arrived
        // earlier is not missed. For the same reason an untaken completion from a previous run
        // ends the wait at once: call takeCompletions() between two runs, or the second wait
        // proves nothing.
        std::unique_lock lock(mutex);
        return completed.wait_for(lock, std::chrono::seconds(60), [&] { return !completions.empty(); });
    }
    std::vector<bool> takeCompletions() {
        std::lock_guard lock(mutex);
        // Leaves an empty vector behind, which makes the next waitForCompletion() wait for a new
        // call and lets the next check see new outcomes alone.
        return std::exchange(completions, {});
    }
    std::vector<std::string> callbackTexts() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [object, deleted] : callbacks) {
            // The prefix tells which kind of object the callback was handed: "stored:a" for a
            // managed item, "wire:x" for the item as received, "id:a" for a bare ID string and
            // "id:nil" for anything else. A deletion adds "/deleted", so a removed stored item
            // reads "id:a/deleted".
            std::string text;
            if (auto item = object.objectAs<ORVOCollectionItem>())
                text = "stored:" + item->itemID().value_or("?");
            else if (auto wire = object.objectAs<ORVOStringCollectionItem>())
                text = "wire:" + wire->itemID.value_or("?");
            else
                text = "id:" + (object.isString() ? object.stringRef() : std::string("nil"));
            out.push_back(text + (deleted ? "/deleted" : ""));
        }
        return out;
    }
};

// Flattens each completion notification to text such as "c:YES" or "c:NO", in the order recorded,
// so one comparison checks the number, the order and the outcome of the finished runs.
std::vector<std::string> statuses(const NotificationRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& info : recorder.userInfos())
        out.push_back(info[ORVOCollectionIDKey].stringRef() + ":" + (info[ORVOStatusKey].boolValue() ? "YES" : "NO"));
    return out;
}

// Gives one "item@version" entry per update notification, in order. It reads the item ID from each
// notification, so the test with a change-less diff, whose notification has no such key, inspects
// the user infos directly instead.
std::vector<std::string> updates(const NotificationRecorder& recorder) {
    std::vector<std::string> out;
    for (const auto& info : recorder.userInfos())
        out.push_back(info[ORVOCollectionItemIDKey].stringRef() + "@" +
                      info[ORVOCollectionItemLastUpdateTimeKey].stringRef());
    return out;
}

class CollectionManagerTest : public ::testing::Test {
protected:
    // The manager is made on the first call, which lets a test prepare the user store beforehand.
    // The debugMode argument counts on that first call alone; later calls return the existing
    // manager whatever they pass.
    std::shared_ptr<ORVOGenericCollectionManager> manager(bool debugMode = false) {
        if (!manager_) manager_ = f.makeManager(debugMode);
        return manager_;
    }
    void drain() { f.drain(manager_); }
    // Reads the sync record in the user store, not the version record saved next to the items. The
    // two are written separately, so tests that care about the stored one query it on its own.
    std::optional<std::string> latest(const std::string& id = "c") {
        return f.userStore->latestVersionForCollectionID(id);
    }
    // Registers "c" (stored) and waits until the registration is queued through.
    void registerC(unsigned long mode = ORVOCollectionSyncModeComplete, bool subscribe = false) {
        // Without an application configuration this sends no diff request by itself, so tests can
        // start the first run themselves and count requests from 0.
        manager()->addCollectionID("c", subscribe, ORVOCollectionItem::collectionItemClass(), nullptr, mode,
                                   results.callback());
        drain();
    }
    // Registers "c" and runs it to version 1 (item "a"): requests 0 and 1.
    void syncCToVersionOne() {
        // The drains matter here: answerDiff() addresses a request by its index, so the request
        // must have been sent before it can be answered. Reporting 1 packet makes the run ask
        // again, and reporting 0 ends it.
        registerC();
        manager()->onDemandFetchRequestForCollectionID("c", nullptr);
        drain();
        f.service->answerDiff(0, {makeDiff("c", version(0), version(1), "a")}, 1);
        drain();
        f.service->answerDiff(1, {}, 0);
        drain();
        // A failed ASSERT returns from this helper alone, not from the test. Callers wrap the call
        // in ASSERT_NO_FATAL_FAILURE so that they stop too instead of going on from a wrong
        // version.
        ASSERT_EQ(latest(), version(1));
    }
    // Keeps the background context's queue busy until the promise is set.
    std::promise<void> holdContext() {
        // Work queued while the gate is closed piles up behind the waiting block and is reached in
        // one go once the caller sets the promise. Call set_value() before drain(), since the
        // queue cannot get past the block until then.
        std::promise<void> gate;
        // A std::future can only be moved, so it is turned into a shared future to keep the lambda
        // copyable. The future refers to the promise's shared state, which is why the promise
        // itself can be returned to the caller.
        f.backgroundMOC->perform([opened = gate.get_future().share()] { opened.wait(); });
        return gate;
    }
    std::vector<std::string> fromVersions() {
        std::vector<std::string> out;
        // A request without a starting version appears as "nil", which keeps it apart from one
        // that starts at the initial version.
        for (const auto& request : f.service->diffRequests()) out.push_back(request.fromVersion.value_or("nil"));
        return out;
    }

    // Declaration order is also lifetime order: manager_ comes last and is destroyed first, while
    // the Results its callbacks point to, the recorders and the fixture still exist. Keep new
    // members that callbacks use above manager_.
    SyncFixture f;
    cstest::LogCapture logs;
    Results results;
    NotificationRecorder completed{ORVOCollectionFetchCompletionNotification};
    NotificationRecorder updated{ORVOCollectionDidUpdateNotification};
    std::shared_ptr<ORVOGenericCollectionManager> manager_;
};

TEST_F(CollectionManagerTest, RegistrationsWaitForTheNextAppConfigurationAndTheFirstRegistrationWins) {
    f.userStore->setAppConfig(appConfig());  // present at construction: starts nothing by itself
    f.userStore->setAppConfig(nullptr);
    manager()->addCollectionID("c", false, ORVOCollectionItem::collectionItemClass(), nullptr, results.callback());
    // Differs from the first registration in its subscribe flag, model class and sync mode. Had it
    // replaced the first, the mode and shouldSaveToMOC() checks below would fail and a
    // subscription request would appear.
    manager()->addCollectionID("c", true, nullptr, nullptr, ORVOCollectionSyncModeLatestItemsFirst, nullptr);
    drain();
    EXPECT_TRUE(f.service->diffRequests().empty());
    ASSERT_EQ(manager()->arrayOfCollectionIDInfo().size(), 1u);
    EXPECT_EQ(manager()->arrayOfCollectionIDInfo()[0]->syncMode(), ORVOCollectionSyncModeComplete);
    EXPECT_TRUE(manager()->arrayOfCollectionIDInfo()[0]->shouldSaveToMOC());

    // This is what starts the waiting registration. The request is left unanswered on purpose, so
    // "c" is still listed among the enqueued diff requests when the test ends.
    f.userStore->setAppConfig(appConfig());
    drain();
    auto requests = f.service->diffRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].collectionID, "c");
    EXPECT_EQ(requests[0].fromVersion, ORVOInitialCollectionVersion);
    EXPECT_FALSE(requests[0].includeDeletedItems);
    EXPECT_EQ(requests[0].tag, "ORVOGenericCollectionManager.triggerSyncForCollectionIDInfo:completion:.c");
    // The initial version is on record as soon as the request goes out, before an answer has
    // arrived.
    EXPECT_EQ(latest(), ORVOInitialCollectionVersion);
    EXPECT_EQ(manager()->enqueuedDiffRequests(), std::set<std::string>{"c"});
    EXPECT_TRUE(f.service->subscriptionRequests().empty());
}

TEST_F(CollectionManagerTest, ARunRepeatsPassesUntilOneReportsNoPacketsThenDeletesInTheNextRun) {
    auto history = std::make_shared<History>();
    history->collectionID = "c";
    // Three changes at two per page need three passes: from version 0 come changes 1 and 2, from
    // version 2 comes change 3, and from version 3 comes nothing, which ends the run.
    history->pageSize = 2;
    history->add("a", R"({"n":1})");
    history->add("b", R"({"n":2})");
    history->add("a", R"({"n":3})");
    f.service->serve(history);
    registerC();
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    ASSERT_TRUE(results.waitForCompletion());
    drain();

    EXPECT_EQ(fromVersions(), (std::vector<std::string>{version(0), version(2), version(3)}));
    // Deleted items are not asked for in any pass of the first run, not even in those that start
    // from a later version. The run after it does ask for them.
    for (const auto& request : f.service->diffRequests()) EXPECT_FALSE(request.includeDeletedItems);
    // Item "a" was changed twice, so its row carries version 3 and the later data, while "b" stays
    // at version 2. Compare the notifications below, which report both changes of "a".
    EXPECT_EQ(f.rows("c"), "a|" + version(3) + "|{\"n\":3}\nb|" + version(2) + "|{\"n\":2}\n");
    EXPECT_EQ(latest(), version(3));
    // The version is checked in the store as well as in the user store, because the stored record
    // is what a new manager relies on to repair a sync record that fell behind.
    EXPECT_EQ(f.sqlite("SELECT latestVersion FROM ORVOCollectionVersionRecord WHERE collectionID = 'c'"),
              version(3) + "\n");
    EXPECT_TRUE(f.userStore->hasSyncedOnceForCollectionID("c"));
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
    EXPECT_EQ(statuses(completed), std::vector<std::string>{"c:YES"});
    EXPECT_EQ(updates(updated), (std::vector<std::string>{"a@" + version(1), "b@" + version(2), "a@" + version(3)}));
    EXPECT_EQ(results.callbackTexts(), (std::vector<std::string>{"stored:a", "stored:b", "stored:a"}));
    EXPECT_TRUE(logs.hasMessage("INFO", "Completly synced collectionID: c"));
    EXPECT_TRUE(logs.hasMessage("INFO", "Received 2 packets for collectionID: c"));
    EXPECT_TRUE(manager()->enqueuedDiffRequests().empty());

    // The service was given this same history object, so adding to it now makes a fourth change
    // available to the next run without serving it again.
    history->add("a", std::nullopt, true);
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    ASSERT_TRUE(results.waitForCompletion());
    drain();
    EXPECT_TRUE(f.service->diffRequests().back().includeDeletedItems);
    EXPECT_EQ(f.rows("c"), "b|" + version(2) + "|{\"n\":2}\n");
    EXPECT_EQ(latest(), version(4));
    // With the row gone there is no managed item to hand over, so the callback receives the item
    // ID as a string together with the deleted flag.
    EXPECT_EQ(results.callbackTexts().back(), "id:a/deleted");
    EXPECT_EQ(updates(updated).back(), "a@" + version(4));
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
}

TEST_F(CollectionManagerTest, TheAppConfigurationVersionDecidesWhetherARunSendsAnything) {
    struct Case {
        const char* name;
        std::optional<std::string> listed;  // nullopt: no entry
        bool debugMode;
        bool sends;
    };
    // The collection is already at version 5 in each case. A listed version of 5 or 4 offers
    // nothing new, so no request goes out; 6 does. A missing entry gives no ground to skip, and
    // debug mode sends a request even though the listed version is the same.
    const std::vector<Case> cases = {
        {"same version", version(5), false, false}, {"older version", version(4), false, false},
        {"newer version", version(6), false, true}, {"no entry", std::nullopt, false, true},
        {"debug mode", version(5), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture, log capture and manager per case keep the request counts and log lines of one
        // case out of the next, so size 0 or 1 can be checked directly.
        SyncFixture fixture;
        cstest::LogCapture caseLogs;
        fixture.userStore->updateLatestVersion(version(5), "c");
        auto m = fixture.makeManager(c.debugMode);
        Results r;
        m->addCollectionID("c", false, ORVOCollectionItem::collectionItemClass(), nullptr, nullptr);
        fixture.drain(m);
        Dictionary listed;
        if (c.listed) listed.set("c", Value(*c.listed));
        // Flushed before the capture starts and again before it is read, so that log output still
        // pending from the setup stays out of the text and output from this stretch gets in.
        wdx::detail::flushLog();
        testing::internal::CaptureStderr();
        // Two triggers follow one another: the new configuration first, then the on-demand call.
        // When the case sends, the first trigger's request stays unanswered, so the second adds no
        // request and the count remains 1.
        fixture.userStore->setAppConfig(appConfig(listed));
        fixture.drain(m);
        m->onDemandFetchRequestForCollectionID("c", r.completion());
        fixture.drain(m);
        wdx::detail::flushLog();
        const std::string stderrText = testing::internal::GetCapturedStderr();
        const auto requests = fixture.service->diffRequests();
        EXPECT_EQ(requests.size(), c.sends ? 1u : 0u);
        if (c.sends) {
            EXPECT_EQ(requests[0].fromVersion, version(5));
            // The on-demand trigger meets the run in flight.
            EXPECT_EQ(r.takeCompletions(), std::vector<bool>{false});
        } else {
            // A run skipped because of the listed version reports NO as well, so the completion
            // alone does not tell the two cases apart; the request count and the log line do.
            EXPECT_EQ(r.takeCompletions(), std::vector<bool>{false});
            // Reading *c.listed is valid in this branch because the case without an entry is one
            // that sends and never gets here.
            EXPECT_TRUE(caseLogs.hasMessage(
                "INFO", "Ignoring collection sync for collection ID c with collection version " + version(5) +
                            " latest collection version as per app_config " + *c.listed));
        }
        const std::string debugLine =
            "Ignoring collection version for collectionID : c in app config for DEBUG builds\n";
        // The debug line is expected on stderr and must not show up among the captured log lines,
        // which the loop below checks for every case.
        EXPECT_EQ(stderrText.find(debugLine) != std::string::npos, c.debugMode);
        for (const auto& line : caseLogs.lines()) EXPECT_EQ(line.find("DEBUG builds"), std::string::npos);
    }
}

TEST_F(CollectionManagerTest, ASecondTriggerWhileARunIsInFlightIsAnsweredNoAtOnce) {
    registerC();
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    drain();
    // This single NO belongs to the second trigger; the first is still waiting for its answer.
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{false});
    EXPECT_TRUE(logs.hasMessage("INFO", "Ignoring diff trigger as one is already in queue for : c"));
    ASSERT_EQ(f.service->diffRequests().size(), 1u);
    // An empty answer that reports no packets is a success: there was nothing to fetch. The
    // completion gets YES even though the version has not moved.
    f.service->answerDiff(0, {}, 0);
    drain();
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
    // One notification for two triggers: the refused one is answered through its completion block
    // and posts nothing.
    EXPECT_EQ(statuses(completed), std::vector<std::string>{"c:YES"});
}

TEST_F(CollectionManagerTest, PushesApplyInChainOrderAndAGapSchedulesOneCatchUpRun) {
    ASSERT_NO_FATAL_FAILURE(syncCToVersionOne());

    // In order: applied at once.
    ASSERT_TRUE(f.service->push(makeDiff("c", version(1), version(2), "b")));
    drain();
    EXPECT_EQ(latest(), version(2));
    // Older than the store (a repeat): dropped, nothing fetched.
    f.service->push(makeDiff("c", version(0), version(1), "a"));
    drain();
    EXPECT_EQ(f.service->diffRequests().size(), 2u);
    // Two pushes after a gap: dropped, and one run fetches the missing changes.
    f.service->push(makeDiff("c", version(4), version(5), "e"));
    f.service->push(makeDiff("c", version(5), version(6), "f"));
    drain();
    EXPECT_EQ(latest(), version(2));
    // Both pushes lie beyond the stored version, yet they cause a single request, which starts
    // from version 2, the last change applied, and not from a version named in the pushes.
    ASSERT_EQ(f.service->diffRequests().size(), 3u);
    EXPECT_EQ(f.service->diffRequests()[2].fromVersion, version(2));
    f.service->answerDiff(2,
                          {makeDiff("c", version(2), version(3), "c"), makeDiff("c", version(3), version(4), "d"),
                           makeDiff("c", version(4), version(5), "e"), makeDiff("c", version(5), version(6), "f")},
                          4);
    drain();
    f.service->answerDiff(3, {}, 0);
    drain();
    EXPECT_EQ(latest(), version(6));
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY "
                       "itemID)"),
              "abcdef\n");
    EXPECT_EQ(f.service->diffRequests().size(), 4u);
    // Items a to f were committed once each: "a" by the setup, "b" by the push and the other four
    // by the catch-up run. The three dropped pushes post nothing, though each logs a mismatch,
    // which gives the count of 3 below.
    EXPECT_EQ(updated.count(), 6u);  // once per committed change
    const auto mismatches = logs.errors();
    EXPECT_EQ(std::count_if(mismatches.begin(), mismatches.end(),
                            [](const std::string& line) { return line.find("mismatch") != std::string::npos; }),
              3);
}

// Pushes that arrive out of order: the later change is dropped, the earlier
// one fills the gap, and the catch-up run must still fetch the dropped one.
TEST_F(CollectionManagerTest, APushThatArrivesBeforeTheOneItFollowsIsFetchedAgain) {
    ASSERT_NO_FATAL_FAILURE(syncCToVersionOne());

    // Both reach the context in one go, as when its queue is busy.
    auto gate = holdContext();
    f.service->push(makeDiff("c", version(2), version(3), "c"));  // too early: dropped
    f.service->push(makeDiff("c", version(1), version(2), "b"));  // fills the gap
    gate.set_value();
    drain();
    EXPECT_EQ(latest(), version(2));
    ASSERT_EQ(f.service->diffRequests().size(), 3u);
    // The run starts from version 2, the state after both pushes were handled. A run from version
    // 1 would fetch "b" a second time.
    EXPECT_EQ(f.service->diffRequests()[2].fromVersion, version(2));
    f.service->answerDiff(2, {makeDiff("c", version(2), version(3), "c")}, 1);
    drain();
    f.service->answerDiff(3, {}, 0);
    drain();
    EXPECT_EQ(latest(), version(3));
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY "
                       "itemID)"),
              "abc\n");

    // Once the dropped change is in, nothing is fetched for it.
    gate = holdContext();
    // At version 3 the first "e" is too early and is dropped, "d" moves the store to version 4,
    // and the second "e" then fits and moves it to 5. The gap noticed at first has closed by the
    // end, so no fifth request is sent.
    f.service->push(makeDiff("c", version(4), version(5), "e"));
    f.service->push(makeDiff("c", version(3), version(4), "d"));
    f.service->push(makeDiff("c", version(4), version(5), "e"));
    gate.set_value();
    drain();
    EXPECT_EQ(latest(), version(5));
    EXPECT_EQ(f.service->diffRequests().size(), 4u);
}

// Change data that cannot be read would read no better when fetched again:
// the change is skipped with an ERROR line that names IDs only, and the
// collection moves past it, for fetched and pushed changes alike.
TEST_F(CollectionManagerTest, AChangeWhoseDataCannotBeReadIsSkipped) {
    registerC();
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    drain();
    f.service->answerDiff(0,
                          {makeDiff("c", version(0), version(1), "a"),
                           makeDiff("c", version(1), version(2), "b", "{secret-4111111111111111"),
                           makeDiff("c", version(2), version(3), "c")},
                          3);
    drain();
    ASSERT_EQ(f.service->diffRequests().size(), 2u);
    // The next pass starts after "c", which shows that the unreadable change at version 2 neither
    // stopped the run nor held back the version. Otherwise "c", which follows version 2, could not
    // have been applied.
    EXPECT_EQ(f.service->diffRequests()[1].fromVersion, version(3));
    f.service->answerDiff(1, {}, 0);
    drain();
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
    EXPECT_EQ(latest(), version(3));
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY "
                       "itemID)"),
              "ac\n");
    // A skipped change is silent towards callers: no callback and no update notification, just the
    // log line checked at the end.
    EXPECT_EQ(results.callbackTexts(), (std::vector<std::string>{"stored:a", "stored:c"}));
    EXPECT_EQ(updates(updated).size(), 2u);

    // Pushed: skipped alone in its batch, the version still moves on.
    f.service->push(makeDiff("c", version(3), version(4), "d", "[1,"));
    drain();
    EXPECT_EQ(latest(), version(4));
    // This push is based on version 4, so it applies only if the skipped push before it really
    // moved the version; with the store still at 3 it would count as a gap.
    f.service->push(makeDiff("c", version(4), version(5), "e"));
    drain();
    EXPECT_EQ(latest(), version(5));
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY "
                       "itemID)"),
              "ace\n");
    // The stored version record (which a new manager starts from) moved too.
    std::optional<std::string> recorded;
    // Managed records have to be read on their context's own queue. Because performAndWait()
    // blocks until the lambda has run, capturing the local variable by reference is fine.
    f.backgroundMOC->performAndWait(
        [&] { recorded = ORVOCollectionVersionRecord::latestVersion(f.backgroundMOC, "c"); });
    EXPECT_EQ(recorded, version(5));

    const std::vector<std::string> expected = {
        "Skipping change of item b of collectionID c at version " + version(2) + ": its data cannot be read",
        "Skipping change of item d of collectionID c at version " + version(4) + ": its data cannot be read"};
    for (const auto& line : expected) EXPECT_TRUE(logs.hasMessage("ERROR", line)) << line;
    // The unreadable data may hold private content, so neither the fetched nor the pushed text may
    // reach a log line.
    EXPECT_FALSE(logs.anyLineContains("secret"));
    EXPECT_FALSE(logs.anyLineContains("[1,"));
}

TEST_F(CollectionManagerTest, ARegistrationWithoutStorageGetsEveryWireItemAndItsVersionStillMoves) {
    manager()->addCollectionID("plain", false, nullptr, nullptr, results.callback());
    drain();
    EXPECT_TRUE(logs.hasMessage("INFO", "[ORVOGenericCollectionManager] Model Class :(null), not saving to MOC"));
    manager()->onDemandFetchRequestForCollectionID("plain", nullptr);
    drain();
    f.service->answerDiff(0,
                          {makeDiff("plain", version(0), version(1), "x", "{\"k\":1}"),
                           makeDiff("plain", version(1), version(2), "y", std::nullopt, true)},
                          2);
    drain();
    // Nothing is stored, so there is no managed item to look up: changes and deletions alike
    // arrive as the received item, and the flag alone tells them apart.
    EXPECT_EQ(results.callbackTexts(), (std::vector<std::string>{"wire:x", "wire:y/deleted"}));
    // The next request and the check of later pushes depend on this version, so it advances
    // although the items table stays empty.
    EXPECT_EQ(latest("plain"), version(2));
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "0\n");
    EXPECT_EQ(updated.count(), 2u);
}

// A diff that carries no change at all has nothing to store: it moves the
// version on, so the diffs after it apply, and is announced without an item.
TEST_F(CollectionManagerTest, ADiffWithoutAChangeMovesTheVersionOn) {
    registerC();
    manager()->addCollectionID("plain", false, nullptr, nullptr, results.callback());
    drain();
    for (const char* id : {"c", "plain"}) {
        SCOPED_TRACE(id);
        auto empty = makeDiff(id, version(1), version(2), "b");
        empty->change = nullptr;
        // Both collections share one list of requests, so the index is taken from its present
        // length: "c" uses requests 0 and 1, "plain" uses 2 and 3.
        const std::size_t request = f.service->diffRequests().size();
        manager()->onDemandFetchRequestForCollectionID(id, results.completion());
        drain();
        f.service->answerDiff(
            request, {makeDiff(id, version(0), version(1), "a"), empty, makeDiff(id, version(2), version(3), "c")}, 3);
        drain();
        f.service->answerDiff(request + 1, {}, 0);
        drain();
        // Version 3 can be reached only through the empty diff, since the last one is based on
        // version 2.
        EXPECT_EQ(latest(id), version(3));
        EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
    }
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY itemID)"),
              "ac\n");
    // The stored registration's callback hears of the stored items only; the
    // one without storage hears of every change, the missing one as nil.
    EXPECT_EQ(results.callbackTexts(),
              (std::vector<std::string>{"stored:a", "stored:c", "wire:a", "id:nil", "wire:c"}));
    // Three notifications per collection, the empty diff included. The ASSERT also protects the
    // indexing below, where infos[1] is the second diff of "c".
    ASSERT_EQ(updated.count(), 6u);
    const auto infos = updated.userInfos();
    EXPECT_FALSE(infos[1].dictionaryRef().contains(ORVOCollectionItemIDKey));
    EXPECT_EQ(infos[1][ORVOCollectionIDKey].stringRef(), "c");
}

TEST(CollectionManagerFaults, ARunThatCannotStoreAChangeEndsWithNoAndKeepsTheVersion) {
    struct Case {
        const char* name;
        std::shared_ptr<ORVOCollectionItemDiff> second;  // between two good diffs
        bool strictModel;                                // every save fails
        std::string expectedLatest;
        std::string expectedItems;
        std::string errorText;
    };
    // The change is present but has no item ID, so it cannot be stored. Unlike unreadable data,
    // which is skipped, this ends the run.
    auto noID = makeDiff("c", version(1), version(2), "b");
    noID->change->itemID.reset();
    // In the first case "a" is saved and the run stops at the second change, leaving version 1 and
    // one item. In the second case no save succeeds, so not even "a" remains and the version is
    // still 0. The third diff is not stored in either case.
    const std::vector<Case> cases = {
        {"item without ID", noID, false, version(1), "a",
         "Creating collection item failed with error : "
         "Error Domain=ORVOCollectionItemErrorDomain Code=0"},
        {"save fails", makeDiff("c", version(1), version(2), "b"), true, version(0), "",
         // (up to whichever version its batch reached)
         " were not saved; the collection stays at version " + version(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFixture f(SyncFixture::Options{.requiredTestEntity = true});
        cstest::LogCapture logs;
        NotificationRecorder completed(ORVOCollectionFetchCompletionNotification);
        NotificationRecorder updated(ORVOCollectionDidUpdateNotification);
        Results r;
        auto m = f.makeManager();
        auto modelClass = c.strictModel ? std::make_shared<ORVOCollectionItemClass>("StrictItem")
                                        : ORVOCollectionItem::collectionItemClass();
        m->addCollectionID("c", false, modelClass, nullptr, r.callback());
        m->onDemandFetchRequestForCollectionID("c", r.completion());
        f.drain(m);
        f.service->answerDiff(
            0, {makeDiff("c", version(0), version(1), "a"), c.second, makeDiff("c", version(2), version(3), "c")}, 3);
        f.drain(m);
        EXPECT_EQ(f.userStore->latestVersionForCollectionID("c"), c.expectedLatest);
        const std::string table = c.strictModel ? "StrictItem" : "ORVOCollectionItem";
        // group_concat() yields NULL for a table without rows; ifnull() turns that into empty
        // text, so both cases can be compared the same way.
        EXPECT_EQ(f.sqlite("SELECT ifnull(group_concat(itemID, ''), '') FROM " + table), c.expectedItems + "\n");
        EXPECT_EQ(r.takeCompletions(), std::vector<bool>{false});
        EXPECT_EQ(statuses(completed), std::vector<std::string>{"c:NO"});
        // Item IDs here are one letter long, so the length of expectedItems is also the number of
        // items: "a" gives 1 and the empty text gives 0. Changes that were not saved are neither
        // announced nor passed to the callback.
        EXPECT_EQ(updated.count(), c.expectedItems.size());
        EXPECT_EQ(r.callbackTexts().size(), c.expectedItems.size());
        // The answer reported 3 packets, which would normally lead to another pass; the failure
        // takes precedence and ends the run.
        EXPECT_EQ(f.service->diffRequests().size(), 1u);  // no further pass
        EXPECT_FALSE(f.userStore->hasSyncedOnceForCollectionID("c"));
        const auto errors = logs.errors();
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& line) {
            return line.find(c.errorText) != std::string::npos;
        })) << c.errorText;
    }
}

// A stored-entity class of its own (stores as the generic item class does)
// that records what each batch asks it to read at once.
class PreparingClass : public ORVOCollectionModelClassProtocol {
public:
    // Uses the generic item class's entity name, so the rows land in the ORVOCollectionItem table
    // that the SQL check reads.
    std::string className() const override { return ORVOCollectionItem::kEntityName; }
    platform::ManagedObjectPtr createOrUpdateCollectionID(const std::string& collectionID,
                                                          const ORVOBaseCollectionItem& item, const Value& data,
                                                          const std::optional<std::string>& source, bool initial,
                                                          const platform::ManagedObjectContextPtr& MOC,
                                                          platform::ErrorPtr* error) const override {
        return ORVOCollectionItem::collectionItemClass()->createOrUpdateCollectionID(collectionID, item, data, source,
                                                                                     initial, MOC, error);
    }
    void deleteCollectionItemWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                              const platform::ManagedObjectContextPtr& MOC) const override {
        ORVOCollectionItem::collectionItemClass()->deleteCollectionItemWithCollectionID(collectionID, itemID, MOC);
    }
    std::shared_ptr<const void> prepareForItemIDs(const std::string& collectionID,
                                                  const std::vector<std::string>& itemIDs,
                                                  const platform::ManagedObjectContextPtr&) const override {
        // The returned pointer stands for data read ahead for a batch. Its content does not
        // matter; it exists so that its lifetime can be observed.
        auto batch = std::make_shared<int>(0);
        std::lock_guard lock(mutex);
        prepared.push_back(collectionID + ":" + [&] {
            std::string ids;
            for (const auto& id : itemIDs) ids += id;
            return ids;
        }());
        // Stored as a weak pointer, so this list does not keep the object alive. Once the caller
        // lets go of its own reference the entry expires, which is what the test looks for.
        batches.push_back(batch);
        return batch;
    }
    // The members are mutable because the overridden method that fills them is const. The mutex
    // covers the calls made while batches run against the test thread reading the lists.
    mutable std::mutex mutex;
    mutable std::vector<std::string> prepared;
    mutable std::vector<std::weak_ptr<const void>> batches;
};

TEST_F(CollectionManagerTest, AStoredEntityClassReadsEachBatchsItemsOnceAndOnlyWhileItRuns) {
    auto cls = std::make_shared<PreparingClass>();
    manager()->addCollectionID("c", false, cls, nullptr, ORVOCollectionSyncModeComplete, results.callback());
    drain();
    manager()->onDemandFetchRequestForCollectionID("c", nullptr);
    drain();
    // The four changes reach the background context together: one batch.
    auto gate = holdContext();
    f.service->answerDiff(
        0,
        {makeDiff("c", version(0), version(1), "a"), makeDiff("c", version(1), version(2), "b"),
         makeDiff("c", version(2), version(3), "a", "{}", true), makeDiff("c", version(3), version(4), "c")},
        4);
    gate.set_value();
    drain();
    f.service->answerDiff(1, {}, 0);
    drain();
    EXPECT_EQ(latest(), version(4));
    // Item "a" was created by the first change and deleted by the third, so just "b" and "c"
    // remain.
    EXPECT_EQ(f.sqlite("SELECT group_concat(itemID, '') FROM (SELECT itemID FROM ORVOCollectionItem ORDER BY "
                       "itemID)"),
              "bc\n");
    std::lock_guard lock(cls->mutex);
    // One entry means one read for the whole batch, and although "a" occurs in two of the four
    // changes, its ID is asked for once. The empty second pass asks for nothing.
    EXPECT_EQ(cls->prepared, std::vector<std::string>{"c:abc"});
    for (const auto& batch : cls->batches) EXPECT_TRUE(batch.expired());
}

TEST_F(CollectionManagerTest, AServerThatReportsPacketsButNeverChainsCannotKeepTheRunGoing) {
    registerC();
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    drain();
    // "More packets", but nothing that chains onto the stored version, or a
    // change that would take the version back.
    f.service->answerDiff(
        0, {makeDiff("c", version(7), version(8), "z"), makeDiff("c", version(0), "19690101000000_000000", "y")}, 5);
    drain();
    EXPECT_TRUE(logs.hasMessage("ERROR",
                                "ignoring the collections update for collectionID c: version "
                                "19690101000000_000000 does not follow " +
                                    version(0)));
    // Five packets were reported, yet there is no second request: a pass that applies nothing ends
    // the run, or the same request from version 0 would be repeated without end.
    EXPECT_EQ(f.service->diffRequests().size(), 1u);
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{false});
    EXPECT_TRUE(logs.hasMessage(
        "ERROR", "Diff pass for collectionID: c applied nothing after version " + version(0) + "; ending the run"));
    EXPECT_EQ(latest(), version(0));

    // A server that keeps answering with real progress is cut off after the pass limit.
    auto history = std::make_shared<History>();
    history->collectionID = "c";
    history->pageSize = 1;
    // With one change per pass, the five extra changes ensure that the limit is reached before the
    // history runs out; a shorter history would end the run with YES.
    for (int i = 0; i < ORVOGenericCollectionManager::kMaximumPassesPerRun + 5; ++i)
        history->add("item" + std::to_string(i % 3));
    f.service->serve(history);
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    ASSERT_TRUE(results.waitForCompletion());
    drain();
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{false});
    // Stopping at the limit ends the run with NO but keeps what was applied, so the version equals
    // the number of passes made and a later run can continue from there.
    EXPECT_EQ(latest(), version(ORVOGenericCollectionManager::kMaximumPassesPerRun));
    // The additional 1 is the request from the first half of the test.
    EXPECT_EQ(f.service->diffRequests().size(), 1u + ORVOGenericCollectionManager::kMaximumPassesPerRun);
}

TEST_F(CollectionManagerTest, SubscriptionFollowsTheRegistrationUntilTheServerConfirms) {
    f.userStore->setAppConfig(appConfig());
    registerC(ORVOCollectionSyncModeComplete, /*subscribe=*/true);
    EXPECT_TRUE(f.service->hasListener("c"));
    auto requests = f.service->subscriptionRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].subscribe);
    EXPECT_EQ(requests[0].tag, "ORVOGenericCollectionManager.subscribeToCollectionInfo:success:failure:.c");
    // After the failure the subscribed flag stays off, and that is what makes the next static sync
    // ask again.
    requests[0].failure(platform::Error::make("ORVOCollectionsClientErrorDomain", 100));
    EXPECT_FALSE(f.userStore->isSubscribedForCollectionID("c"));
    EXPECT_TRUE(logs.hasMessage("ERROR",
                                "Failed to subscribe to collectionID [ c ] with error: Error "
                                "Domain=ORVOCollectionsClientErrorDomain Code=100"));

    manager()->syncStaticCollectionItems();
    drain();
    // The list taken earlier is a copy, so it has to be fetched again to see the new request and
    // to call its success block.
    requests = f.service->subscriptionRequests();
    ASSERT_EQ(requests.size(), 2u);
    requests[1].success();
    EXPECT_TRUE(f.userStore->isSubscribedForCollectionID("c"));
    f.service->answerDiff(0, {}, 0);
    drain();
    manager()->syncStaticCollectionItems();
    drain();
    // With the flag now set, a further static sync adds no subscription request, so the count
    // stays at 2.
    EXPECT_EQ(f.service->subscriptionRequests().size(), 2u);

    // A registration that should not be subscribed, with the flag set: unsubscribe.
    f.userStore->setIsSubscribedForCollectionID("u", true);
    manager()->addCollectionID("u", false, nullptr, nullptr, nullptr);
    drain();
    requests = f.service->subscriptionRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[2].subscribe);
    EXPECT_EQ(requests[2].tag, "ORVOGenericCollectionManager.unsubscribeToCollectionID:success:failure:.u");
    requests[2].success();
    EXPECT_FALSE(f.userStore->isSubscribedForCollectionID("u"));
}

TEST_F(CollectionManagerTest, SyncModesDecideWhatAStaticSyncDoes) {
    f.userStore->setAppConfig(appConfig());
    manager()->addCollectionID("lazy", false, nullptr, nullptr, ORVOCollectionSyncModeLazy, nullptr);
    manager()->addCollectionID("paged", false, nullptr, nullptr, ORVOCollectionSyncModeLatestItemsFirst, nullptr);
    // The bare value 3 leads to neither a diff request nor a page request, so the counts below
    // belong to the other two registrations.
    manager()->addCollectionID("odd", false, nullptr, nullptr, 3, nullptr);
    drain();
    ASSERT_EQ(f.service->diffRequests().size(), 1u);
    EXPECT_EQ(f.service->diffRequests()[0].collectionID, "lazy");
    ASSERT_EQ(f.service->pageRequests().size(), 1u);
    EXPECT_EQ(f.service->pageRequests()[0].collectionID, "paged");

    f.service->answerDiff(0, {}, 0);
    drain();
    // The finished run above marks "lazy" as synced, so a static sync leaves it alone from then
    // on. An on-demand request still fetches it, which brings the count to 2.
    manager()->syncStaticCollectionItems();
    drain();
    EXPECT_EQ(f.service->diffRequests().size(), 1u);  // lazy: synced once
    manager()->onDemandFetchRequestForCollectionID("lazy", nullptr);
    manager()->onDemandFetchRequestForCollectionID("not registered", results.completion());
    drain();
    EXPECT_EQ(f.service->diffRequests().size(), 2u);
    // For an ID that is not registered the completion block is not called at all, not even with
    // NO, so a caller must not wait for it.
    EXPECT_TRUE(results.takeCompletions().empty());
}

TEST_F(CollectionManagerTest, RemovingARegistrationLetsItsRunFinishAndItsPushesStillApply) {
    registerC();
    manager()->onDemandFetchRequestForCollectionID("c", results.completion());
    drain();
    // Removed while its first request is still open. The registration disappears from the list at
    // once, but the run goes on to store "a" and reports YES.
    manager()->removeCollectionID("c");
    // Removing an unknown ID has no effect on the other registrations or on the open run.
    manager()->removeCollectionID("never registered");
    drain();
    EXPECT_TRUE(manager()->arrayOfCollectionIDInfo().empty());
    f.service->answerDiff(0, {makeDiff("c", version(0), version(1), "a")}, 1);
    drain();
    f.service->answerDiff(1, {}, 0);
    drain();
    EXPECT_EQ(results.takeCompletions(), std::vector<bool>{true});
    // Arrives after both the removal and the end of the run, and is still stored as a managed
    // item: the row count goes from 1 to 2.
    f.service->push(makeDiff("c", version(1), version(2), "b"));
    drain();
    EXPECT_EQ(latest(), version(2));
    EXPECT_EQ(f.sqlite("SELECT count(*) FROM ORVOCollectionItem"), "2\n");
}

TEST(CollectionManagerVersionRecords, ANewManagerBringsASyncRecordThatFellBehindUpToTheStoredItems) {
    SyncFixture f;
    // As after a process died between the item save and the sync-record write.
    f.userStore->updateLatestVersion(version(3), "c");
    f.userStore->updateLatestVersion(version(9), "d");
    f.backgroundMOC->performAndWait([&] {
        ORVOCollectionVersionRecord::setLatestVersion(f.backgroundMOC, "c", version(5));
        ORVOCollectionVersionRecord::setLatestVersion(f.backgroundMOC, "d", version(8));
        ORVOCollectionVersionRecord::setLatestVersion(f.backgroundMOC, "e", version(2));
        // The stored versions must be saved before the manager is made. The ASSERT leaves just the
        // lambda if it fails, and the checks below would then fail as well.
        ASSERT_TRUE(f.backgroundMOC->save());
    });
    // The repair happens while the manager is being made: the versions are read right afterwards,
    // with no registration and no drain in between.
    auto m = f.makeManager();
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("c"), version(5));
    EXPECT_EQ(f.userStore->latestVersionForCollectionID("d"), version(9));  // never moved back
    EXPECT_FALSE(f.userStore->latestVersionForCollectionID("e"));           // a reset store starts afresh
}

}  // namespace

}  // namespace collection_manager_test
