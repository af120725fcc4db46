// Template runs per second: a data template of about 10 KB applied to a data
// object of about 10 KB, through the template executor, and the same
// template and data in Node with the same Underscore in the same run (as the
// rate to compare with).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"

namespace {

// About 10 KB of data: a user and a list of offers.
std::string dataJSON() {
    std::string s = R"({"user":{"name":"Zoë Example","tier":"gold","points":12840,"locale":"en_GB"},"offers":[)";
    for (int i = 0; s.size() < 10 * 1024 - 200; ++i) {
        if (i) s += ",";
        s += "{\"id\":\"offer-" + std::to_string(i) + "\",\"title\":\"Offer number " + std::to_string(i) +
             " — save more\",\"price\":" + std::to_string(9.99 + i) +
             ",\"featured\":" + (i % 3 == 0 ? "true" : "false") + ",\"tags\":[\"food\",\"travel\",\"n" +
             std::to_string(i) + "\"]}";
    }
    s += "]}";
    return s;
}

// About 10 KB of template: static elements with styles, a loop with
// conditions over the offers, escaped and raw interpolation.
std::string templateText() {
    std::string s = R"({"version":"v2","defaultState":"main","states":{"main":{)";
    s += R"("header":{"label":"<%- user.name %>","style":{"textSize":18,"textColor":"#222222"}},)";
    s += R"("points":{"label":"<%= user.points %> points","style":{"textSize":14}},)";
    s +=
        R"("list":{"rows":[<% _.each(offers, function(o, i) { %><% if (i > 0) { %>,<% } %>{"title":{"label":"<%- o.title %>"},"price":{"label":"<%= o.price.toFixed(2) %>"},"badge":{"label":"<%= o.featured ? 'Featured' : '' %>"},"tags":{"label":"<%- o.tags.join(', ') %>"},"cta":{"label":"Open","actions":[{"type":"deeplink","url":"app://offers/<%= o.id %>"}]}}<% }); %>]})";
    for (int i = 0; s.size() < 10 * 1024 - 100; ++i) {
        s +=
            ",\"static" + std::to_string(i) +
            R"(":{"label":"Static text <%= user.tier %>","style":{"textSize":12,"textColor":"#555555","align":"CENTER"},"layout":{"marginTop":4,"marginLeft":8}})";
    }
    s += "}}}";
    return s;
}

void quietLogs() {
    // The executor logs every run; the benchmark measures the runs, not the
    // terminal.
    static bool once = [] {
        std::freopen("/dev/null", "w", stderr);
        return true;
    }();
    (void)once;
}

void BM_ExecutorRun(benchmark::State& state) {
    quietLogs();
    platform::Bundle::setMainBundle(
        platform::Bundle::bundleWithPath(std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle"));
    ORVOUnderscoreJSTemplateExecutor executor;
    const std::string tpl = templateText();
    const platform::Value data = platform::json::parse(dataJSON());
    auto check = executor.loadTemplateString(tpl, data, "bench", platform::Value());
    if (!check || !platform::json::parse(check->templatedString()).isDictionary()) {
        state.SkipWithError("the template did not produce JSON");
        return;
    }
    for (auto _ : state) {
        auto r = executor.loadTemplateString(tpl, data, "bench", platform::Value());
        benchmark::DoNotOptimize(r);
    }
    state.counters["runs_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["template_bytes"] = static_cast<double>(tpl.size());
    state.counters["data_bytes"] = static_cast<double>(dataJSON().size());
}
BENCHMARK(BM_ExecutorRun)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Node with Debian's Underscore: the same template and data, run for about
// two seconds after a warm-up; reports its own rate.
void BM_NodeUnderscoreRun(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vizlet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "template.txt", std::ios::binary) << templateText();
        std::ofstream(dir / "data.json", std::ios::binary) << dataJSON();
        std::ofstream(dir / "run.js") << R"JS(
'use strict';
const fs = require('fs');
const _ = require('/usr/share/javascript/underscore/underscore.js');
const tpl = fs.readFileSync(process.argv[2], 'utf8');
const data = fs.readFileSync(process.argv[3], 'utf8');
// Each run compiles the template and reads the data anew, as the executor does.
const once = () => _.template(tpl)(JSON.parse(data));
for (let i = 0; i < 200; i++) once();
let n = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
while (elapsed < 2000000000n) { once(); n++; elapsed = process.hrtime.bigint() - start; }
console.log(String(n / (Number(elapsed) / 1e9)));
)JS";
    }
    const std::string cmd = "node '" + (dir / "run.js").string() + "' '" + (dir / "template.txt").string() + "' '" +
                            (dir / "data.json").string() + "' > '" + (dir / "rate.txt").string() + "'";
    double rate = 0;
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("node could not be run");
            break;
        }
        std::ifstream f(dir / "rate.txt");
        f >> rate;
    }
    std::filesystem::remove_all(dir);
    state.counters["runs_per_second"] = rate;
}
BENCHMARK(BM_NodeUnderscoreRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
