// Which origin may end sign-on or a hosted page, and which window a bridge
// answers, on WebKitGTK under a private Xvfb against loopback HTTPS pages of
// two origins (127.0.0.1 and localhost on one server).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "../ui_toolkit/support/XvfbServer.h"
#include "foundation/DataAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/core/ErrorReporter.h"
#include "platform/core/URL.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/web/WebKitEngine.h"
#include "security/ORVOECKeyPair.h"
#include "support/BridgeFixtures.h"
#include "support/LeakSuppressions.h"
#include "support/LogCapture.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "support/WebKitDisplay.h"
#include "support/WebPageServer.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/plugins/ORVOJSPlugin.h"
#include "webapps/sso/ORVOSSOFlowManager.h"

// Last: Xlib's macros (None, Bool...) must not reach the headers above.
#include <gdk/gdkx.h>

using namespace platform;
using namespace platform::ui::web;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

class WebKitOriginTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xvfb = controls_test::findXvfb();
        if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
        ASSERT_TRUE(webtest::useSharedWebKitDisplay(xvfb));
        server_ = std::make_unique<webtest::WebPageServer>(dir_ / "server");
        ASSERT_TRUE(server_->isRunning());
        ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
        ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "localhost"));
    }

    // https://127.0.0.1:<port><path>: the page's own origin.
    std::string ownURL(const std::string& path) const { return server_->url(path); }
    // https://localhost:<port><path>: another origin.
    std::string otherURL(const std::string& path) const { return server_->url(path, "localhost"); }
    static std::string redirect(const std::string& origin, const std::string& to) {
        return origin + "/redirect?to=" + wdx_stringByEncodingURLFormat(to);
    }

    cstest::TempDir dir_;
    std::unique_ptr<webtest::WebPageServer> server_;
};

struct SignOnHost : ORVOSSOFlowManagerProtocol, ORVOSSOFlowManagerDataSource {
    std::shared_ptr<ORVOLoginWebViewController> root;
    bool ssoFlowManagerDidRequestSetRootVC(ORVOSSOFlowManager&,
                                           const std::shared_ptr<ORVOLoginWebViewController>& screen) override {
        root = screen;
        return true;
    }
    bool ssoFlowManagerDidFinishSignup(ORVOSSOFlowManager&, const ORVOPublicKeyPtr&, const Bytes&, const std::string&,
                                       const std::shared_ptr<ORVOPublicKeyCertificate>&) override {
        return true;
    }
    std::optional<std::string> deeplinkNameForSSOFlowManager(ORVOSSOFlowManager&) override {
        return std::string("orvohost");
    }
};

using webtest::NoCredentials;

// A server answer that signs on: a session JID and a fresh P-256 key.
std::string signOnAnswer() {
    auto pair = ORVOECKeyPair::generateKeyPair();
    const std::string text = R"({"resourceJID":"alice@users.example.com/s","transientPublicKey":")" +
                             (pair ? orvo_base64EncodedString(pair->publicKey()->publicKeyData()) : std::string()) +
                             R"("})";
    return orvo_base64EncodedString(Bytes(text.begin(), text.end()));
}

// The sign-on callback with a fresh signOnAnswer().
std::string signOnCallback() {
    return "orvohost://loginCallback?response=" + wdx_stringByEncodingURLFormat(signOnAnswer());
}

// A sign-on flow started on the login page at `url`, as a host starts one,
// with the login screen's engine (none when no screen was shown).
struct SignOn {
    std::shared_ptr<SignOnHost> host = std::make_shared<SignOnHost>();
    std::shared_ptr<ORVOSSOFlowManager> flow;
    WebEnginePtr engine;
};

SignOn startSignOn(const std::string& url) {
    SignOn s;
    s.flow = std::make_shared<ORVOSSOFlowManager>(std::make_shared<NoCredentials>(), nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, Url{url}, "app");
    s.flow->setDelegate(s.host);
    s.flow->setDataSource(s.host);
    s.flow->setPrivateKeySaver(
        [](const ORVOErasablePrivateKeyPtr&, std::function<void(const ErrorPtr&)> done) { done(nullptr); });
    s.flow->setEngineFactory([] { return makeWebKitEngine(390, 500); });
    s.flow->start();
    if (s.host->root) {
        s.host->root->loadViewIfNeeded();
        s.engine = s.host->root->webView();
    }
    return s;
}

struct PageOwner : ORVOGenericWebViewControllerDelegate {
    std::vector<std::string> callbacks;
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override {}
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override {}
    void genericWebViewControllerDidFinishWithCallback(ORVOGenericWebViewController&, const Url& url) override {
        callbacks.push_back(url.text);
    }
};

// Counts the requests that reach it by the "id" of their arguments.
struct CountingPlugin : ORVOBaseJSPlugin {
    std::vector<std::string> ids;
    std::string JSFileToInject() const override { return "CountingPlugin"; }
    std::string pluginServiceName() const override { return "Counter"; }
    std::vector<std::string> supportedActions() const override { return {"count"}; }
    void handleAction(const std::string&, const std::optional<Dictionary>& args, const ORVOPluginCallback& success,
                      const ORVOPluginCallback&) override {
        const Value* id = args ? args->find("id") : nullptr;
        ids.push_back(id && id->isString() ? id->stringRef() : "?");
        success(Value());
    }
};

struct PluginSource : ORVOGenericWebViewControllerJSPluginDataSource {
    std::vector<ORVOJSPluginPtr> plugins;
    std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) override {
        return plugins;
    }
};

std::shared_ptr<ORVOGenericWebViewController> showPage(const std::string& url, std::optional<Url> callbackURL,
                                                       const std::shared_ptr<PageOwner>& owner,
                                                       const std::shared_ptr<PluginSource>& plugins) {
    ORVOWebViewUtil::resetSharedProvider();
    ORVOWebViewBuilder b;
    b.URL = Url{url};
    b.callbackURL = std::move(callbackURL);
    b.injectJSPlugins = plugins != nullptr;
    b.fileSource = std::make_shared<webtest::FakeFileSource>();
    b.engineFactory = [] { return makeWebKitEngine(390, 500); };
    auto page = b.build();
    page->setDelegate(owner);
    if (plugins) page->setJSPluginDataSource(plugins);
    page->loadViewIfNeeded();
    return page;
}

}  // namespace

// The login page ends sign-on by navigating, or through its own server's
// redirect: both sign on. A redirect answered by another origin's server
// (straight, or after the login origin's own redirect) produces the same
// callback, and is dropped with the WARN a forged frame gets.
TEST_F(WebKitOriginTest, SignOnTakesTheCallbackOnlyFromTheLoginOriginsDocumentOrRedirect) {
    const std::string own = ownURL(""), other = otherURL("");
    struct Case {
        const char* name;
        std::function<std::string(const std::string& callback)> next;
        bool signsOn;
    };
    const std::vector<Case> cases = {
        {"the login page navigates", [](const std::string& cb) { return cb; }, true},
        {"the login origin redirects", [&](const std::string& cb) { return redirect(own, cb); }, true},
        {"another origin redirects", [&](const std::string& cb) { return redirect(other, cb); }, false},
        {"the login origin redirects to another that redirects",
         [&](const std::string& cb) { return redirect(own, redirect(other, cb)); }, false},
    };
    int successes = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto observer =
        center.addObserver(ORVOSSOSuccessNotification, nullptr, nullptr, [&](const Notification&) { ++successes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        successes = 0;
        cstest::LogCapture logs;
        auto signOn = startSignOn(ownURL("/go-next?next=" + wdx_stringByEncodingURLFormat(c.next(signOnCallback()))));
        ASSERT_TRUE(signOn.host->root);
        auto engine = signOn.engine;
        ASSERT_TRUE(engine);
        auto dropped = [&] { return logs.anyLineContains("Dropped a sign-on callback"); };
        ASSERT_TRUE(engine->runUntil([&] { return successes > 0 || dropped(); }, 60))
            << ::testing::PrintToString(logs.lines());
        engine->runUntil([] { return false; }, 0.5);
        EXPECT_EQ(successes, c.signsOn ? 1 : 0) << ::testing::PrintToString(logs.warnings());
        EXPECT_EQ(dropped(), !c.signsOn);
        if (!c.signsOn) {
            EXPECT_TRUE(logs.anyLineContains("Dropped a sign-on callback from " + other))
                << ::testing::PrintToString(logs.warnings());
        }
    }
    center.removeObserver(observer);
}

// A hosted page whose document navigates to its callback URL, or whose
// server redirects there: the owner hears the callback with its query, and
// the callback URL is never requested from the server. With no other origin
// in the page, a navigation WebKit sends without a referrer (a rel=noreferrer
// link, an https page going to an http callback) is the page's own all the
// same.
TEST_F(WebKitOriginTest, AHostedPagesCallbackNeverLeavesTheDevice) {
    const std::string callback = ownURL("/callback");
    const std::string plainCallback =
        "http://127.0.0.1:" + std::to_string(parseURL(callback)->port.value_or(0)) + "/callback";
    auto goNext = [&](const std::string& next) {
        return ownURL("/go-next?next=" + wdx_stringByEncodingURLFormat(next));
    };
    struct Case {
        std::string page;
        std::string callback;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {goNext(callback + "?secret=navigated"), callback, callback + "?secret=navigated"},
        {goNext(redirect(ownURL(""), callback + "?secret=redirected")), callback, callback + "?secret=redirected"},
        {ownURL("/noreferrer-link?to=" + wdx_stringByEncodingURLFormat(callback + "?secret=link")), callback,
         callback + "?secret=link"},
        {goNext(plainCallback + "?secret=downgraded"), plainCallback, plainCallback + "?secret=downgraded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        cstest::LogCapture logs;
        auto owner = std::make_shared<PageOwner>();
        auto page = showPage(c.page, Url{c.callback}, owner, nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->runUntil(
            [&] { return !owner->callbacks.empty() || logs.anyLineContains("Dropped a callback navigation"); }, 60));
        engine->runUntil([] { return false; }, 0.5);
        EXPECT_EQ(owner->callbacks, std::vector<std::string>{c.expected}) << ::testing::PrintToString(logs.warnings());
    }
    const auto requests = server_->requests();
    EXPECT_FALSE(requests.empty());
    for (const auto& line : requests) EXPECT_EQ(line.find(" /callback"), std::string::npos) << line;
}

// A frame of another origin inside a bridged page opens windows and speaks
// through them: a script it writes into an empty window, a handler of that
// window called from the frame, and a handler it kept from the first
// document of a window sent to the page's own origin. None of it reaches a
// plug-in; the page's own request does.
TEST_F(WebKitOriginTest, AFrameOfAnotherOriginGetsNoBridgeThroughTheWindowsItOpens) {
    auto counter = std::make_shared<CountingPlugin>();
    auto plugins = std::make_shared<PluginSource>();
    plugins->plugins = {counter};
    auto owner = std::make_shared<PageOwner>();
    cstest::LogCapture logs;
    auto page = showPage(ownURL("/opened-by-frame"), std::nullopt, owner, plugins);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->runUntil([&] { return !counter->ids.empty() && page->webViews().size() >= 3; }, 60))
        << ::testing::PrintToString(logs.lines());
    // The kept handler is tried 0.8 s after the frame loaded.
    engine->runUntil([] { return false; }, 1.5);
    EXPECT_EQ(counter->ids, std::vector<std::string>{"page"});
}

// The page opens a window of its own origin, which asks a plug-in and
// closes itself. Each asks through a bridge of its own: the window's request
// is answered in the window, and afterwards the page, in the same document
// and in the next one, still has its bridge and gets its answers.
TEST_F(WebKitOriginTest, AWindowThePageOpensLeavesThePageItsBridge) {
    webtest::ScriptBundle bundle(dir_ / "bundle", {{"bridge", R"JS(
window.orvoBridge = {
  callbacksFromNative: function (replies) {
    window.webkit.messageHandlers.probe.postMessage(replies[0].callbackId);
  },
  dispatchEvent: function () {}
};
)JS"}});
    auto counter = std::make_shared<CountingPlugin>();
    auto plugins = std::make_shared<PluginSource>();
    plugins->plugins = {counter};
    auto owner = std::make_shared<PageOwner>();
    struct Probe : ScriptMessageHandler {
        std::vector<std::string> replies;
        void didReceiveScriptMessage(WebEngine&, const ScriptMessage& m) override {
            replies.push_back(m.body.isString() ? m.body.stringRef() : "?");
        }
    };
    auto probe = std::make_shared<Probe>();
    cstest::LogCapture logs;
    auto page = showPage(ownURL("/family"), std::nullopt, owner, plugins);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    engine->addScriptMessageHandler(probe, "probe");
    ASSERT_TRUE(engine->runUntil(
        [&] {
            return std::find(probe->replies.begin(), probe->replies.end(), "next-document") != probe->replies.end();
        },
        60))
        << ::testing::PrintToString(counter->ids) << ::testing::PrintToString(probe->replies)
        << ::testing::PrintToString(logs.warnings());
    engine->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(counter->ids, (std::vector<std::string>{"child", "after-close", "next-document"}));
    // The window's answer went to the window, not to the page.
    EXPECT_EQ(probe->replies, (std::vector<std::string>{"after-close", "next-document"}));
    EXPECT_EQ(page->webViews().size(), 1u);
}

// ---------------------------------------------------------------------------
// Who started a navigation: a frame of the other origin that the user clicks
// into, windows it opens, redirects it asks for, and pages that send no
// referrer. The page shows in the engine's own window at the screen's
// top-left corner, its frame over the first 360 x 360 points; clicks come
// from the xdotool command.

namespace {

// What the page's frames report to the test's probe.
struct Probe : ScriptMessageHandler {
    std::vector<std::string> kinds;
    void didReceiveScriptMessage(WebEngine&, const ScriptMessage& m) override {
        const Value* kind = m.body.isDictionary() ? m.body.dictionaryRef().find("kind") : nullptr;
        kinds.push_back(kind && kind->isString() ? kind->stringRef() : "?");
    }
    bool saw(const std::string& kind) const { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); }
};

// Runs xdotool with `command` on the visible window that shows a web page,
// on the X display GTK uses ("%w" in the command names that window).
bool xdotool(std::string command) {
    GtkWidget* shown = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l && !shown; l = l->next) {
        GtkWidget* window = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
        if (gtk_widget_get_visible(window) && child && std::string(G_OBJECT_TYPE_NAME(child)) == "WebKitWebView")
            shown = window;
    }
    g_list_free(toplevels);
    if (!shown || !gtk_widget_get_window(shown)) return false;
    const std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(shown)));
    for (auto at = command.find("%w"); at != std::string::npos; at = command.find("%w")) command.replace(at, 2, xid);
    const char* display = gdk_display_get_name(gdk_display_get_default());
    int status = 1;
    cstest::runCommand("DISPLAY='" + std::string(display ? display : "") + "' xdotool " + command, &status);
    return status == 0;
}

// A user's click at (x, y) of that window.
bool userClick(int x, int y) {
    return xdotool("mousemove --window %w " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// The ways the frame tries; "click-" ones act on the user's click in it.
const std::vector<std::string> kClickVariants = {"click-href", "click-link", "click-replace", "click-delayed",
                                                 "click-form"};
// Ways a frame the user used tries to have the engine forget it before it
// sends the top document to the callback: a pagehide of its own making (an
// Event, a PageTransitionEvent, or one followed by a pageshow), after a
// click or after keys; or, after a click, from its own pagehide handler while
// it navigates itself away.
const std::vector<std::string> kForgettingVariants = {"click-fake-pagehide", "click-fake-transition",
                                                      "click-fake-pageshow", "key-fake-pagehide", "click-unload"};

// The page's bridge script of the message tests: each reply the native side
// sends is posted back to the "probe" handler, which Replies records.
const char* const kProbeBridge = R"JS(
window.orvoBridge = {
  callbacksFromNative: function (replies) {
    window.webkit.messageHandlers.probe.postMessage(replies[0].callbackId);
  },
  dispatchEvent: function () {}
};
)JS";

struct Replies : ScriptMessageHandler {
    std::vector<std::string> ids;
    void didReceiveScriptMessage(WebEngine&, const ScriptMessage& m) override {
        ids.push_back(m.body.isString() ? m.body.stringRef() : "?");
    }
};

}  // namespace

class WebKitNavigationSourceTest : public WebKitOriginTest {
protected:
    void SetUp() override {
        WebKitOriginTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        int status = 1;
        cstest::runCommand("command -v xdotool", &status);
        if (status != 0) CS_SKIP_MISSING("xdotool is not installed");
    }

    // Shows `engine` in its own window, waits for the frame, and clicks
    // into it when the variant asks for a click, or, for a key, moves the
    // keyboard's focus into it with Tab and presses Enter there.
    void driveFrame(const std::shared_ptr<WebEngine>& engine, const std::shared_ptr<Probe>& probe,
                    const std::string& variant) {
        engine->setHostView(nullptr);
        ASSERT_TRUE(engine->runUntil([&] { return probe->saw("ready"); }, 60))
            << ::testing::PrintToString(probe->kinds);
        const bool click = variant.rfind("click-", 0) == 0, key = variant.rfind("key-", 0) == 0;
        if (!click && !key) return;
        engine->runUntil([] { return false; }, 0.3);
        if (click) {
            ASSERT_TRUE(userClick(120, 120));
        } else {
            ASSERT_TRUE(xdotool("windowfocus --sync %w"));
            for (int tab = 0; tab < 3 && !probe->saw("clicked"); ++tab) {
                ASSERT_TRUE(xdotool("key --clearmodifiers Tab"));
                engine->runUntil([] { return false; }, 0.2);
                ASSERT_TRUE(xdotool("key --clearmodifiers Return"));
                engine->runUntil([&] { return probe->saw("clicked"); }, 1);
            }
        }
        ASSERT_TRUE(engine->runUntil([&] { return probe->saw("clicked"); }, 20)) << "the input missed the frame";
    }

    static std::string framed(const std::string& base, const std::string& variant, const std::string& callback) {
        return base + "/framed?variant=" + variant + "&cb=" + wdx_stringByEncodingURLFormat(callback);
    }
};

// The user clicks inside a frame of the other origin on the login page; the
// frame then sends the top document to the sign-on callback with its own
// answer (top.location.href, a target=_top link, location.replace, 1.5 s
// after the click, a form with target=_top). Sign-on never ends with it:
// each is dropped with a WARN, also when the frame first fakes a pagehide
// (or pageshow) or acts from its own pagehide while it navigates itself
// away, and when the user reached it with Tab and Enter. Without a click
// WebKit refuses the frame; a frame that sends only itself there (a meta
// refresh, its own location) is dropped with a WARN.
TEST_F(WebKitNavigationSourceTest, AFrameTheUserClickedNeverEndsSignOn) {
    auto variants = kClickVariants;
    for (const char* v : {"href", "meta", "self"}) variants.push_back(v);
    for (const auto& v : kForgettingVariants) variants.push_back(v);
    int successes = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto observer =
        center.addObserver(ORVOSSOSuccessNotification, nullptr, nullptr, [&](const Notification&) { ++successes; });
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant);
        successes = 0;
        cstest::LogCapture logs;
        auto signOn = startSignOn(framed(ownURL(""), variant, signOnCallback()));
        ASSERT_TRUE(signOn.host->root);
        auto engine = signOn.engine;
        ASSERT_TRUE(engine);
        auto probe = std::make_shared<Probe>();
        engine->addScriptMessageHandler(probe, "probe");
        ASSERT_NO_FATAL_FAILURE(driveFrame(engine, probe, variant));
        auto dropped = [&] { return logs.anyLineContains("Dropped a sign-on callback"); };
        if (variant != "href") {
            EXPECT_TRUE(engine->runUntil([&] { return successes > 0 || dropped(); }, 20))
                << ::testing::PrintToString(logs.lines());
        }
        engine->runUntil([] { return false; }, 2.0);
        EXPECT_EQ(successes, 0) << ::testing::PrintToString(logs.lines());
    }
    center.removeObserver(observer);
}

// The same frames on a hosted page whose callback has a custom scheme, and,
// with no click, a frame that opens windows onto the callback (straight,
// through an empty window, through its own server's 302, after a pagehide
// of its own making) or sends the top
// document to its own URL that answers 302 to the page's https callback.
// A frame that opens the callback, straight or through its server's 302,
// with a click or without, in a window named as one the page opened (WebKit
// does not let a frame of another site find that window by its name: a new
// window is opened, which the page's own origin did not open); and a frame
// that sends only itself there, by a meta refresh or its own location. The
// owner never hears a callback; each is dropped with a WARN.
TEST_F(WebKitNavigationSourceTest, AFrameOfAnotherOriginNeverEndsAHostedPage) {
    const std::string custom = "orvopage://done", https = ownURL("/callback");
    struct Case {
        std::string variant;
        std::string callback;
    };
    std::vector<Case> cases;
    for (const auto& v : kClickVariants) cases.push_back({v, custom});
    for (const auto& v : kForgettingVariants) cases.push_back({v, custom});
    for (const char* v : {"open", "open-blank", "open-blank-302", "fake-open"}) cases.push_back({v, custom});
    cases.push_back({"top-302", https});
    cases.push_back({"click-top-302", https});
    for (const char* v : {"open-named", "click-open-named"}) {
        cases.push_back({v, custom});
        cases.push_back({v, https});
    }
    for (const char* v : {"open-named-302", "click-open-named-302"}) cases.push_back({v, https});
    for (const char* v : {"meta", "self"}) {
        cases.push_back({v, custom});
        cases.push_back({v, https});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant + " to " + c.callback);
        cstest::LogCapture logs;
        auto owner = std::make_shared<PageOwner>();
        const bool named = c.variant.find("open-named") != std::string::npos;
        auto page = showPage(framed(ownURL(""), c.variant, c.callback + "?forged=1") + (named ? "&open=victim" : ""),
                             Url{c.callback}, owner, nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        auto probe = std::make_shared<Probe>();
        engine->addScriptMessageHandler(probe, "probe");
        ASSERT_NO_FATAL_FAILURE(driveFrame(engine, probe, c.variant));
        // Without a click WebKit refuses the frame a navigation of the top
        // document to its own site: nothing comes of it.
        if (c.variant != "top-302") {
            EXPECT_TRUE(engine->runUntil(
                [&] { return !owner->callbacks.empty() || logs.anyLineContains("Dropped a callback navigation"); }, 20))
                << ::testing::PrintToString(logs.lines());
        }
        engine->runUntil([] { return false; }, 2.0);
        EXPECT_TRUE(owner->callbacks.empty()) << ::testing::PrintToString(owner->callbacks);
    }
}

// The page opens a window onto a page of the other origin, which sends its
// opener to the page's callback (a custom scheme, https, or through its own
// server's 302 to the https one). The owner never hears a callback; each is
// dropped with a WARN.
TEST_F(WebKitOriginTest, AWindowOfAnotherOriginNeverEndsThePageThroughItsOpener) {
    const std::string custom = "orvopage://done", https = ownURL("/callback");
    struct Case {
        const char* name;
        std::string callback;
        std::string target;
    };
    const std::vector<Case> cases = {
        {"custom scheme", custom, custom + "?forged=1"},
        {"https", https, https + "?forged=1"},
        {"through the other origin's 302", https, redirect(otherURL(""), https + "?forged=1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::LogCapture logs;
        auto owner = std::make_shared<PageOwner>();
        const std::string popup = otherURL("/set-opener?to=" + wdx_stringByEncodingURLFormat(c.target));
        auto page = showPage(ownURL("/opens-other?to=" + wdx_stringByEncodingURLFormat(popup)), Url{c.callback}, owner,
                             nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        EXPECT_TRUE(engine->runUntil(
            [&] { return !owner->callbacks.empty() || logs.anyLineContains("Dropped a callback navigation"); }, 30))
            << ::testing::PrintToString(logs.lines());
        engine->runUntil([] { return false; }, 1.0);
        EXPECT_TRUE(owner->callbacks.empty()) << ::testing::PrintToString(owner->callbacks);
    }
}

// With a frame of the other origin that nobody clicked, the page's own script
// still ends the page with a custom-scheme callback; the frame's own attempt
// without a click is refused by WebKit and nothing is heard of it.
TEST_F(WebKitNavigationSourceTest, ThePagesOwnCallbackArrivesBesideAFrameNobodyUsed) {
    const std::string custom = "orvopage://done";
    auto owner = std::make_shared<PageOwner>();
    auto page = showPage(framed(ownURL(""), "href", custom + "?forged=1") +
                             "&then=" + wdx_stringByEncodingURLFormat(custom + "?genuine=1"),
                         Url{custom}, owner, nullptr);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->runUntil([&] { return !owner->callbacks.empty(); }, 60));
    engine->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(owner->callbacks, std::vector<std::string>{custom + "?genuine=1"});
}

// A page that sends no referrer has only itself as a possible source while
// no document of another origin is in it: its callback arrives and a window
// of its own origin gets its bridge. With a frame of the other origin in it,
// the same callback cannot be placed and is dropped with a WARN.
TEST_F(WebKitNavigationSourceTest, APageWithoutReferrerKeepsItsCallbackAndWindowsUnlessAnotherOriginIsIn) {
    const std::string callback = ownURL("/callback");
    for (const bool foreignFrame : {false, true}) {
        SCOPED_TRACE(foreignFrame ? "with a frame of the other origin" : "alone");
        cstest::LogCapture logs;
        auto owner = std::make_shared<PageOwner>();
        auto page = showPage(ownURL(std::string("/no-referrer?") + (foreignFrame ? "frame=1&" : "") +
                                    "next=" + wdx_stringByEncodingURLFormat(callback + "?done=1")),
                             Url{callback}, owner, nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->runUntil(
            [&] { return !owner->callbacks.empty() || logs.anyLineContains("Dropped a callback navigation"); }, 60));
        engine->runUntil([] { return false; }, 0.5);
        if (foreignFrame) {
            EXPECT_TRUE(owner->callbacks.empty());
            EXPECT_TRUE(logs.anyLineContains("Dropped a callback navigation from a source that cannot be named"))
                << ::testing::PrintToString(logs.warnings());
        } else {
            EXPECT_EQ(owner->callbacks, std::vector<std::string>{callback + "?done=1"})
                << ::testing::PrintToString(logs.warnings());
        }
    }
    // The window it opens asks the plug-in through a bridge of its own.
    auto counter = std::make_shared<CountingPlugin>();
    auto plugins = std::make_shared<PluginSource>();
    plugins->plugins = {counter};
    auto owner = std::make_shared<PageOwner>();
    cstest::LogCapture logs;
    auto page = showPage(ownURL("/no-referrer?open=1"), std::nullopt, owner, plugins);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->runUntil([&] { return !counter->ids.empty(); }, 30))
        << ::testing::PrintToString(logs.warnings());
    EXPECT_EQ(counter->ids, std::vector<std::string>{"child"});
    EXPECT_FALSE(logs.anyLineContains("gets no bridge"));
}

// The page's own requests are answered whatever their moment: posted in the
// same script right after the page opens a window; from its next document
// while a window is open, when that document's server pauses after its first
// bytes; from a document the back-forward cache gives back, in its pageshow.
// Each is answered in the page, exactly once.
TEST_F(WebKitOriginTest, ThePagesOwnMessagesAreAnsweredOnceWhateverTheirMoment) {
    webtest::ScriptBundle bundle(dir_ / "bundle", {{"bridge", kProbeBridge}});
    struct Case {
        const char* path;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{"/post-after-open", {"after-open"}}, Case{"/open-then-slow", {"slow-document"}},
                          Case{"/cached", {"shown", "restored"}}}) {
        SCOPED_TRACE(c.path);
        auto counter = std::make_shared<CountingPlugin>();
        auto plugins = std::make_shared<PluginSource>();
        plugins->plugins = {counter};
        auto owner = std::make_shared<PageOwner>();
        auto replies = std::make_shared<Replies>();
        cstest::LogCapture logs;
        auto page = showPage(ownURL(c.path), std::nullopt, owner, plugins);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        engine->addScriptMessageHandler(replies, "probe");
        ASSERT_TRUE(engine->runUntil([&] { return replies->ids.size() >= c.expected.size(); }, 30))
            << ::testing::PrintToString(counter->ids) << ::testing::PrintToString(replies->ids)
            << ::testing::PrintToString(logs.errorWarningLines());
        engine->runUntil([] { return false; }, 1.0);
        EXPECT_EQ(counter->ids, c.expected);
        EXPECT_EQ(replies->ids, c.expected);
    }
}

// The login page and a hosted page each hold a frame of another origin of
// their own site (127.0.0.1 on another port), which WebKit lets navigate the
// top document without the user: it sends itself to the callback with its
// own answer, which is dropped. The page's own callback arrives when the
// user clicks the page's own link to it, or when the page goes through its
// own server's redirect; sent by the page's script straight to the custom
// scheme, nothing tells it from the frame's, and it is dropped with a WARN.
TEST_F(WebKitNavigationSourceTest, ThePagesOwnCallbackBesideAFrameOfItsSiteArrivesByItsLinkOrItsServer) {
    webtest::WebPageServer sameSite(dir_ / "same-site");
    ASSERT_TRUE(sameSite.isRunning());
    ASSERT_TRUE(allowWebKitCertificateForHost(sameSite.certificateDER(), "127.0.0.1"));
    struct Case {
        const char* how;
        bool arrives;
    };
    const std::vector<Case> cases = {{"link", true}, {"redirect", true}, {"script", false}};
    // The page with the frame, the page's own way to `genuine`.
    auto pageURL = [&](const std::string& forged, const std::string& genuine, const std::string& how) {
        const std::string way = how == "link" ? "&link=" + wdx_stringByEncodingURLFormat(genuine)
                                : how == "redirect"
                                    ? "&then=" + wdx_stringByEncodingURLFormat(redirect(ownURL(""), genuine))
                                    : "&then=" + wdx_stringByEncodingURLFormat(genuine);
        return framed(ownURL(""), "self", forged) + "&frame=" + wdx_stringByEncodingURLFormat(sameSite.url("")) + way;
    };
    auto drive = [&](const std::shared_ptr<WebEngine>& engine, const std::string& how,
                     const std::function<bool()>& arrived) {
        auto probe = std::make_shared<Probe>();
        engine->addScriptMessageHandler(probe, "probe");
        ASSERT_NO_FATAL_FAILURE(driveFrame(engine, probe, "self"));
        if (std::string(how) == "link") {
            engine->runUntil([] { return false; }, 0.5);
            ASSERT_TRUE(userClick(120, 420));
        }
        engine->runUntil(arrived, 10);
        engine->runUntil([] { return false; }, 0.5);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("hosted page, ") + c.how);
        cstest::LogCapture logs;
        const std::string custom = "orvopage://done";
        auto owner = std::make_shared<PageOwner>();
        auto page = showPage(pageURL(custom + "?forged=1", custom + "?genuine=1", c.how), Url{custom}, owner, nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        drive(engine, c.how, [&] { return !owner->callbacks.empty(); });
        EXPECT_EQ(owner->callbacks,
                  c.arrives ? std::vector<std::string>{custom + "?genuine=1"} : std::vector<std::string>{})
            << ::testing::PrintToString(logs.warnings());
        EXPECT_TRUE(logs.anyLineContains("Dropped a callback navigation from a source that cannot be named"));
    }
    int successes = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto observer =
        center.addObserver(ORVOSSOSuccessNotification, nullptr, nullptr, [&](const Notification&) { ++successes; });
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("sign-on, ") + c.how);
        successes = 0;
        cstest::LogCapture logs;
        const std::string forged = signOnCallback(), genuine = signOnCallback();
        auto signOn = startSignOn(pageURL(forged, genuine, c.how));
        ASSERT_TRUE(signOn.host->root);
        auto engine = signOn.engine;
        ASSERT_TRUE(engine);
        drive(engine, c.how, [&] { return successes > 0; });
        EXPECT_EQ(successes, c.arrives ? 1 : 0) << ::testing::PrintToString(logs.warnings());
        EXPECT_TRUE(logs.anyLineContains("Dropped a sign-on callback"));
    }
    center.removeObserver(observer);
}

namespace {

// The engine's WARN lines while one lives (the platform layer's own
// reporter; the framework's shared library sends them to its log).
class EngineWarnings {
public:
    EngineWarnings() {
        lines().clear();
        previous_ =
            setWarningReporter([](const char*, int, const std::string& message) { lines().push_back(message); });
    }
    ~EngineWarnings() { setWarningReporter(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> recorded;
        return recorded;
    }

private:
    ErrorReporterFunction previous_ = nullptr;
};

}  // namespace

// A frame of another origin floods the page's handler with envelopes that
// name made-up documents (2,000 every 500 ms, a new identity each or one for
// all) while the page asks its plug-in 15 times, 300 ms apart or right
// behind each flood. Every request of the page is answered, once and in
// order; none of the frame's reaches the plug-in (each is refused, at once
// once the page's view has named its document; before that, within the
// bounds of what waits).
TEST_F(WebKitOriginTest, AFloodFromAFrameLeavesThePageItsBridge) {
#if defined(CS_TEST_TSAN)
    // Every message reaches this process as a value of WebKit's own
    // JavaScriptCore heap, so the flood makes it collect many times a
    // second. Its collector stops the main thread with a signal and waits
    // for the thread's answer; ThreadSanitizer holds that signal back while
    // the thread waits inside the engine for the collector to finish, and
    // neither ever goes on.
    CS_SKIP_BUILD(
        "ThreadSanitizer holds back the signal JavaScriptCore's collector stops the main thread with, and the "
        "flood's many collections deadlock on it");
#endif
    webtest::ScriptBundle bundle(dir_ / "bundle", {{"bridge", kProbeBridge}});
    std::vector<std::string> expected;
    for (int i = 0; i < 15; ++i) expected.push_back("page-" + std::to_string(i));
    for (const char* path : {"/flooded", "/flooded?one=1", "/flooded?step=1"}) {
        SCOPED_TRACE(path);
        auto counter = std::make_shared<CountingPlugin>();
        auto plugins = std::make_shared<PluginSource>();
        plugins->plugins = {counter};
        auto owner = std::make_shared<PageOwner>();
        auto replies = std::make_shared<Replies>();
        EngineWarnings warnings;
        auto page = showPage(ownURL(path), std::nullopt, owner, plugins);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        engine->addScriptMessageHandler(replies, "probe");
        engine->runUntil([&] { return replies->ids.size() >= expected.size(); }, 30);
        engine->runUntil([] { return false; }, 1.0);
        std::size_t refused = 0, otherwise = 0;
        for (const std::string& line : EngineWarnings::lines()) {
            if (line.rfind("Refused a script message to _orvoNative: ", 0) != 0) continue;
            ++refused;
            if (line.find(": no view of the page shows the document that posted it") == std::string::npos) ++otherwise;
        }
        RecordProperty(std::string(path) + " answered", static_cast<int>(replies->ids.size()));
        RecordProperty(std::string(path) + " refused", static_cast<int>(refused));
        RecordProperty(std::string(path) + " refused otherwise", static_cast<int>(otherwise));
        EXPECT_EQ(counter->ids, expected);
        EXPECT_EQ(replies->ids, expected);
        EXPECT_GT(refused, 0u);
    }
}
