// A process applying a long diff run is killed (SIGKILL) at random points and
// started again each time; after every kill the stored version and items
// must agree: every item of every applied version is there and nothing of a
// later one (read with the sqlite3 command line), the user state store's
// version is never ahead of the items, and a new manager brings it up to
// them. The last start runs to the end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "support/ChildProcess.h"
#include "support/CollectionSyncFixture.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"

namespace collection_kill_test {

namespace fs = std::filesystem;
using synctest::History;
using synctest::SyncFixture;
using synctest::version;

namespace {

constexpr const char* kRootVariable = "CS_COLLECTION_KILL_ROOT";
constexpr int kItems = 1500;
constexpr std::size_t kDiffsPerAnswer = 300;

// Sanitizer builds run several times slower: fewer kills of a shorter run.
#if defined(CS_TEST_SANITIZED)
constexpr int kKills = 12;
constexpr int kDiffs = 15000;
#else
constexpr int kKills = 50;
constexpr int kDiffs = 60000;
#endif

// Diff i (from 1) changes item i % kItems; every 11th diff deletes it.
std::shared_ptr<History> makeHistory() {
    auto history = std::make_shared<History>();
    history->collectionID = "k";
    history->pageSize = kDiffsPerAnswer;
    history->generatedCount = kDiffs;
    history->generator = [](int i) {
        const std::string item = "item" + std::to_string(i % kItems);
        const bool deleted = i % 11 == 0;
        return synctest::makeDiff(
            "k", version(i - 1), version(i), item,
            deleted ? std::nullopt : std::optional<std::string>("{\"v\":" + std::to_string(i) + "}"), deleted);
    };
    return history;
}

// "itemID|updatedAt|itemData" lines, by item ID, after the first k diffs.
std::string expectedRows(int k) {
    std::map<std::string, std::pair<std::string, std::string>> items;
    for (int i = 1; i <= k; ++i) {
        const std::string item = "item" + std::to_string(i % kItems);
        if (i % 11 == 0)
            items.erase(item);
        else
            items[item] = {version(i), "{\"v\":" + std::to_string(i) + "}"};
    }
    std::string out;
    for (const auto& [id, row] : items) out += id + "|" + row.first + "|" + row.second + "\n";
    return out;
}

int versionIndex(const std::string& text) {
    if (text.empty() || text == ORVOInitialCollectionVersion) return 0;
    return std::stoi(text.substr(text.size() - 6));
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace

// Not a test of its own: the process that the test below kills.
TEST(CollectionKillChild, Run) {
    const char* root = std::getenv(kRootVariable);
    if (!root) CS_SKIP_HELPER_CHILD();
    SyncFixture f(SyncFixture::Options{}, root);
    f.service->serve(makeHistory());
    auto manager = f.makeManager();
    std::promise<bool> done;
    // "ready" once this process committed its first changes: the parent kills
    // it while it applies the rest.
    std::once_flag ready;
    manager->addCollectionID("k", false, ORVOCollectionItem::collectionItemClass(), nullptr, [&](const auto&, bool) {
        std::call_once(ready, [&] { std::ofstream(fs::path(root) / "ready") << "1"; });
    });
    manager->onDemandFetchRequestForCollectionID("k", [&](bool ok) {
        std::call_once(ready, [&] { std::ofstream(fs::path(root) / "ready") << "1"; });
        done.set_value(ok);
    });
    EXPECT_TRUE(done.get_future().get());
    f.drain(manager);
}

TEST(CollectionKillTest, StoredVersionAndItemsAgreeAfterEveryKill) {
    cstest::TempDir dir;
    std::mt19937 random(20261214);
    const auto wait = synctest::waitForChild;
    int killedAt = -1;
    int progressed = 0;
    for (int round = 0; round <= kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ec;
        fs::remove(dir.path() / "ready", ec);
        const pid_t pid = synctest::spawnTestChild("CollectionKillChild.Run", kRootVariable, dir.path());
        ASSERT_GT(pid, 0);
        if (round < kKills) {
            // Once the child applies changes, kill it somewhere in its next 100 ms of work.
            const int status =
                synctest::killAfterProgress(pid, dir.path(), 0, std::chrono::microseconds(100000), random);
            // A child that finished (or found nothing to do) before the kill landed exits normally.
            ASSERT_TRUE(synctest::killedOrFinished(status)) << status;
        } else {
            const int status = wait(pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }

        // The items and their version, as the file holds them.
        SyncFixture reader(SyncFixture::Options{}, dir.path());
        const std::string recorded =
            trimmed(reader.sqlite("SELECT latestVersion FROM ORVOCollectionVersionRecord WHERE collectionID = 'k'"));
        const int k = versionIndex(recorded);
        ASSERT_EQ(reader.rows("k"), expectedRows(k)) << "at version " << recorded;
        ASSERT_GE(k, killedAt);
        if (k > killedAt) ++progressed;
        killedAt = k;

        // The sync record is never ahead of the items; a new manager brings it up to them.
        const auto synced = reader.userStore->latestVersionForCollectionID("k");
        ASSERT_LE(versionIndex(synced.value_or("")), k);
        auto manager = reader.makeManager();
        if (k > 0) {
            ASSERT_EQ(reader.userStore->latestVersionForCollectionID("k"), recorded);
        }
    }
    EXPECT_EQ(killedAt, kDiffs);
    // Kills landed while changes were being applied (how many of them depends
    // on the machine's load, so only that some did).
    EXPECT_GT(progressed, 0);
}

}  // namespace collection_kill_test
