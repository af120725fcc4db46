// Vizlet rows: a 15-element row template (icons, texts, a button and
// separators placed relative to each other) built into views, configured
// with element data and laid out at 390 points, as rows per second. The same
// row's constraint system (exported from a built row) is added and solved
// from scratch by Debian's python3-kiwisolver (tests/ui_toolkit/support/
// kiwi_layout.py) in the same run, reported as the Kiwisolver row, measured
// by the script itself (no process start-up). BM_VizletRowAgainstKiwiInTurns
// takes the two in turns: each iteration runs the script once and then builds
// as many rows as it solved, and reports both sides' time per row (wall and
// CPU) and their ratios (ours ÷ kiwisolver's).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/JSON.h"
#include "support/ConstraintExport.h"
#include "support/ListRowTemplate.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/render/ORVOVizletManager.h"

namespace {

using rendertest::kListRowData;
using rendertest::kListRowTemplate;

struct Row {
    ORVOVizletTemplatePtr vizletTemplate;
    ORVOVizletManager::ElementMapPtr data;
};

Row parsedRow() {
    orvo_registerUIValueTransformers();
    return {orvo_modelFromJSONDictionary<ORVOVizletTemplate>(platform::json::parse(kListRowTemplate)),
            ORVOVizletManager::parseElementsInsideTemplateData(platform::json::parse(kListRowData))};
}

std::shared_ptr<ORVOVizletView> buildRow(ORVOVizletManager& builder, const Row& row) {
    auto view = builder.createViewForTemplate(row.vizletTemplate, std::string("row"));
    builder.configureVizletView(view, row.data);
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(platform::ui::Rect{0, 0, 390, 96});
    view->layoutIfNeeded();
    return view;
}

struct KiwiFigures {
    double wallNs = -1, cpuNs = -1;
};

constexpr int kKiwiSolves = 200;

// kiwi_layout.py run once on the row's exported system, solving it
// kKiwiSolves times.
KiwiFigures runKiwi() {
    {
        KiwiFigures f;
        auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
        auto view = buildRow(*builder, parsedRow());
        auto definition = platform::json::parse(rendertest::exportLayout(view).json);
        platform::Dictionary d = definition.dictionaryRef();
        d.set("bench", platform::Value(kKiwiSolves));
        d.set("changes", platform::Value(platform::Array{platform::Value(platform::Array{0, 96.0})}));
        std::string name = (std::filesystem::temp_directory_path() / "vizlet-row-bench-XXXXXX").string();
        const char* path = name.data();
        int fd = mkstemp(name.data());
        if (fd < 0) return f;
        std::ofstream(path) << platform::json::write(platform::Value(d)).value_or("{}");
        close(fd);
        std::string command = std::string("/usr/bin/python3 ") + CS_SOURCE_DIR +
                              "/tests/ui_toolkit/support/kiwi_layout.py " + path + " 2>&1";
        std::string output;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[1024];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            pclose(p);
        }
        unlink(path);
        auto v = platform::json::parse(output);
        f.wallNs = v["scratchNs"].doubleValue(-1);
        f.cpuNs = v["scratchCpuNs"].doubleValue(-1);
        if (f.wallNs < 0) std::fprintf(stderr, "kiwi_layout.py: %s\n", output.c_str());
        return f;
    }
}

const KiwiFigures& kiwiScratch() {
    static const KiwiFigures figures = runKiwi();
    return figures;
}

double threadCPUNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// Built from the parsed template, configured and laid out: all timed.
void BM_VizletRow_BuildConfigureLayout(benchmark::State& state) {
    Row row = parsedRow();
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    for (auto _ : state) {
        auto view = buildRow(*builder, row);
        benchmark::DoNotOptimize(view->subviews().back()->frame());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VizletRow_BuildConfigureLayout)->Unit(benchmark::kMicrosecond);

// The same row's constraints added and solved from scratch by kiwisolver:
// its wall time as the time, its process CPU time as "cpu_us" (to compare
// with the CPU column above on a loaded machine).
void BM_Kiwisolver_RowSolve(benchmark::State& state) {
    const KiwiFigures& f = kiwiScratch();
    for (auto _ : state) state.SetIterationTime(f.wallNs / 1e9);
    if (f.wallNs < 0) state.SkipWithError("python3-kiwisolver did not run");
    state.counters["cpu_us"] = f.cpuNs / 1e3;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Kiwisolver_RowSolve)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

// Kiwisolver's solves and our rows in turns, kKiwiSolves of each per
// iteration; the counters are medians over the iterations.
void BM_VizletRowAgainstKiwiInTurns(benchmark::State& state) {
    Row row = parsedRow();
    auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
    std::vector<double> oursWall, oursCPU, kiwiWall, kiwiCPU, wallRatio, cpuRatio;
    for (auto _ : state) {
        KiwiFigures k = runKiwi();
        if (k.wallNs < 0) return state.SkipWithError("python3-kiwisolver did not run");
        auto t0 = std::chrono::steady_clock::now();
        double c0 = threadCPUNs();
        for (int i = 0; i < kKiwiSolves; ++i) {
            auto view = buildRow(*builder, row);
            benchmark::DoNotOptimize(view->subviews().back()->frame());
        }
        double cpu = (threadCPUNs() - c0) / kKiwiSolves;
        double wall =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kKiwiSolves;
        state.SetIterationTime(wall * kKiwiSolves / 1e9);
        oursWall.push_back(wall);
        oursCPU.push_back(cpu);
        kiwiWall.push_back(k.wallNs);
        kiwiCPU.push_back(k.cpuNs);
        wallRatio.push_back(wall / k.wallNs);
        cpuRatio.push_back(cpu / k.cpuNs);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["row_us"] = median(oursWall) / 1e3;
    state.counters["row_cpu_us"] = median(oursCPU) / 1e3;
    state.counters["kiwi_us"] = median(kiwiWall) / 1e3;
    state.counters["kiwi_cpu_us"] = median(kiwiCPU) / 1e3;
    state.counters["ratio"] = median(wallRatio);
    state.counters["cpu_ratio"] = median(cpuRatio);
}
BENCHMARK(BM_VizletRowAgainstKiwiInTurns)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
