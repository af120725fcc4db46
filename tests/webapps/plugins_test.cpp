// Plug-ins: the base's matching, the manager, the factory and the built-in
// plug-ins on the application's brightness and the pasteboard.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/device/Pasteboard.h"
#include "platform/ui/Application.h"
#include "support/BridgeFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"
#include "webapps/plugins/ORVOJSPluginManager.h"
#include "webapps/plugins/ORVOPluginFactory.h"
#include "webapps/registry/ORVOShophookMetaData.h"

namespace plugins_test {

using namespace platform;

namespace {

// Successes and failures share one counter, so a test can tell no answer (0) from a failed one (1
// with success still false) and would notice a second answer to the same request.
struct Answer {
    int calls = 0;
    bool success = false;
    Value value;
    std::string json() const {
        return value.hasValue() ? json::write(value, {.fragmentsAllowed = true}).value_or("?") : "nil";
    }
};

// The fixed callback id shows up again in the expected log line of the first test. Leaving out the
// page means a plain page, one that belongs to no mini-app.
ORVOBridgeMessageFromJS request(const std::string& service, const std::string& action, const std::string& args,
                                std::optional<std::string> page = std::nullopt) {
    ORVOBridgeMessageFromJS message;
    message.callbackID = "1";
    message.service = service;
    message.action = action;
    // Arguments are present even when the text is empty; a test that wants none must clear the
    // field afterwards.
    message.args = args;
    message.pageShophookID = std::move(page);
    return message;
}

// The callbacks write to a local by reference, so this suits plug-ins that answer before the call
// returns. One that answers later would write to a variable that is gone.
Answer send(const ORVOJSPluginManager& manager, const ORVOBridgeMessageFromJS& message) {
    Answer answer;
    manager.handleMessageFromJS(
        message,
        [&](const Value& v) {
            ++answer.calls;
            answer.success = true;
            answer.value = v;
        },
        [&](const Value& v) {
            // The success flag is left alone: it starts false, and a failure that followed a
            // success would show as two calls.
            ++answer.calls;
            answer.value = v;
        });
    return answer;
}

// Goes through the real reply message, so a missing "arg" key ("none") can be told from an empty
// object ("{}").
std::string replyArg(const Answer& answer) {
    // As the bridge writes it.
    auto dict = ORVOBridgeMessageToJS("1", answer.success, answer.value).JSONDictionary();
    return dict.contains("arg") ? json::write(dict.get("arg"), {.fragmentsAllowed = true}).value_or("?") : "none";
}

// Inherits the service name of the echo plug-in, which makes the two collide on registration; the
// script name is what sets them apart.
struct Echo2 : ORVOEchoPlugin {
    std::string JSFileToInject() const override { return "second"; }
};

using webtest::RecordingSink;

// Keeps the brightness in memory and takes whatever number it is given. It checks no range, so a
// refusal of 1.5 or -0.1 in the tests must come from the code above it.
struct FixedBrightness : ui::BrightnessBackend {
    double value = 0.5;
    bool refuses = false;
    std::optional<double> brightness() const override { return value; }
    bool setBrightness(double b) override {
        if (refuses) return false;
        value = b;
        return true;
    }
};

}  // namespace

TEST(PluginManager, RegistersByServiceNameAndDispatchesToTheOneThatTakesTheRequest) {
    ORVOJSPluginManager manager;
    manager.registerPlugin(std::make_shared<ORVOEchoPlugin>());
    auto second = std::make_shared<Echo2>();
    manager.registerPlugin(second);
    // Both plug-ins have the same service name, so there is one entry and the later registration
    // wins.
    ASSERT_EQ(manager.registeredPlugins().size(), 1u);
    EXPECT_EQ(manager.registeredPlugins().at("EchoService"), second);

    ScopedAssertionRecorder assertions;
    cstest::LogCapture logs;
    // A null plug-in raises an assertion, collected by the recorder, and leaves the table as it
    // was.
    manager.registerPlugin(nullptr);
    EXPECT_EQ(assertions.descriptions(),
              std::vector<std::string>{"Shophook is trying to register a plugin which is not available yet"});
    EXPECT_EQ(manager.registeredPlugins().size(), 1u);

    // Any arguments for "echo"; no callback for another action or service.
    EXPECT_EQ(send(manager, request("EchoService", "echo", "not json")).json(), R"({"ping":"pong"})");
    auto unknown = send(manager, request("EchoService", "other", "{}"));
    // No plug-in takes the request, so neither callback runs: the caller gets silence, not a
    // failure.
    EXPECT_EQ(unknown.calls, 0);
    EXPECT_EQ(send(manager, request("Echo", "echo", "{}")).calls, 0);
    // One warning for the unknown action and one for the unknown service.
    EXPECT_EQ(logs.warnings().size(), 2u);
    // The line gives the size of the arguments and not their text: "{}" counts as 2 bytes.
    EXPECT_EQ(logs.warnings()[0],
              "Could not find any plugin to handle message: {callbackId: 1, service: EchoService, action: other, "
              "args: 2 bytes}");

    // Removing the second plug-in empties the manager; the first one, which it replaced, does not
    // come back.
    manager.unregisterPlugin(second);
    EXPECT_TRUE(manager.allRegisteredPlugins().empty());
}

// Calls the plug-in directly, without the manager that would have filtered the request out, to
// reach the base class's own guard.
TEST(PluginManager, ABasePluginGivenARequestItCannotTakeCallsNoOne) {
    ORVOEchoPlugin echo;
    ScopedAssertionRecorder assertions;
    int calls = 0;
    echo.handleMessage(
        request("EchoService", "nope", "{}"), [&](const Value&) { ++calls; }, [&](const Value&) { ++calls; });
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(assertions.count(), 1u);
    // rfind with position 0 looks at the start of the text alone, so this is a prefix test; what
    // follows the prefix is left open.
    EXPECT_EQ(assertions.descriptions()[0].rfind("handleMessage on unsupported message: ", 0), 0u);
}

TEST(PluginManager, TheBaseHandsOnTheArgumentsAsADictionaryOrNil) {
    // Records what the base passes on and calls neither callback, so the answer that send()
    // returns has no use here.
    struct ArgsRecorder : ORVOBaseJSPlugin {
        std::vector<std::string> seen;
        std::string JSFileToInject() const override { return "recorder"; }
        std::string pluginServiceName() const override { return "Recorder"; }
        std::vector<std::string> supportedActions() const override { return {"record"}; }
        void handleAction(const std::string&, const std::optional<Dictionary>& args, const ORVOPluginCallback&,
                          const ORVOPluginCallback&) override {
            // Keeps an empty dictionary ("{}") apart from no dictionary at all ("nil").
            seen.push_back(args ? json::write(Value(*args)).value_or("?") : "nil");
        }
    };
    auto recorder = std::make_shared<ArgsRecorder>();
    ORVOJSPluginManager manager;
    manager.registerPlugin(recorder);
    // Blanks around or inside the braces are accepted. "[]" is valid JSON but no object, and "{}x"
    // has text after the object, so both arrive as nil.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {"{}", "{}"},   {" { } ", "{}"},       {R"({"a":[1]})", R"({"a":[1]})"},
        {"[]", "nil"},  {"not json", "nil"},   {"", "nil"},
        {"{}x", "nil"}, {std::nullopt, "nil"},
    };
    for (const auto& [args, want] : cases) {
        SCOPED_TRACE(args.value_or("(none)"));
        auto message = request("Recorder", "record", "");
        // The helper takes a plain string, so the optional is put in here; this is how the row
        // without arguments gets a message that has none.
        message.args = args;
        // A fresh capture for each row, so errors from an earlier row cannot count for this one.
        cstest::LogCapture logs;
        send(manager, message);
        ASSERT_FALSE(recorder->seen.empty());
        EXPECT_EQ(recorder->seen.back(), want);
        // Text that is no JSON object is reported by the parser; a request
        // without arguments is valid and reported by no one.
        EXPECT_EQ(logs.errors().empty(), std::string(want) != "nil" || !args);
    }
}

// Eight threads send their first request to one plug-in at about the same time. The base must ask
// for the service name and the actions once and give each thread the finished answer.
TEST(PluginManager, TheBaseAsksForItsServiceAndActionsOnceWhenFirstRequestsRace) {
    struct Counting : ORVOBaseJSPlugin {
        // Atomic because several threads may arrive here together, and mutable because the methods
        // that count are const.
        mutable std::atomic<int> serviceAsked{0};
        mutable std::atomic<int> actionsAsked{0};
        std::string JSFileToInject() const override { return "counting"; }
        std::string pluginServiceName() const override {
            ++serviceAsked;
            // Long enough for the other first requests to arrive meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return "Counting";
        }
        std::vector<std::string> supportedActions() const override {
            ++actionsAsked;
            return {"a", "b"};
        }
    };
    Counting plugin;
    // The threads spin on this flag until all eight exist; otherwise the first could be finished
    // before the last one starts.
    std::atomic<bool> go{false};
    std::atomic<int> taken{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            // Each thread has "a" and "b" taken and "c" refused, so eight threads make 8 * 2 = 16
            // taken and 8 * 1 = 8 refused.
            for (const char* action : {"a", "b", "c"}) {
                if (plugin.canHandleMessage(request("Counting", action, "{}"))) {
                    ++taken;
                } else {
                    ++refused;
                }
            }
            // A wrong service must be refused. If it were taken, the total would rise above 16; a
            // refusal is not counted.
            if (plugin.canHandleMessage(request("Other", "a", "{}"))) ++taken;
        });
    }
    go = true;
    // The threads use locals of this test by reference, so they must end before the counters are
    // read and before the test returns.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(plugin.serviceAsked.load(), 1);
    EXPECT_EQ(plugin.actionsAsked.load(), 1);
    EXPECT_EQ(taken.load(), 16);
    EXPECT_EQ(refused.load(), 8);
}

TEST(BuiltInPlugins, AppAttributesSetOnlyValidBrightness) {
    // The application object is shared by the process, hence the reset at the end of the test,
    // which keeps this screen from staying installed.
    auto& application = ui::Application::shared();
    auto screen = std::make_shared<FixedBrightness>();
    application.setBrightnessBackend(screen);
    ORVOJSPluginManager manager;
    manager.registerPlugin(std::make_shared<ORVOAppAttributesPlugin>());
    struct Case {
        const char* args;
        bool success;
        double brightnessAfter;
    };
    // Both ends of the range, 0 and 1, are valid. A number written as a string is refused and not
    // converted, and so is a request without the key.
    const Case cases[] = {
        {R"({"brightness":1})", true, 1},
        {R"({"brightness":0})", true, 0},
        {R"({"brightness":0.25})", true, 0.25},
        {R"({"brightness":1.5})", false, 0.5},
        {R"({"brightness":-0.1})", false, 0.5},
        {R"({"brightness":"0.7"})", false, 0.5},
        {R"({})", false, 0.5},  // no key: nothing to set
        {R"({"other":1})", false, 0.5},
        {"not json", false, 0.5},
        {"[0.3]", false, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // Put back before each row, so 0.5 afterwards shows that a refused value did not reach the
        // screen.
        screen->value = 0.5;
        auto answer = send(manager, request("AppAttributes", "setAppAttributes", c.args));
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.success, c.success);
        // Setting succeeds with an empty object as its reply, while a failure carries no argument
        // at all.
        EXPECT_EQ(replyArg(answer), c.success ? "{}" : "none");
        EXPECT_DOUBLE_EQ(screen->value, c.brightnessAfter);
    }
    // A screen that refuses the value is no success.
    screen->refuses = true;
    // 0.3 is a valid value, so this failure can come from the screen alone. The brightness stays
    // at the 0.5 the last row left.
    EXPECT_FALSE(send(manager, request("AppAttributes", "setAppAttributes", R"({"brightness":0.3})")).success);
    EXPECT_DOUBLE_EQ(application.screenBrightness(), 0.5);

    screen->value = 0.75;
    // The arguments are not JSON, and reading must work all the same.
    auto read = send(manager, request("AppAttributes", "getAppAttributes", "ignored"));
    EXPECT_TRUE(read.success);
    EXPECT_EQ(replyArg(read), R"({"brightness":0.75})");
    application.reset();
}

// Builds a small backlight directory tree in a temporary folder, so no real device is touched.
TEST(BuiltInPlugins, TheKernelBacklightIsReadAndWrittenInItsOwnSteps) {
    cstest::TempDir dir;
    // This entry has no maximum and its brightness is not a number. It must be passed over,
    // although its name sorts before the working one.
    std::filesystem::create_directories(dir / "a_broken");
    std::filesystem::create_directories(dir / "intel_backlight");
    // The unnamed streams close at the end of their statements, so the contents are on disk before
    // the backlight is looked up.
    std::ofstream(dir / "a_broken" / "brightness") << "x\n";
    std::ofstream(dir / "intel_backlight" / "max_brightness") << "937\n";
    std::ofstream(dir / "intel_backlight" / "brightness") << "468\n";
    auto backlight = ui::makeSysfsBacklight(dir.path());
    ASSERT_TRUE(backlight);
    EXPECT_NEAR(*backlight->brightness(), 468.0 / 937.0, 1e-12);
    EXPECT_TRUE(backlight->setBrightness(0.25));
    // Opened after the write, to read what was stored in the device's own steps and not a value
    // kept in memory.
    std::ifstream in(dir / "intel_backlight" / "brightness");
    long long written = 0;
    in >> written;
    EXPECT_EQ(written, 234);  // 0.25 * 937 = 234.25
    EXPECT_FALSE(backlight->setBrightness(1.5));
    // A folder that does not exist gives an empty result and not an error.
    EXPECT_FALSE(ui::makeSysfsBacklight(dir / "none"));
}

TEST(BuiltInPlugins, AnalyticsAndClipboard) {
    auto sink = std::make_shared<RecordingSink>();
    auto analytics = std::make_shared<ORVOAnalyticsManager>("none", sink);
    ORVOJSPluginManager manager;
    manager.registerPlugin(std::make_shared<ORVOAnalyticsPlugin>(analytics));
    manager.registerPlugin(std::make_shared<ORVOClipboardPlugin>());

    // An empty name, a missing name and a name that is an object are all refused, and none of them
    // may leave an event behind.
    EXPECT_FALSE(send(manager, request("Analytics", "reportEvent", R"({"eventName":""})")).success);
    EXPECT_FALSE(send(manager, request("Analytics", "reportEvent", R"({"eventAttributes":{}})")).success);
    EXPECT_FALSE(send(manager, request("Analytics", "reportEvent", R"({"eventName":{}})")).success);
    EXPECT_TRUE(sink->events.empty());
    // A number is accepted as a name and becomes the text "42". The page attribute loses its query
    // and fragment, ?t=1#f, while n stays a number.
    auto logged =
        send(manager, request("Analytics", "reportEvent",
                              R"({"eventName":42,"eventAttributes":{"page":"https://a.example/x?t=1#f","n":2}})"));
    EXPECT_TRUE(logged.success);
    // Reporting succeeds without any argument in the reply, unlike setting the brightness, which
    // answers "{}".
    EXPECT_EQ(replyArg(logged), "none");
    ASSERT_EQ(sink->events.size(), 1u);
    EXPECT_EQ(sink->events[0].first, "42");
    EXPECT_EQ(sink->events[0].second.get("page").stringRef(), "https://a.example/x");
    EXPECT_EQ(sink->events[0].second.get("n").int64Value(), 2);

    // The pasteboard is shared, so it is emptied first; otherwise older text would spoil the check
    // that refused requests copy nothing.
    Pasteboard::general().clear();
    EXPECT_FALSE(send(manager, request("Clipboard", "copyToClipboard", "{}")).success);
    EXPECT_FALSE(send(manager, request("Clipboard", "copyToClipboard", "oops")).success);
    EXPECT_FALSE(Pasteboard::general().string());
    // Here a number is turned into text: 12 is stored as "12".
    EXPECT_TRUE(send(manager, request("Clipboard", "copyToClipboard", R"({"text":12})")).success);
    EXPECT_EQ(Pasteboard::general().string(), "12");
}

TEST(BuiltInPlugins, DeviceDescriptionAnswersOnlyPagesOfItsMiniApp) {
    struct Agent : ORVOUAInfoPluginDelegate {
        std::shared_ptr<WDXAgentInfo> info = WDXAgentInfo::defaultAgentInfo();
        std::shared_ptr<WDXAgentInfo> agentInfoForUAInfoPlugin(ORVOUAInfoPlugin&) override { return info; }
    };
    auto agent = std::make_shared<Agent>();
    agent->info->setAppVersion("9.1");
    // Bound to m1, so it takes a request only if the page's id is the same.
    auto forApp = std::make_shared<ORVOUAInfoPlugin>("m1");
    ORVOJSPluginManager manager;
    manager.registerPlugin(forApp);

    // Without a delegate: failure with nothing.
    auto none = send(manager, request("UAInfo", "getUAInfo", "", "m1"));
    // The plug-in matches but has no one to ask, so it answers once with a failure. A page that
    // does not match, further down, gets no call.
    EXPECT_EQ(none.calls, 1);
    EXPECT_FALSE(none.success);
    forApp->setDelegate(agent);
    auto answer = send(manager, request("UAInfo", "getUAInfo", "", "m1"));
    EXPECT_TRUE(answer.success);
    EXPECT_EQ(answer.value["appVersion"].stringRef(), "9.1");
    // Another mini-app's page, or a plain page, gets nothing at all.
    EXPECT_EQ(send(manager, request("UAInfo", "getUAInfo", "", "m2")).calls, 0);
    EXPECT_EQ(send(manager, request("UAInfo", "getUAInfo", "")).calls, 0);

    // A second manager is needed because both plug-ins have the same service name, and in one
    // manager the later would replace the earlier.
    ORVOJSPluginManager plain;
    // Bound to no mini-app, it serves pages without an id and ignores those of m1: no id is a
    // value to match, not a wildcard.
    auto forPlainPages = std::make_shared<ORVOUAInfoPlugin>(std::nullopt);
    forPlainPages->setDelegate(agent);
    plain.registerPlugin(forPlainPages);
    EXPECT_TRUE(send(plain, request("UAInfo", "getUAInfo", "")).success);
    EXPECT_EQ(send(plain, request("UAInfo", "getUAInfo", "", "m1")).calls, 0);
}

TEST(PluginFactory, AsksTheHostForTheNamesARecordNeeds) {
    // Notes each name it is asked for, known or not, and returns an echo plug-in whatever the
    // name, since the test looks at names and counts and not at what a plug-in does.
    struct Host : ORVOPluginFactoryDelegate {
        std::vector<std::string> asked;
        ORVOJSPluginPtr pluginFactory(ORVOPluginFactory&, const std::string& name) override {
            asked.push_back(name);
            if (name == "EchoService" || name == "Authorization" || name == "Clipboard")
                return std::make_shared<ORVOEchoPlugin>();
            return nullptr;
        }
    };
    auto host = std::make_shared<Host>();
    // The first list holds the names that can be asked for, the second the basic ones that
    // useBasicPlugins stands for.
    ORVOPluginFactory factory({"EchoService", "Unknown", "Clipboard"}, {"Clipboard"});
    cstest::LogCapture logs;
    EXPECT_TRUE(factory.allAvailblePlugins().empty());  // no delegate: nothing, no log line
    EXPECT_TRUE(logs.errors().empty());
    factory.setDelegate(host);
    // Three names are asked for and the host has nothing for "Unknown"; the null is left out, so
    // two plug-ins remain.
    EXPECT_EQ(factory.allAvailblePlugins().size(), 2u);
    EXPECT_EQ(host->asked, (std::vector<std::string>{"EchoService", "Unknown", "Clipboard"}));

    auto attributes = [](const std::string& common) {
        return orvo_modelFromJSONDictionary<ORVOShophookAttributes>(json::parse(R"({"common":)" + common + "}"));
    };
    struct Case {
        std::string common;
        std::vector<std::string> asked;  // sorted
    };
    // In the first row Clipboard is both basic and required but is asked for once. In the third,
    // addSessionAuthToken alone brings in "Authorization", which is in neither of the factory's
    // lists.
    const Case cases[] = {
        {R"({"useBasicPlugins":true,"requiredPlugins":["Clipboard","EchoService"],"addSessionAuthToken":true})",
         {"Authorization", "Clipboard", "EchoService"}},
        {R"({"useBasicPlugins":false,"requiredPlugins":["EchoService"]})", {"EchoService"}},
        {R"({"addSessionAuthToken":true})", {"Authorization"}},
        {R"({"useBasicPlugins":true})", {"Clipboard"}},
    };
    for (const auto& c : cases) {
        host->asked.clear();
        // The record is a temporary that lives until the end of this statement, long enough for
        // the call. The result is ignored because the names the host was asked for are what
        // counts.
        factory.pluginsForShophookAttributes(attributes(c.common).get());
        // Sorted before comparing, so the test does not tie the factory to an order.
        std::sort(host->asked.begin(), host->asked.end());
        EXPECT_EQ(host->asked, c.asked) << c.common;
    }
    // Basic plug-ins asked for but none configured: nothing, and the ERROR line.
    ORVOPluginFactory empty({}, {});
    empty.setDelegate(host);
    // Removes lines from the cases above, so the exact comparison below sees what the empty
    // factory logged.
    logs.clear();
    EXPECT_TRUE(empty.pluginsForShophookAttributes(attributes(R"({"useBasicPlugins":true})").get()).empty());
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Received empty plugin list"});
}

}  // namespace plugins_test
