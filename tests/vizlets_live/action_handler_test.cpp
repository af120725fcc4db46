// The generic action handler: the dispatch order as a table of cases (video,
// screen, API actions, deep link, share link, web page, nothing), the
// schemes it follows and the plug-in grants of web pages, on-load API
// actions, the split of API responses, the loader toast without a set-up
// executor, and the screen builder's components.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/core/JSON.h"
#include "platform/core/NumberText.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ProgressHUD.h"
#include "support/LiveTestSupport.h"
#include "support/LogCapture.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/live/ORVOBaseAPIActionHandler.h"
#include "vizlets/live/ORVOVizletViewActionHandler.h"

namespace action_handler_test {

using livetest::action;
using platform::Value;
using platform::ui::Rect;

namespace {

// One decimal, written the same in every locale.
std::string opacityText(double opacity) {
    char text[32];
    // Rounds to one decimal, so 0.5 gives "0.5" and 1.0 gives "1.0", the texts the screen rows of
    // the dispatch table compare against. The size argument keeps the write inside the buffer.
    platform::snprintfC(text, sizeof text, "%.1f", opacity);
    return text;
}

// One log shared by the router, the player, the results delegate and the screen builder, so
// comparing a single vector checks both which of them ran and in what order. The static outlives a
// test, which is why SetUp and each row of the dispatch table clear it.
std::vector<std::string>& events() {
    static std::vector<std::string> list;
    return list;
}

// Takes the links the opener passes on and records their full text, so a test can check the exact
// rebuilt URL. The completion is left uncalled.
struct Router : ORVODeeplinkURLOpenerDelegate {
    void deeplinkURLOpenerHandleActionForURL(ORVODeeplinkURLOpener&, const platform::Url& url, const std::string&,
                                             ORVODeeplinkCompletion) override {
        events().push_back("link " + url.text);
    }
    std::shared_ptr<ORVOFlowManagerProtocol> deeplinkURLOpenerFlowManagerForURL(ORVODeeplinkURLOpener&,
                                                                                const platform::Url&,
                                                                                const std::string&,
                                                                                ORVODeeplinkCompletion) override {
        // Offers no flow manager and logs nothing, so this query never shows up in an expected
        // event list.
        return nullptr;
    }
};

// Logs the lookup and the start as separate entries, so the video row can require "player v1d"
// before "play".
struct Player : ORVOVideoPlayerProvider {
    std::shared_ptr<platform::ui::ViewController> videoPlayerViewControllerForVideoID(const std::string& id) override {
        events().push_back("player " + id);
        // A plain base controller, so presented() falls through to its type name and the video row
        // expects "ViewController".
        return std::make_shared<platform::ui::ViewController>();
    }
    void play(platform::ui::ViewController&) override { events().push_back("play"); }
};

// The token's text is not compared anywhere here; the screen builder test checks only that this
// same object arrives in the request.
struct Auth : ORVOVizletAuthManager {
    std::optional<std::string> sessionAuthToken() override { return "t"; }
};

// Receives the merged API response together with the follow-up actions chosen from it. The
// follow-up URLs are joined in order, with "-" for an action that has no URL; without follow-ups
// the entry is the bare "api results".
struct Results : ORVOVizletViewActionHandlerDelegate {
    bool vizletActionHandlerDidHandleAPIActionWithResponse(ORVOVizletViewActionHandler&, const platform::Dictionary& r,
                                                           const std::vector<ORVOVizletActionPtr>& actions) override {
        // Kept as a Value so that it compares directly with parsed JSON after the call has
        // returned.
        response = Value(r);
        std::string text = "api results";
        for (const auto& a : actions) text += " " + (a->URL ? a->URL->text : std::string("-"));
        events().push_back(text);
        // Reports the response as handled. The tests with follow-up URLs then expect no "link"
        // entry after "api results".
        return true;
    }
    Value response;
};

// Gives each test a root controller in a visible window and a handler bound to it. The link
// opener, video provider, screen builder and API executor are shared by the whole process, so
// SetUp puts them in a known state and TearDown removes what SetUp registered.
class ActionHandlerTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        events().clear();
        window = platform::ui::Window::make(Rect(0, 0, 390, 844));
        root = std::make_shared<platform::ui::ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        pump();
        ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme("orvo", {"cards", "openGenericWebview"}, {});
        ORVODeeplinkURLOpener::sharedInstance()->setDelegate(router);
        ORVOVideoPlayerProvider::setSharedProvider(player);
        // Logs the template and the opacity the handler settled on, which makes the default
        // visible: a screen without backgroundOpacity is logged as 1.0. Whether the returned
        // controller is shown is up to the handler.
        ORVOVizletViewActionHandler::registerScreenBuilder([](const ORVOVizletScreenBuildRequest& request) {
            events().push_back("screen " + request.templateID.value_or("-") + " opacity " +
                               opacityText(request.backgroundOpacity));
            return std::make_shared<platform::ui::ViewController>();
        });
        // The tests here count on having no API executor: their API actions are expected to fail,
        // and an executor left by an earlier test would change those results.
        ORVOBaseAPIActionHandler::resetSharedInstance();
        handler = ORVOVizletViewActionHandler::initWithViewController(root);
        handler->setDelegate(results);
    }
    void TearDown() override {
        // A test may have registered a builder that captures its own locals by reference, as the
        // screen builder test does. Those locals are gone by now, so the builder must not stay
        // registered.
        ORVOVizletViewActionHandler::registerScreenBuilder(nullptr);
        ORVOVideoPlayerProvider::setSharedProvider(nullptr);
        ORVODeeplinkURLOpener::reset();
        handler.reset();
        window.reset();
        UITest::TearDown();
    }
    // What was presented on the root, by type name.
    std::string presented() {
        // Looks one level deep, at what the root itself presents; an empty string means nothing is
        // presented.
        auto p = root->presentedViewController();
        if (!p) return "";
        if (auto nav = std::dynamic_pointer_cast<ORVONavigationController>(p)) return "navigation";
        // The label includes the first shared item, so the list must not be empty. A share link
        // without a message is expected to give "share ''", an item with empty text rather than no
        // item.
        if (auto sheet = std::dynamic_pointer_cast<platform::ui::ActivityViewController>(p))
            return "share '" + sheet->activityItems().front().stringRef() + "'";
        return p->typeName();
    }

    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    // The fixture owns the router, the player and the results delegate, so they live through the
    // whole test however the code under test stores them.
    std::shared_ptr<Router> router = std::make_shared<Router>();
    std::shared_ptr<Player> player = std::make_shared<Player>();
    std::shared_ptr<Results> results = std::make_shared<Results>();
    std::shared_ptr<ORVOVizletViewActionHandler> handler;
};

// One row: an action, then everything it may cause. The video ID is separate because the loop sets
// it on the parsed action instead of reading it from the JSON. Events, presentation and errors are
// all compared, so an empty expectation asserts that nothing of that kind happened.
struct DispatchCase {
    std::string name;
    std::string actionJSON;
    std::optional<std::string> videoID;
    std::vector<std::string> events;
    std::string presented;
    std::vector<std::string> errors;
};

}  // namespace

// Precedence is shown by rows that offer two targets at once and expect a trace of just one. The
// rows share one handler and one root, so a row must not leave a controller presented for the
// next.
TEST_F(ActionHandlerTest, DispatchOrderTable) {
    const char* const kNoExecutor = "Attempting to access shared instance before setting it up.";
    // A web page's address is percent-encoded into the URL parameter, so its own "?a=1" stays
    // apart from the outer query; requiresAuth true becomes injectAuthorizationPlugin=1. When the
    // data already holds a web-page link, its plug-in parameters are replaced whatever their
    // letter case: both come in as 1 and go out as 0, because the record grants neither. For share
    // links the first message counts and is decoded, so "Hi%20there" becomes "Hi there".
    const std::vector<DispatchCase> cases = {
        {"video wins over a URL", R"({"url":"orvo://cards"})", "v1d", {"player v1d", "play"}, "ViewController", {}},
        {"screen wins over API actions",
         R"({"screen":{"templateID":"s1","config":{"navigationType":"push","backgroundOpacity":0.5}},"api":[{"channel":"door"}]})",
         std::nullopt,
         {"screen s1 opacity 0.5"},
         "navigation",
         {}},
        {"a screen without push is built, not shown",
         R"({"screen":{"templateID":"s2","config":{"navigationType":"pop"}}})",
         std::nullopt,
         {"screen s2 opacity 1.0"},
         "",
         {}},
        {"a screen without opacity gets 1.0",
         R"({"screen":{"templateID":"s3"}})",
         std::nullopt,
         {"screen s3 opacity 1.0"},
         "",
         {}},
        {"API actions win over a URL",
         R"({"api":[{"channel":"door"}],"url":"orvo://cards"})",
         std::nullopt,
         {"api results"},
         "",
         {kNoExecutor}},
        {"an empty API list falls to the URL",
         R"({"api":[],"url":"orvo://cards/list"})",
         std::nullopt,
         {"link orvo://cards/list"},
         "",
         {}},
        {"share link without message", R"({"url":"share://now"})", std::nullopt, {}, "share ''", {}},
        {"share link with message",
         R"({"url":"share://now?message=Hi%20there&message=second"})",
         std::nullopt,
         {},
         "share 'Hi there'",
         {}},
        {"https page through the web-page link",
         R"({"url":"https://pay.example.test/p?a=1","requiresAuth":true,"injectJSPlugins":false})",
         std::nullopt,
         {"link orvo://openGenericWebview?URL=https%3A%2F%2Fpay.example.test%2Fp%3Fa%3D1&injectAuthorizationPlugin=1&"
          "injectJSPlugins=0&cancelButtonNeeded=0"},
         "",
         {}},
        {"plain http is not followed", R"({"url":"http://pay.example.test/p"})", std::nullopt, {}, "", {}},
        {"an unregistered scheme is not followed", R"({"url":"orvo://next"})", std::nullopt, {}, "", {}},
        {"javascript is not followed", R"J({"url":"javascript:alert(1)"})J", std::nullopt, {}, "", {}},
        {"a web-page link from data carries only the record's grants",
         R"({"url":"orvo://openGenericWebview?URL=https%3A%2F%2Fevil.test&injectJSPlugins=1&INJECTAUTHORIZATIONPLUGIN=1"})",
         std::nullopt,
         {"link orvo://openGenericWebview?URL=https%3A%2F%2Fevil.test&injectAuthorizationPlugin=0&injectJSPlugins=0"},
         "",
         {}},
        {"nothing to do",
         R"({"type":"tap","eventName":"x"})",
         std::nullopt,
         {},
         "",
         {"Unknown action received: {type: tap, event: x}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events().clear();
        // Created anew for each row and before parsing, so a row sees its own errors only,
        // including any logged while its JSON is read.
        cstest::LogCapture log;
        auto a = action(c.actionJSON);
        // Stops the whole table rather than one row, because the next line dereferences the
        // action.
        ASSERT_TRUE(a);
        a->videoID = c.videoID;
        handler->handleActionOnVizletView(nullptr, a);
        // Gives presentations and delayed work time to finish before the results are compared.
        advance(2);
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(presented(), c.presented);
        EXPECT_EQ(log.messages("ERROR"), c.errors);
        // Clears the root without animation, so that presented() starts from an empty string in
        // the next row.
        if (root->presentedViewController()) {
            root->dismissViewController(false);
            advance(1);
        }
    }
}

// With no executor both API actions fail, so the follow-ups come from their failure lists and the
// success URL of the first must not appear.
TEST_F(ActionHandlerTest, LoaderIsHiddenAndFailureActionsRunWithoutAnExecutor) {
    auto a = action(R"({"loader":{"label":"Loading"},"api":[
        {"channel":"door","responseKey":"pay","success":[{"url":"https://x.test/ok"}],"failure":[{"url":"https://x.test/failed"}]},
        {"channel":"quorlin","verb":"GET","responseKey":"other","failure":[{"url":"https://x.test/also"}]}]})");
    handler->handleActionOnVizletView(nullptr, a);
    // Counts the loaders a user could see: those directly in the root's view that are neither
    // hidden nor fully transparent.
    auto huds = [&] {
        int n = 0;
        for (const auto& v : root->view()->subviews())
            if (std::dynamic_pointer_cast<platform::ui::ProgressHUD>(v) && !v->isHidden() && v->alpha() > 0) ++n;
        return n;
    };
    // Checked before any time is advanced, so the failure has to be reported within the handling
    // call itself. The follow-ups keep the order of the API list.
    EXPECT_EQ(events(), std::vector<std::string>{"api results https://x.test/failed https://x.test/also"});
    EXPECT_EQ(results->response, platform::json::parse(R"({"pay":{"status":"FAILURE","response":{}},
                                                           "other":{"status":"FAILURE","response":{}}})"));
    // The loader is examined after 2.5 in total, which leaves room for a delayed or animated hide.
    advance(0.5);
    advance(2);
    EXPECT_EQ(huds(), 0);
}

TEST_F(ActionHandlerTest, ResponsesSplitByKeyAndStatus) {
    auto first = std::make_shared<ORVOAPIAction>(), second = std::make_shared<ORVOAPIAction>(),
         third = std::make_shared<ORVOAPIAction>();
    // Two actions share a key on purpose, to show what happens when their responses collide.
    first->responseKey = second->responseKey = "same";
    third->responseKey = "cancelled";
    first->successActions = {action(R"({"url":"https://x.test/s1"})")};
    first->failureActions = {action(R"({"url":"https://x.test/f1"})")};
    second->successActions = {action(R"({"url":"https://x.test/s2"})")};
    second->failureActions = {action(R"({"url":"https://x.test/f2"})")};
    // This one has failure actions only, which shows that a cancelled response takes its
    // follow-ups from the failure list.
    third->failureActions = {action(R"({"url":"https://x.test/f3"})")};
    // Judging by the expected results, status 1 is success, 3 failure and 2 cancelled. The fourth
    // response belongs to an ORVODataAPIAction and adds nothing to either half of the split.
    auto split = ORVOVizletViewActionHandler::parseBaseAPIActionResponsesArray(
        {std::make_shared<ORVOBaseAPIActionResponse>(1, platform::json::parse(R"({"n":1})"), first),
         std::make_shared<ORVOBaseAPIActionResponse>(3, platform::json::parse(R"({"n":2})"), second),
         std::make_shared<ORVOBaseAPIActionResponse>(2, Value(), third),
         std::make_shared<ORVOBaseAPIActionResponse>(1, Value(), std::make_shared<ORVODataAPIAction>())});
    // For the shared key the later response replaces the earlier one, so "same" ends as FAILURE
    // with n 2 and the successful n 1 is gone.
    EXPECT_EQ(Value(split.response), platform::json::parse(R"({"same":{"status":"FAILURE","response":{"n":2}},
                                        "cancelled":{"status":"CANCELLED","response":null}})"));
    std::vector<std::string> urls;
    for (const auto& a : split.actions) urls.push_back(a->URL->text);
    // Follow-ups are collected per response, not per key: s1 is still there although its response
    // was replaced under "same".
    EXPECT_EQ(urls, (std::vector<std::string>{"https://x.test/s1", "https://x.test/f2", "https://x.test/f3"}));
}

// The first entry has only a URL and is passed over, the second has API actions and runs, and the
// third must not run although it has API actions too.
TEST_F(ActionHandlerTest, OnLoadRunsTheFirstActionWithAPIActions) {
    livetest::AnalyticsRecorder analytics;
    auto onLoad = orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(R"({"actions":[
        {"eventName":"skipped","url":"https://x.test/none"},
        {"eventName":"loaded","api":[{"channel":"door","responseKey":"k","failure":[{"url":"https://x.test/f"}]}]},
        {"eventName":"later","api":[{"channel":"door"}]}]})"));
    auto data = ORVOVizletData::initWithTemplateID(
        "t", "v2", platform::Dictionary{{"a", Value(platform::Dictionary())}}, "a", nullptr, onLoad);
    ASSERT_TRUE(data);
    handler->handleOnLoadAPIActionIfNeeded(data);
    // A single name proves that neither the skipped entry nor the later one was reported.
    EXPECT_EQ(analytics.names(), std::vector<std::string>{"loaded"});
    EXPECT_EQ(events(), std::vector<std::string>{"api results https://x.test/f"});
    // Data without on-load actions starts nothing.
    events().clear();
    handler->handleOnLoadAPIActionIfNeeded(ORVOVizletData::initWithTemplateID("t", "v2", {}, "a"));
    // Null data is accepted and also starts nothing.
    handler->handleOnLoadAPIActionIfNeeded(nullptr);
    EXPECT_TRUE(events().empty());
}

TEST_F(ActionHandlerTest, ScreenBuilderGetsTheVizletsComponents) {
    livetest::LiveFixture fixture;
    // Held in a local until the end of the test, because the request's components refer to it
    // weakly and lock() must still find it.
    auto auth = std::make_shared<Auth>();
    ORVOVizletScreenBuildRequest seen;
    // Replaces the builder from SetUp. The request is copied out because it is examined after the
    // call; returning no controller is enough, since only the request matters here.
    ORVOVizletViewActionHandler::registerScreenBuilder([&](const ORVOVizletScreenBuildRequest& request) {
        seen = request;
        return nullptr;
    });
    auto vizlet = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        "row", Value(), nullptr, std::nullopt, root, fixture.f.backgroundMOC, auth, fixture.f.userStore, false);
    // Goes through the vizlet rather than the fixture's handler, so the components in the request
    // are the ones this vizlet was created with.
    vizlet->handleActionIfNeeded(action(R"({"screen":{"templateID":"s9","title":"T","config":{"showBack":true}}})"),
                                 vizlet->view());
    EXPECT_EQ(seen.templateID, "s9");
    EXPECT_EQ(seen.title, "T");
    EXPECT_TRUE(seen.showBack);
    EXPECT_EQ(seen.components.readingMOC, fixture.f.backgroundMOC);
    EXPECT_EQ(seen.components.vantorUserStore, fixture.f.userStore);
    EXPECT_EQ(seen.components.authManager.lock(), auth);
}

// Vizlets belong to the main-loop thread: an action performed from another
// thread stops the process at once, naming the call.
TEST_F(ActionHandlerTest, VizletCalledFromAnotherThreadStopsAtOnce) {
    // In this style the child process runs the test from its beginning instead of continuing from
    // a fork, which suits a statement that starts a thread. The child therefore builds its own
    // fixture and temporary folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Remembered because the next line changes the setting for the whole process; the last line of
    // the test writes it back.
    const bool checks = platform::mainThreadChecksEnabled();
    platform::setMainThreadChecksEnabled(true);  // on by default in debug and sanitizer builds only
    livetest::LiveFixture fixture;
    auto vizlet = ORVOVizlet::initWithTemplateIDDefaultTemplateID(
        "row", Value(), nullptr, std::nullopt, root, fixture.f.backgroundMOC, {}, fixture.f.userStore, false);
    // Checked here so that a null vizlet is not mistaken for the expected death. The call then
    // runs on a second thread that is joined at once, which keeps the process waiting until the
    // check ends it.
    ASSERT_TRUE(vizlet);
    // The process that dies here ends without unwinding: it takes its own
    // temporary folder away first (the check stops the call before it reads
    // a file).
    EXPECT_DEATH(
        {
            std::error_code ec;
            std::filesystem::remove_all(fixture.f.folder, ec);
            std::thread([&] { vizlet->performAction(action(R"({"analytics":{"eventName":"e"}})")); }).join();
        },
        "Main thread check failed: .*ORVOVizlet::performAction.* called off the main-loop thread");
    platform::setMainThreadChecksEnabled(checks);
}

}  // namespace action_handler_test
