// App-data posts with 1,000 live Vizlets, each built from a stored template
// (object store on SQLite, Underscore from the Vizlet tests' bundle) and
// subscribed to one app-data key of its own:
// - a post whose key no Vizlet lists (the notification, the key lookup and
//   the main-queue turn that follows);
// - a post whose key one Vizlet lists: that Vizlet's data is regenerated
//   (template lookup, template run, data read) and its view reconfigured.
// The goal: an unmatched post costs under 1% of one matched regeneration,
// on wall time and on CPU time (the CPU column: the main thread's).
// Both run in the same process run, on the main thread, with the same
// Vizlets; run them in turns (--benchmark_enable_random_interleaving=true)
// with repetitions and compare medians.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/ObjectStore.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/live/ORVOVizlet.h"

namespace {

constexpr int kVizlets = 1000;

// A realistic row: ten elements placed relative to each other (icon badge,
// title, subtitle, amount and currency, date, status, a separator, a
// button and a footnote).
const char* const kPresentation =
    R"({"container":{"type":"composite","id":"root","layout":{"paddingLeft":16,"paddingRight":16}},"elements":[)"
    R"({"type":"text","id":"badge","layout":{"alignParentTop":true,"alignParentLeft":true,"width":40,"height":40},"style":{"align":"CENTER","backgroundColor":"#633EA5","textColor":"#FFFFFF","cornerRadius":20}},)"
    R"({"type":"text","id":"title","layout":{"rightOf":"badge","marginLeft":12,"alignParentTop":true,"leftOf":"amount"},"style":{"textSize":16,"numberOfLines":1}},)"
    R"({"type":"text","id":"subtitle","layout":{"rightOf":"badge","marginLeft":12,"below":"title","marginTop":2,"leftOf":"currency"},"style":{"textSize":13,"textColor":"#666666","numberOfLines":2}},)"
    R"({"type":"text","id":"amount","layout":{"alignParentTop":true,"alignParentRight":true},"style":{"textSize":16,"align":"RIGHT"}},)"
    R"({"type":"text","id":"currency","layout":{"below":"amount","alignParentRight":true},"style":{"textSize":12,"textColor":"#666666"}},)"
    R"({"type":"text","id":"date","layout":{"below":"subtitle","rightOf":"badge","marginLeft":12,"marginTop":4},"style":{"textSize":12,"textColor":"#999999"}},)"
    R"({"type":"text","id":"status","layout":{"below":"subtitle","alignParentRight":true,"marginTop":4},"style":{"textSize":12,"textColor":"#00B898"}},)"
    R"({"type":"line","id":"line","layout":{"below":"date","marginTop":8,"alignParentLeft":true,"alignParentRight":true,"height":1},"style":{"backgroundColor":"#E0E0E0"}},)"
    R"({"type":"button","id":"action","layout":{"below":"line","marginTop":8,"alignParentRight":true,"width":120,"height":36},"style":{"backgroundColor":"#00B898","textColor":"#FFFFFF","textSize":14}},)"
    R"({"type":"text","id":"note","layout":{"below":"line","marginTop":8,"alignParentLeft":true,"leftOf":"action","alignParentBottom":true,"marginBottom":8},"style":{"textSize":11,"textColor":"#999999","numberOfLines":2}}]})";
const char* const kDataTemplate =
    R"({"version":"v2","defaultState":"main","states":{"main":{)"
    R"("badge":{"label":"<%- name.charAt(0) %>"},"title":{"label":"<%- name %>"},)"
    R"("subtitle":{"label":"Paid at <%- merchant %> with the card ending <%= last4 %>"},)"
    R"("amount":{"label":"<%= amount %>"},"currency":{"label":"EUR"},"date":{"label":"<%- date %>"},)"
    R"("status":{"label":"<%= amount % 2 ? 'Pending' : 'Booked' %>"},"line":{},)"
    R"("action":{"label":"Details","actions":[{"type":"tap","url":"orvo://internalVizletAction?id=details-<%= index %>"}]},)"
    R"("note":{"label":"Reference <%= index %>-<%= amount %>"}}},"subscribers":{"appData":["key-<%= index %>"]}})";

// ERROR and WARN lines logged while the Vizlets are built and regenerated: a
// template the system reads differently from what it means (an element kind
// it does not have, a layout it cannot satisfy) measures something else.
std::atomic<long> gWarnings{0};
void countWarning(const std::string&) { ++gWarnings; }

class Counter : public ORVOVizletDelegate {
public:
    void vizletDidUpdateData(ORVOVizlet&) override { ++updates; }
    long updates = 0;
};

struct World {
    std::filesystem::path folder;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
    std::shared_ptr<ORVOVantorUserStore> userStore;
    std::vector<ORVOVizletPtr> vizlets;
    std::shared_ptr<Counter> counter = std::make_shared<Counter>();

    World() {
        WDXLoggingHook = nullptr;
        WDXLogErrorWarningHook = &countWarning;
        folder = std::filesystem::temp_directory_path() / ("vizlet_live_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        platform::AppFolders::setRoot(folder);
        platform::Bundle::setMainBundle(
            platform::Bundle::bundleWithPath(std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle"));
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        platform::ErrorPtr error;
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model, &error);
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
        moc->performAndWait([&] {
            ORVOStringCollectionItem wire;
            wire.itemID = "row";
            wire.updatedAt = "20240101000000_000001";
            platform::Dictionary item{{"templateID", platform::Value("row")},
                                      {"presentation", platform::Value(kPresentation)},
                                      {"dataTemplate", platform::Value(kDataTemplate)}};
            ORVOCollectionItem::createOrUpdateCollectionID(
                ORVOTemplateCollectionIDV2, wire, platform::Value(std::move(item)), std::nullopt, false, moc, &error);
            moc->save(&error);
        });
        addTemplateID(*userStore, "row", ORVOTemplateCollectionIDV2);
        for (int i = 0; i < kVizlets; ++i) {
            platform::Dictionary injected{{"name", platform::Value("Vizlet " + std::to_string(i))},
                                          {"merchant", platform::Value("Shop " + std::to_string(i % 37))},
                                          {"last4", platform::Value(1000 + i % 9000)},
                                          {"date", platform::Value("2024-05-" + std::to_string(10 + i % 20))},
                                          {"amount", platform::Value(i)},
                                          {"index", platform::Value(i)}};
            auto vizlet = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
                "row", platform::Value(std::move(injected)), nullptr, std::nullopt, nullptr, moc, {}, userStore, true);
            vizlet->setDelegate(counter);
            vizlets.push_back(std::move(vizlet));
        }
        platform::MainLoop::main()->runUntilIdle();
    }
    ~World() {
        vizlets.clear();
        moc->performAndWait([] {});
        platform::AppFolders::setRoot({});
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void post(const std::string& key, long amount) {
    platform::NotificationCenter::defaultCenter().post(
        VantorShellDataDidUpdateNotification, nullptr,
        platform::Value(
            platform::Dictionary{{"modifiedKey", platform::Value(key)}, {"modifiedData", platform::Value(amount)}}));
    platform::MainLoop::main()->runUntilIdle();
}

void BM_UnmatchedPost(benchmark::State& state) {
    auto& w = world();
    const long before = w.counter->updates;
    long n = 0;
    for (auto _ : state) post("nobody-lists-this", ++n);
    if (w.counter->updates != before) state.SkipWithError("an unmatched post regenerated a Vizlet");
    if (gWarnings) state.SkipWithError("the Vizlets logged ERROR or WARN lines");
    state.counters["vizlets"] = kVizlets;
}
BENCHMARK(BM_UnmatchedPost)->Unit(benchmark::kMicrosecond);

void BM_MatchedPost(benchmark::State& state) {
    auto& w = world();
    const long before = w.counter->updates;
    long n = 0;
    for (auto _ : state) {
        post("key-" + std::to_string(n % kVizlets), n);
        ++n;
    }
    if (w.counter->updates - before != n) state.SkipWithError("a matched post did not regenerate exactly once");
    if (gWarnings) state.SkipWithError("the Vizlets logged ERROR or WARN lines");
    state.counters["vizlets"] = kVizlets;
}
BENCHMARK(BM_MatchedPost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
