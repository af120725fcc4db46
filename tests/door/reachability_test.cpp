/*
 * Tests the Door's hostname cache and resolver, and the reachability objects that turn one IPv4
 * and one IPv6 network monitor into a single status. The cache tests read the stored defaults
 * directly, so they see what a refresh left behind. The reachability tests drive fake monitors: a
 * status set there passes through DAXONetworkReachability to a detector's delegate or to a
 * notification observer. Delivery is asynchronous, so a test pumps the main loop or polls before
 * it counts calls. One test compares the result with the real interfaces as the ip command lists
 * them.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "door/transport/DAXONetworkReachability.h"
#include "door/transport/WDXHostnameCache.h"
#include "door/transport/WDXReachabilityDetector.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace reachability_test {

using platform::FakeNetworkMonitor;
using platform::NetworkMonitor;

namespace {

struct HostnameCacheTest : ::testing::Test {
    cstest::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults = std::make_shared<platform::UserDefaults>(dir / "defaults.plist");
    std::shared_ptr<WDXHostnameCache> cache = WDXHostnameCache::create(defaults);

    // A lookup starts a refresh that writes the defaults file when it ends,
    // making the file's folder again if it is gone: it ends first.
    void TearDown() override {
        // A weak pointer shows when the last owner lets go without keeping the cache alive itself.
        // The loop allows up to 2000 waits of 10 ms, about 20 seconds, so a slow lookup does not
        // fail the test.
        std::weak_ptr<WDXHostnameCache> weak = cache;
        cache.reset();
        for (int i = 0; i < 2000 && !weak.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(weak.expired());
    }

    // Reads the defaults and not the cache, because a cache lookup would start another refresh. A
    // missing dictionary, a missing host and a value that is not a string all come back as
    // nullopt.
    std::optional<std::string> stored(const std::string& host) {
        auto d = defaults->dictionaryForKey(WDXHostnameCache::kDefaultsKey);
        if (!d) return std::nullopt;
        auto* s = d->get(host).asString();
        return s ? std::optional<std::string>(*s) : std::nullopt;
    }
};

TEST_F(HostnameCacheTest, FirstLookupIsEmptyAndFillsTheEntryForTheNext) {
    EXPECT_FALSE(cache->cachedAddressForHostname("localhost"));
    // The lookup above returned at once with nothing; its refresh fills the entry in the
    // background, so the test polls for up to 30 seconds.
    for (int i = 0; i < 3000 && !stored("localhost"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(stored("localhost"), "127.0.0.1");
    EXPECT_EQ(cache->cachedAddressForHostname("localhost"), "127.0.0.1");
}

TEST_F(HostnameCacheTest, RefreshKeepsTheFirstIPv4AddressAndSurvivesFailures) {
    cstest::LogCapture log;
    // The IPv6 address "::1" is passed over although it comes first, and of the two IPv4 addresses
    // the earlier one is stored.
    cache->handleResolution("h", nullptr, std::vector<std::string>{"::1", "10.0.0.2", "10.0.0.3"});
    EXPECT_EQ(stored("h"), "10.0.0.2");
    // An error, and below it an empty list without an error, leave the old entry in place: a
    // failed refresh must not lose a usable address.
    cache->handleResolution("h", platform::Error::make(DAXOHostnameResoverErrorDomain, 1), std::nullopt);
    EXPECT_EQ(stored("h"), "10.0.0.2");
    cache->handleResolution("h", nullptr, std::vector<std::string>{});
    EXPECT_EQ(stored("h"), "10.0.0.2");
    // A list that has addresses but no IPv4 one is a real answer, so here the old entry is
    // removed, not kept.
    cache->handleResolution("h", nullptr, std::vector<std::string>{"fe80::1"});
    EXPECT_FALSE(stored("h"));
    // One warning for all four calls: only the error is worth a warning, and the empty list is
    // logged as verbose. Only the start of the text is compared, since the error's description
    // follows it.
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0].rfind("Error fetching addresses for h: ", 0), 0u);
    EXPECT_TRUE(log.hasMessage("VERBOSE", "No error but no addresses returned for h"));
}

// All hosts share one dictionary under one defaults key, so a save has to read, change and write
// it as one step. If two saves overlapped, the later write would drop the other's host and the
// count would fall below 8 * 20 = 160.
TEST_F(HostnameCacheTest, ConcurrentSavesOfDifferentHostsKeepEveryEntry) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 20; ++i)
                cache->saveAddress("10.0." + std::to_string(t) + "." + std::to_string(i),
                                   "host" + std::to_string(t) + "-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(defaults->dictionaryForKey(WDXHostnameCache::kDefaultsKey)->size(), 160u);
}

TEST(DAXOHostnameResolver, ReportsUnusableNamesAndFailures) {
    platform::ErrorPtr error;
    std::optional<std::vector<std::string>> list;
    // The results are read straight after the call with no wait, so the test relies on the
    // callback having run before resolveNow returns.
    DAXOHostnameResolver::resolveNow("", [&](platform::ErrorPtr e, auto l) { error = e, list = l; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 0);
    DAXOHostnameResolver::resolveNow("localhost", [&](platform::ErrorPtr e, auto l) { error = e, list = l; });
    // The error left by the empty name must have been overwritten with null, which also shows that
    // the second callback ran.
    EXPECT_FALSE(error);
    ASSERT_TRUE(list);
    EXPECT_NE(std::find(list->begin(), list->end(), "127.0.0.1"), list->end());
}

TEST(DAXONetworkReachability, CombinesTheTwoFamilies) {
    // A local network in either family gives WiFi, even beside a cellular one; WWAN needs cellular
    // with no local network in the other family. Reachable means that at least one family has a
    // connection.
    struct Case {
        NetworkMonitor::Status v4, v6;
        DAXONetworkStatus status;
        bool reachable;
    } cases[] = {
        {NetworkMonitor::Cellular, NetworkMonitor::LocalNetwork, DAXONetworkStatusWiFi, true},
        {NetworkMonitor::None, NetworkMonitor::Cellular, DAXONetworkStatusWWAN, true},
        {NetworkMonitor::None, NetworkMonitor::None, DAXONetworkStatusNone, false},
        {NetworkMonitor::LocalNetwork, NetworkMonitor::None, DAXONetworkStatusWiFi, true},
    };
    for (const auto& c : cases) {
        auto r = DAXONetworkReachability::create(std::make_shared<FakeNetworkMonitor>(c.v4),
                                                 std::make_shared<FakeNetworkMonitor>(c.v6));
        EXPECT_EQ(r->currentReachabilityStatus(), c.status);
        EXPECT_EQ(r->isReachable(), c.reachable);
    }
    // A family without a monitor counts as unreachable and does not stop the other from being
    // asked.
    auto missing = DAXONetworkReachability::create(nullptr, std::make_shared<FakeNetworkMonitor>(NetworkMonitor::None));
    EXPECT_EQ(missing->currentReachabilityStatus(), DAXONetworkStatusNone);
}

TEST(DAXONetworkReachability, ReportsThisMachinesInterfaces) {
    int status = 0;
    // Builds the expected answer independently of the code under test. Global scope leaves out
    // loopback, so a machine with nothing but loopback is expected to be unreachable.
    std::string out = cstest::runCommand("ip -o -4 addr show scope global 2>/dev/null", &status);
    if (status != 0) CS_SKIP_MISSING("no ip command");
    bool anyUp = false;
    std::string up = cstest::runCommand("ip -o link show up 2>/dev/null");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        std::string idx, name;
        f >> idx >> name;
        // The name is matched with the space before it and the ":" or "@" after it, as in " eth1:"
        // or " eth1@if5". Without these marks eth1 would also match eth10.
        if (up.find(" " + name + ":") != std::string::npos || up.find(" " + name + "@") != std::string::npos)
            anyUp = true;
    }
    auto r = DAXONetworkReachability::reachabilityForInternetConnection();
    EXPECT_EQ(r->reachabilityIPv4()->isReachable(), anyUp) << out;
}

struct RecordingDelegate : WDXReachabilityDetectorDelegate {
    int calls = 0;
    void reachabilityDetectorDidBecomeReachable(WDXReachabilityDetector&) override { ++calls; }
};

TEST(WDXReachabilityDetector, CallsTheDelegateOnlyWhenReachableAfterAChange) {
    auto v4 = std::make_shared<FakeNetworkMonitor>(NetworkMonitor::None);
    auto v6 = std::make_shared<FakeNetworkMonitor>(NetworkMonitor::None);
    auto detector = WDXReachabilityDetector::create(DAXONetworkReachability::create(v4, v6));
    auto delegate = std::make_shared<RecordingDelegate>();
    // The test keeps its own pointers to the delegate and both monitors, so it can still check
    // them after the detector is gone.
    detector->setDelegate(delegate);
    auto& loop = platform::MainLoop::main();
    cstest::LogCapture log;

    v4->setStatus(NetworkMonitor::None);  // a change to unreachable: silent
    loop->runUntilIdle();
    EXPECT_EQ(delegate->calls, 0);
    v4->setStatus(NetworkMonitor::LocalNetwork);
    loop->runUntilIdle();
    EXPECT_EQ(delegate->calls, 1);
    v6->setStatus(NetworkMonitor::LocalNetwork);  // two changes while reachable: two calls
    loop->runUntilIdle();
    EXPECT_EQ(delegate->calls, 2);
    EXPECT_TRUE(log.hasMessage("INFO", "Network becomes reachable."));

    // Released while its delivery is queued: nobody is called.
    v4->setStatus(NetworkMonitor::Cellular);
    // The status change above has queued a delivery, but the loop has not run yet. Resetting the
    // detector first makes the queued work find it gone, so the count stays at 2.
    detector.reset();
    loop->runUntilIdle();
    EXPECT_EQ(delegate->calls, 2);
    // Releasing the detector must also stop the monitor, which lives on because the test still
    // holds it.
    EXPECT_FALSE(v4->isStarted());
}

TEST(WDXReachabilityDetector, CallsOnItsDelegateQueue) {
    auto v4 = std::make_shared<FakeNetworkMonitor>(NetworkMonitor::None);
    auto detector = WDXReachabilityDetector::create(DAXONetworkReachability::create(v4, nullptr));
    auto queue = platform::SerialQueue::create("delegate");
    struct QueueCheck : WDXReachabilityDetectorDelegate {
        std::shared_ptr<platform::Queue> queue;
        // Written on the delegate queue and polled by the test thread, hence atomic. It stays
        // false both when no call comes and when the call comes on another queue.
        std::atomic<bool> onQueue{false};
        void reachabilityDetectorDidBecomeReachable(WDXReachabilityDetector&) override { onQueue = queue->isCurrent(); }
    };
    auto delegate = std::make_shared<QueueCheck>();
    delegate->queue = queue;
    detector->setDelegate(delegate);
    detector->setDelegateQueue(queue);
    v4->setStatus(NetworkMonitor::Cellular);
    // Nobody pumps the main loop: the delegate queue hears of it all the same.
    for (int i = 0; i < 500 && !delegate->onQueue; ++i) {
        // The empty block returns once the queue has got through the work ahead of it. The loop
        // gives up after 500 pauses of 2 ms, about one second.
        queue->sync([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(delegate->onQueue);
}

// Netlink reports every address and link event; only a change of a family's
// status is a change (the main-queue notification and the detector alike).
TEST(DAXONetworkReachability, PostsOnlyWhenAFamilysStatusChanges) {
    auto v4 = std::make_shared<FakeNetworkMonitor>(NetworkMonitor::None);
    auto v6 = std::make_shared<FakeNetworkMonitor>(NetworkMonitor::LocalNetwork);
    auto r = DAXONetworkReachability::create(v4, v6);
    std::atomic<int> posts{0};
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        DAXONetworkReachabilityDidChangeNotification, r.get(), nullptr,
        [&](const platform::Notification&) { ++posts; });
    r->startNotifier();
    auto& loop = platform::MainLoop::main();
    // Twelve rounds repeat the status each monitor already has, so 24 events must produce no post
    // at all.
    for (int i = 0; i < 12; ++i) {
        v4->setStatus(NetworkMonitor::None);
        v6->setStatus(NetworkMonitor::LocalNetwork);
    }
    loop->runUntilIdle();
    EXPECT_EQ(posts.load(), 0);
    // The combined status stays WiFi throughout, first through IPv6 and then through IPv4, yet two
    // posts are due: each family's own change counts. The repeated Cellular adds none.
    v4->setStatus(NetworkMonitor::LocalNetwork);
    v6->setStatus(NetworkMonitor::Cellular);
    v6->setStatus(NetworkMonitor::Cellular);
    loop->runUntilIdle();
    EXPECT_EQ(posts.load(), 2);
    // The handler holds a reference to the local posts, so it must be removed from the
    // process-wide center before this function returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(DAXONetworkReachability, WatcherForASocketAddressFollowsItsFamily) {
    // Only the family is filled in, since that alone chooses the watcher. A family other than the
    // two internet ones gives null, as does a null address.
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(DAXONetworkReachability::daxo_reachabilityWithAddress(reinterpret_cast<sockaddr*>(&v4)));
    EXPECT_TRUE(DAXONetworkReachability::daxo_reachabilityWithAddress(reinterpret_cast<sockaddr*>(&v6)));
    EXPECT_FALSE(DAXONetworkReachability::daxo_reachabilityWithAddress(&local));
    EXPECT_FALSE(DAXONetworkReachability::daxo_reachabilityWithAddress(nullptr));
}

}  // namespace

}  // namespace reachability_test
