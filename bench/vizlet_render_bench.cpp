// Vizlet rows: a 15-element row template (icons, texts, a button and
// separators placed relative to each other) built into views, configured
// with element data and laid out at 390 points, as rows per second. The same
// row's constraint system (exported from a built row) is added and solved
// from scratch by Debian's python3-kiwisolver (tests/ui_toolkit/support/
// kiwi_layout.py) in the same run, reported as the Kiwisolver row, measured
// by the script itself (no process start-up).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/core/JSON.h"
#include "support/ConstraintExport.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/render/ORVOVizletManager.h"

namespace {

const char* kRowTemplate = R"({"container":{"type":"composite","id":"row","layout":{"height":96}},"elements":[
  {"type":"line","id":"icon","layout":{"width":40,"height":40,"alignParentLeft":true,"marginLeft":16,"alignParentTop":true,"marginTop":12},"style":{"backgroundColor":"#3366CC","cornerRadius":20}},
  {"type":"text","id":"title","layout":{"rightOf":"icon","marginLeft":12,"alignTop":"icon","leftOf":"amount","marginRight":8},"style":{"textSize":16,"numberOfLines":1}},
  {"type":"text","id":"subtitle","layout":{"below":"title","marginTop":2,"alignLeft":"title","alignRight":"title"},"style":{"textSize":12,"numberOfLines":1}},
  {"type":"text","id":"amount","layout":{"alignParentRight":true,"marginRight":16,"alignTop":"icon"},"style":{"textSize":16,"numberOfLines":1}},
  {"type":"text","id":"date","layout":{"below":"amount","marginTop":2,"alignRight":"amount"},"style":{"textSize":11,"numberOfLines":1}},
  {"type":"line","id":"badge","layout":{"width":12,"height":12,"alignRight":"icon","alignBottom":"icon"},"style":{"backgroundColor":"#33CC66"}},
  {"type":"attributedText","id":"note","layout":{"below":"subtitle","marginTop":4,"alignLeft":"title","alignParentRight":true,"marginRight":16},"style":{"textSize":12,"numberOfLines":1}},
  {"type":"button","id":"action","layout":{"width":72,"height":24,"below":"date","marginTop":6,"alignRight":"amount"},"style":{"textSize":12,"backgroundColor":"#EEEEEE"}},
  {"type":"line","id":"dot1","layout":{"width":4,"height":4,"rightOf":"icon","marginLeft":12,"below":"note","marginTop":6}},
  {"type":"line","id":"dot2","layout":{"width":4,"height":4,"rightOf":"dot1","marginLeft":4,"alignTop":"dot1"}},
  {"type":"line","id":"dot3","layout":{"width":4,"height":4,"rightOf":"dot2","marginLeft":4,"alignTop":"dot1"}},
  {"type":"text","id":"tag","layout":{"rightOf":"dot3","marginLeft":6,"alignVerticalCenter":"dot1"},"style":{"textSize":10,"numberOfLines":1}},
  {"type":"line","id":"chevron","layout":{"width":8,"height":14,"leftOf":"action","marginRight":8,"alignVerticalCenter":"action"}},
  {"type":"text","id":"status","layout":{"leftOf":"chevron","marginRight":6,"alignVerticalCenter":"action"},"style":{"textSize":10,"numberOfLines":1}},
  {"type":"line","id":"separator","layout":{"height":1,"alignParentBottom":true,"alignParentLeft":true,"marginLeft":68,"alignParentRight":true},"style":{"backgroundColor":"#DDDDDD"}}]})";

const char* kRowData = R"({"title":{"label":"Coffee <b>Corner</b>"},"subtitle":{"label":"Card ending 4242"},
  "amount":{"label":"4.20"},"date":{"label":"12:30"},"note":{"label":"Split with <a href=orvo://friends>friends</a>"},
  "action":{"label":"Details","actions":[{"type":"tap","url":"orvo://details"}]},"tag":{"label":"Food"},
  "status":{"label":"Paid"}})";

struct Row {
    ORVOVizletTemplatePtr vizletTemplate;
    ORVOVizletManager::ElementMapPtr data;
};

Row parsedRow() {
    orvo_registerUIValueTransformers();
    return {orvo_modelFromJSONDictionary<ORVOVizletTemplate>(platform::json::parse(kRowTemplate)),
            ORVOVizletManager::parseElementsInsideTemplateData(platform::json::parse(kRowData))};
}

std::shared_ptr<ORVOVizletView> buildRow(ORVOVizletManager& builder, const Row& row) {
    auto view = builder.createViewForTemplate(row.vizletTemplate, std::string("row"));
    builder.configureVizletView(view, row.data);
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(platform::ui::Rect{0, 0, 390, 96});
    view->layoutIfNeeded();
    return view;
}

double kiwiScratchNs() {
    static const double ns = [] {
        auto builder = ORVOVizletManager::initWithReadingMOC(nullptr, nullptr, {});
        auto view = buildRow(*builder, parsedRow());
        auto definition = platform::json::parse(rendertest::exportLayout(view).json);
        platform::Dictionary d = definition.dictionaryRef();
        d.set("bench", platform::Value(200));
        d.set("changes", platform::Value(platform::Array{platform::Value(platform::Array{0, 96.0})}));
        char path[] = "/tmp/vizlet-row-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) return -1.0;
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
        double result = platform::json::parse(output)["scratchNs"].doubleValue(-1);
        if (result < 0) std::fprintf(stderr, "kiwi_layout.py: %s\n", output.c_str());
        return result;
    }();
    return ns;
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

// The same row's constraints added and solved from scratch by kiwisolver.
void BM_Kiwisolver_RowSolve(benchmark::State& state) {
    double ns = kiwiScratchNs();
    for (auto _ : state) state.SetIterationTime(ns / 1e9);
    if (ns < 0) state.SkipWithError("python3-kiwisolver did not run");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Kiwisolver_RowSolve)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
