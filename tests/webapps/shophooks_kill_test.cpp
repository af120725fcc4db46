// A process writing mini-app records into the registry's store (collection
// items in the object store, a few to a save, as a sync applies them) is
// killed (SIGKILL) at random points and started again each time, 50 times.
// After every kill the store file is whole and a new registry reads every
// record: each holds the last version the process reported as saved (or one
// of the batch it was saving when killed), never an older or a torn one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "foundation/WDXAgentInfo.h"
#include "platform/core/JSON.h"
#include "support/ChildProcess.h"
#include "support/CollectionSyncFixture.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"
#include "webapps/registry/ORVOShophooksManager.h"

namespace shophooks_kill_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRootVariable = "CS_SHOPHOOKS_KILL_ROOT";
constexpr const char* kApps = "shophooks";
constexpr const char* kCategories = "shophookCategories";
constexpr int kAppCount = 30;
constexpr int kBatch = 4;
constexpr int kWritesPerRun = 200000;
#if defined(CS_TEST_SANITIZED)
constexpr int kKills = 12;
#else
constexpr int kKills = 50;
#endif

std::string appOf(int write) { return "app" + std::to_string(write % kAppCount); }

// Write i's record: its number in the name, the sort order and the launch
// URL, and a note whose length and text are its own.
std::string recordOf(int write) {
    const std::uint64_t w = static_cast<std::uint64_t>(write);
    const std::string n = std::to_string(write);
    std::string note(static_cast<std::size_t>(1 + (w * 7919u) % 3000u), 'a');
    for (std::size_t k = 0; k < note.size(); ++k) note[k] = static_cast<char>('a' + (w * 31u + k) % 26u);
    return R"({"shopHookId":")" + appOf(write) + R"(","displayName":"w)" + n + R"(","sortOrder":)" + n +
           R"(,"launchUrl":"https://apps.example/)" + appOf(write) + "?w=" + n + R"(","note":")" + note + "\"}";
}

bool waitFor(const std::function<bool()>& condition, std::chrono::steady_clock::time_point deadline) {
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

// Not a test of its own: the process that the test below kills. It saves
// batches of kBatch writes, reporting the last write of each batch saved,
// and goes on after the last one reported.
TEST(ShophooksKillChild, Run) {
    const char* root = std::getenv(kRootVariable);
    if (!root) CS_SKIP_HELPER_CHILD();
    const auto reported = synctest::reportedWrites(root);
    const int first = reported.empty() ? 0 : reported.back() + 1;
    synctest::SyncFixture f(synctest::SyncFixture::Options{}, root);
    const int log = ::open((fs::path(root) / "written.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    std::ofstream(fs::path(root) / "ready") << "1";
    for (int batch = first; batch < first + kWritesPerRun; batch += kBatch) {
        f.backgroundMOC->performAndWait([&] {
            for (int i = batch; i < batch + kBatch; ++i) {
                ORVOCollectionItem::collectionItemClass()->createOrUpdateCollectionID(
                    kApps, appOf(i), std::to_string(i), std::to_string(i), platform::json::parse(recordOf(i)),
                    f.backgroundMOC, nullptr);
            }
            ASSERT_TRUE(ORVOGenericCollectionManager::saveMOCIfNeeded(f.backgroundMOC));
        });
        const std::string line = std::to_string(batch + kBatch - 1) + "\n";
        ASSERT_EQ(::write(log, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    ::close(log);
}

TEST(ShophooksKillTest, EveryReportedRecordSurvivesAKillWhole) {
    cstest::TempDir dir;
    std::mt19937 random(20261217);
    int lastChecked = -1;
    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::error_code ec;
        fs::remove(dir / "ready", ec);
        const pid_t pid = synctest::spawnTestChild("ShophooksKillChild.Run", kRootVariable, dir.path());
        ASSERT_GT(pid, 0);
        // The kill comes after one more reported save.
        const int status = synctest::killAfterProgress(pid, dir.path(), 1, std::chrono::microseconds(20000), random);
        ASSERT_TRUE(synctest::killedOrFinished(status)) << status;

        const auto reported = synctest::reportedWrites(dir.path());
        ASSERT_FALSE(reported.empty());
        const int last = reported.back();
        ASSERT_GT(last, lastChecked);
        lastChecked = last;

        // The file is whole, and a new registry reads every record.
        synctest::SyncFixture reader(synctest::SyncFixture::Options{}, dir.path());
        std::string integrity = reader.sqlite("PRAGMA integrity_check");
        while (!integrity.empty() && integrity.back() == '\n') integrity.pop_back();
        ASSERT_EQ(integrity, "ok");
        auto collections = reader.makeManager();
        auto agent = WDXAgentInfo::defaultAgentInfo();
        agent->setAppVersion("5.2.0");
        auto registry = ORVOShophooksManager::create(collections, reader.backgroundMOC, reader.backgroundMOC, kApps,
                                                     kCategories, agent, false);
        const auto loaded = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ASSERT_TRUE(waitFor(
            [&] {
                reader.drain(collections);
                registry->serialQueue()->waitUntilAllOperationsAreFinished();
                return registry->areAllShophooksLoaded();
            },
            loaded));
        const auto records = registry->shophooks();
        for (int a = 0; a < kAppCount; ++a) {
            int lastForApp = -1;
            for (int i = last; i >= 0 && lastForApp < 0; --i)
                if (i % kAppCount == a) lastForApp = i;
            if (lastForApp < 0) continue;
            const std::string id = "app" + std::to_string(a);
            const auto it = records->find(id);
            ASSERT_TRUE(it != records->end() && it->second) << id << ", written " << lastForApp;
            const auto& record = *it->second;
            // Or a write of the batch being saved when the kill came.
            int stored = -1;
            for (int i = lastForApp; i <= last + kBatch && stored < 0; i += kAppCount)
                if (record.displayName == "w" + std::to_string(i)) stored = i;
            ASSERT_GE(stored, 0) << id << " holds " << record.displayName.value_or("(null)") << ", written "
                                 << lastForApp;
            EXPECT_EQ(record.sortOrder, static_cast<double>(stored)) << id;
            ASSERT_TRUE(record.launchURL) << id;
            EXPECT_EQ(record.launchURL->text, "https://apps.example/" + id + "?w=" + std::to_string(stored));
            ASSERT_EQ(record.originalPayloadValue.dictionaryRef().get("note"),
                      platform::json::parse(recordOf(stored)).dictionaryRef().get("note"))
                << id;
        }
    }
    EXPECT_GT(lastChecked, kAppCount);
}

}  // namespace shophooks_kill_test
