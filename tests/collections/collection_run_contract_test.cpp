// What a caller of the collection manager can rely on when it hears from it:
// the queue each completion, callback and notification arrives on, the
// user state store already holding a run's progress when the run's end is
// announced, and the packet counts in the log lines as the server sent them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/CollectionSyncFixture.h"
#include "support/LogCapture.h"

namespace collection_run_contract_test {

using platform::Value;
using synctest::makeDiff;
using synctest::SyncFixture;
using synctest::version;

namespace {

// Keeps the manager's serial queue busy until released (also when a test
// ends early), so that nothing queued behind it can run.
class SerialQueueHold {
public:
    explicit SerialQueueHold(const std::shared_ptr<ORVOGenericCollectionManager>& manager) {
        auto released = release_.get_future().share();
        manager->serialQueue()->addOperation([released] { released.wait(); });
    }
    ~SerialQueueHold() { release(); }
    void release() {
        if (!released_) release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

// Runs the block for each notification of the name while alive.
class Observer {
public:
    Observer(const char* name, std::function<void()> block)
        : token_(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, nullptr, [block = std::move(block)](const platform::Notification&) { block(); })) {}
    ~Observer() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

private:
    platform::NotificationToken token_;
};

// Records, from any thread, what arrived where.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void add(std::string line) {
        std::lock_guard lock(mutex);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    bool waitFor(const std::string& line) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60),
                                [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

TEST(CollectionRunEnd, TheStoreHoldsTheRunsProgressWhenItsEndIsAnnounced) {
    // The second pass ends the run well or fails; either way the versions of
    // the first pass are in the store for whoever hears of the end, even
    // while the manager's own queue (where it writes versions) is busy.
    for (const bool secondPassFails : {false, true}) {
        SCOPED_TRACE(secondPassFails ? "failed pass" : "empty pass");
        SyncFixture f;
        auto m = f.makeManager();
        Events events;
        auto store = f.userStore;
        Observer ended(ORVOCollectionFetchCompletionNotification,
                       [&] { events.add("notified at " + store->latestVersionForCollectionID("c").value_or("none")); });
        m->addCollectionID("c", false, ORVOCollectionItem::collectionItemClass(), nullptr, nullptr);
        m->onDemandFetchRequestForCollectionID("c", [&](bool ok) {
            events.add(std::string(ok ? "YES" : "NO") + " at " +
                       store->latestVersionForCollectionID("c").value_or("none"));
        });
        ASSERT_TRUE(f.service->waitForDiffRequests(1));
        {
            SerialQueueHold hold(m);
            f.service->answerDiff(
                0, {makeDiff("c", version(0), version(1), "a"), makeDiff("c", version(1), version(2), "b")}, 2);
            ASSERT_TRUE(f.service->waitForDiffRequests(2));
            if (secondPassFails)
                f.service->failDiff(1);
            else
                f.service->answerDiff(1, {}, 0);
            const std::string completion = std::string(secondPassFails ? "NO" : "YES") + " at " + version(2);
            ASSERT_TRUE(events.waitFor(completion));
            EXPECT_EQ(events.take(), (std::vector<std::string>{"notified at " + version(2), completion}));
        }
        f.drain(m);
        EXPECT_EQ(f.userStore->latestVersionForCollectionID("c"), version(2));
    }
}

TEST(CollectionManagerQueues, EachCallbackArrivesOnTheQueueItsStepRunsOn) {
    SyncFixture f;
    auto m = f.makeManager();
    Events events;
    auto where = [&] {
        if (f.backgroundMOC->queue()->isCurrent()) return std::string("context");
        if (m->serialQueue()->isCurrent()) return std::string("serial");
        return std::string("caller");
    };
    Observer updated(ORVOCollectionDidUpdateNotification, [&] { events.add("update on " + where()); });
    Observer ended(ORVOCollectionFetchCompletionNotification, [&] { events.add("end on " + where()); });
    auto completion = [&](const char* name) {
        return [&, name](bool ok) { events.add(std::string(name) + (ok ? " YES on " : " NO on ") + where()); };
    };
    m->addCollectionID("c", false, ORVOCollectionItem::collectionItemClass(), nullptr,
                       [&](const Value&, bool) { events.add("stored callback on " + where()); });
    m->addCollectionID("plain", false, nullptr, nullptr, ORVOCollectionSyncModeLatestItemsFirst,
                       [&](const Value&, bool) { events.add("wire callback on " + where()); });

    // A run that applies a change and ends well; a second trigger meanwhile.
    m->onDemandFetchRequestForCollectionID("c", completion("run"));
    m->onDemandFetchRequestForCollectionID("c", completion("second trigger"));
    f.drain(m);
    f.service->answerDiff(0, {makeDiff("c", version(0), version(1), "a")}, 1);
    f.drain(m);
    f.service->answerDiff(1, {}, 0);
    f.drain(m);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"second trigger NO on serial", "stored callback on context",
                                                       "update on context", "end on context", "run YES on context"}));

    // A run whose request fails ends where the failure is reported.
    m->onDemandFetchRequestForCollectionID("c", completion("failed run"));
    f.drain(m);
    f.service->failDiff(2);
    f.drain(m);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"end on caller", "failed run NO on caller"}));

    // A page and a registration without storage: the context's queue too.
    m->fetchMoreRequestForCollectionID("plain", completion("page"));
    f.drain(m);
    ASSERT_EQ(f.service->pageRequests().size(), 1u);
    auto item = std::make_shared<ORVOStringCollectionItem>();
    item->itemID = "x";
    item->updatedAt = version(3);
    f.service->answerPage(0, {item}, 1);
    f.drain(m);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"wire callback on context", "page YES on context"}));
}

TEST(CollectionManagerLogs, PacketCountsAreLoggedAsTheServerSentThem) {
    struct Case {
        const char* name;
        std::optional<double> numPackets;
        std::string pageLine;
    };
    const std::vector<Case> cases = {
        {"twenty", 20.0, "Fetch 20 packets for collectionID: p"},
        {"none", std::nullopt, "Fetch (null) packets for collectionID: p"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SyncFixture f;
        cstest::LogCapture logs;
        auto m = f.makeManager();
        m->addCollectionID("p", false, nullptr, nullptr, ORVOCollectionSyncModeLatestItemsFirst, nullptr);
        m->fetchMoreRequestForCollectionID("p", nullptr);
        f.drain(m);
        ASSERT_EQ(f.service->pageRequests().size(), 1u);
        auto message = std::make_shared<ORVOCollectionsCompletionMessage>();
        message->numPackets = c.numPackets;
        f.service->pageRequests()[0].success(message);
        f.drain(m);
        EXPECT_TRUE(logs.hasMessage("INFO", c.pageLine));
    }

    // A diff pass reporting a count that is not a whole number.
    SyncFixture f;
    cstest::LogCapture logs;
    auto m = f.makeManager();
    m->addCollectionID("c", false, nullptr, nullptr, nullptr);
    m->onDemandFetchRequestForCollectionID("c", nullptr);
    f.drain(m);
    ASSERT_EQ(f.service->diffRequests().size(), 1u);
    ORVOCollectionsClient::notifyDiffHandlerBlock(f.service->diffRequests()[0].handler, nullptr,
                                                  makeDiff("c", version(0), version(1), "a"));
    auto message = std::make_shared<ORVOCollectionsCompletionMessage>();
    message->numPackets = 1.5;
    f.service->diffRequests()[0].success(message);
    f.drain(m);
    EXPECT_TRUE(logs.hasMessage("INFO", "Received 1.5 packets for collectionID: c"));
}

}  // namespace

}  // namespace collection_run_contract_test
