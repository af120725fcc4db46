// The message table (stored Vizlet messages in a table view through the
// message table manager and a fetched-results controller on a main-queue
// context) taking a batch of 100 changes: 50 messages inserted and 50
// deleted, spread over the list, saved on a background context. Timed: the
// main thread's part, from the save's notification to the laid-out table
// (the controller's update of its rows and its change report, the table's
// batch update and layout); the save itself is not. At 1,000 and at 10,000
// stored messages.
// The goal: the batch at 10,000 within 2x its cost at 1,000. Rows are
// plain 64-point views, so the table's own work is what is measured.
// The time is the main thread's wall time; the counter cpu_ms its CPU time.
// Run in turns (--benchmark_enable_random_interleaving=true) with
// repetitions; compare medians.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "ui/additions/ViewConstraints.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/render/ORVOVizletMessageTableViewManager.h"

namespace {

constexpr int kBatch = 100;

class PlainRow : public ORVONestedVizlet {
public:
    PlainRow() {
        view_ = std::make_shared<platform::ui::View>();
        orvo_addHeightConstraint(*view_, 64);
    }
    std::shared_ptr<platform::ui::View> view() const override { return view_; }
    void setNestedVizletDelegate(std::weak_ptr<ORVONestedVizletDelegate>) override {}
    void setActionsReceiver(std::weak_ptr<ORVOVizletActionsReceiver>) override {}
    void updateVizletData(const std::shared_ptr<ORVOVizletData>&, bool) override {}
    std::optional<std::string> currentState() const override { return std::nullopt; }

private:
    std::shared_ptr<platform::ui::View> view_;
};

std::string message(long i) {
    return R"({"id":"m)" + std::to_string(i) +
           R"(","attributes":{"templateID":"offer"},"payloads":{"payload1":{)"
           R"("templateData":{"version":"v2","defaultState":"a","states":{"a":{}}},)"
           R"("dataAttributes":{"sortOrder":)" +
           std::to_string(i) + R"(}}}})";
}

double threadCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Inbox {
    std::filesystem::path folder;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr background, reading;
    std::shared_ptr<ORVOVantorUserStore> userStore = std::make_shared<ORVOVantorUserStore>();
    std::shared_ptr<platform::ui::TableView> table;
    std::shared_ptr<ORVOVizletMessageTableViewManager> manager;
    long count;
    long round = 0;

    explicit Inbox(long messages) : count(messages) {
        WDXLoggingHook = nullptr;
        folder = std::filesystem::temp_directory_path() /
                 ("vizlet_message_table_bench_" + std::to_string(::getpid()) + "_" + std::to_string(messages));
        std::filesystem::create_directories(folder);
        platform::ManagedObjectModel model;
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model);
        background = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        reading = platform::ManagedObjectContext::create(platform::ConcurrencyType::MainQueue, store);
        // Sort orders 0, 10, 20, ...: a batch's inserts fall between them.
        write([&] {
            for (long i = 0; i < count; ++i) put(i * 10);
        });
        table = std::make_shared<platform::ui::TableView>(platform::ui::Rect(0, 0, 375, 667));
        manager = ORVOVizletMessageTableViewManager::initWithTableView(table, nullptr, {}, userStore, {}, reading, {});
        platform::FetchRequest request(VizletAppDataEntityName);
        request.setSortDescriptors({{"sortOrder", true}});
        manager->setFetchedResultsController(platform::FetchedResultsController::create(request, reading));
        table->layoutIfNeeded();
        platform::MainLoop::main()->runUntilIdle();
    }
    ~Inbox() {
        manager.reset();
        table.reset();
        background->performAndWait([] {});
        platform::MainLoop::main()->runUntilIdle();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void put(long sortOrder) {
        ORVOStringCollectionItem wire;
        wire.itemID = "i" + std::to_string(sortOrder);
        wire.updatedAt = "u1";
        auto payload =
            orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(message(sortOrder)));
        VizletAppDataClass::shared()->createOrUpdateCollectionID("inbox", wire, platform::Value(payload), std::nullopt,
                                                                 true, background, nullptr);
    }
    void write(const std::function<void()>& change) {
        background->performAndWait([&] {
            change();
            background->save();
        });
    }
    // Round r inserts 50 messages between stored ones, spread over the list,
    // and deletes the 50 that round r - 1 inserted (the first round deletes
    // 50 of the original ones); the count stays about the same.
    void saveBatch() {
        const long stride = count / (kBatch / 2);
        write([&] {
            for (long k = 0; k < kBatch / 2; ++k) {
                const long slot = k * stride;
                put(slot * 10 + 1 + (round % 9));
                const long gone = round == 0 ? (slot + stride / 2) * 10 : slot * 10 + 1 + ((round - 1) % 9);
                VizletAppDataClass::shared()->deleteCollectionItemWithCollectionID("inbox", "i" + std::to_string(gone),
                                                                                   background);
            }
        });
        ++round;
    }
};

void BM_MessageTableBatchOf100(benchmark::State& state) {
    Inbox inbox(state.range(0));
    double cpu = 0;
    for (auto _ : state) {
        inbox.saveBatch();
        const double cpu0 = threadCPUSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        platform::MainLoop::main()->runUntilIdle();
        inbox.table->layoutIfNeeded();
        const auto t1 = std::chrono::steady_clock::now();
        cpu += threadCPUSeconds() - cpu0;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (inbox.table->numberOfRowsInSection(0) < static_cast<std::size_t>(inbox.count - kBatch))
        state.SkipWithError("the table lost rows");
    state.counters["messages"] = static_cast<double>(inbox.count);
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MessageTableBatchOf100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ORVONestedVizletFactory::setShared(
        [](const ORVONestedVizletArguments&) -> ORVONestedVizletPtr { return std::make_shared<PlainRow>(); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ORVONestedVizletFactory::setShared(nullptr);
    return 0;
}
