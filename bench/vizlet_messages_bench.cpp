// Stored Vizlet messages:
//  - a 10,000-message sync into the object store (pushed diffs applied by the
//    collection manager to the VizletAppData entity) against the sqlite3
//    command line inserting the same rows, with the same schema and index, in
//    one transaction (goal: within 2x sqlite3; sqlite3's time is the sum of
//    its ".timer" reports for the transaction, without its start-up and
//    without making the table, which the store had made before the sync);
//    the counter cpu_ms is the processor time of each side (all threads of
//    the process during the sync; sqlite3's user and system time), which a
//    busy shared machine disturbs far less than the elapsed time;
//  - the message height cache saved at 10,000 entries (merged into the user
//    state store, pruned to stored messages, the store's property list
//    written) against Python's plistlib writing the same file's dictionary
//    (timed inside Python, without its start-up).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "collections/sync/ORVOCollectionVersionRecord.h"
#include "collections/sync/ORVOCollectionsClient.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/BenchCollectionsService.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/render/detail/VizletMessageHeightCache.h"

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

// Both sides of each comparison use this count, so the sync and the sqlite3 transaction store the
// same number of rows, and the height benchmarks use as many keys.
constexpr int kMessages = 10000;
constexpr const char* kInbox = "inbox";

// Splits n at a million into two zero-padded groups, so comparing versions as text gives the same
// order as comparing the numbers: 12 becomes 20240101000000_000012 and 1234567 becomes
// 20240101000001_234567. The result has 21 characters, which fits the buffer.
std::string version(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "20240101%06d_%06d", n / 1000000, n % 1000000);
    return text;
}

// The number i goes into the id, the version, the label and the sort order.
// BM_MessageSync10kSqlite3 later searches the stored form of message 0 for "Offer 0" and for a
// sort order of 0, so a change to either spelling here has to be made there too.
std::string messageText(int i) {
    const std::string n = std::to_string(i);
    return R"({"id":"m)" + n + R"(","lastUpdateTime":")" + version(i) +
           R"(","attributes":{"messageType":"vizlet","templateID":"offer"},"payloads":{"payload1":{)"
           R"("templateData":{"version":"v2","defaultState":"a","states":{"a":{"title":{"label":"Offer )" +
           n + R"("}}}},"dataAttributes":{"sortOrder":)" + n + R"(,"expiry":1700000000000}}}})";
}

// The folder of this run's stores (some 50 MB by the end), which main
// removes when the benchmarks are done.
fs::path benchRoot() {
    // An unset or empty CS_BENCH_DIR falls back to the system's temporary folder. The process id
    // keeps simultaneous runs apart and gives the same path on every call, which main relies on
    // when it removes the folder.
    const char* root = std::getenv("CS_BENCH_DIR");
    return (root && *root ? fs::path(root) : fs::temp_directory_path()) /
           ("cs-messages-bench-" + std::to_string(::getpid()));
}

fs::path benchFolder(const std::string& name) {
    // Whatever an earlier call with the same name left is deleted, so a name may be reused only
    // when nothing needs its old contents. The looping benchmarks append a round number for this
    // reason.
    const fs::path folder = benchRoot() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// One complete receiving side: store, context, user store and collection manager. Members are
// destroyed in reverse order of declaration, so the manager's reference goes first and the store's
// last; keep that order when adding members.
struct Setup {
    Setup(const fs::path& folder, std::shared_ptr<benchsupport::BenchCollectionsService> service) {
        // The root applies to the whole process and is set before the user store is made, because
        // the user store's files go under it.
        platform::AppFolders::setRoot(folder);
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        model.addEntity(ORVOCollectionVersionRecord::entityDescription());
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        // BM_MessageSync10kSqlite3 opens this file by its name with the command line tool, so the
        // name must match there.
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model);
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
        manager = orvo::detail::makeCollectionManager(std::move(service), userStore, moc, false);
    }
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
    std::shared_ptr<ORVOVantorUserStore> userStore;
    std::shared_ptr<ORVOGenericCollectionManager> manager;
};

// Returns only what the command wrote to its standard output. The exit status is not passed on, so
// callers have to judge by the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

// Makes an SQL string literal by doubling each single quote: it's becomes 'it''s'.
std::string sqlText(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// Processor time of the whole process so far.
double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // All threads are added up, so a difference between two calls can exceed the elapsed time: two
    // threads busy for one second add two seconds.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Each iteration syncs into a new, empty store. Building the store and the diffs and tearing them
// down happen with the timer paused; the timed part runs from the first listener call until all
// updates have been counted.
void BM_MessageSync10k(benchmark::State& state) {
    int round = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto service = std::make_shared<benchsupport::BenchCollectionsService>();
        auto setup = std::make_unique<Setup>(benchFolder("sync" + std::to_string(round++)), service);
        // This is the version the first diff names as its previous one, so the chain of diffs
        // starts exactly where the user store stands.
        setup->userStore->updateLatestVersion(version(0), kInbox);
        setup->userStore->setIsSubscribedForCollectionID(kInbox, true);
        setup->userStore->setAppConfig(std::make_shared<ORVOAppConfig>());
        setup->manager->addCollectionID(kInbox, true, VizletAppDataClass::shared(),
                                        &ORVOGenericMessagePayload::schema(), nullptr);
        // The second wait covers operations queued after the first one found the queue empty. The
        // listener is fetched only after both.
        setup->manager->serialQueue()->waitUntilAllOperationsAreFinished();
        setup->manager->serialQueue()->waitUntilAllOperationsAreFinished();
        ORVOCollectionsClient::DiffHandler listener;
        {
            // The listener is copied under the service's lock and called later without it.
            std::lock_guard lock(service->mutex);
            listener = service->listener;
        }
        std::vector<std::pair<std::shared_ptr<ORVOCollectionItemDiff>, Value>> diffs;
        // Diff i leads from version i - 1 to version i and carries an item of its own, so the
        // chain has no gaps and no item comes twice.
        for (int i = 1; i <= kMessages; ++i) {
            auto change = std::make_shared<ORVOStringCollectionItem>();
            change->itemID = "item-" + std::to_string(i);
            change->createdAt = version(i);
            change->updatedAt = version(i);
            change->data = messageText(i);
            auto diff = std::make_shared<ORVOCollectionItemDiff>();
            diff->collectionID = kInbox;
            diff->previousVersion = version(i - 1);
            diff->currentVersion = version(i);
            diff->change = change;
            // The message text is turned into its data object here, so that conversion is not part
            // of the measured time.
            diffs.emplace_back(
                diff, ORVOCollectionsClient::dataObjectForItemData(change->data, &ORVOGenericMessagePayload::schema()));
        }
        // Made after the setup's operations have drained and before the first diff goes out, since
        // the wait below counts up to exactly kMessages.
        benchsupport::UpdateCounter updates;
        state.ResumeTiming();
        const double cpuBefore = processSeconds();
        for (const auto& [diff, data] : diffs) listener(diff, data);
        // The measurement ends with the last counted update, not with the return of the last
        // listener call, so work done on other threads is included in both the elapsed and the
        // processor time.
        updates.waitFor(kMessages);
        cpuSeconds += processSeconds() - cpuBefore;
        // Draining the queue and closing the store stay outside the timing. The queue is emptied
        // first, so that no operation is pending when the setup's references are dropped.
        state.PauseTiming();
        setup->manager->serialQueue()->waitUntilAllOperationsAreFinished();
        setup.reset();
        // The next pass begins with PauseTiming, which expects a running timer.
        state.ResumeTiming();
    }
    state.counters["messages"] = kMessages;
    // The sum is divided by the iterations: 1.5 seconds over 3 iterations gives 500.
    state.counters["cpu_ms"] = 1000 * cpuSeconds / static_cast<double>(state.iterations());
}
// Real time is reported because the benchmark thread's own processor time would leave out work on
// other threads.
BENCHMARK(BM_MessageSync10k)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_MessageSync10kSqlite3(benchmark::State& state) {
    // The schema and the stored form of one message, as our store wrote them.
    const fs::path folder = benchFolder("schema");
    std::string schema;
    {
        Setup setup(folder, std::make_shared<benchsupport::BenchCollectionsService>());
        // The message is stored and saved before this call returns, and the enclosing block then
        // drops the setup, so the command line tool reads a file with the row already in it.
        setup.moc->performAndWait([&] {
            ORVOStringCollectionItem wire;
            wire.itemID = "item-0";
            wire.updatedAt = version(0);
            auto data =
                ORVOCollectionsClient::dataObjectForItemData(messageText(0), &ORVOGenericMessagePayload::schema());
            VizletAppDataClass::shared()->createOrUpdateCollectionID(kInbox, wire, data, std::nullopt, false, setup.moc,
                                                                     nullptr);
            setup.moc->save();
        });
    }
    schema = run("sqlite3 '" + (folder / "store.sqlite").string() + "' '.schema VizletAppData'");
    // The order of these 13 columns must match the order of the values in the INSERT below.
    const std::string columns =
        "collectionID, collectionItemID, lastUpdateTime, messageID, attributes, payloads, isUnread, templateID, "
        "isTemplateUsable, expiry, dataAttributes, templateData, sortOrder";
    // The stored row of message 0, with its numbers put back per message.
    const std::string sample = run("sqlite3 -separator '\x1f' '" + (folder / "store.sqlite").string() +
                                   "' 'SELECT attributes, payloads, dataAttributes, templateData FROM VizletAppData'");
    std::string sql = "BEGIN;\n";
    for (int i = 1; i <= kMessages; ++i) {
        std::string row = sample;
        // The tool ends the row with a line break, which would otherwise become part of the last
        // column.
        if (!row.empty() && row.back() == '\n') row.pop_back();
        std::vector<std::string> parts;
        std::size_t start = 0, at;
        // The separator is a control character, which JSON text must escape inside strings, so it
        // cannot be mistaken for part of a column.
        while ((at = row.find('\x1f', start)) != std::string::npos) {
            parts.push_back(row.substr(start, at - start));
            start = at + 1;
        }
        parts.push_back(row.substr(start));
        for (auto& part : parts) {
            // The search restarts from the beginning after each replacement. It ends because i
            // starts at 1: "Offer 12" no longer contains "Offer 0", whereas with i = 0 it would
            // never finish.
            for (std::size_t p; (p = part.find("Offer 0")) != std::string::npos;)
                part.replace(p, 7, "Offer " + std::to_string(i));
            for (std::size_t p; (p = part.find("\"sortOrder\":0")) != std::string::npos;)
                part.replace(p, 13, "\"sortOrder\":" + std::to_string(i));
        }
        while (parts.size() < 4) parts.emplace_back();
        // Read (isUnread 0): the collection's first changes count as its initial fetch.
        sql += "INSERT INTO VizletAppData (" + columns + ") VALUES (" + sqlText(kInbox) + "," +
               sqlText("item-" + std::to_string(i)) + "," + sqlText(version(i)) + "," +
               sqlText("m" + std::to_string(i)) + "," + sqlText(parts[0]) + "," + sqlText(parts[1]) +
               ",0,'offer',0,1700000000.0," + sqlText(parts[2]) + "," + sqlText(parts[3]) + "," + std::to_string(i) +
               ");\n";
    }
    sql += "COMMIT;\n";
    int round = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        const fs::path f = benchFolder("sqlite" + std::to_string(round++));
        // The table and index are made in a call of their own whose time is dropped, so only the
        // transaction counts.
        benchsupport::sqliteSeconds(f / "plain.sqlite", schema);
        double cpu = 0;
        state.SetIterationTime(benchsupport::sqliteSeconds(f / "plain.sqlite", sql, &cpu));
        cpuSeconds += cpu;
    }
    state.counters["messages"] = kMessages;
    state.counters["cpu_ms"] = 1000 * cpuSeconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MessageSync10kSqlite3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// 10,000 message keys with a height each.
Dictionary heights(std::unordered_set<std::string>* keys) {
    Dictionary out;
    for (int i = 0; i < kMessages; ++i) {
        // For i = 1 the key is m1-20240101000000_000001-offer-20240101000000_000000.
        const std::string key = "m" + std::to_string(i) + "-" + version(i) + "-offer-" + version(0);
        keys->insert(key);
        // Odd messages are stored under the key with "expanded" appended, while the key set holds
        // the bare form, so saving meets both forms. Heights repeat every 300 messages, from 80 to
        // 379: message 301 gets 81.
        out.set(key + (i % 2 ? "expanded" : ""), Value(80.0 + i % 300));
    }
    return out;
}

void BM_HeightCacheSave10k(benchmark::State& state) {
    const fs::path folder = benchFolder("heights");
    platform::AppFolders::setRoot(folder);
    auto userStore = std::make_shared<ORVOVantorUserStore>();
    std::unordered_set<std::string> keys;
    // This call also fills the key set, so it has to come before the loop that passes the keys on.
    userStore->updateVizletItemsHeight(heights(&keys));
    orvo::detail::VizletMessageHeightCache cache(userStore);
    for (auto _ : state) cache.persistVizletMessageItemsHeight(keys);
    // Read after the last save, so it shows how many heights the pruning kept.
    state.counters["entries"] = static_cast<double>(userStore->inboxItemsHeight().size());
    platform::AppFolders::setRoot({});
}
BENCHMARK(BM_HeightCacheSave10k)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_HeightCacheSave10kPlistlib(benchmark::State& state) {
    // The file the user store wrote, loaded by Python and written again by plistlib.
    const fs::path folder = benchFolder("heights-python");
    platform::AppFolders::setRoot(folder);
    {
        auto userStore = std::make_shared<ORVOVantorUserStore>();
        std::unordered_set<std::string> keys;
        userStore->updateVizletItemsHeight(heights(&keys));
    }
    platform::AppFolders::setRoot({});
    std::string file;
    // The file is found by its extension; if there were several, the last one visited would be
    // used.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".plist") file = entry.path().string();
    const fs::path script = folder / "write.py";
    // The temporary stream is closed at the end of this statement, so the script is complete on
    // disk before Python starts. The script loads the dictionary once, outside its timing, and
    // prints one line of seconds for each write.
    std::ofstream(script) << "import plistlib, sys, time\n"
                             "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                             "for _ in range(int(sys.argv[2])):\n"
                             "    t = time.perf_counter()\n"
                             "    with open(sys.argv[1] + '.py', 'wb') as f:\n"
                             "        plistlib.dump(d, f, fmt=plistlib.FMT_XML)\n"
                             "    print(time.perf_counter() - t)\n";
    std::vector<double> seconds;
    // The script gets the iteration count fixed at registration, so it prints one time per
    // iteration of the loop below.
    std::string out = run("python3 '" + script.string() + "' '" + file + "' " + std::to_string(state.max_iterations));
    for (std::size_t start = 0, at; (at = out.find('\n', start)) != std::string::npos; start = at + 1)
        seconds.push_back(std::stod(out.substr(start, at - start)));
    std::size_t i = 0;
    // All the writing is already done at this point; the loop only hands over the measured times,
    // with 0 where there is no line for an iteration.
    for (auto _ : state) state.SetIterationTime(i < seconds.size() ? seconds[i++] : 0);
}
BENCHMARK(BM_HeightCacheSave10kPlistlib)->Unit(benchmark::kMillisecond)->Iterations(20)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // An unknown argument ends the program before any benchmark has created a folder.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    // With the error code overload a failed removal does not throw, and the exit status stays 0.
    fs::remove_all(benchRoot(), ec);
    return 0;
}
