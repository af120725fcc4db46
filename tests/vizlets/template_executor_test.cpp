// The template executor: output against Node running Debian's Underscore,
// failures and their reports, the bounds on time and memory, the host's
// common data, the key-value store functions, nesting and the shared context.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>

#include "collections/state/ORVOKVStoreHelper.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/AppFolders.h"
#include "support/LeakSuppressions.h"
#include "support/LogCapture.h"
#include "support/PeakResident.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "support/VizletTestSupport.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"
#include "vizlets/data/ORVOVizletAdditionalDataProvider.h"

// The shared JavaScript context lives as long as the process.
CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using cstest::LogCapture;
using platform::Dictionary;
using platform::Value;
using vizlettest::NotificationRecorder;

namespace {

// The test bundle is the main bundle before the first executor makes the
// shared context.
struct WithTestBundle {
    WithTestBundle() { vizlettest::useTestBundle(); }
};

// The bundle set-up is a base class and not a member or a SetUp step because bases are constructed
// before members: the test bundle is then in place when `executor` is constructed.
class TemplateExecutorTest : public ::testing::Test, private WithTestBundle {
protected:
    void SetUp() override {
        // The limits are static, so a small bound set by one test would otherwise carry over into
        // the next.
        ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(platform::ScriptContext::kDefaultTimeLimitSeconds,
                                                             platform::ScriptContext::kDefaultMemoryBoundBytes);
        // Templates may change Underscore's settings for the runs after
        // them; every test leaves them as it found them.
        ORVOUnderscoreJSTemplateExecutor::sharedContext()->evaluate(
            "globalThis.__testSavedSettings = Object.assign({}, _.templateSettings);");
    }
    void TearDown() override {
        // Settings are deleted first because Object.assign alone would leave behind any key a
        // template had added. The object is refilled in place, so code that holds a reference to
        // it sees the restored values.
        ORVOUnderscoreJSTemplateExecutor::sharedContext()->evaluate(
            "for (var k in _.templateSettings) delete _.templateSettings[k];"
            "Object.assign(_.templateSettings, globalThis.__testSavedSettings);");
        // The data source, the store helper and the folder root are process-wide; clearing them
        // here lets each test start without what an earlier one set up.
        ORVOVizletAdditionalDataProvider::sharedProvider()->setDataSource(nullptr);
        ORVOKVStoreHelper::reset();
        platform::AppFolders::setRoot({});
    }

    // Parses the data text and runs it through the fixture's executor. The response is null when
    // the run fails, so callers check it before reading the text. The store defaults to a null
    // value, which stands for no store.
    std::shared_ptr<ORVOTemplateExecuterResponse> run(const std::string& templateText, const std::string& dataJSON,
                                                      std::optional<std::string> id = "T1", Value kv = {}) {
        return executor.loadTemplateString(templateText, platform::json::parse(dataJSON), id, kv);
    }

    ORVOUnderscoreJSTemplateExecutor executor;
};

// Gives the same answer to every request. The outer optional matters: nullopt means the source
// does not answer at all, while an engaged null Value means it answered with nil, and the merge
// test below uses both.
class FixedDataSource : public ORVOVizletAdditionalDataProviderDataSource {
public:
    explicit FixedDataSource(std::optional<Value> answer) : answer_(std::move(answer)) {}
    std::optional<Value> vizletDataProviderDidRequestAdditionalData(ORVOVizletAdditionalDataProvider&) override {
        return answer_;
    }

private:
    std::optional<Value> answer_;
};

}  // namespace

TEST_F(TemplateExecutorTest, OutputEqualsNodeWithDebianUnderscoreByteForByte) {
    // Some inputs sit on edges of JavaScript number printing. 9007199254740993 is 2^53 + 1, which
    // a double cannot hold, so it prints as 9007199254740992, and negative zero prints as 0. The
    // last two cases are meant to fail, one while running and one while compiling.
    const std::vector<vizlettest::TemplateCase> cases = {
        {"interpolate", "Hello <%= name %>!", R"({"name":"A & B <c>"})"},
        {"escape", "<%- html %>|<%- quote %>", R"({"html":"<b>\"x\" & 'y'</b>","quote":"`a`"})"},
        {"loop", "<% _.each(items, function(i, k) { %>[<%= k %>:<%= i.n %>]<% }); %>",
         R"({"items":[{"n":"a"},{"n":2},{"n":true}]})"},
        {"condition", "<% if (flag) { %>yes<% } else { %>no<% } %>/<%= count > 2 ? 'many' : 'few' %>",
         R"({"flag":false,"count":3})"},
        {"nested JSON",
         R"({"title": {"label": "<%= user.name %>"}, "n": <%= items.length %>, "list": <%= JSON.stringify(items) %>})",
         R"({"user":{"name":"Zoë"},"items":[1,2.5,"x",null,{"k":[true]}]})"},
        {"unicode", "Grüße <%= word %> 😀 <%- word %>", R"({"word":"日本語 ✓ \u2028 𝄞"})"},
        {"numbers", "<%= a %> <%= b %> <%= c %> <%= d %> <%= e %> <%= f %>",
         R"({"a":3.5,"b":1e21,"c":0.30000000000000004,"d":-0.0,"e":9007199254740993,"f":-17})"},
        {"values", "<%= o %>|<%= arr %>|<%= nul %>|<%= typeof missing %>|<%= t %>",
         R"({"o":{"a":1},"arr":[1,2,3],"nul":null,"t":true})"},
        {"special characters", "line1\nline2 'q' \"dq\" \\ \t <%= s %>", R"({"s":"\\n \" ' \u0001"})"},
        {"print", "<% print('a' + b + ' ' + _.keys(o).join(',')) %>", R"({"b":"c","o":{"__proto__":"x","z":1}})"},
        {"empty", "", "{}"},
        {"throws", "<%= missing.x %>", "{}"},
        {"syntax error", "<% if ( %>", "{}"},
    };
    const auto node = vizlettest::runWithNodeUnderscore(cases);
    // An empty result means Node did not run. The fatal size check also makes the indexing by i in
    // the loop below valid.
    ASSERT_EQ(node.size(), cases.size()) << "node with Debian's Underscore could not be run";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto response = run(cases[i].templateText, cases[i].dataJSON);
        // Node gave no text because the template threw, so the executor has to fail as well; there
        // is no output to compare.
        if (!node[i]) {
            EXPECT_FALSE(response);
            continue;
        }
        ASSERT_TRUE(response);
        EXPECT_EQ(response->templatedString(), *node[i]);
    }
}

// Each failing template is expected to give three reports: a console line, a failure log line and
// an analytics event. The cases fail at different stages, yet the reports must be the same in
// form, including for a run without a template ID.
TEST_F(TemplateExecutorTest, ThrowingTemplateReportsTemplatingError) {
    LogCapture logs;
    NotificationRecorder recorder({ORVOVizletLogsNotification, ORVOAnalyticsNotification});
    struct Case {
        const char* name;
        const char* templateText;
        std::optional<std::string> id;
    } cases[] = {{"throws while running", "<%= missing.x %>", "offers_EN_UIVIEW"},
                 {"rejected by the compiler", "<% if ( %>", "T-syntax"},
                 {"nil template ID", "<% throw new Error('boom') %>", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing template ID is reported as empty text, so the expected lines for that case end
        // in "template ID:  error:" and "[templateID:]".
        const std::string id = c.id.value_or("");
        EXPECT_FALSE(run(c.templateText, "{}", c.id));
        const std::string consoleLine =
            "console.log: Templating of dataTemplate failed for template ID: " + id + " error:";
        const std::string failedLine =
            "ERROR: templatedString was not generated as expected. [Class:(null)], [templateString:(null)] "
            "[templateID:" +
            id + "]";
        // Reports arrive from a background queue (an earlier test's may come
        // late): this case's own are told apart by its template ID.
        const auto count = [&](const std::vector<platform::Notification>& all, auto&& match) {
            return std::count_if(all.begin(), all.end(), match);
        };
        const auto isConsole = [&](const platform::Notification& n) {
            // rfind with position 0 is a prefix test: the text after "error:" depends on the
            // engine and is left open, whereas the failure line below must match in full.
            return n.name == ORVOVizletLogsNotification && n.userInfo["log"].stringRef().rfind(consoleLine, 0) == 0;
        };
        const auto isFailed = [&](const platform::Notification& n) {
            return n.name == ORVOVizletLogsNotification && n.userInfo["log"].stringRef() == failedLine;
        };
        const auto isEvent = [&](const platform::Notification& n) {
            return n.name == ORVOAnalyticsNotification &&
                   n.userInfo["ORVOAnalyticsNotificationEventParams"]["templateID"] == Value(id);
        };
        // Waits for all three reports together, since they may not arrive at the same moment. At
        // least one of each is enough here; the exact counts are checked after the pause, when a
        // duplicate has had time to show up.
        ASSERT_TRUE(recorder.waitUntil([&](const auto& all) {
            return count(all, isConsole) >= 1 && count(all, isFailed) >= 1 && count(all, isEvent) >= 1;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong extra report
        const auto all = recorder.received(ORVOVizletLogsNotification);
        EXPECT_EQ(count(all, isConsole), 1);
        EXPECT_EQ(count(all, isFailed), 1);
        const auto events = recorder.received(ORVOAnalyticsNotification);
        // This check has to be fatal: it ensures that the find_if on the next line does not return
        // the end iterator, which is dereferenced at once.
        ASSERT_EQ(count(events, isEvent), 1);
        const auto event = *std::find_if(events.begin(), events.end(), isEvent);
        EXPECT_EQ(event.userInfo["ORVOAnalyticsNotificationEventName"], Value("Templating_Error"));
        const Value params = event.userInfo["ORVOAnalyticsNotificationEventParams"];
        EXPECT_TRUE(params["errorType"].isString() && !params["errorType"].stringRef().empty());
        // substr(7) drops the leading "ERROR: ", seven characters, because the capture takes the
        // level as a separate argument.
        EXPECT_TRUE(logs.hasMessage("ERROR", failedLine.substr(7)));
    }
    // The console line is logged as a size, its text only as a bounded VERBOSE prefix.
    for (const char* level : {"ERROR", "WARN", "INFO"})
        for (const auto& m : logs.messages(level))
            EXPECT_EQ(m.find("Templating of dataTemplate failed"), std::string::npos) << m;
}

// Thrown text may carry data from the payload, so the log shows the kind and a size only. For the
// first throw the size covers "TypeError: " (11 bytes) and the message (29 bytes), which makes 40.
// A thrown string has no error type, so it is logged as "exception" with its own 16 bytes.
TEST_F(TemplateExecutorTest, ExceptionLinesShowTheKindOnly) {
    LogCapture logs;
    auto context = ORVOUnderscoreJSTemplateExecutor::sharedContext();
    context->evaluate("throw new TypeError('card 4111111111111111 refused')");
    context->evaluate("throw '4111111111111111'");
    EXPECT_FALSE(logs.anyLineContains("4111111111111111"));
    EXPECT_TRUE(logs.hasMessage("ERROR", "JS exception occured\nTypeError <40 bytes>"));
    EXPECT_TRUE(logs.hasMessage("ERROR", "JS exception occured\nexception <16 bytes>"));
}

TEST_F(TemplateExecutorTest, EndlessTemplateIsStoppedByTheTimeLimit) {
    // The short limit keeps the test quick, and the memory bound stays at its default so that only
    // time can end this loop.
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(0.3, platform::ScriptContext::kDefaultMemoryBoundBytes);
    NotificationRecorder recorder({ORVOAnalyticsNotification});
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run("<% while (true) {} %>", "{}", "endless"));
    // Far above the 0.3 second limit, so a slow machine does not fail the test; it shows that the
    // run was stopped in reasonable time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    ASSERT_TRUE(recorder.waitFor(ORVOAnalyticsNotification, 1));
    const Value params =
        recorder.received(ORVOAnalyticsNotification)[0].userInfo["ORVOAnalyticsNotificationEventParams"];
    EXPECT_EQ(params["templateID"], Value("endless"));
    EXPECT_NE(params["errorType"].stringRef().find("time limit"), std::string::npos);
    EXPECT_FALSE(logs.errors().empty());
    // The context goes on serving runs.
    auto next = run("<%= 6 * 7 %>", "{}");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->templatedString(), "42");
}

TEST_F(TemplateExecutorTest, TemplateGrowingWithoutEndIsStoppedByTheMemoryBound) {
    // The time limit is 60 seconds so that the 64 MiB bound is reached first. The loop keeps each
    // array of 65,536 elements reachable through `a`, so garbage collection cannot free them; at 8
    // bytes an element, 128 rounds would fill the bound.
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(60, std::size_t(64) << 20);
    NotificationRecorder recorder({ORVOAnalyticsNotification});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run("<% var a = []; while (true) { a.push(new Array(65536).fill(a.length)); } %>", "{}", "greedy"));
    // Fifty seconds is below the time limit of sixty, so passing this check means the run ended
    // before the clock could have stopped it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));
    ASSERT_TRUE(recorder.waitFor(ORVOAnalyticsNotification, 1));
    const Value params =
        recorder.received(ORVOAnalyticsNotification)[0].userInfo["ORVOAnalyticsNotificationEventParams"];
    EXPECT_EQ(params["errorType"], Value("memory bound exceeded"));
}

// The other thread's 300 MiB is more than four times the 64 MiB bound. If the bound counted memory
// of the whole process, the idle template would be stopped and give no response.
TEST_F(TemplateExecutorTest, MemoryBoundCountsTheEngineHeapOnly) {
    if (!platform::ScriptContext::memoryBoundCountsEngineHeapOnly())
        CS_SKIP_BUILD(
            "the engine allocates from the system heap here (sanitizer or debug heap): "
            "its allocations cannot be told from other threads'");
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(60, std::size_t(64) << 20);
    // Another thread takes 300 MB while a template that allocates nothing runs.
    struct Flags {
        std::atomic<bool> running{false}, allocated{false}, done{false};
    };
    // The native functions below are set on the shared context, which outlives this test, so they
    // share ownership of the flags and do not refer to locals that will be gone.
    auto flags = std::make_shared<Flags>();
    std::thread other([flags] {
        while (!flags->running.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Filling the block with ones writes to its pages, so the memory is really taken and not
        // just reserved.
        std::vector<char> block(std::size_t(300) << 20, 1);
        flags->allocated.store(true);
        while (!flags->done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The template calls this as its first step, and the other thread waits for it, so the large
    // allocation falls within the run and not before it.
    executor.context()->setNativeFunction("console", "started", [flags](const platform::ScriptContext::Arguments&) {
        flags->running.store(true);
        return Value();
    });
    executor.context()->setNativeFunction("console", "allocated", [flags](const platform::ScriptContext::Arguments&) {
        return Value(flags->allocated.load());
    });
    // The template spins for at least 400 ms and until the block exists, which gives the memory
    // check time to act while both are present.
    auto r =
        run("<% console.started(); var t = Date.now(); while (Date.now() - t < 400 || !console.allocated()) {} %>idle",
            "{}", "idle");
    // The other thread holds its block until this flag is set, so the flag must come before the
    // join. The response is asserted only after the join: a fatal assertion returns from the test,
    // and destroying a thread that is still joinable ends the process.
    flags->done.store(true);
    other.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "idle");
}

TEST_F(TemplateExecutorTest, OneLargeResultStopsAtTheBound) {
    ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(60, std::size_t(16) << 20);
    NotificationRecorder recorder({ORVOAnalyticsNotification});
    // The peak only rises until it is reset, so a higher one left by an earlier test would hide
    // the growth measured here.
    vizlettest::resetPeakResident();
    const long before = vizlettest::peakResidentKB();
    // 128 Mi characters joined from pieces: cheap for the engine until read flat.
    EXPECT_FALSE(run("<%= 'ab'.repeat(1 << 26) %>", "{}", "large"));
    const long grown = vizlettest::peakResidentKB() - before;
    // The limit is 64 MiB. The full text has 134,217,728 characters, at least 128 MiB even at one
    // byte each, so a flat copy of it would break this check.
    EXPECT_LT(grown, 64 * 1024) << "peak grew by " << grown << " kB";
    ASSERT_TRUE(recorder.waitFor(ORVOAnalyticsNotification, 1));
    EXPECT_EQ(
        recorder.received(ORVOAnalyticsNotification)[0].userInfo["ORVOAnalyticsNotificationEventParams"]["errorType"],
        Value("memory bound exceeded"));
    // A run stopped by the bound must leave the shared context usable for the next one.
    auto next = run("<%= 6 * 7 %>", "{}");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->templatedString(), "42");
}

TEST_F(TemplateExecutorTest, AdditionalDataLiesUnderTheDataObject) {
    struct Case {
        const char* name;
        // The first case answers with both keys: `name` is also in the data object, so "A" wins
        // over "B", while `city` comes from the source alone, giving "A,C". The other two add
        // nothing, so both values come from the data object.
        std::optional<Value> answer;
        const char* data;
        const char* expected;
    } cases[] = {
        {"merged, data object wins", platform::json::parse(R"({"name":"B","city":"C"})"), R"({"name":"A"})", "A,C"},
        {"source answers nil", Value(), R"({"name":"A","city":"D"})", "A,D"},
        {"source does not answer", std::nullopt, R"({"name":"A","city":"E"})", "A,E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = std::make_shared<FixedDataSource>(c.answer);
        ORVOVizletAdditionalDataProvider::sharedProvider()->setDataSource(source);
        auto r = run("<%= name %>,<%= city %>", c.data);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->templatedString(), c.expected);
    }
    // A nil data object runs on the common data alone.
    auto source = std::make_shared<FixedDataSource>(platform::json::parse(R"({"name":"B","city":"C"})"));
    ORVOVizletAdditionalDataProvider::sharedProvider()->setDataSource(source);
    auto r = executor.loadTemplateString("<%= name %>", Value(), "T", Value());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "B");
}

// Calls evaluateTemplateString directly because it takes the context as an argument, so the text,
// the data object and the context can each be left out in turn. A null data object is refused
// here, although loadTemplateString accepts one, as the test above shows.
TEST_F(TemplateExecutorTest, EssentialsMissing) {
    LogCapture logs;
    EXPECT_FALSE(
        executor.evaluateTemplateString(std::nullopt, platform::json::parse("{}"), executor.context(), "T", {}));
    EXPECT_FALSE(executor.evaluateTemplateString("x", Value(), executor.context(), "T", {}));
    EXPECT_FALSE(executor.evaluateTemplateString("x", platform::json::parse("{}"), nullptr, "T", {}));
    EXPECT_EQ(logs.errors(),
              std::vector<std::string>(3, "[ORVOUnderscoreJSTemplateExecutor] one of the essentials is empty"));
}

TEST_F(TemplateExecutorTest, KVStoreFunctions) {
    cstest::TempDir dir;
    // The root is moved to the temporary directory before the user store and the helper are made,
    // so what they keep under the app folders stays out of other tests' way.
    platform::AppFolders::setRoot(dir.path());
    auto store = std::make_shared<ORVOVantorUserStore>();
    ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(store);
    auto helper = ORVOKVStoreHelper::sharedInstance();
    LogCapture logs;

    // Vizlet scope changes the returned dictionary.
    auto r = run(R"(<% KVStore.setValue("seen", {"n": 2}, "Vizlet") %><%= KVStore.getValue("old", "Vizlet") %>)", "{}",
                 "T", platform::json::parse(R"({"old":"kept"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "kept");
    // The response holds the whole store after the run: the entry handed in and the one the
    // template added.
    EXPECT_EQ(r->vizletKVStore(), platform::json::parse(R"({"old":"kept","seen":{"n":2}})"));

    // Application and Persistence land in the helper's stores; the returned dictionary is unchanged.
    r = run(
        R"(<% KVStore.setValue("app", "secret-value-1", "Application"); KVStore.setValue("p", 5, "Persistence") %>ok)",
        "{}", "T", platform::json::parse(R"({"v":1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->vizletKVStore(), platform::json::parse(R"({"v":1})"));
    // Reads the value from the C++ side, which shows that the template wrote to the helper's own
    // store and not to a copy inside the script context.
    EXPECT_EQ(helper->applicationLevelKVStore().get("app"), Value("secret-value-1"));
    // This run is given no store, so both values must have outlasted the run that set them. A
    // scope name the store does not know reads as undefined, hence the "true" at the end.
    r = run(
        R"(<%= KVStore.getValue("app", "Application") %>,<%= KVStore.getValue("p", "Persistence") %>,<%= KVStore.getValue("app", "Other") === undefined %>)",
        "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "secret-value-1,5,true");

    // Removal, single and whole scope.
    r = run(
        R"(<% KVStore.removeKey("a", "Vizlet") %><% KVStore.removeAllKeys("Application") %><%= KVStore.getValue("app", "Application") === undefined %>)",
        "{}", "T", platform::json::parse(R"({"a":1,"b":2})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "true");
    // Only "a" was removed from {"a":1,"b":2}. Clearing the Application scope in the same run must
    // not touch the Vizlet entries.
    EXPECT_EQ(r->vizletKVStore(), platform::json::parse(R"({"b":2})"));

    // A nil store reaches the template as an empty object and comes back empty.
    r = run("<%= JSON.stringify(injectedKVStore) %>", "{}", "T", Value());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "{}");
    EXPECT_EQ(r->vizletKVStore(), Value(Dictionary()));
    // The capture has been open since before the value was first set, so this covers the writing,
    // reading and removing runs alike.
    EXPECT_FALSE(logs.anyLineContains("secret-value-1"));
}

// No helper is set up here, and TearDown resets the one an earlier test made. Even the Vizlet
// scope depends on it: the set is dropped, the read gives undefined, and the store comes back as
// it was handed in.
TEST_F(TemplateExecutorTest, KVStoreBeforeHelperSetUpChangesNothing) {
    auto r = run(R"(<% KVStore.setValue("k", 1, "Vizlet") %><%= KVStore.getValue("k", "Vizlet") === undefined %>)",
                 "{}", "T", platform::json::parse(R"({"x":1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "true");
    EXPECT_EQ(r->vizletKVStore(), platform::json::parse(R"({"x":1})"));
}

TEST_F(TemplateExecutorTest, ReportEventParameters) {
    NotificationRecorder recorder({ORVOAnalyticsNotification});
    LogCapture logs;
    auto r = run(
        R"(<% analyticsReporter.reportEvent("ok", JSON.stringify({"a": 1})); analyticsReporter.reportEvent("bad", "not json"); analyticsReporter.reportEvent("arr", "[1]") %>done)",
        "{}");
    ASSERT_TRUE(r);
    // The checks below read the events by position, so they rely on arrival in the order the
    // template reported them.
    ASSERT_TRUE(recorder.waitFor(ORVOAnalyticsNotification, 3));
    const auto events = recorder.received(ORVOAnalyticsNotification);
    EXPECT_EQ(events[0].userInfo["ORVOAnalyticsNotificationEventParams"], platform::json::parse(R"({"a":1})"));
    EXPECT_EQ(events[1].userInfo["ORVOAnalyticsNotificationEventName"], Value("bad"));
    // "not json" cannot be parsed, and "[1]" parses but is not a dictionary. Both events are still
    // posted, with empty parameters, and each accounts for one of the two warnings counted at the
    // end.
    EXPECT_EQ(events[1].userInfo["ORVOAnalyticsNotificationEventParams"], Value(Dictionary()));
    EXPECT_EQ(events[2].userInfo["ORVOAnalyticsNotificationEventParams"], Value(Dictionary()));
    EXPECT_EQ(logs.warnings().size(), 2u);
}

TEST_F(TemplateExecutorTest, ExecutorsShareOneContext) {
    // Assigning to an undeclared name creates a global in the script context, so the value 42
    // outlasts the run and a second executor can read it only if it uses the same context.
    ASSERT_TRUE(run("<% sharedAcrossRuns = 41 + 1; %>", "{}"));
    ORVOUnderscoreJSTemplateExecutor other;
    EXPECT_EQ(other.context(), executor.context());
    auto r = other.loadTemplateString("<%= sharedAcrossRuns %>", Value(Dictionary()), "T", Value());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "42");
}

namespace {
// A log hook that starts a run for every console line: each run logs a
// console line of its own, so runs nest until the depth bound stops them.
std::atomic<int> gNestedRuns{0};
void nestingHook(const std::string& line) {
    // Only INFO lines that carry a console message start a run. Without this filter the other
    // lines logged during a run would start runs too, and the count would no longer follow the
    // nesting.
    if (line.find("console.log: ") == std::string::npos || line.find("INFO") != 0) return;
    ++gNestedRuns;
    ORVOUnderscoreJSTemplateExecutor inner;
    // Each inner run gets a store of its own, {"inner":1}, so the test can tell whether nested
    // runs overwrite the store of the outer one.
    inner.loadTemplateString("<% console.log('again') %>", Value(Dictionary()), "self",
                             platform::json::parse(R"({"inner":1})"));
}
}  // namespace

TEST_F(TemplateExecutorTest, NestedRunsStopAtTheDepthBound) {
    LogCapture logs;
    const WDXLogHookFunction previous = WDXLoggingHook.exchange(&nestingHook);
    auto r = run("<% console.log('start') %><%= JSON.stringify(injectedKVStore) %>", "{}", "outer",
                 platform::json::parse(R"({"outer":1})"));
    // The previous hook goes back before any assertion, since a fatal one returns early and would
    // leave the nesting hook in place for later tests.
    WDXLoggingHook.store(previous);
    ASSERT_TRUE(r);
    // The outer run still sees and returns its own store.
    EXPECT_EQ(r->templatedString(), R"({"outer":1})");
    EXPECT_EQ(r->vizletKVStore(), platform::json::parse(R"({"outer":1})"));
    // A run that gets going logs one console line, and that line calls the hook once. A count
    // equal to the bound therefore takes in the outer run's line as well as those of the nested
    // runs.
    EXPECT_EQ(gNestedRuns.load(), ORVOUnderscoreJSTemplateExecutor::kMaxNestedRunDepth);
}

TEST_F(TemplateExecutorTest, ConcurrentSyncAndAsyncRunsStayApart) {
    constexpr int kWorkers = 6, kRuns = 25;
    std::atomic<int> wrong{0}, done{0};
    // Workers count mismatches in an atomic and make no assertions of their own; the main thread
    // checks the totals once all of them have finished.
    const auto work = [&wrong, &done](int t) {
        ORVOUnderscoreJSTemplateExecutor mine;
        for (int i = 0; i < kRuns; ++i) {
            Dictionary data;
            data.set("t", Value(t));
            data.set("i", Value(i));
            Dictionary kv;
            // The owner number is unique to each run because a worker makes fewer than 1000 runs:
            // worker 3 in run 7 has 3007 and expects "3-7-3007". A store or data object mixed up
            // between threads would show as a different number.
            kv.set("owner", Value(t * 1000 + i));
            auto r = mine.loadTemplateString(
                R"(<% KVStore.setValue("x", t, "Vizlet") %><%= t %>-<%= i %>-<%= injectedKVStore.owner %>)",
                Value(std::move(data)), "concurrent", Value(std::move(kv)));
            const std::string expected =
                std::to_string(t) + "-" + std::to_string(i) + "-" + std::to_string(t * 1000 + i);
            // The owner is checked twice, in the text the template saw and in the store that came
            // back, because either could be taken from another run.
            if (!r || r->templatedString() != expected || r->vizletKVStore()["owner"] != Value(t * 1000 + i)) ++wrong;
        }
        ++done;
    };
    // Half the workers run on threads of their own (synchronous callers),
    // half on serial queues (the asynchronous generator's way).
    std::vector<std::thread> threads;
    std::vector<std::shared_ptr<platform::SerialQueue>> queues;
    for (int t = 0; t < kWorkers; ++t) {
        // Even numbers (0, 2, 4) get threads and odd ones (1, 3, 5) get queues, so both kinds of
        // caller compete for the shared context at the same time.
        if (t % 2 == 0) {
            threads.emplace_back(work, t);
        } else {
            queues.push_back(platform::SerialQueue::create("vizlet-test-" + std::to_string(t)));
            // The task takes a copy of `work`, but that copy still refers to the counters, so the
            // queues must be drained before the test returns.
            queues.back()->async([work, t] { work(t); });
        }
    }
    for (auto& th : threads) th.join();
    queues.clear();  // drains each queue
    EXPECT_EQ(done.load(), kWorkers);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(TemplateExecutorTest, KeptCompiledTemplatesFollowTheTemplateSettings) {
    // With the default settings the braces are plain text. This first run also gives the executor
    // a chance to keep the compiled form, which must not be reused once the settings differ.
    auto r = run("a {{ x }}", R"({"x":1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "a {{ x }}");
    // A template changes the settings for the runs after it (globals stay).
    ASSERT_TRUE(run(R"(<% _.templateSettings.interpolate = /\{\{(.+?)\}\}/g; %>)", "{}"));
    // The same text and data as in the first run: only a fresh compile under the new settings
    // turns "{{ x }}" into 1.
    r = run("a {{ x }}", R"({"x":1})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "a 1");
    // No template can replace the run function for later runs.
    r = run("<% generateTemplatedString = null; %>ok", "{}");
    ASSERT_TRUE(r);
    // The text is new, so the run has to compile it as well as find its run function after the
    // template above set the global of that name to null.
    r = run("b {{ x }}", R"({"x":2})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->templatedString(), "b 2");
}

// Only own, enumerable members survive the trip through JSON, so the hidden and the inherited
// member both disappear. An array or undefined is no dictionary and comes back as an empty one,
// even when the store handed in had entries.
TEST_F(TemplateExecutorTest, StoreReadsBackAsTheTemplateLeftIt) {
    // The store comes back as JSON reads it, whichever way the template left it.
    struct Case {
        const char* name;
        const char* templateText;
        const char* store;  // the store handed in (nullptr: nil)
        const char* expected;
    } cases[] = {
        {"untouched, nil", "x", nullptr, "{}"},
        {"untouched, with entries", "x", R"({"k":1})", R"({"k":1})"},
        {"replaced", "<% injectedKVStore = {a: 1} %>x", nullptr, R"({"a":1})"},
        {"member added", "<% injectedKVStore.b = 2 %>x", nullptr, R"({"b":2})"},
        {"member removed", "<% delete injectedKVStore.k %>x", R"({"k":1})", "{}"},
        {"hidden member", "<% Object.defineProperty(injectedKVStore, 'h', {value: 1}) %>x", nullptr, "{}"},
        {"inherited member", "<% injectedKVStore = Object.create({i: 1}) %>x", nullptr, "{}"},
        {"not a dictionary", "<% injectedKVStore = [1, 2] %>x", nullptr, "{}"},
        {"gone", "<% injectedKVStore = undefined %>x", R"({"k":1})", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null `store` pointer is turned into a null Value, since there is no text to parse.
        auto r = run(c.templateText, "{}", "T", c.store ? platform::json::parse(c.store) : Value());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->templatedString(), "x");
        EXPECT_EQ(r->vizletKVStore(), platform::json::parse(c.expected));
    }
}

TEST_F(TemplateExecutorTest, SameDataObjectRunAgainStartsFresh) {
    const Value data = platform::json::parse(R"({"user":{"name":"Zoë","tier":"gold"}})");
    const Value other = platform::json::parse(R"({"user":{"name":"Ann","tier":"blue"}})");
    // Turns a failed run into a marker text, so a failure shows up as an ordinary mismatch and no
    // null response is read.
    const auto runOn = [&](const char* templateText, const Value& d) {
        auto r = executor.loadTemplateString(templateText, d, "T", Value());
        return r ? r->templatedString() : std::string("(failed)");
    };
    // A template that changes its data object does not change what the next run of the same object sees.
    EXPECT_EQ(runOn("<% user.name = 'changed'; delete user.tier; %><%= user.name %>", data), "changed");
    // The run before renamed the user and deleted the tier inside the engine. Seeing "Zoë,gold"
    // means this run was given a fresh object, not the changed one.
    EXPECT_EQ(runOn("<%= user.name %>,<%= user.tier %>", data), "Zoë,gold");
    // Other data objects, and copies of the first, each read as they are.
    EXPECT_EQ(runOn("<%= user.name %>,<%= user.tier %>", other), "Ann,blue");
    const Value copy = data;
    EXPECT_EQ(runOn("<%= user.name %>,<%= user.tier %>", copy), "Zoë,gold");
    // This object has no tier, and Underscore prints undefined as empty text, so nothing follows
    // the comma. A leftover "gold" would mean an earlier object had been reused.
    EXPECT_EQ(runOn("<%= user.name %>,<%= user.tier %>", platform::json::parse(R"({"user":{"name":"New"}})")), "New,");
}

TEST_F(TemplateExecutorTest, ManyTemplateTextsStayApart) {
    // More texts than the context keeps as engine strings: each run still runs its own text.
    for (int round = 0; round < 2; ++round) {
        // The 70 texts differ only in their number, so running a wrong kept text would give, for
        // example, "7:3" where "7:4" is expected. The second round comes back to texts that may
        // have been dropped in the meantime.
        for (int i = 0; i < 70; ++i) {
            const std::string text = "<%= n %>:" + std::to_string(i);
            auto r = executor.loadTemplateString(text, platform::json::parse(R"({"n":7})"), "T" + std::to_string(i),
                                                 Value());
            ASSERT_TRUE(r) << i;
            EXPECT_EQ(r->templatedString(), "7:" + std::to_string(i));
        }
    }
}

TEST_F(TemplateExecutorTest, EveryRunLogsTheMergeTime) {
    LogCapture logs;
    ASSERT_TRUE(run("x", "{}"));
    // The time varies from run to run, so the pattern fixes only its form, six digits after the
    // point. regex_match requires the whole message to fit, and the count must be exactly one for
    // the single run.
    const std::regex line(R"(Elapsed Time for Extending payload with common data : [0-9]+\.[0-9]{6})");
    const auto info = logs.messages("INFO");
    EXPECT_EQ(std::count_if(info.begin(), info.end(), [&](const std::string& m) { return std::regex_match(m, line); }),
              1);
    // No data source is set in this test, so the run also logs that it falls back to empty
    // additional data.
    EXPECT_TRUE(
        logs.hasMessage("INFO", "Failed to fetch additional data from data source. Using empty additional data"));
}

TEST_F(TemplateExecutorTest, CallReadingGlobalOnAContextOfItsOwn) {
    // A separate context keeps the globals `seen`, `f` and `g` out of the shared one that the
    // templates use.
    auto context = platform::ScriptContext::create();
    context->evaluate(
        "var seen = {}; function f(a, b) { a.n = (a.n || 0) + 1; seen = b; return 'n' + a.n; }"
        "function g() { var s = ''; for (var i = 0; i < arguments.length; i++) s += arguments[i]; seen = {s: s}; "
        "return 7; }");
    const Value empty{Dictionary()};
    const Value entries = platform::json::parse(R"({"x":[1,"y"]})");
    // An empty dictionary argument is a new object on every call.
    for (int i = 0; i < 2; ++i) {
        // `f` counts its calls on the first argument. If the empty dictionary were kept as one
        // object, the second pass would return "n2"; "n1" both times shows a new object for each
        // call. `global` holds `seen` as the call left it, here the second argument.
        auto out = context->callReadingGlobal(context->globalFunction("f"), {empty, entries}, "seen");
        EXPECT_EQ(out.result.value, Value("n1"));
        EXPECT_EQ(out.global, entries);
    }
    // A value that is not a text, and more arguments than one entry takes at once.
    std::vector<Value> many;
    for (int i = 0; i < 10; ++i) many.emplace_back(i);
    // `g` joins its arguments in order, so ten numbers give "0123456789"; a lost or reordered
    // argument would change the text. Its return value is the number 7, which must come back as a
    // number and not as text.
    auto out = context->callReadingGlobal(
        context->globalFunction("g"),
        {many[0], many[1], many[2], many[3], many[4], many[5], many[6], many[7], many[8], many[9]}, "seen");
    EXPECT_EQ(out.result.value, Value(7));
    EXPECT_EQ(out.global, platform::json::parse(R"({"s":"0123456789"})"));
}
