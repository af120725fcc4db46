// Which origin may end sign-on or a hosted page, and which window a bridge
// answers, on WebKitGTK under a private Xvfb against loopback HTTPS pages of
// two origins (127.0.0.1 and localhost on one server).
#include <gtest/gtest.h>

#include "../ui_toolkit/support/XvfbServer.h"
#include "foundation/DataAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/web/WebKitEngine.h"
#include "security/ORVOECKeyPair.h"
#include "support/BridgeFixtures.h"
#include "support/LeakSuppressions.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "support/WebKitDisplay.h"
#include "support/WebPageServer.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/plugins/ORVOJSPlugin.h"
#include "webapps/sso/ORVOSSOFlowManager.h"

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
        const std::string callback =
            "orvohost://loginCallback?response=" + wdx_stringByEncodingURLFormat(signOnAnswer());
        auto host = std::make_shared<SignOnHost>();
        auto flow = std::make_shared<ORVOSSOFlowManager>(
            std::make_shared<NoCredentials>(), nullptr, nullptr, nullptr, nullptr, nullptr,
            Url{ownURL("/go-next?next=" + wdx_stringByEncodingURLFormat(c.next(callback)))}, "app");
        flow->setDelegate(host);
        flow->setDataSource(host);
        flow->setPrivateKeySaver(
            [](const ORVOErasablePrivateKeyPtr&, std::function<void(const ErrorPtr&)> done) { done(nullptr); });
        flow->setEngineFactory([] { return makeWebKitEngine(390, 500); });
        flow->start();
        ASSERT_TRUE(host->root);
        host->root->loadViewIfNeeded();
        auto engine = host->root->webView();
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
// the callback URL is never requested from the server.
TEST_F(WebKitOriginTest, AHostedPagesCallbackNeverLeavesTheDevice) {
    const std::string callback = ownURL("/callback");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {callback + "?secret=navigated", callback + "?secret=navigated"},
        {redirect(ownURL(""), callback + "?secret=redirected"), callback + "?secret=redirected"},
    };
    for (const auto& [next, expected] : cases) {
        SCOPED_TRACE(expected);
        auto owner = std::make_shared<PageOwner>();
        auto page =
            showPage(ownURL("/go-next?next=" + wdx_stringByEncodingURLFormat(next)), Url{callback}, owner, nullptr);
        auto engine = page->mainFrameWebView();
        ASSERT_TRUE(engine);
        ASSERT_TRUE(engine->runUntil([&] { return !owner->callbacks.empty(); }, 60));
        engine->runUntil([] { return false; }, 0.5);
        EXPECT_EQ(owner->callbacks, std::vector<std::string>{expected});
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
