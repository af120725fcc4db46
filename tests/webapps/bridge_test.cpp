// The page bridge on the deterministic engine: preparation, requests and
// replies, events, logs, the mini-app script, and which senders it serves.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cards/ORVOCertificateSecurityProvider.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/web/TestWebEngine.h"
#include "support/BridgeFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"
#include "webapps/plugins/ORVOJSPluginManager.h"

namespace bridge_test {

using namespace platform;
using namespace platform::ui::web;

namespace {

// Opens each reply script. replies() finds replies by this prefix and cuts it off together with
// the closing parenthesis, which leaves the bare JSON array.
const char* const kReplyPrefix = "setTimeout(window.orvoBridge.callbacksFromNative, 0, ";

// A plug-in whose answer the test chooses.
struct ScriptedPlugin : ORVOBaseJSPlugin {
    // Read when the request arrives, so a test sets it and the answer before posting. Left alone,
    // the plug-in fails with an empty value.
    bool succeed = false;
    Value answer;
    std::string JSFileToInject() const override { return "scriptedPlugin"; }
    std::string pluginServiceName() const override { return "Scripted"; }
    std::vector<std::string> supportedActions() const override { return {"answer"}; }
    // Answers inside the call itself through exactly one of the two callbacks. The action and its
    // arguments play no part in the answer.
    void handleAction(const std::string&, const std::optional<Dictionary>&, const ORVOPluginCallback& success,
                      const ORVOPluginCallback& failure) override {
        (succeed ? success : failure)(answer);
    }
};

// Notes the delegate calls as short words in the order they come, so that a test can compare the
// whole sequence, for example start and then finish.
struct DelegateRecorder : ORVOBridgeDelegate {
    std::vector<std::string> events;
    void bridgeDidStartScriptInjection(ORVOBridge&) override { events.push_back("start"); }
    void bridgeDidFinishScriptInjection(ORVOBridge&) override { events.push_back("finish"); }
    bool bridgeDidReceiveCloseFromWindow(ORVOBridge&) override {
        events.push_back("close");
        return true;
    }
    bool bridgeDidFailScriptInjection(ORVOBridge&, const ErrorPtr&) override {
        events.push_back("fail");
        return true;
    }
};

// Builds the record through the JSON adapter. The URLs are pasted in without escaping, so they
// must hold no quote or backslash. An empty scriptURL leaves the scriptBundleUrl member out
// altogether instead of writing an empty text.
ORVOShophookMetaDataPtr record(const std::string& launchURL, const std::string& scriptURL = "") {
    std::string json = R"({"shopHookId":"m1","launchUrl":")" + launchURL + "\"" +
                       (scriptURL.empty() ? "" : R"(,"scriptBundleUrl":")" + scriptURL + "\"") + "}";
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(json));
}

Value object(const std::string& json) { return json::parse(json, {.fragmentsAllowed = true}); }

// Goes on until a pass runs nothing, so work queued by the tasks themselves is run too. It does
// not wait for other threads: whatever they post after the empty pass stays queued, so join them
// first.
void drainMainQueue() {
    while (MainLoop::main()->runOnce() > 0) {
    }
}

// Holds one bridge on a test engine together with what it depends on. A test calls open() first,
// then post(), then drainMainQueue() to let replies and events reach the engine, and reads the
// evaluated scripts last.
class BridgeTest : public ::testing::Test {
protected:
    // Builds everything except the bridge. That is left to open(), so a test can still change the
    // registered plug-ins and choose the record and page before the bridge exists.
    void SetUp() override {
        // Each script body is only a marker comment, so the joined source the engine receives
        // shows which files went in and in what order.
        bundle_ = std::make_unique<webtest::ScriptBundle>(
            dir_ / "bundle", std::map<std::string, std::string>{{"window_close", "/*close*/"},
                                                                {"bridge", "/*bridge*/"},
                                                                {"ORVOReady", "/*ready*/"},
                                                                {"echoPlugin", "/*echo*/"},
                                                                {"scriptedPlugin", "/*scripted*/"}});
        plugins_ = std::make_shared<ORVOJSPluginManager>();
        plugins_->registerPlugin(std::make_shared<ORVOEchoPlugin>());
        scripted_ = std::make_shared<ScriptedPlugin>();
        plugins_->registerPlugin(scripted_);
        files_ = std::make_shared<webtest::FakeFileSource>();
        engine_ = TestWebEngine::make();
        delegate_ = std::make_shared<DelegateRecorder>();
    }

    // A bridge on the test engine showing `pageURL`; with a record, the page
    // is that mini-app's, else a plain page of `plainPageURL`.
    void open(ORVOShophookMetaDataPtr shophook, const std::string& pageURL, const std::string& plainPageURL = "") {
        // The factory captures this local copy and not the fixture, so it keeps returning the same
        // engine even after a test puts another one in engine_.
        auto engine = engine_;
        bridge_ = ORVOBridge::make(plugins_, std::move(shophook), files_, [engine] { return engine; });
        // An empty plainPageURL means the bridge is told no page URL at all, which one of the
        // sender cases depends on.
        if (!plainPageURL.empty()) bridge_->setPageURL(plainPageURL);
        bridge_->setDelegate(delegate_);
        view_ = bridge_->webView();
        engine_->loadURL(pageURL);
        engine_->completeLoad();
        // Read from the scripts now installed in the engine, so it belongs to the bridge prepared
        // last. post() wraps messages with it, and a message carrying another token is dropped
        // with a warning.
        token_ = webtest::frameTokenOf(engine_->userScripts());
    }

public:
    // The result tells whether the engine had a handler for the name, not whether the bridge
    // served the message: refused requests give true as well. Call open() first, since the token
    // comes from there.
    bool post(const std::string& name, const Value& body) {
        return engine_->postMessageFromMainFrame(name, webtest::wrapped(token_, body));
    }

    // Waits until the log notifications of earlier messages are out: they
    // are posted in order, so all come before those of a marker line.
    void settleLogNotifications() {
        // Atomic and owned jointly with the observer, because the notification can arrive on
        // another thread while this one polls. A late call would still find the flag alive.
        auto seen = std::make_shared<std::atomic<bool>>(false);
        auto token = NotificationCenter::defaultCenter().addObserver(
            ORVOWebviewLogsNotification, nullptr, nullptr, [seen](const Notification& n) {
                // A logged line produces two notifications, first one starting with "Exec call
                // from JS:" and then the bare line. Only the second equals the marker, so the wait
                // ends after both.
                if (n.userInfo["log"].stringRef() == "settle-marker") *seen = true;
            });
        post("_orvoLog", Value("settle-marker"));
        // Waits at most 2000 times 5 ms, about 10 seconds, and then goes on without failing the
        // test.
        for (int i = 0; i < 2000 && !*seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        NotificationCenter::defaultCenter().removeObserver(token);
    }

    // Returns only the replies, in the order of evaluation. Events and scripts a test evaluates
    // itself lack the prefix and are skipped.
    std::vector<std::string> replies() const {
        std::vector<std::string> out;
        for (const auto& script : engine_->evaluatedScripts())
            if (script.rfind(kReplyPrefix, 0) == 0)
                out.push_back(script.substr(strlen(kReplyPrefix), script.size() - strlen(kReplyPrefix) - 1));
        return out;
    }

    // Declared before the bundle, whose files lie under it. Members are destroyed in reverse
    // order, so the directory outlasts the bundle.
    cstest::TempDir dir_;
    std::unique_ptr<webtest::ScriptBundle> bundle_;
    std::shared_ptr<ORVOJSPluginManager> plugins_;
    std::shared_ptr<ScriptedPlugin> scripted_;
    std::shared_ptr<webtest::FakeFileSource> files_;
    // Tests that need an empty script list put a new engine here before calling open() again.
    std::shared_ptr<TestWebEngine> engine_;
    std::shared_ptr<DelegateRecorder> delegate_;
    std::shared_ptr<ORVOBridge> bridge_;
    WebEnginePtr view_;
    std::string token_;
};

const char* const kPage = "https://apps.example/page?authToken=secret#frag";

}  // namespace

TEST_F(BridgeTest, PreparesHandlersAndTheUserScriptsAndReplacesAnEarlierBridge) {
    // Taken out before open(), so the expected page script has just the echo plug-in's file
    // between the bridge and ready parts.
    plugins_->unregisterPlugin(scripted_);
    open(record(kPage), kPage);
    auto names = engine_->messageHandlerNames();
    // Sorted so the check does not depend on the order in which the engine lists its handlers.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_orvoClose", "_orvoInjectCallback", "_orvoLog", "_orvoNative"}));
    ASSERT_EQ(engine_->userScripts().size(), 2u);
    // The token script goes into the top frame only; the page scripts into
    // every frame, in their fixed order around the plug-ins' scripts.
    EXPECT_TRUE(engine_->userScripts()[0].forMainFrameOnly);
    EXPECT_EQ(token_.size(), 32u);
    EXPECT_FALSE(engine_->userScripts()[1].forMainFrameOnly);
    EXPECT_EQ(engine_->userScripts()[1].source, "/*close*//*bridge*//*echo*//*ready*/");
    EXPECT_EQ(engine_->userScripts()[1].injectionTime, UserScriptInjectionTime::AtDocumentStart);

    // A second bridge on the same engine takes the handlers over, with a
    // token of its own; the first hears nothing more.
    auto first = bridge_;
    auto firstToken = token_;
    auto second = ORVOBridge::make(plugins_, record(kPage), files_, [e = engine_] { return e; });
    second->webView();
    // The old token would no longer do: post() has to wrap its messages with the one the second
    // bridge installed.
    token_ = webtest::frameTokenOf(engine_->userScripts());
    EXPECT_NE(token_, firstToken);
    // Still two scripts and four handlers, so the second bridge replaced the first one's and did
    // not add to them.
    EXPECT_EQ(engine_->userScripts().size(), 2u);
    EXPECT_EQ(engine_->messageHandlerNames().size(), 4u);
    ASSERT_TRUE(post("_orvoNative", object(R"({"callbackId":1,"service":"EchoService","action":"echo","args":"{}"})")));
    drainMainQueue();
    // The engine had no replies before this request, so a count of one shows that a single bridge
    // answered. Had both listened, there would be two.
    EXPECT_EQ(replies().size(), 1u);
}

TEST_F(BridgeTest, RequestsGetRepliesAsThePageExpectsThem) {
    open(record(kPage), kPage);
    struct Case {
        const char* what;
        Value body;
        std::vector<std::string> replies;
    };
    // The id goes out as the number 7 and is expected back as the text "7".
    std::string echo = R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})";
    const std::string pong = R"([{"callbackId":"7","isSuccess":true,"arg":{"ping":"pong"}}])";
    std::vector<Case> cases = {
        {"object", object(echo), {pong}},
        {"the same as JSON text", Value(echo), {pong}},
        {"args as an object", object(R"({"callbackId":7,"service":"EchoService","action":"echo","args":{}})"), {}},
        {"a body that is neither object nor text", Value(7), {}},
        {"a text that is not JSON", Value("{callbackId"), {}},
        {"no plug-in serves the service", object(R"({"callbackId":7,"service":"Nobody","action":"echo"})"), {}},
        {"echo with another action", object(R"({"callbackId":7,"service":"EchoService","action":"ping"})"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one engine, so each looks only at scripts added after this index. All
        // new scripts are compared, not just replies, so a stray event would fail the case too.
        size_t before = engine_->evaluatedScripts().size();
        cstest::LogCapture logs;
        ASSERT_TRUE(post("_orvoNative", c.body));
        drainMainQueue();
        std::vector<std::string> got;
        for (size_t i = before; i < engine_->evaluatedScripts().size(); ++i)
            got.push_back(engine_->evaluatedScripts()[i]);
        std::vector<std::string> want;
        for (const auto& r : c.replies) want.push_back(kReplyPrefix + r + ")");
        EXPECT_EQ(got, want);
        bool dropped =
            !logs.warnings().empty() && logs.warnings()[0].rfind("Dropping invalid script message: ", 0) == 0;
        // The label itself says what is expected: one beginning with "args" or "a " must be
        // dropped with a warning, the others must not. A new case has to be named accordingly. An
        // unknown service or action gets no reply, yet does not count as an invalid message.
        EXPECT_EQ(dropped, std::string(c.what).find("args") == 0 || std::string(c.what).find("a ") == 0);
    }
}

TEST_F(BridgeTest, FailuresCarryOnlyJSONValues) {
    open(record(kPage), kPage);
    struct Case {
        bool succeed;
        Value answer;
        std::string reply;
    };
    // Goes through both callbacks below: as a success value it is written out as its JSON members,
    // as a failure value it is left out.
    auto model = std::make_shared<ORVOPluginErrorResponse>("E1", "bad");
    std::vector<Case> cases = {
        {false, Value(), R"([{"callbackId":"c","isSuccess":false}])"},
        {false, object(R"({"ERROR_CODE":"E1"})"),
         R"([{"callbackId":"c","isSuccess":false,"arg":{"ERROR_CODE":"E1"}}])"},
        // A model is no JSON value: a failure never sends it.
        {false, Value(model), R"([{"callbackId":"c","isSuccess":false}])"},
        {false, Value(Bytes{1, 2}), R"([{"callbackId":"c","isSuccess":false}])"},
        {true, Value(model), R"([{"callbackId":"c","isSuccess":true,"arg":{"ERROR_CODE":"E1","ERROR_MSG":"bad"}}])"},
        {true, Value("text"), R"([{"callbackId":"c","isSuccess":true,"arg":"text"}])"},
        // A success value JSON cannot hold is reported and left out.
        {true, Value(Bytes{1, 2}), R"([{"callbackId":"c","isSuccess":true}])"},
        {true, Value(), R"([{"callbackId":"c","isSuccess":true}])"},
    };
    for (const auto& c : cases) {
        // Both fields are set before the request, since the plug-in answers while handling it.
        scripted_->succeed = c.succeed;
        scripted_->answer = c.answer;
        size_t before = replies().size();
        cstest::LogCapture logs;
        post("_orvoNative", object(R"({"callbackId":"c","service":"Scripted","action":"answer","args":"{}"})"));
        drainMainQueue();
        // Each case must add exactly one reply, even when its value cannot be written. The page
        // would otherwise never hear back for that callback id.
        ASSERT_EQ(replies().size(), before + 1);
        EXPECT_EQ(replies().back(), c.reply);
        // Only a success value made of bytes is reported as an error. The same bytes given to the
        // failure callback are left out without this message.
        bool unwritable = c.succeed && c.answer.isData();
        EXPECT_EQ(logs.hasMessage("ERROR", "Invalid arguments. Unable to serialize to JSON: data"), unwritable);
    }
}

// Ids come back as JSON strings whatever they were sent as. Numbers must keep their digits:
// 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992. Slashes are
// written escaped, so a closing script tag cannot appear literally in the evaluated text.
TEST_F(BridgeTest, CallbackIDsAreWrittenAsJSONTexts) {
    open(record(kPage), kPage);
    // As the page sent them (a JSON member) and as the reply writes them.
    const std::pair<const char*, const char*> cases[] = {
        {"7", R"("7")"},
        {"-12", R"("-12")"},
        {"9007199254740993", R"("9007199254740993")"},
        {"18446744073709551615", R"("18446744073709551615")"},
        {"1.5", R"("1.5")"},
        {R"("cb-1_a.b:c")", R"("cb-1_a.b:c")"},
        {R"("")", R"("")"},
        {R"("a\"b")", R"("a\"b")"},
        {R"("a/b\\c")", R"("a\/b\\c")"},
        {R"("line\nbreak")", R"("line\nbreak")"},
        {R"("</script>")", R"("<\/script>")"},
        {R"("é")", R"("é")"},
    };
    for (const auto& [sent, written] : cases) {
        SCOPED_TRACE(sent);
        // The id is pasted in as raw JSON and the whole body is posted as text, not as a parsed
        // object, so the bridge's own reading of the digits and escapes is what gets tested.
        std::string body =
            std::string(R"({"service":"EchoService","action":"echo","args":"{}","callbackId":)") + sent + "}";
        size_t before = replies().size();
        post("_orvoNative", Value(body));
        drainMainQueue();
        ASSERT_EQ(replies().size(), before + 1);
        EXPECT_EQ(replies().back(),
                  std::string(R"([{"callbackId":)") + written + R"(,"isSuccess":true,"arg":{"ping":"pong"}}])");
    }
}

TEST_F(BridgeTest, RequestTextsReadAsTheModelAdapterReadsThem) {
    // The bridge reads the usual request straight from its text; whatever it
    // reads must be what the adapter makes of the same text.
    const char* const texts[] = {
        R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})",
        R"({"callbackId":"7","service":"S","action":"a","args":"{\"k\":[1]}","extra":{"x":[1,2]}})",
        R"({"callbackId":-3,"service":"S"})",
        R"({"callbackId":18446744073709551615,"service":"S"})",
        R"({"callbackId":1e3,"service":"S"})",
        R"({"callbackId":2.5,"service":"S"})",
        R"({"callbackId":true,"service":"S"})",
        R"({"callbackId":null,"service":"S","action":null})",
        R"({"callbackId":"1","service":"S","service":"T"})",
        R"({"callbackId":"1","service":7})",
        R"({"callbackId":"1","args":{}})",
        R"({"callbackId":"1","args":5})",
        R"({"callbackId":[1],"service":"S"})",
        R"({"callbackId":"\u0037","serv\u0069ce":"S\u00e9"})",
        R"({"call.backId":"1","callbackId|":"2"})",
        R"({})",
        R"([])",
        R"("text")",
        R"({"callbackId":)",
    };
    // Texts that are no JSON object raise the adapter's assertion on both
    // paths; record it rather than stop a debug build.
    ScopedAssertionRecorder assertions;
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ErrorPtr fastError, adapterError;
        // The same text goes through both readers, each with its own error, so that results and
        // errors can be compared separately.
        auto fast = ORVOBridgeMessageFromJS::fromJSONText(text, &fastError);
        auto adapted = std::dynamic_pointer_cast<ORVOBridgeMessageFromJS>(
            ORVOJSONAdapter::modelOfClassFromJSONText(ORVOBridgeMessageFromJS::schema(), text, &adapterError));
        // Both must accept or both refuse. This has to stop the test on a mismatch, because the
        // lines below use both results once the fast one is known to exist.
        ASSERT_EQ(fast != nullptr, adapted != nullptr);
        EXPECT_EQ(fastError != nullptr, adapterError != nullptr);
        if (!fast) continue;
        EXPECT_EQ(fast->callbackID, adapted->callbackID);
        EXPECT_EQ(fast->service, adapted->service);
        EXPECT_EQ(fast->action, adapted->action);
        EXPECT_EQ(fast->args, adapted->args);
        // The text does not supply this value: it stays unset for each text that gives a message.
        EXPECT_FALSE(fast->pageShophookID.has_value());
    }
    // Any assertion other than the expected one about the dictionary class fails here, so the
    // recorder cannot hide an unrelated problem.
    for (const auto& description : assertions.descriptions())
        EXPECT_EQ(description.rfind("JSON dictionary should be of class", 0), 0u) << description;
}

// A request needs a page with an https URL, a shown page of the same scheme, host and port, the
// main frame, and the right token. Path and query may differ. Each refused case breaks one of
// these and must leave one warning and no reply.
TEST_F(BridgeTest, ServesOnlyTheMainFrameOfThePagesOrigin) {
    std::string echo = R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})";
    struct Case {
        const char* what;
        ORVOShophookMetaDataPtr shophook;
        std::string plainURL;
        std::string shownURL;
        // Takes the fixture as a parameter and reads the token and engine when called. Both change
        // with each case's open(), so values taken while the table is built would be stale.
        std::function<bool(BridgeTest&)> send;  // posts the request
        bool served;
    };
    auto fromMain = [&](BridgeTest& t) { return t.post("_orvoNative", object(echo)); };
    std::vector<Case> cases = {
        {"mini-app main frame", record(kPage), "", "https://apps.example/other?x=1", fromMain, true},
        {"plain page main frame", nullptr, "https://plain.example/a", "https://plain.example/b", fromMain, true},
        {"loopback http", nullptr, "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", fromMain, false},
        {"http elsewhere", nullptr, "http://plain.example/a", "http://plain.example/a", fromMain, false},
        {"plain page without a URL", nullptr, "", "https://plain.example/a", fromMain, false},
        {"main frame on another origin", record(kPage), "", "https://evil.example/", fromMain, false},
        {"another port", record(kPage), "", "https://apps.example:444/", fromMain, false},
        {"a sub-frame the engine names", record(kPage), "", kPage,
         [&](BridgeTest& t) {
             // The token is right here, but the engine says the message comes from a sub-frame.
             // The token alone does not get a request served.
             return t.engine_->postMessage("_orvoNative", webtest::wrapped(t.token_, object(echo)),
                                           FrameInfo{false, "https://apps.example"});
         },
         false},
        {"a frame without the token (what WebKitGTK shows of an iframe)", record(kPage), "", kPage,
         [&](BridgeTest& t) { return t.engine_->postMessage("_orvoNative", object(echo), FrameInfo{}); }, false},
        {"a wrong token", record(kPage), "", kPage,
         [&](BridgeTest& t) {
             // Has the same length as a real token, so it is the content and not the size that
             // differs.
             return t.engine_->postMessage("_orvoNative", webtest::wrapped(std::string(32, 'a'), object(echo)),
                                           FrameInfo{});
         },
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new engine for each case starts with no evaluated scripts, so the reply count below
        // needs no earlier count taken off.
        engine_ = TestWebEngine::make();
        open(c.shophook, c.shownURL, c.plainURL);
        cstest::LogCapture logs;
        // True for refused senders as well: the engine found the handler, and it is the bridge
        // that then drops the message.
        ASSERT_TRUE(c.send(*this));
        drainMainQueue();
        EXPECT_EQ(replies().size(), c.served ? 1u : 0u);
        // Exactly one warning for a refused message and none for a served one, so dropping is
        // never silent and serving never noisy.
        EXPECT_EQ(logs.warnings().size(), c.served ? 0u : 1u);
        if (!c.served && !logs.warnings().empty()) {
            EXPECT_EQ(logs.warnings()[0].find("Dropping script message"), 0u);
        }
    }
}

TEST_F(BridgeTest, RepliesAndEventsWaitForTheMainFrameToShowThePageAgain) {
    open(record(kPage), kPage);
    // Leaves a reply waiting in the main queue, and the next line adds an event. Both were allowed
    // when queued, so the test shows that the page is checked again at the moment of evaluation.
    post("_orvoNative", object(R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})"));
    bridge_->dispatchEventWithName("webViewDidAppear", Value());
    // The page navigates away before the main queue runs the reply.
    engine_->loadURL("https://evil.example/");
    engine_->completeLoad();
    cstest::LogCapture logs;
    drainMainQueue();
    EXPECT_TRUE(engine_->evaluatedScripts().empty());
    // One warning for the reply and one for the event. The capture starts after the page load, so
    // only the draining is counted.
    EXPECT_EQ(logs.warnings().size(), 2u);
}

TEST_F(BridgeTest, EventsReachDispatchEventWithTheirData) {
    open(record(kPage), kPage);
    // An empty value is passed to the page as null, so dispatchEvent still gets two arguments.
    bridge_->dispatchEventWithName("webViewDidAppear", Value());
    bridge_->dispatchEventWithName("paymentNotification", object(R"({"receipt":{"id":1}})"));
    // A name cannot end its string and add script.
    bridge_->dispatchEventWithName(R"(x", alert(1), ")", object("[1]"));
    EXPECT_TRUE(engine_->evaluatedScripts().empty());  // always later, on the main queue
    drainMainQueue();
    // The full list is compared, which also fixes the order: events arrive as they were
    // dispatched. Name and data are both written as JSON, so the quotes inside the third name come
    // out escaped.
    EXPECT_EQ(engine_->evaluatedScripts(),
              (std::vector<std::string>{
                  R"(setTimeout(window.orvoBridge.dispatchEvent, 0, "webViewDidAppear", null))",
                  R"(setTimeout(window.orvoBridge.dispatchEvent, 0, "paymentNotification", {"receipt":{"id":1}}))",
                  R"(setTimeout(window.orvoBridge.dispatchEvent, 0, "x\", alert(1), \"", [1]))"}));
}

TEST_F(BridgeTest, RepliesAfterTheBridgeIsGoneAreDropped) {
    open(record(kPage), kPage);
    // The echo plug-in has answered by the time the bridge is released, but its reply is still a
    // task in the main queue. That task must cope with the bridge being gone.
    post("_orvoNative", object(R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})"));
    bridge_.reset();
    drainMainQueue();
    EXPECT_TRUE(engine_->evaluatedScripts().empty());
    // The engine's handlers are gone with the bridge's listeners.
    EXPECT_FALSE(engine_->postMessageFromMainFrame("_orvoNative", Value("{}")));
}

namespace {

// A plug-in that keeps its callbacks, to answer later, from any thread.
struct LaterPlugin : ORVOBaseJSPlugin {
    // Filled in the order of the requests. With ids counting from zero, successes[i] therefore
    // answers request i.
    std::vector<ORVOPluginCallback> successes;
    std::string JSFileToInject() const override { return "laterPlugin"; }
    std::string pluginServiceName() const override { return "Later"; }
    std::vector<std::string> supportedActions() const override { return {"answer"}; }
    void handleAction(const std::string&, const std::optional<Dictionary>&, const ORVOPluginCallback& success,
                      const ORVOPluginCallback&) override {
        // Returns without answering. The stored copy may be called after the request is over.
        successes.push_back(success);
    }
};

// Leaves the args member out, and writes the id as a number.
std::string laterRequest(int callbackID) {
    return R"({"callbackId":)" + std::to_string(callbackID) + R"(,"service":"Later","action":"answer"})";
}

// Expects the id twice, as the callback id in text and as the argument in number form, because the
// tests answer request i with the value i. A reply sent to the wrong callback would show the
// mismatch.
std::string laterReply(int callbackID) {
    return std::string(kReplyPrefix) + R"([{"callbackId":")" + std::to_string(callbackID) +
           R"(","isSuccess":true,"arg":)" + std::to_string(callbackID) + "}])";
}

}  // namespace

TEST_F(BridgeTest, RepliesAndEventsKeepTheirPlaceAmongTheMainQueuesWork) {
    // Each reply or event is evaluated where it was posted among the main
    // queue's other tasks, whichever thread answered.
    auto later = std::make_shared<LaterPlugin>();
    plugins_->registerPlugin(later);
    open(record(kPage), kPage);
    // Queues a plain script as a main queue task of its own. Its place in the evaluated list shows
    // where the replies and events around it ran.
    auto mark = [this](const char* text) {
        MainLoop::main()->async([engine = engine_, text] { engine->evaluateJavaScript(text); });
    };
    // Asked before mark A but answered only after mark B, so its reply belongs between B and C.
    // The place comes from the time of the answer, not of the request.
    ASSERT_TRUE(post("_orvoNative", object(laterRequest(1))));
    mark("A");
    ASSERT_TRUE(post("_orvoNative", object(R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})")));
    bridge_->dispatchEventWithName("webViewDidAppear", Value());
    mark("B");
    // Joined at once, so the other thread has given its answer before mark C is queued. Without
    // the join the order would be left to chance.
    std::thread([&] { later->successes.at(0)(Value(1)); }).join();
    mark("C");
    drainMainQueue();
    EXPECT_EQ(
        engine_->evaluatedScripts(),
        (std::vector<std::string>{
            "A", std::string(kReplyPrefix) + R"([{"callbackId":"7","isSuccess":true,"arg":{"ping":"pong"}}]))",
            R"(setTimeout(window.orvoBridge.dispatchEvent, 0, "webViewDidAppear", null))", "B", laterReply(1), "C"}));

    // Two threads answering while the main queue runs: every reply once, and
    // each thread's in the order it gave them.
    engine_->clearEvaluatedScripts();
    // The callback from the first part would otherwise sit at index 0 and shift all the others by
    // one.
    later->successes.clear();
    constexpr int kPerThread = 200;
    // Collects 400 callbacks, ids 0 to 399, before any thread starts. From then on the threads
    // only read the vector, so it needs no lock.
    for (int i = 0; i < 2 * kPerThread; ++i) ASSERT_TRUE(post("_orvoNative", object(laterRequest(i))));
    ASSERT_EQ(later->successes.size(), std::size_t(2 * kPerThread));
    std::vector<std::thread> answering;
    for (int t = 0; t < 2; ++t)
        answering.emplace_back([&, t] {
            // Thread 0 answers ids 0 to 199 and thread 1 answers 200 to 399, each in rising order.
            for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) later->successes[i](Value(i));
        });
    // Runs the queue while the answers come in, so posting and running overlap. The loop sleeps
    // only after an empty pass, and the spin limit keeps a lost reply from hanging the test.
    for (int spins = 0; spins < 200000 && engine_->evaluatedScripts().size() < std::size_t(2 * kPerThread); ++spins)
        if (MainLoop::main()->runOnce() == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Must come before the last drain: after the join no more answers can be posted, so that drain
    // takes in everything left.
    for (auto& thread : answering) thread.join();
    drainMainQueue();
    std::vector<std::string> threads[2];
    for (const auto& script : engine_->evaluatedScripts()) {
        // 14 is the length of the searched text including the opening quote, so the number starts
        // right there, and stoi stops at the closing quote.
        int id = std::stoi(script.substr(script.find("\"callbackId\":\"") + 14));
        // Sorts replies by the thread that gave them: 199 / 200 is 0 and 200 / 200 is 1. The order
        // of evaluation is kept within each list.
        threads[id / kPerThread].push_back(script);
    }
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        std::vector<std::string> want;
        for (int i = t * kPerThread; i < (t + 1) * kPerThread; ++i) want.push_back(laterReply(i));
        // Equal lists rule out a lost, doubled or reordered reply within a thread. How the two
        // threads interleave is left open.
        EXPECT_EQ(threads[t], want);
    }
}

TEST_F(BridgeTest, ConsoleLinesAndRequestsAreLoggedWithoutQueriesOrArguments) {
    open(record(kPage), kPage);
    // Lets notifications from opening the page pass first, since the observer below counts
    // whatever it receives.
    settleLogNotifications();
    std::mutex mutex;
    std::vector<std::string> posted;
    // The observer refers to the mutex and the vector on this stack, so it has to be removed
    // before the test ends.
    auto token = NotificationCenter::defaultCenter().addObserver(ORVOWebviewLogsNotification, nullptr, nullptr,
                                                                 [&](const Notification& n) {
                                                                     std::lock_guard<std::mutex> lock(mutex);
                                                                     posted.push_back(n.userInfo["log"].stringRef());
                                                                 });
    cstest::LogCapture logs;
    post("_orvoLog", Value("loaded https://apps.example/p?authToken=SECRET1#x done"));
    // The arguments appear in the log only by size. The text {"pin":"SECRET2"} has 17 characters,
    // hence "args: 17 bytes" below.
    post("_orvoNative",
         object(R"({"callbackId":3,"service":"Scripted","action":"answer","args":"{\"pin\":\"SECRET2\"}"})"));
    post("_orvoClose", Value::null());
    drainMainQueue();
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return posted.size();
    };
    // Five are due: one "Exec call" line for each of the three messages, the console line, and the
    // note about window.close. The wait gives up after about 10 seconds, and the comparison then
    // fails.
    for (int i = 0; i < 2000 && count() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    NotificationCenter::defaultCenter().removeObserver(token);
    // Held until the test ends, so count() must not be called below this line: it locks the same
    // mutex and would block.
    std::lock_guard<std::mutex> lock(mutex);
    // Only the set of lines matters here, so sorting gives a fixed order to compare with.
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted, (std::vector<std::string>{
                          "Exec call from JS: _orvoClose, args: null",
                          "Exec call from JS: _orvoLog, args: loaded https://apps.example/p done",
                          "Exec call from JS: _orvoNative, args: {callbackId: 3, service: Scripted, action: answer, "
                          "args: 17 bytes}",
                          "[JS console] Received window.close",
                          "loaded https://apps.example/p done",
                      }));
    EXPECT_TRUE(logs.hasMessage("INFO", "[JS console] loaded https://apps.example/p done"));
    EXPECT_FALSE(logs.anyLineContains("SECRET"));
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"close"}));
}

TEST_F(BridgeTest, LogNotificationsComeInOrderWithTheirSenders) {
    open(record(kPage), kPage);
    settleLogNotifications();
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> posted;  // text, from the bridge
    // Serves only as an identity to compare with the sender of a notification.
    const void* bridge = bridge_.get();
    auto token = NotificationCenter::defaultCenter().addObserver(
        ORVOWebviewLogsNotification, nullptr, nullptr, [&](const Notification& n) {
            std::lock_guard<std::mutex> lock(mutex);
            posted.emplace_back(n.userInfo["log"].stringRef(), n.object == bridge);
        });
    std::vector<std::pair<std::string, bool>> want;
    for (int i = 0; i < 200; ++i) {
        std::string line = "line " + std::to_string(i) + std::string(i % 7 * 40, 'x');
        post("_orvoLog", Value(line));
        // Each message gives two entries, 400 in all: first the call line, which does not have the
        // bridge as its sender, then the line itself, which does.
        want.emplace_back("Exec call from JS: _orvoLog, args: " + line, false);
        want.emplace_back(line, true);
    }
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return posted.size();
    };
    for (int i = 0; i < 2000 && count() < want.size(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    NotificationCenter::defaultCenter().removeObserver(token);
    std::lock_guard<std::mutex> lock(mutex);
    // Compared unsorted, so the order of the lines and the pairing with their senders are both
    // checked.
    EXPECT_EQ(posted, want);
}

TEST_F(BridgeTest, TheMiniAppScriptIsFetchedAlwaysAndEvaluatedInItsWrapper) {
    open(record(kPage, "https://cdn.example/app.js?v=1"), kPage);
    post("_orvoInjectCallback", Value::null());
    // The start is reported while the message is being handled, before the main queue runs and
    // before the script has come.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start"}));
    // The query stays part of the address that is fetched. It is only kept out of the logs.
    EXPECT_EQ(files_->fetchedURLs, (std::vector<std::string>{"https://cdn.example/app.js?v=1"}));
    EXPECT_EQ(files_->fetchAlwaysFlags, (std::vector<bool>{true}));
    files_->answerAll("run();");
    cstest::LogCapture logs;
    drainMainQueue();
    ASSERT_EQ(engine_->evaluatedScripts().size(), 1u);
    // The wrapper sets a flag on window.orvo after the script has run and checks it first, so
    // evaluating it again on the same page does nothing. The inner function keeps the script's own
    // variables out of the global scope.
    EXPECT_EQ(engine_->evaluatedScripts()[0],
              ";(function(){  window.orvo = window.orvo || {}; window.orvo.isShophookScriptInjected = "
              "window.orvo.isShophookScriptInjected || false;if(!window.orvo.isShophookScriptInjected) {  "
              "console.log('Injecting shophook script'); (function(){  run();  })();  "
              "window.orvo.isShophookScriptInjected = true;}  })();");
    EXPECT_TRUE(logs.hasMessage("INFO", "Injecting shophook script on URL: https://apps.example/page"));
    // The finish comes only once the script has been evaluated without an error.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(BridgeTest, TheMiniAppScriptFailsWithoutBeingReportedAsInjected) {
    struct Case {
        const char* what;
        // No value makes the fetch fail, and a text is handed over as the fetched script.
        std::optional<std::string> data;
        bool evaluationFails;
        bool navigatesAway;
        std::vector<std::string> events;
        size_t evaluated;
        // Null means that no error may be logged at all.
        const char* error;
    };
    std::vector<Case> cases = {
        {"fetch failed",
         std::nullopt,
         false,
         false,
         {"start", "fail"},
         0,
         "Failed to fetch shophook script for metadata: shophookID m1, with error: offline"},
        {"evaluation error",
         "x(",
         true,
         false,
         {"start"},
         1,
         "Failed to inject shophook script for metadata: shophookID m1, with error: SyntaxError"},
        // Nothing runs, and the request ends for the delegate.
        {"page left before the script came", "run();", false, true, {"start", "fail"}, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine_ = TestWebEngine::make();
        // The recorder made in SetUp serves all the cases, so the events of the case before have
        // to go.
        delegate_->events.clear();
        if (c.evaluationFails)
            engine_->setEvaluator([](const std::string&, ErrorPtr* error) {
                *error = Error::withDescription("js", 1, "SyntaxError");
                return Value();
            });
        open(record(kPage, "https://cdn.example/app.js"), kPage);
        post("_orvoInjectCallback", Value::null());
        // Leaves between the request and its answer. The new page has the same origin as the old
        // one, so a matching origin is not enough for the late script to run.
        if (c.navigatesAway) {
            engine_->loadURL("https://apps.example/next");
            engine_->completeLoad();
        }
        cstest::LogCapture logs;
        files_->answerAll(c.data);
        drainMainQueue();
        EXPECT_EQ(engine_->evaluatedScripts().size(), c.evaluated);
        // After an evaluation error only the start is expected: the delegate hears neither finish
        // nor fail, and the error shows in the log.
        EXPECT_EQ(delegate_->events, c.events);
        if (c.error)
            EXPECT_EQ(logs.errors(), std::vector<std::string>{c.error});
        else
            EXPECT_TRUE(logs.errors().empty());
    }
    // A plain page, or a record without a script, asks for nothing.
    engine_ = TestWebEngine::make();
    delegate_->events.clear();
    open(record(kPage), kPage);
    post("_orvoInjectCallback", Value::null());
    // Not even a start is reported when the record names no script.
    EXPECT_TRUE(delegate_->events.empty());
}

TEST_F(BridgeTest, NamedScriptFilesAreEvaluatedOrReported) {
    open(record(kPage), kPage);
    cstest::LogCapture logs;
    // Evaluated within the call: the script is in the list below although the main queue is never
    // drained.
    bridge_->injectJavascriptFile("bridge", *engine_);
    bridge_->injectJavascriptFile("missing", *engine_);
    EXPECT_EQ(engine_->evaluatedScripts(), std::vector<std::string>{"/*bridge*/"});
    // A name without a file evaluates nothing and leaves one error that gives the name.
    EXPECT_EQ(logs.errors(), std::vector<std::string>{"Could not load JS file: missing"});
}

TEST_F(BridgeTest, ChallengesAlwaysGetAnAnswer) {
    open(record(kPage), kPage);
    platform::ui::web::AuthenticationChallenge challenge{"apps.example", 443, {Bytes{0x30, 0x00}}};
    // Before the host sets the certificate provider up: default handling,
    // not silence.
    ORVOCertificateSecurityProvider::resetSharedProvider();
    // An answer must come back even with no provider to ask, since the page load waits for it.
    EXPECT_EQ(engine_->receiveChallenge(challenge), AuthChallengeDisposition::PerformDefaultHandling);
    // With pinning turned off the provider leaves the decision to the platform's default handling
    // as well.
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(false);
    EXPECT_EQ(engine_->receiveChallenge(challenge), AuthChallengeDisposition::PerformDefaultHandling);
    // The provider is shared by the whole process, so it is cleared again to keep this setting
    // away from tests that run later.
    ORVOCertificateSecurityProvider::resetSharedProvider();
}

}  // namespace bridge_test
