// The collection manager's store writes against the sqlite3 command line
// writing the same rows, with the same schema and index, in one transaction:
//  - importing a 100,000-item dump (goal: within 2x sqlite3);
//  - applying one 100-item diff with 500,000 items stored (goal: p99 < 5 ms),
//    once the store is warm (the first diff after opening is reported apart).
// The dump and the diffs come from a scripted collections service (the
// network and the gzip reading are the client's and not measured here);
// sqlite3's time is the sum of its ".timer" reports, without its start-up.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "collections/sync/ORVOCollectionVersionRecord.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "collections/sync/detail/CollectionsService.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/BenchCollectionsService.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kDumpItems = 100000;
constexpr int kStoredItems = 500000;
// Both diff benchmarks split a diff with a literal 90, updates below it and the other ids above,
// so a new value here changes only the number of the latter.
constexpr int kDiffItems = 100;

// The zero-padded fields have a fixed width, so comparing these texts gives the same order as
// comparing the numbers. For example 500001 becomes 20240101000000_500001, and 1000000 carries
// into the first field as 20240101000001_000000.
std::string version(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "20240101%06d_%06d", n / 1000000, n % 1000000);
    return text;
}

// Builds the JSON text stored as an item's data. The price wraps at 997, so item 1000 gets price
// 3.
std::string dataText(int i) {
    return "{\"name\":\"item " + std::to_string(i) + "\",\"price\":" + std::to_string(i % 997) + "}";
}

// One store, user store and manager in a fresh folder.
struct Setup {
    // The root folder is set for the whole process and before the store is opened, so a later
    // Setup redirects it. The caller may keep its own reference to the service, as the benchmarks
    // do to reach the dump or the listener.
    explicit Setup(const fs::path& folder, std::shared_ptr<benchsupport::BenchCollectionsService> service)
        : folder(folder) {
        fs::create_directories(folder);
        platform::AppFolders::setRoot(folder);
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        model.addEntity(ORVOCollectionVersionRecord::entityDescription());
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model);
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
        manager = orvo::detail::makeCollectionManager(std::move(service), userStore, moc, false);
    }
    // Members are destroyed in reverse order, so the manager goes first, while the context and the
    // store it was built on still exist.
    fs::path folder;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
    std::shared_ptr<ORVOVantorUserStore> userStore;
    std::shared_ptr<ORVOGenericCollectionManager> manager;
};

// Under $CS_BENCH_DIR when set (for example a tmpfs, to leave the disk's
// flush times out of both sides), else the temporary folder.
fs::path benchFolder(const std::string& name) {
    // An empty variable counts as unset. The process id in the folder name keeps runs side by side
    // from deleting each other's files.
    const char* root = std::getenv("CS_BENCH_DIR");
    fs::path base = (root && *root ? fs::path(root) : fs::temp_directory_path()) /
                    ("cs-collections-bench-" + std::to_string(::getpid()));
    // Asking for a name again deletes what was stored under it, so a caller that needs the files
    // later must keep the returned path.
    fs::remove_all(base / name);
    return base / name;
}

// The item table's schema as our store made it, for sqlite3 to make the same.
std::string itemSchema() {
    // The Setup in the inner braces exists only to make the store create its tables. It is gone
    // before sqlite3 opens the same file.
    const fs::path folder = benchFolder("schema");
    { Setup setup(folder, std::make_shared<benchsupport::BenchCollectionsService>()); }
    std::string out;
    FILE* p =
        ::popen(("sqlite3 '" + (folder / "store.sqlite").string() + "' '.schema ORVOCollectionItem'").c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Makes an SQL string literal by doubling each single quote, so it's becomes 'it''s'. The double
// quotes in the JSON text pass through unchanged.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Returns the statement without its semicolon, which the callers append. Both dates get the same
// version, as in makeDump, so the two imports write matching rows.
std::string insertRow(const std::string& collectionID, int i, const std::string& updatedAt) {
    return "INSERT INTO ORVOCollectionItem (collectionID, itemID, createdAt, updatedAt, itemData) VALUES (" +
           quoted(collectionID) + "," + quoted("item-" + std::to_string(i)) + "," + quoted(updatedAt) + "," +
           quoted(updatedAt) + "," + quoted(dataText(i)) + ")";
}

// Items are numbered from 1, and the collection's version equals that of the last item,
// version(100000).
std::shared_ptr<ORVOCollectionsDump> makeDump() {
    auto dump = std::make_shared<ORVOCollectionsDump>();
    dump->collectionID = "dump";
    dump->collectionVersion = version(kDumpItems);
    for (int i = 1; i <= kDumpItems; ++i) {
        auto item = std::make_shared<ORVOJSONCollectionItem>();
        item->itemID = "item-" + std::to_string(i);
        item->createdAt = version(i);
        item->updatedAt = version(i);
        // Must hold the same name and price as dataText(i), which the sqlite3 side writes, or the
        // two imports would no longer compare equal work.
        item->data = Value(Dictionary{{"name", Value("item " + std::to_string(i))}, {"price", Value(i % 997)}});
        dump->changes.push_back(std::move(item));
    }
    return dump;
}

// The dump is built once, before the loop, and shared by the rounds through the service. Each
// round opens a store in a new folder with the timer stopped, so it imports into an empty table.
void BM_DumpImport100k(benchmark::State& state) {
    auto service = std::make_shared<benchsupport::BenchCollectionsService>();
    service->dump = makeDump();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Setup setup(benchFolder("import" + std::to_string(round++)), service);
        state.ResumeTiming();
        setup.manager->loadItemsFromDiskForCollectionID("dump", true, nullptr);
        state.PauseTiming();
        // Dropping the manager with the timer stopped keeps its teardown out of the import time.
        setup.manager.reset();
        state.ResumeTiming();
    }
    state.counters["items"] = kDumpItems;
}
// Wall-clock time also covers work on other threads and waits for the disk, which the main
// thread's CPU time would miss.
BENCHMARK(BM_DumpImport100k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DumpImport100kSqlite3(benchmark::State& state) {
    const std::string schema = itemSchema();
    // The CREATE statements lead the script, so each round needs a new database file: on an
    // existing one they would fail.
    std::string sql = schema + "BEGIN;\n";
    for (int i = 1; i <= kDumpItems; ++i) sql += insertRow("dump", i, version(i)) + ";\n";
    sql += "COMMIT;\n";
    int round = 0;
    for (auto _ : state) {
        const fs::path folder = benchFolder("sqlite-import" + std::to_string(round++));
        fs::create_directories(folder);
        state.SetIterationTime(benchsupport::sqliteSeconds(folder / "plain.sqlite", sql));
    }
    state.counters["items"] = kDumpItems;
}
BENCHMARK(BM_DumpImport100kSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// A store holding 500,000 items of "big" (written by sqlite3 into our store's file).
fs::path bigStore() {
    // The static local is filled on the first call, so both 500,000-item benchmarks share one
    // folder and pay for filling it once. The short-lived Setup creates the tables and is closed
    // before sqlite3 adds the rows.
    static const fs::path folder = [] {
        const fs::path f = benchFolder("big");
        { Setup setup(f, std::make_shared<benchsupport::BenchCollectionsService>()); }
        std::string sql = "BEGIN;\n";
        for (int i = 1; i <= kStoredItems; ++i) sql += insertRow("big", i, version(i)) + ";\n";
        // The recorded version is that of the newest item, which is where the first diff's
        // previousVersion starts.
        sql += "INSERT INTO ORVOCollectionVersionRecord (collectionID, latestVersion) VALUES ('big', " +
               quoted(version(kStoredItems)) + ");\nCOMMIT;\n";
        benchsupport::sqliteSeconds(f / "store.sqlite", sql);
        return f;
    }();
    return folder;
}

void BM_DiffApply100With500kStored(benchmark::State& state) {
    const fs::path folder = bigStore();
    auto service = std::make_shared<benchsupport::BenchCollectionsService>();
    Setup setup(folder, service);
    // The user store has to name the same version as the store's record, version(500000), since
    // the first pushed change continues from it.
    setup.userStore->updateLatestVersion(version(kStoredItems), "big");
    setup.userStore->setIsSubscribedForCollectionID("big", true);
    setup.userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
    setup.manager->addCollectionID("big", true, ORVOCollectionItem::collectionItemClass(), nullptr, nullptr);
    setup.manager->serialQueue()->waitUntilAllOperationsAreFinished();
    setup.manager->serialQueue()->waitUntilAllOperationsAreFinished();
    ORVOCollectionsClient::DiffHandler listener;
    {
        // The handler is copied under the service's mutex and called later without holding it.
        std::lock_guard lock(service->mutex);
        listener = service->listener;
    }
    benchsupport::UpdateCounter updates;
    // The seed matches the sqlite3 benchmark's, and both draw a number only for the first 90
    // changes, so both update the same sequence of stored items.
    std::mt19937 random(7);
    int next = kStoredItems;
    // A running total over all diffs, not a count per diff: 100 after the first, 500 after the
    // warm-up. The counter is therefore created before the first diff is pushed.
    int expected = 0;
    // Pushes one diff of 100 changes (90 updates of stored items, 10 new
    // items) and waits for its last update notification.
    auto applyOneDiff = [&] {
        // The changes and their parsed data are prepared before the clock starts, so the time
        // covers only the listener calls and the wait for the updates.
        std::vector<std::pair<std::shared_ptr<ORVOCollectionItemDiff>, Value>> diffs;
        for (int k = 0; k < kDiffItems; ++k) {
            // The offset keeps these ids clear of the stored ones. In the first diff, change 90
            // has next at 500090 and gets item-1500090.
            const int item = k < 90 ? 1 + static_cast<int>(random() % kStoredItems) : next + 1000000;
            auto change = std::make_shared<ORVOStringCollectionItem>();
            change->itemID = "item-" + std::to_string(item);
            change->createdAt = version(next + 1);
            change->updatedAt = version(next + 1);
            change->data = dataText(item);
            auto diff = std::make_shared<ORVOCollectionItemDiff>();
            diff->collectionID = "big";
            // Each change starts at the version where the one before ended, across diffs too: the
            // first diff runs from 500000 to 500100 and the second goes on from there.
            diff->previousVersion = version(next);
            diff->currentVersion = version(next + 1);
            diff->change = change;
            diffs.emplace_back(diff, ORVOCollectionsClient::dataObjectForItemData(change->data, nullptr));
            ++next;
        }
        expected += kDiffItems;
        const auto start = std::chrono::steady_clock::now();
        for (const auto& [diff, data] : diffs) listener(diff, data);
        updates.waitFor(expected);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // The first diffs after opening the store fill its caches: the first one
    // is reported on its own and a few are left out of the samples.
    constexpr int kWarmUpDiffs = 5;
    const double first = applyOneDiff();
    for (int i = 1; i < kWarmUpDiffs; ++i) applyOneDiff();
    std::vector<double> samples;
    for (auto _ : state) {
        const double seconds = applyOneDiff();
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["first_ms"] = first * 1000;
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1000;
    // With 200 sorted samples the index is 198, the second largest value; the median above takes
    // index 100.
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1000;
    // Lets queued operations finish before the manager, the store and the counter go out of scope.
    setup.manager->serialQueue()->waitUntilAllOperationsAreFinished();
}
BENCHMARK(BM_DiffApply100With500kStored)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

void BM_DiffApply100With500kStoredSqlite3(benchmark::State& state) {
    const fs::path source = bigStore() / "store.sqlite";
    const fs::path folder = benchFolder("sqlite-diff");
    fs::create_directories(folder);
    const fs::path database = folder / "copy.sqlite";
    // The copy below takes only the main database file, so commits still in the write-ahead log
    // must first be moved into it or they would be missing from the copy.
    benchsupport::sqliteSeconds(source, "PRAGMA wal_checkpoint(TRUNCATE);\n");
    fs::copy_file(source, database, fs::copy_options::overwrite_existing);
    std::mt19937 random(7);
    int next = kStoredItems;
    std::vector<double> samples;
    for (auto _ : state) {
        std::string sql = "BEGIN;\n";
        for (int k = 0; k < kDiffItems; ++k) {
            const int item = k < 90 ? 1 + static_cast<int>(random() % kStoredItems) : next + 1000000;
            // Counting up before the versions are written gives the first change version(500001),
            // the same as next + 1 in the manager's benchmark.
            ++next;
            // The upsert lets one statement serve both stored and new ids. It relies on a unique
            // index over collectionID and itemID.
            sql +=
                "INSERT INTO ORVOCollectionItem (collectionID, itemID, createdAt, updatedAt, itemData) VALUES "
                "('big', " +
                quoted("item-" + std::to_string(item)) + "," + quoted(version(next)) + "," + quoted(version(next)) +
                "," + quoted(dataText(item)) +
                ") ON CONFLICT(collectionID, itemID) DO UPDATE SET updatedAt = excluded.updatedAt, createdAt = "
                "excluded.createdAt, itemData = excluded.itemData;\n";
        }
        // The version record is written once per diff, with the last change's version, in the same
        // transaction as the rows.
        sql += "UPDATE ORVOCollectionVersionRecord SET latestVersion = " + quoted(version(next)) +
               " WHERE collectionID = 'big';\nCOMMIT;\n";
        const double seconds = benchsupport::sqliteSeconds(database, sql);
        samples.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["p50_ms"] = samples[samples.size() / 2] * 1000;
    state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)] * 1000;
}
BENCHMARK(BM_DiffApply100With500kStoredSqlite3)->Unit(benchmark::kMillisecond)->Iterations(200)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // An empty name gives the process's folder with a trailing separator, which parent_path()
    // strips, so this removes that folder and not the one above it. It comes last because
    // benchmarks share bigStore's files.
    fs::remove_all(benchFolder("").parent_path(), ec);
    return 0;
}
