// The deterministic web engine: what the page-side code can be driven with.
#include <gtest/gtest.h>

#include "platform/ui/web/TestWebEngine.h"

namespace test_web_engine_test {

using namespace platform;
using namespace platform::ui::web;

namespace {

// Writes navigation and window callbacks as strings into one list, so a test can compare their
// order across both delegates in a single check. Script messages are kept apart because tests look
// at their frame and body.
struct Recorder : NavigationDelegate, UIDelegate, ScriptMessageHandler {
    std::vector<std::string> events;
    std::vector<ScriptMessage> messages;
    NavigationActionPolicy policy = NavigationActionPolicy::Allow;
    std::shared_ptr<WebEngine> child;

    void decidePolicyForNavigationAction(WebEngine&, const NavigationAction& action,
                                         std::function<void(NavigationActionPolicy)> decide) override {
        events.push_back("policy " + action.url + (action.targetsMainFrame ? "" : " (sub-frame)"));
        // Answers before returning, so a test sets policy before it starts the navigation that
        // should get it.
        decide(policy);
    }
    void didStartProvisionalNavigation(WebEngine&) override { events.push_back("start"); }
    void didCommitNavigation(WebEngine&) override { events.push_back("commit"); }
    void didFinishNavigation(WebEngine&) override { events.push_back("finish"); }
    void didFailProvisionalNavigation(WebEngine&, const NavigationError& e) override {
        // The suffix tells a stopped load from a real failure: code 302 with the flag set becomes
        // "fail provisional 302 cancelled", while -1009 without it stays "fail provisional -1009".
        events.push_back("fail provisional " + std::to_string(e.code) + (e.isCancellation ? " cancelled" : ""));
    }
    void didFailNavigation(WebEngine&, const NavigationError& e) override {
        events.push_back("fail " + std::to_string(e.code));
    }
    std::shared_ptr<WebEngine> createWebView(WebEngine& opener, const NavigationAction& action) override {
        events.push_back("create " + action.url);
        // The child is made from its opener, which is how it comes to have the opener's user
        // agent; the member keeps it alive after the call.
        child = opener.makeChildEngine();
        return child;
    }
    void webViewDidClose(WebEngine&) override { events.push_back("close"); }
    void didReceiveScriptMessage(WebEngine&, const ScriptMessage& m) override { messages.push_back(m); }
};

}  // namespace

TEST(TestWebEngine, LoadsRunThroughTheDelegateStepByStep) {
    auto engine = TestWebEngine::make();
    auto recorder = std::make_shared<Recorder>();
    engine->setNavigationDelegate(recorder);

    engine->loadURL("https://a.example/one");
    EXPECT_TRUE(engine->isLoading());
    // The URL changes on commit, not on start, so it is still empty while the first load is
    // provisional.
    EXPECT_EQ(engine->url(), "");
    engine->completeLoad();
    EXPECT_EQ(engine->url(), "https://a.example/one");
    EXPECT_FALSE(engine->isLoading());

    engine->loadURL("https://a.example/two");
    engine->failProvisionalLoad(NavigationError{"net", -1009, "offline", "https://a.example/two"});
    // A load that fails before its commit leaves the earlier page's URL in place.
    EXPECT_EQ(engine->url(), "https://a.example/one");

    // A cancelled policy starts nothing; a sub-frame navigation never
    // becomes the page's load.
    recorder->policy = NavigationActionPolicy::Cancel;
    engine->loadURL("tel:123");
    recorder->policy = NavigationActionPolicy::Allow;
    // The false marks a sub-frame target. The policy is still asked and allows it, but no
    // provisional URL appears, so the main frame's state is untouched.
    EXPECT_EQ(engine->navigate({"about:blank", false, NavigationType::Other}), NavigationActionPolicy::Allow);
    EXPECT_FALSE(engine->provisionalURL().has_value());

    engine->loadURL("https://a.example/three");
    // Stopping before the commit is reported as a provisional failure flagged as a cancellation,
    // which is the last event in the list below.
    engine->stopLoading();

    std::vector<std::string> expected = {"policy https://a.example/one",
                                         "start",
                                         "commit",
                                         "finish",
                                         "policy https://a.example/two",
                                         "start",
                                         "fail provisional -1009",
                                         "policy tel:123",
                                         "policy about:blank (sub-frame)",
                                         "policy https://a.example/three",
                                         "start",
                                         "fail provisional 302 cancelled"};
    EXPECT_EQ(recorder->events, expected);
}

TEST(TestWebEngine, MessagesReachOnlyRegisteredHandlersWithTheChosenFrame) {
    auto engine = TestWebEngine::make();
    auto recorder = std::make_shared<Recorder>();
    engine->addScriptMessageHandler(recorder, "bridge");
    // The origin checked below keeps the port 8443 and drops the path and query.
    engine->loadURL("https://a.example:8443/app?x=1");
    engine->completeLoad();

    EXPECT_TRUE(engine->postMessageFromMainFrame("bridge", Value(Dictionary{{"a", 1}})));
    // A registered name is enough for delivery, even from a sub-frame of another origin; the
    // handler has to judge the frame itself.
    EXPECT_TRUE(engine->postMessage("bridge", Value("x"), FrameInfo{false, "https://evil.example:443"}));
    EXPECT_FALSE(engine->postMessage("other", Value("x"), FrameInfo{}));
    engine->removeScriptMessageHandler("bridge");
    EXPECT_FALSE(engine->postMessageFromMainFrame("bridge", Value("late")));

    // Two messages, because neither the one to "other" nor the one sent after removal arrived.
    ASSERT_EQ(recorder->messages.size(), 2u);
    EXPECT_EQ(recorder->messages[0].frame.origin, "https://a.example:8443");
    EXPECT_EQ(recorder->messages[0].frame.isMainFrame, true);
    EXPECT_EQ(recorder->messages[0].body["a"].int64Value(), 1);
    EXPECT_EQ(recorder->messages[1].frame.isMainFrame, false);
}

TEST(TestWebEngine, UserScriptsApplyToDocumentsCommittedAfterThem) {
    auto engine = TestWebEngine::make();
    engine->loadURL("https://a.example/");
    // The document is committed before the script is added, so it must not get the script; the
    // reload commits a new document, which does.
    engine->commit();
    engine->addUserScript(UserScript{"one", UserScriptInjectionTime::AtDocumentStart, true});
    EXPECT_TRUE(engine->injectedUserScripts().empty());
    engine->finish();
    engine->reload();
    engine->commit();
    ASSERT_EQ(engine->injectedUserScripts().size(), 1u);
    EXPECT_EQ(engine->injectedUserScripts()[0].source, "one");
}

TEST(TestWebEngine, EvaluatedScriptsAreRecordedAndAnswered) {
    auto engine = TestWebEngine::make();
    // Answers with the script's length rather than running it, so "1+1" gives 3 for its three
    // characters, not 2. The script "bad" takes the error path.
    engine->setEvaluator([](const std::string& script, ErrorPtr* error) -> Value {
        if (script == "bad") {
            *error = Error::make("js", 4);
            return Value();
        }
        return Value(static_cast<long long>(script.size()));
    });
    Value result;
    ErrorPtr failure;
    // The results are checked with no pumping in between, so the completions must have run by the
    // time these calls return.
    engine->evaluateJavaScript("1+1", [&](const Value& v, const ErrorPtr&) { result = v; });
    engine->evaluateJavaScript("bad", [&](const Value&, const ErrorPtr& e) { failure = e; });
    // A script sent without a completion must still be recorded.
    engine->evaluateJavaScript("noCompletion()");
    EXPECT_EQ(result.int64Value(), 3);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), 4);
    EXPECT_EQ(engine->evaluatedScripts(), (std::vector<std::string>{"1+1", "bad", "noCompletion()"}));
}

TEST(TestWebEngine, ChildWindowsAndCloseGoThroughTheUIDelegate) {
    auto engine = TestWebEngine::make();
    engine->setCustomUserAgent("Agent/1");
    EXPECT_EQ(engine->openChildWindow("https://a.example/popup"), nullptr);  // no UI delegate: refused

    auto recorder = std::make_shared<Recorder>();
    engine->setUIDelegate(recorder);
    // The cast gets back the test engine's own interface, needed to read loadedURLs on the child.
    auto child = std::dynamic_pointer_cast<TestWebEngine>(engine->openChildWindow("https://a.example/popup"));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->loadedURLs(), (std::vector<std::string>{"https://a.example/popup"}));
    EXPECT_EQ(child->customUserAgent(), "Agent/1");
    // One call has two effects to check: the engine marks itself closed and the UI delegate hears
    // "close" after the earlier "create". The refused first attempt left no event, as no delegate
    // was set then.
    engine->closeFromScript();
    EXPECT_TRUE(engine->closed());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"create https://a.example/popup", "close"}));
}

TEST(TestWebEngine, ChallengesGetDefaultHandlingUnlessTheDelegateAnswers) {
    auto engine = TestWebEngine::make();
    platform::ui::web::AuthenticationChallenge challenge{"a.example", 443, {{1, 2, 3}}};
    // With no delegate at all the engine falls back to default handling; the second check shows
    // that a delegate inheriting the base method gives the same answer.
    EXPECT_EQ(engine->receiveChallenge(challenge), AuthChallengeDisposition::PerformDefaultHandling);
    auto recorder = std::make_shared<Recorder>();  // does not override the challenge method
    engine->setNavigationDelegate(recorder);
    EXPECT_EQ(engine->receiveChallenge(challenge), AuthChallengeDisposition::PerformDefaultHandling);
}

TEST(WebEngine, OriginOfURL) {
    struct Case {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://A.Example/path?q=1#f", "https://a.example:443"},
        {"http://a.example/", "http://a.example:80"},
        {"https://a.example:8443", "https://a.example:8443"},
        {"http://127.0.0.1:9000/x", "http://127.0.0.1:9000"},
        {"about:blank", ""},
        {"data:text/html,hi", ""},
        {"not a url", ""},
    };
    // The URL is streamed into the failure message so that a failing row can be told from the
    // others.
    for (const auto& c : cases) EXPECT_EQ(originOfURL(c.url), c.origin) << c.url;
}

}  // namespace test_web_engine_test
