// A dump of 1,000,000 items (written by Python's gzip) is imported in a
// process of its own, which reports how far its resident memory rose above
// where it stood before the import (getrusage's peak against the resident
// size before): at most twice the dump's inflated size, which the dump's
// text alone takes once. Every item must be stored.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "collections/sync/ORVOCollectionsClient.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "collections/sync/detail/CollectionsService.h"
#include "platform/storage/Bundle.h"
#include "support/ChildProcess.h"
#include "support/CollectionSyncFixture.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace dump_import_memory_test {

namespace fs = std::filesystem;

namespace {

// Carries the working folder to the child process. It also acts as the switch: in an ordinary run
// it is unset and the child test skips itself.
constexpr const char* kRootVariable = "CS_DUMP_MEMORY_ROOT";
constexpr int kItems = 1000000;

// Resident bytes now (from /proc/self/statm).
long long residentBytes() {
    // The first two fields are the total and the resident size, both counted in pages, hence the
    // multiplication by the page size.
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// Not a test of its own: the process the test below measures.
TEST(DumpImportMemoryChild, Run) {
    const char* root = std::getenv(kRootVariable);
    if (!root) CS_SKIP_HELPER_CHILD();
    const fs::path folder(root);
    fs::create_directories(folder / "app");
    // The store is created under "app", where the parent opens it again afterwards to count the
    // items.
    synctest::SyncFixture f(synctest::SyncFixture::Options{}, folder / "app");
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(folder / "bundle"));
    auto client = std::make_shared<ORVOCollectionsClient>(nullptr, nullptr);
    auto manager = orvo::detail::makeCollectionManager(orvo::detail::makeCollectionsService(client), f.userStore,
                                                       f.backgroundMOC, false);
    // Read after the fixture, client and manager exist, so what they already occupy is not charged
    // to the import.
    const long long before = residentBytes();
    manager->loadItemsFromDiskForCollectionID("big", true, nullptr);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.drain(manager);
    // Linux gives ru_maxrss in KiB, so it is scaled to bytes to match the first figure. The
    // temporary stream closes at the end of the statement, which completes the file for the
    // parent.
    std::ofstream(folder / "figures") << before << " " << usage.ru_maxrss * 1024LL << "\n";
    platform::Bundle::setMainBundle(nullptr);
}

TEST(DumpImportMemory, AMillionItemDumpImportsWithinTwiceItsInflatedSize) {
#if defined(CS_TEST_SANITIZED)
    CS_SKIP_BUILD("a sanitizer's own memory would be measured, and a million items take it too long");
#endif
    cstest::TempDir dir;
    fs::create_directories(dir.path() / "bundle");
    int status = -1;
    cstest::runCommand("python3 '" + std::string(CS_TEST_DIR) + "/support/make_dump.py' '" +
                           (dir.path() / "bundle").string() + "' big --items " + std::to_string(kItems),
                       &status);
    ASSERT_EQ(status, 0);
    // Counts the bytes by unpacking the file with gzip, independently of the import's own reader.
    const std::string inflatedText =
        cstest::runCommand("gzip -dc '" + (dir.path() / "bundle" / "big.json.gz").string() + "' | wc -c", &status);
    ASSERT_EQ(status, 0);
    const long long inflated = std::atoll(inflatedText.c_str());
    // At least 104,857,600 bytes, so that small fixed costs hardly weigh in the ratio.
    ASSERT_GT(inflated, 100LL << 20);

    // A process of its own is needed because ru_maxrss is a peak that never falls; an earlier,
    // larger use of memory would hide the import's own rise.
    const pid_t pid = synctest::spawnTestChild("DumpImportMemoryChild.Run", kRootVariable, dir.path());
    ASSERT_GT(pid, 0);
    const int childStatus = synctest::waitForChild(pid);
    ASSERT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
    long long before = 0, peak = 0;
    std::ifstream(dir.path() / "figures") >> before >> peak;
    ASSERT_GT(peak, 0);
    // For example, 200 MiB of text and a rise of 300 MiB give 1.5, which passes, while a rise of
    // 420 MiB gives 2.1 and fails.
    const double ratio = static_cast<double>(peak - before) / static_cast<double>(inflated);
    std::cout << "dump of " << kItems << " items, " << inflated / (1 << 20) << " MiB inflated: resident memory rose "
              << (peak - before) / (1 << 20) << " MiB during the import (" << ratio << "x the inflated size)\n";
    RecordProperty("peak_growth_ratio", std::to_string(ratio));
    EXPECT_LE(ratio, 2.0);

    // Opens the store the child left behind, so the count covers what reached the disk and not
    // what the child held in memory.
    synctest::SyncFixture reader(synctest::SyncFixture::Options{}, dir.path() / "app");
    EXPECT_EQ(reader.sqlite("SELECT count(*) FROM ORVOCollectionItem WHERE collectionID = 'big'"),
              std::to_string(kItems) + "\n");
    EXPECT_EQ(reader.userStore->latestVersionForCollectionID("big"), "20200101000001_000000");
}

}  // namespace dump_import_memory_test
