// The hosted page screen on the deterministic engine: the builder, the user
// agent, the navigation policy, the loading states, back and the edge pan,
// child windows and window.close, a record that arrives late, and what
// analytics and logs show of URLs.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/web/TestWebEngine.h"
#include "support/BridgeFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"

namespace page_test {

using namespace platform;
using namespace platform::ui::web;

namespace {

const char* const kPage = "https://shop.example.com/app?token=SECRET-T#frag";

using webtest::RecordingSink;

// One object serves as the screen's delegate and as its plug-in source. Each event becomes a short
// word in order of arrival, so a test can compare a whole sequence at once. Callback URLs go to a
// list of their own and leave that sequence alone.
struct Owner : ORVOGenericWebViewControllerDelegate, ORVOGenericWebViewControllerJSPluginDataSource {
    std::vector<std::string> calls;
    std::vector<std::string> callbacks;
    // Stays nullopt, meaning no list at all, until a test fills it in; the late-record test does
    // so after the screen is open.
    std::optional<std::vector<ORVOJSPluginPtr>> plugins;
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override { calls.push_back("close"); }
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override { calls.push_back("back"); }
    void genericWebViewControllerDidFinishLoading(ORVOGenericWebViewController&) override { calls.push_back("finish"); }
    void genericWebViewControllerDidFailLoadingWithError(ORVOGenericWebViewController&,
                                                         const NavigationError&) override {
        // The error itself is dropped here; LoadingStates reads its details from the analytics
        // event instead.
        calls.push_back("fail");
    }
    void genericWebViewControllerDidFinishScriptInjection(ORVOGenericWebViewController&) override {
        calls.push_back("script");
    }
    void genericWebViewControllerDidFinishWithCallback(ORVOGenericWebViewController&, const Url& url) override {
        callbacks.push_back(url.text);
    }
    std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) override {
        return plugins;
    }
};

struct Loader : ORVOStartLoaderPresenting {
    // What the screen is told when it asks for the popup: true means the popup is up. The count
    // rises either way.
    bool shows = true;
    int presented = 0, dismissed = 0, invalidated = 0;
    bool presentFullscreenPopupWithTemplateID(const std::string&, const std::optional<Dictionary>&,
                                              double timeout) override {
        // This runs inside the screen's own call, so each test that presents a loader also checks
        // the ten-second timeout. A mismatch fails the test but does not stop it.
        EXPECT_EQ(timeout, 10.0);
        ++presented;
        return shows;
    }
    void dismissPopup(bool) override { ++dismissed; }
    void invalidateTimer() override { ++invalidated; }
};

// Both arguments are pasted into the JSON as raw text. The attributes must be a complete object,
// and extra must be empty or begin with a comma, because it lands right before the closing brace.
// A call without arguments gives the id m1, the launch URL with its token and "attributes":{}.
ORVOShophookMetaDataPtr record(const std::string& attributes = "{}", const std::string& extra = "") {
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(
        R"({"shopHookId":"m1","launchUrl":"https://shop.example.com/app?authToken=SECRET-A","attributes":)" +
        attributes + extra + "}"));
}

// Keeps turning the loop until a turn reports nothing done, so work queued by other work runs too.
// Work that queues itself again each time would keep this from returning.
void drain() {
    while (MainLoop::main()->runOnce() > 0) {
    }
}

// Holds the doubles that the screens are wired to. A test adjusts a builder, passes it to open()
// and then plays the engine's part through main(): the first load has started by then, but it
// commits, finishes or fails only when the test says so.
class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The provider is shared by the whole process. A data source left over from another test
        // would add its parameters to the URLs built here.
        ORVOWebViewUtil::resetSharedProvider();
        analytics_ = std::make_shared<ORVOAnalyticsManager>("none", sink_);
        // Without an immediate answer a script request stays pending until answerAll, which lets a
        // test look at the screen while the script is still loading.
        files_->immediate.reset();
        // The opener is static and captures this fixture, so it must be replaced before the
        // fixture goes away; TearDown does that.
        ORVOGenericWebViewController::setApplicationURLOpener(
            [this](const std::string& url) { opened_.push_back(url); });
    }
    void TearDown() override {
        ORVOGenericWebViewController::setApplicationURLOpener({});
        // NavigationPolicy sets up a shared opener with its own scheme; the reset keeps that
        // scheme from reaching later tests.
        ORVODeeplinkURLOpener::reset();
        ORVOWebViewUtil::resetSharedProvider();
    }

    // Gives a builder wired to the fixture's doubles. The engine factory captures this fixture, so
    // neither the builder nor a copy of its factory may be used after the test ends.
    ORVOWebViewBuilder builder(const std::string& url = kPage) {
        ORVOWebViewBuilder b;
        b.URL = Url{url};
        b.analyticsManager = analytics_;
        b.popupPresenter = loader_;
        b.fileSource = files_;
        // Keeps engines in the order in which they are made, which is what allows main() to take
        // the first one.
        b.engineFactory = [this] {
            auto engine = TestWebEngine::make();
            engines_.push_back(engine);
            return engine;
        };
        return b;
    }

    // The delegate and the plug-in source are attached before the view loads, because loading the
    // view starts the first navigation and may already report to them or ask them for something.
    std::shared_ptr<ORVOGenericWebViewController> open(const ORVOWebViewBuilder& b) {
        auto screen = b.build();
        screen->setDelegate(owner_);
        screen->setJSPluginDataSource(owner_);
        screen->loadViewIfNeeded();
        return screen;
    }

    // Needs an earlier open(); at() throws if no engine exists yet. After a second open() this is
    // still the engine of the first screen.
    TestWebEngine& main() { return *engines_.at(0); }

    std::vector<std::string> eventNames() const {
        std::vector<std::string> names;
        for (const auto& e : sink_->events) names.push_back(e.first);
        return names;
    }

    cstest::TempDir dir_;
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<ORVOAnalyticsManager> analytics_;
    std::shared_ptr<Loader> loader_ = std::make_shared<Loader>();
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    std::shared_ptr<webtest::FakeFileSource> files_ = std::make_shared<webtest::FakeFileSource>();
    std::vector<std::shared_ptr<TestWebEngine>> engines_;
    std::vector<std::string> opened_;
};

// Supplies the common parameter a=1. One test expects it in a built URL, another expects it to be
// absent from a URL that arrives with a late record.
struct CommonA : ORVOWebViewUtilDataSource {
    std::optional<Dictionary> webViewUtilDidRequestCommonWebviewQueryParams(ORVOWebViewUtil&) override {
        Dictionary d;
        d.set("a", Value("1"));
        return d;
    }
};

TEST_F(PageTest, BuilderDefaultsAndCommonParameters) {
    auto plain = ORVOWebViewBuilder::fromJSON(json::parse(R"({"URL":"https://h.example/p?b=2"})"));
    EXPECT_TRUE(plain.cancelButtonNeeded);
    EXPECT_TRUE(plain.shouldDisplayNavigationBar);
    // A single expression for three flags: it fails as soon as one of them is on by default.
    EXPECT_FALSE(plain.injectJSPlugins || plain.injectAuthorizationPlugin || plain.enableBackNavigationGesture);
    EXPECT_FALSE(plain.build()->injectJSPlugins());

    // One flag is given as the string "true" and the other as a JSON boolean, so both spellings
    // must be understood.
    auto authorization = ORVOWebViewBuilder::fromJSON(
        json::parse(R"({"URL":"https://h.example/p","injectAuthorizationPlugin":"true","cancelButtonNeeded":false})"));
    // Plug-in injection was not asked for by itself; wanting the authorization plug-in is enough
    // to turn it on. A record does the same below, even without a URL.
    EXPECT_TRUE(authorization.build()->injectJSPlugins());
    EXPECT_FALSE(authorization.cancelButtonNeeded);

    ORVOWebViewBuilder withRecord;
    withRecord.shophookData = record();
    EXPECT_TRUE(withRecord.build()->injectJSPlugins());

    auto common = std::make_shared<CommonA>();
    // The data source is set after the builder was parsed and built once, so the parameters must
    // be fetched at build time. With a=1, the URL /p?b=2 becomes /p?a=1&b=2.
    ORVOWebViewUtil::sharedProvider()->setDataSource(common);
    EXPECT_EQ(plain.build()->webViewURL()->text, "https://h.example/p?a=1&b=2");
}

// Works on the string alone, with no engine and no view: a product already in the base has its
// version replaced where it stands, and a new one is appended after a space.
TEST_F(PageTest, UserAgentProducts) {
    struct Case {
        const char* base;
        const char* url;
        bool withRecord;
        const char* expected;
    };
    // The first row turns shophook/0.9 into shophook/m1 without moving it. In the third, the
    // attribution parameter is percent-encoded JSON whose pairs become p1/1.0 and p2/2.0. In the
    // x.y row, a pattern would also match xzy, so xzy/7 must survive. An empty base with no
    // products stays empty.
    const std::vector<Case> cases = {
        {"Mozilla/5.0 shophook/0.9 Safari", "https://h.example/", true, "Mozilla/5.0 shophook/m1 Safari"},
        {"Mozilla/5.0", "https://h.example/", true, "Mozilla/5.0 shophook/m1"},
        {"Base", R"(https://h.example/?attribution=%7B%22p1%22%3A%221.0%22%2C%22p2%22%3A%222.0%22%7D)", false,
         "Base p1/1.0 p2/2.0"},
        // A product name is text, never a pattern.
        {"Base x.y/1 xzy/7", R"(https://h.example/?attribution=%7B%22x.y%22%3A%222%22%7D)", false, "Base x.y/2 xzy/7"},
        {"", "https://h.example/", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        ORVOWebViewBuilder b;
        b.URL = Url{c.url};
        // The record's id, m1, becomes the version of the shophook product.
        if (c.withRecord) b.shophookData = record();
        EXPECT_EQ(b.build()->userAgentForBase(c.base), c.expected);
    }
}

TEST_F(PageTest, NavigationPolicy) {
    // Rows with this scheme expect a cancelled navigation and nothing passed to the application's
    // opener, in the main frame and in a sub-frame alike.
    ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme("orvohost", {"pay"}, {});
    auto b = builder();
    // The first row adds ?order=1 and still counts as the callback, so the query is not compared.
    // The second holds the same address inside another URL's query and must load normally, so a
    // plain text search would be wrong.
    b.callbackURL = Url{"https://shop.example.com/done"};
    auto screen = open(b);
    // The page shows its document (of shop.example.com).
    main().commit();
    struct Case {
        const char* url;
        bool mainFrame;
        NavigationActionPolicy policy;
        bool toCallback;
        bool toApplication;
        // The source the engine names (nullopt: the shown document).
        std::optional<std::string> source = std::nullopt;
    };
    // A tel: link goes to the application from the main frame but is cancelled without effect in a
    // sub-frame. The upper-case row checks that a web address is recognised whatever its letter
    // case.
    const std::vector<Case> cases = {
        {"https://shop.example.com/done?order=1", true, NavigationActionPolicy::Cancel, true, false},
        {"https://shop.example.com/x?next=https://shop.example.com/done", true, NavigationActionPolicy::Allow, false,
         false},
        {"orvohost://pay?x=1", true, NavigationActionPolicy::Cancel, false, false},
        {"HTTPS://SHOP.EXAMPLE.COM/other", true, NavigationActionPolicy::Allow, false, false},
        {"tel:+15550100", true, NavigationActionPolicy::Cancel, false, true},
        {"about:blank", false, NavigationActionPolicy::Allow, false, false},
        {"data:text/html,hi", false, NavigationActionPolicy::Allow, false, false},
        {"blob:https://shop.example.com/1234", false, NavigationActionPolicy::Allow, false, false},
        {"tel:+15550100", false, NavigationActionPolicy::Cancel, false, false},
        // The callback ends the page only when the engine names the page's
        // own origin as its source, in whichever frame: never from a source
        // of another origin or one it cannot name.
        {"https://shop.example.com/done?order=2", false, NavigationActionPolicy::Cancel, true, false},
        {"https://shop.example.com/done?order=1", false, NavigationActionPolicy::Cancel, false, false,
         "https://ads.example.net/frame"},
        {"https://shop.example.com/done?order=1", true, NavigationActionPolicy::Cancel, false, false,
         "https://ads.example.net/redirect"},
        {"https://shop.example.com/done?order=1", true, NavigationActionPolicy::Cancel, false, false, ""},
        {"orvohost://pay?x=1", false, NavigationActionPolicy::Cancel, false, false},
        {"https://ads.example.net/frame", false, NavigationActionPolicy::Allow, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + (c.mainFrame ? "" : " (sub-frame)") + " from " +
                     c.source.value_or("the shown document"));
        // Both lists are emptied for each row, so the sizes below count what this one navigation
        // caused.
        owner_->callbacks.clear();
        opened_.clear();
        // An absent source stands for the shown document, while the empty string is a source the
        // engine could not name; the two must not be treated alike.
        EXPECT_EQ(main().navigate({c.url, c.mainFrame, NavigationType::LinkActivated, c.source}), c.policy);
        EXPECT_EQ(owner_->callbacks.size(), c.toCallback ? 1u : 0u);
        EXPECT_EQ(opened_.size(), c.toApplication ? 1u : 0u);
    }
}

// Takes one screen through a failure, a cancelled retry and a completed load. The log capture
// comes first so that the search at the end covers them all.
TEST_F(PageTest, LoadingStates) {
    cstest::LogCapture logs;
    auto screen = open(builder());
    // The engine must get the URL whole, token and fragment included; it is shortened for
    // reporting, not for loading.
    EXPECT_EQ(main().loadedURLs(), std::vector<std::string>{kPage});
    EXPECT_TRUE(screen->isLoadingToastShown());
    // A provisional failure ends loading like a committed one.
    main().failProvisionalLoad({"SoupNetworkError", 2, "Could not resolve host", kPage, false});
    EXPECT_FALSE(screen->isLoadingToastShown());
    EXPECT_FALSE(screen->isFailureViewHidden());
    EXPECT_TRUE(screen->isMainWebViewHidden());
    // Finished means that loading has ended, not that it succeeded: this is true while the failure
    // view is showing.
    EXPECT_TRUE(screen->hasWebViewFinishedLoading());
    EXPECT_EQ(owner_->calls, std::vector<std::string>{"fail"});
    // An ASSERT, because the next lines index the first event.
    ASSERT_EQ(eventNames(), std::vector<std::string>{"WebViewLoad_Failure"});
    EXPECT_EQ(*sink_->events[0].second.find("url")->asString(), "https://shop.example.com/app");
    // The event carries the error's domain, not its text "Could not resolve host".
    EXPECT_EQ(*sink_->events[0].second.find("errorMessage")->asString(), "SoupNetworkError");

    screen->onTryAgainButtonTapped();
    EXPECT_TRUE(screen->isFailureViewHidden());
    EXPECT_TRUE(screen->isLoadingToastShown());
    // A cancellation only hides the toast.
    main().failProvisionalLoad({"WebKitNetworkError", 302, "cancelled", kPage, true});
    EXPECT_FALSE(screen->isLoadingToastShown());
    EXPECT_TRUE(screen->isFailureViewHidden());
    // Still the single "fail" from the first attempt: a cancellation is not passed on to the
    // delegate.
    EXPECT_EQ(owner_->calls.size(), 1u);

    // This load is started on the engine directly, not through the screen, which must still follow
    // it to the end.
    main().loadURL(kPage);
    main().completeLoad();
    EXPECT_TRUE(screen->isFirstLoadDone());
    EXPECT_FALSE(screen->isLoadingToastShown());
    EXPECT_EQ(owner_->calls.back(), "finish");
    EXPECT_FALSE(logs.anyLineContains("SECRET"));
}

TEST_F(PageTest, StartLoaderBlockingLoaderAndScript) {
    // The start loader replaces the toast before the first load; a record
    // that removes the blocking loader never shows the toast.
    auto b = builder();
    // The second argument begins with a comma, so the script URL becomes a neighbour of
    // "attributes" and not a part of it.
    b.shophookData = record(R"({"common":{"startLoader":{"templateID":"t1"}}})",
                            R"(,"scriptBundleUrl":"https://cdn.example/app.js")");
    auto screen = open(b);
    EXPECT_EQ(loader_->presented, 1);
    EXPECT_FALSE(screen->isLoadingToastShown());

    // The page asks for its script before its navigation finishes: loaded
    // only once the script ran.
    main().commit();
    // The message must carry the frame token found in the engine's user scripts. If it is not
    // accepted, the script is not requested and the later checks would fail for the wrong reason,
    // hence the ASSERT.
    const std::string token = webtest::frameTokenOf(main().userScripts());
    ASSERT_TRUE(main().postMessageFromMainFrame("_orvoInjectCallback", webtest::wrapped(token, Value::null())));
    main().finish();
    // The navigation is over but the script is still outstanding, so the first load must not count
    // as done yet.
    EXPECT_TRUE(screen->isShophookScriptLoading());
    EXPECT_FALSE(screen->isFirstLoadDone());
    files_->answerAll("run();");
    // Runs whatever the answer queued on the main loop before the state is checked.
    drain();
    EXPECT_TRUE(screen->isFirstLoadDone());
    EXPECT_EQ(owner_->calls, (std::vector<std::string>{"finish", "script"}));

    auto quiet = builder();
    quiet.shophookData = record(R"({"common":{"removeBlockingLoader":true}})");
    // With the popup refusing to show, a missing toast cannot be put down to a start loader that
    // took its place.
    loader_->shows = false;
    auto second = open(quiet);
    EXPECT_FALSE(second->isLoadingToastShown());
}

TEST_F(PageTest, BackCancelAndTheEdgePan) {
    auto b = builder();
    b.enableBackNavigationGesture = true;
    b.shophookData = record();
    auto screen = open(b);
    main().completeLoad();
    main().navigate({"https://shop.example.com/two", true, NavigationType::LinkActivated});
    main().completeLoad();
    // The second page gives the engine a history; without one, back() would have nowhere to go
    // inside the page and the next check would mean nothing.
    ASSERT_TRUE(main().canGoBack());
    screen->back();
    // With history left, back() moves within the page and must not tell the owner. The empty()
    // test comes first because calling back() on an empty vector is undefined.
    EXPECT_TRUE(owner_->calls.empty() || owner_->calls.back() != "back");
    main().completeLoad();

    // Drops what the page loads reported, so the exact comparisons below cover the gesture and the
    // cancel button alone.
    owner_->calls.clear();
    sink_->events.clear();
    // One gesture: several reports, one back when it ends.
    screen->edgePan(ORVOGenericWebViewController::EdgePanState::Began);
    screen->edgePan(ORVOGenericWebViewController::EdgePanState::Changed);
    screen->edgePan(ORVOGenericWebViewController::EdgePanState::Changed);
    EXPECT_TRUE(owner_->calls.empty());
    screen->edgePan(ORVOGenericWebViewController::EdgePanState::Ended);
    EXPECT_EQ(owner_->calls, std::vector<std::string>{"back"});
    // Cancel reaches the owner as "back", not as "close", which is why the word appears twice.
    screen->cancelButtonTapped();
    EXPECT_EQ(owner_->calls, (std::vector<std::string>{"back", "back"}));
    ASSERT_EQ(eventNames(), (std::vector<std::string>{"shop_back_pressed", "shop_closed"}));
    // Analytics carry the launch URL without its token.
    EXPECT_EQ(*sink_->events[1].second.find("url")->asString(), "https://shop.example.com/app");
    EXPECT_EQ(*sink_->events[1].second.find("item_name")->asString(), "m1");
}

TEST_F(PageTest, ChildWindowsAndWindowClose) {
    auto b = builder();
    // Turns the bridges on so that they can be counted next to the web views: each window must
    // have its own.
    b.injectJSPlugins = true;
    auto screen = open(b);
    main().completeLoad();
    // The engine hands back its general type; the cast holds because the child is a test engine
    // too. The ASSERT stops the test if no child was opened.
    auto child = std::static_pointer_cast<TestWebEngine>(main().openChildWindow("https://shop.example.com/popup"));
    ASSERT_TRUE(child);
    EXPECT_EQ(screen->webViews().size(), 2u);
    EXPECT_EQ(screen->JSBridges().size(), 2u);
    child->closeFromScript();
    // The child's view and its bridge go together and at once, before the loop is drained.
    EXPECT_EQ(screen->webViews().size(), 1u);
    EXPECT_EQ(screen->JSBridges().size(), 1u);
    drain();
    // Checked after draining, since a close report comes in a later turn and would otherwise be
    // missed. Closing a child must not close the page.
    EXPECT_TRUE(owner_->calls.empty() || owner_->calls.back() != "close");

    // The report waits for a later turn, so an owner that drops the screen on "close" does so
    // outside the engine's own call.
    main().closeFromScript();
    EXPECT_TRUE(std::find(owner_->calls.begin(), owner_->calls.end(), "close") == owner_->calls.end())
        << "reported in a later turn";
    drain();
    EXPECT_EQ(owner_->calls.back(), "close");
}

TEST_F(PageTest, LateRecordLoadsItsURLUnchanged) {
    auto common = std::make_shared<CommonA>();
    ORVOWebViewUtil::sharedProvider()->setDataSource(common);
    ORVOWebViewBuilder empty;
    empty.title = "";
    empty.cancelButtonNeeded = false;
    // A second builder is made just for its factory, so the new engine lands in the fixture's list
    // and main() can find it.
    empty.engineFactory = builder().engineFactory;
    empty.fileSource = files_;
    auto screen = open(empty);
    // With no URL the screen waits: no load, no toast and no failure view.
    EXPECT_TRUE(main().loadedURLs().empty());
    EXPECT_FALSE(screen->isLoadingToastShown());
    EXPECT_TRUE(screen->isFailureViewHidden());

    // Set after the view has loaded, so a plug-in list fixed at that moment would miss it.
    owner_->plugins = std::vector<ORVOJSPluginPtr>{std::make_shared<ORVOEchoPlugin>()};
    auto late = record(
        R"({"common":{"addSessionAuthToken":true,"removeNavigationBar":true,"enableBackNavigationGesture":true}})");
    // The given URL differs from the record's launch URL by its fragment and must be loaded
    // exactly as passed. The common parameter a=1 is available here, yet it must not be added.
    screen->refreshShophookMetaData(late, Url{"https://shop.example.com/app?authToken=SECRET-A#p=1"});
    EXPECT_EQ(main().loadedURLs(), std::vector<std::string>{"https://shop.example.com/app?authToken=SECRET-A#p=1"});
    EXPECT_TRUE(screen->injectAuthorizationPlugin());
    EXPECT_FALSE(screen->shouldDisplayNavigationBar());
    EXPECT_TRUE(screen->enableBackNavigationGesture());
    // The builder asked for no cancel button, yet the screen has one once the record is in.
    EXPECT_TRUE(screen->hasCancelButton());
    ASSERT_TRUE(screen->JSPluginManager());
    // The manager holds just the owner's echo plug-in, although the authorization flag is now on.
    EXPECT_EQ(screen->JSPluginManager()->allRegisteredPlugins().size(), 1u);
    EXPECT_EQ(screen->title(), "");
}

}  // namespace

}  // namespace page_test
