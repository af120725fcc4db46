// Template runs per second, for a small template on a small data object and
// for a template of about 10 KB on a data object of about 10 KB:
// - through the template executor (data merged with the host's common data,
//   converted in, the run, the text and the key-value store out), with the
//   same data object on every run and with a different one on every run;
// - on bare JavaScriptCore: the same Underscore, the same compiled template,
//   the data read from its JSON text and the text converted out, nothing else;
// - in Node, with the same minified Underscore (the Vizlet tests' bundle) and
//   the compiled template kept as the executor keeps it, the data read from
//   its JSON text on every run.
// All three run in the same process run, one after the other.
#include <JavaScriptCore/JavaScript.h>
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "support/PeakResident.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"

namespace {

const char* const kSmallData = R"({"user":{"name":"Zoë Example","tier":"gold","points":12840}})";
const char* const kSmallTemplate =
    R"({"title":{"label":"<%- user.name %>"},"points":{"label":"<%= user.points %> points"},"tier":{"label":"<%= user.tier %>"}})";

std::string underscoreMinPath() {
    return std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle/underscore-min.js";
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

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

// The template and data of a size: 0 small, 1 about 10 KB.
std::string templateOf(int size) { return size == 0 ? std::string(kSmallTemplate) : templateText(); }
std::string dataOf(int size) { return size == 0 ? std::string(kSmallData) : dataJSON(); }

void setCounters(benchmark::State& state, int size) {
    state.counters["runs_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["template_bytes"] = static_cast<double>(templateOf(size).size());
    state.counters["data_bytes"] = static_cast<double>(dataOf(size).size());
}

// Second argument: how many data objects (equal contents, each read
// separately before the timing) the runs take in turn: 1, the same object on
// every run (as a re-render passes it); 64, a different one on every run.
void BM_ExecutorRun(benchmark::State& state) {
    quietLogs();
    const int size = static_cast<int>(state.range(0));
    platform::Bundle::setMainBundle(
        platform::Bundle::bundleWithPath(std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle"));
    ORVOUnderscoreJSTemplateExecutor executor;
    const std::string tpl = templateOf(size);
    std::vector<platform::Value> data(static_cast<std::size_t>(state.range(1)));
    for (auto& d : data) d = platform::json::parse(dataOf(size));
    auto check = executor.loadTemplateString(tpl, data[0], "bench", platform::Value());
    if (!check || !platform::json::parse(check->templatedString()).isDictionary()) {
        state.SkipWithError("the template did not produce JSON");
        return;
    }
    std::size_t next = 0;
    for (auto _ : state) {
        auto r = executor.loadTemplateString(tpl, data[next], "bench", platform::Value());
        next = next + 1 == data.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(r);
    }
    setCounters(state, size);
}
BENCHMARK(BM_ExecutorRun)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Bare JavaScriptCore: a context of its own with the same Underscore; the
// template compiled once; each run reads the data from its JSON text, calls
// the compiled template and converts the text to UTF-8.
void BM_BareJavaScriptCoreRun(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
    const auto evaluate = [&](const std::string& script) {
        JSStringRef s = JSStringCreateWithUTF8CString(script.c_str());
        JSValueRef exception = nullptr;
        JSValueRef v = JSEvaluateScript(ctx, s, nullptr, nullptr, 1, &exception);
        JSStringRelease(s);
        return exception ? nullptr : v;
    };
    evaluate(readFile(underscoreMinPath()));
    JSStringRef tplText = JSStringCreateWithUTF8CString(templateOf(size).c_str());
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSStringRef underscoreName = JSStringCreateWithUTF8CString("_");
    JSStringRef templateName = JSStringCreateWithUTF8CString("template");
    JSObjectRef underscore = JSValueToObject(ctx, JSObjectGetProperty(ctx, global, underscoreName, nullptr), nullptr);
    JSObjectRef templateFn =
        underscore ? JSValueToObject(ctx, JSObjectGetProperty(ctx, underscore, templateName, nullptr), nullptr)
                   : nullptr;
    JSValueRef arg = JSValueMakeString(ctx, tplText);
    JSValueRef compiledValue =
        templateFn ? JSObjectCallAsFunction(ctx, templateFn, underscore, 1, &arg, nullptr) : nullptr;
    JSObjectRef compiled = compiledValue ? JSValueToObject(ctx, compiledValue, nullptr) : nullptr;
    if (!compiled) {
        state.SkipWithError("Underscore did not compile the template");
    } else {
        JSValueProtect(ctx, compiled);
        const std::string data = dataOf(size);
        std::string out;
        for (auto _ : state) {
            JSStringRef dataText = JSStringCreateWithUTF8CString(data.c_str());
            JSValueRef object = JSValueMakeFromJSONString(ctx, dataText);
            JSStringRelease(dataText);
            JSValueRef result = JSObjectCallAsFunction(ctx, compiled, nullptr, 1, &object, nullptr);
            JSStringRef text = JSValueToStringCopy(ctx, result, nullptr);
            out.resize(JSStringGetMaximumUTF8CStringSize(text));
            out.resize(JSStringGetUTF8CString(text, out.data(), out.size()) - 1);
            JSStringRelease(text);
            benchmark::DoNotOptimize(out.data());
        }
        if (platform::json::parse(out).isNil()) state.SkipWithError("the template did not produce JSON");
        JSValueUnprotect(ctx, compiled);
    }
    JSStringRelease(tplText);
    JSStringRelease(underscoreName);
    JSStringRelease(templateName);
    JSGlobalContextRelease(ctx);
    setCounters(state, size);
}
BENCHMARK(BM_BareJavaScriptCoreRun)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Node with the same minified Underscore: the template compiled once and
// kept, the data read from its JSON text on every run; run for about two
// seconds after a warm-up, and reports its own rate.
void BM_NodeUnderscoreRun(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vizlet-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        std::ofstream(dir / "template.txt", std::ios::binary) << templateOf(size);
        std::ofstream(dir / "data.json", std::ios::binary) << dataOf(size);
        std::ofstream(dir / "run.js") << R"JS(
'use strict';
const fs = require('fs');
const _ = require(process.argv[4]);
const tpl = fs.readFileSync(process.argv[2], 'utf8');
const data = fs.readFileSync(process.argv[3], 'utf8');
const compiled = _.template(tpl);
const once = () => compiled(JSON.parse(data));
for (let i = 0; i < 2000; i++) once();
let n = 0;
const start = process.hrtime.bigint();
let elapsed = 0n;
while (elapsed < 2000000000n) { once(); n++; elapsed = process.hrtime.bigint() - start; }
console.log(String(n / (Number(elapsed) / 1e9)));
)JS";
    }
    const std::string cmd = "node '" + (dir / "run.js").string() + "' '" + (dir / "template.txt").string() + "' '" +
                            (dir / "data.json").string() + "' '" + underscoreMinPath() + "' > '" +
                            (dir / "rate.txt").string() + "'";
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
    state.counters["template_bytes"] = static_cast<double>(templateOf(size).size());
    state.counters["data_bytes"] = static_cast<double>(dataOf(size).size());
}
BENCHMARK(BM_NodeUnderscoreRun)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// How far past the memory bound a template gets before it is stopped: the
// process's peak resident memory grows by this much over a 64 MiB bound.
// Case 0 grows arrays step by step (checked every 20 ms); case 1 escapes one
// text of 64 Mi characters, which the engine makes flat in one operation
// before the next check; case 2 returns a text of 512 Mi characters, which
// is refused without being read.
void BM_MemoryBoundOvershoot(benchmark::State& state) {
    quietLogs();
    platform::Bundle::setMainBundle(
        platform::Bundle::bundleWithPath(std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle"));
    ORVOUnderscoreJSTemplateExecutor executor;
    const char* const templates[] = {
        "<% var a = []; while (true) { a.push(new Array(65536).fill(a.length)); } %>",
        "<%- 'ab'.repeat(1 << 25) %>",
        "<%= 'ab'.repeat(1 << 28) %>",
    };
    const std::size_t bound = std::size_t(64) << 20;
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(60, bound);
    executor.context()->collectGarbage();
    double grownMB = 0;
    bool stopped = false;
    for (auto _ : state) {
        vizlettest::resetPeakResident();
        const long before = vizlettest::peakResidentKB();
        stopped = !executor.loadTemplateString(templates[state.range(0)], platform::Value(platform::Dictionary()),
                                               "bound", platform::Value());
        grownMB = static_cast<double>(vizlettest::peakResidentKB() - before) / 1024.0;
    }
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(platform::ScriptContext::kDefaultTimeLimitSeconds,
                                                         platform::ScriptContext::kDefaultMemoryBoundBytes);
    executor.context()->collectGarbage();
    state.counters["bound_MB"] = static_cast<double>(bound >> 20);
    state.counters["peak_growth_MB"] = grownMB;
    state.counters["stopped"] = stopped ? 1 : 0;
}
BENCHMARK(BM_MemoryBoundOvershoot)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
