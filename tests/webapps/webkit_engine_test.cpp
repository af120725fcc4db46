// The WebKitGTK engine under a private Xvfb, against loopback HTTPS pages.
#include <gtest/gtest.h>

#include <fstream>
#include "../ui_toolkit/support/XvfbServer.h"
#include "foundation/DataAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/core/Hex.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/web/WebKitEngine.h"
#include "support/BridgeFixtures.h"
#include "support/LeakSuppressions.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "support/WebKitDisplay.h"
#include "support/WebPageServer.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"
#include "webapps/plugins/ORVOJSPluginManager.h"
#include "webapps/sso/ORVOSSOFlowManager.h"

using namespace platform;
using namespace platform::ui::web;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

struct PageRecorder : NavigationDelegate, UIDelegate, ScriptMessageHandler {
    std::vector<std::string> events;
    std::vector<ScriptMessage> messages;
    std::vector<std::string> errors;
    int retries = 0;
    Bytes pinnedCertificate;  // empty: default handling
    std::shared_ptr<WebEngine> child;
    std::shared_ptr<PageRecorder> childRecorder;
    int finished = 0;

    void didStartProvisionalNavigation(WebEngine&) override { events.push_back("start"); }
    void didCommitNavigation(WebEngine&) override { events.push_back("commit"); }
    void didFinishNavigation(WebEngine&) override {
        events.push_back("finish");
        ++finished;
    }
    void didFailProvisionalNavigation(WebEngine& engine, const NavigationError& e) override {
        errors.push_back(e.domain + " " + std::to_string(e.code) + " " + e.description);
        // On a loaded machine WebKitGTK now and then reports the first TLS
        // connection to an untrusted server as cancelled instead of raising
        // the certificate failure: that attempt is made again (at most
        // twice) and left out of the events.
        if (e.domain == "g-io-error-quark" && e.code == 19 && !events.empty() && events.back() == "start" &&
            retries < 2) {
            ++retries;
            events.pop_back();
            engine.loadURL(e.failingURL);
            return;
        }
        events.push_back("fail provisional");
    }
    void didFailNavigation(WebEngine&, const NavigationError&) override { events.push_back("fail"); }
    void didReceiveAuthenticationChallenge(WebEngine&, const AuthenticationChallenge& challenge,
                                           ChallengeCompletion completion) override {
        events.push_back("challenge " + challenge.host);
        bool pinned = !pinnedCertificate.empty() && !challenge.certificateChain.empty() &&
                      challenge.certificateChain.front() == pinnedCertificate;
        completion(pinned ? AuthChallengeDisposition::UseCredential : AuthChallengeDisposition::PerformDefaultHandling);
    }
    std::shared_ptr<WebEngine> createWebView(WebEngine& opener, const NavigationAction& action) override {
        events.push_back("create " + action.url);
        child = opener.makeChildEngine();
        childRecorder = std::make_shared<PageRecorder>();
        child->setNavigationDelegate(childRecorder);
        child->setUIDelegate(childRecorder);
        return child;
    }
    void webViewDidClose(WebEngine&) override { events.push_back("close"); }
    void didReceiveScriptMessage(WebEngine&, const ScriptMessage& m) override { messages.push_back(m); }
};

class WebKitEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xvfb = controls_test::findXvfb();
        if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
        ASSERT_TRUE(webtest::useSharedWebKitDisplay(xvfb));
        server_ = std::make_unique<webtest::WebPageServer>(dir_ / "server");
        ASSERT_TRUE(server_->isRunning());
        ErrorPtr error;
        engine_ = makeWebKitEngine(390, 500, &error);
        ASSERT_TRUE(engine_) << (error ? error->localizedDescription() : "");
        recorder_ = std::make_shared<PageRecorder>();
        engine_->setNavigationDelegate(recorder_);
        engine_->setUIDelegate(recorder_);
    }

    // Loads a page of the loopback server, its certificate pinned.
    void showPinnedPage(const std::string& path) {
        recorder_->pinnedCertificate = server_->certificateDER();
        engine_->loadURL(server_->url(path));
        ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 0; }, 60))
            << ::testing::PrintToString(recorder_->events);
    }

    cstest::TempDir dir_;
    std::unique_ptr<webtest::WebPageServer> server_;
    std::shared_ptr<WebEngine> engine_;
    std::shared_ptr<PageRecorder> recorder_;
};

}  // namespace

TEST_F(WebKitEngineTest, PinnedPageRunsUserScriptsAndPostsMessagesFromItsFrames) {
    recorder_->pinnedCertificate = server_->certificateDER();
    engine_->addScriptMessageHandler(recorder_, "probe");
    engine_->addUserScript(UserScript{"window.pageToken = 'T';", UserScriptInjectionTime::AtDocumentStart, true});
    // Sub-frame loads raise no challenge: the frame's host (localhost) is
    // trusted first through a main-frame load of its own.
    engine_->loadURL(server_->url("/frame", "localhost"));
    // Its document's message comes once the document has its view's key.
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 0 && !recorder_->messages.empty(); }, 60))
        << ::testing::PrintToString(recorder_->events) << ::testing::PrintToString(recorder_->errors);
    recorder_->messages.clear();
    recorder_->events.clear();
    recorder_->finished = 0;
    engine_->loadURL(server_->url("/main"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->messages.size() >= 2 && recorder_->finished > 0; }, 60))
        << ::testing::PrintToString(recorder_->events) << ::testing::PrintToString(recorder_->errors) << " messages "
        << recorder_->messages.size();

    // The untrusted certificate raises the challenge and fails the first
    // load; the pinned answer loads the page again.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start", "challenge 127.0.0.1", "fail provisional", "start",
                                                           "commit", "finish"}));
    EXPECT_EQ(engine_->url(), server_->url("/main"));

    // The top-frame-only user script is seen by the main document and not
    // by the cross-origin frame. The frame's message is never named; the
    // main document's, when the engine names it (once the document has its
    // view's key), names the main frame and the page's origin.
    std::map<std::string, std::string> tokenByFrame;
    for (const auto& m : recorder_->messages) {
        const std::string& from = m.body["from"].stringRef();
        tokenByFrame[from] = m.body["token"].stringRef();
        if (from == "main" && m.frame.isMainFrame.has_value()) {
            EXPECT_EQ(m.frame.isMainFrame, std::optional<bool>(true));
            EXPECT_EQ(m.frame.origin, std::optional<std::string>(originOfURL(server_->url("/"))));
        } else if (from != "main") {
            EXPECT_FALSE(m.frame.isMainFrame.has_value());
            EXPECT_FALSE(m.frame.origin.has_value());
        }
    }
    EXPECT_EQ(tokenByFrame["main"], "string");
    EXPECT_EQ(tokenByFrame["frame"], "undefined");

    Value title;
    bool evaluated = false;
    engine_->evaluateJavaScript("({title: document.title, sum: 1 + 2})", [&](const Value& v, const ErrorPtr& e) {
        EXPECT_FALSE(e);
        title = v;
        evaluated = true;
    });
    ErrorPtr thrown;
    bool failed = false;
    engine_->evaluateJavaScript("throw new Error('x')", [&](const Value&, const ErrorPtr& e) {
        thrown = e;
        failed = true;
    });
    ASSERT_TRUE(engine_->runUntil([&] { return evaluated && failed; }, 30));
    EXPECT_EQ(title["title"].stringRef(), "Main");
    EXPECT_EQ(title["sum"].int64Value(), 3);
    EXPECT_TRUE(thrown);
}

TEST_F(WebKitEngineTest, TheURLIsTheShownDocumentsUntilTheNextCommits) {
    recorder_->pinnedCertificate = server_->certificateDER();
    engine_->loadURL(server_->url("/frame", "localhost"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 0; }, 60));
    engine_->loadURL(server_->url("/main"));
    ASSERT_TRUE(
        engine_->runUntil([&] { return recorder_->finished > 1 && engine_->url() == server_->url("/main"); }, 60))
        << ::testing::PrintToString(recorder_->events);
    recorder_->events.clear();
    // Another (trusted) origin whose answer takes seconds: while it is
    // provisional the old document still runs script, and url() names it.
    engine_->loadURL(server_->url("/slow", "localhost"));
    ASSERT_TRUE(engine_->runUntil([&] { return !recorder_->events.empty(); }, 30));
    engine_->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(std::count(recorder_->events.begin(), recorder_->events.end(), "commit"), 0);
    EXPECT_EQ(engine_->url(), server_->url("/main"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 2; }, 60))
        << ::testing::PrintToString(recorder_->events);
    EXPECT_EQ(engine_->url(), server_->url("/slow", "localhost"));
    // A same-document navigation moves the URL at once.
    bool done = false;
    engine_->evaluateJavaScript("history.pushState({}, '', '/slow#moved')",
                                [&](const Value&, const ErrorPtr&) { done = true; });
    ASSERT_TRUE(engine_->runUntil([&] { return done && engine_->url().find("#moved") != std::string::npos; }, 30))
        << engine_->url();
}

TEST_F(WebKitEngineTest, UnpinnedCertificateGetsDefaultHandlingAndNeverCommits) {
    engine_->loadURL(server_->url("/main"));
    ASSERT_TRUE(engine_->runUntil(
        [&] {
            return std::find(recorder_->events.begin(), recorder_->events.end(), "fail provisional") !=
                   recorder_->events.end();
        },
        60));
    engine_->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"start", "challenge 127.0.0.1", "fail provisional"}));
    EXPECT_EQ(engine_->url(), "");
}

// A hosted page's products appended to an empty base user agent start with
// a blank, which WebKit refuses as a header value: the page would keep
// WebKit's own user agent and lose its products.
TEST_F(WebKitEngineTest, AUserAgentWithSurroundingBlanksReachesThePageTrimmed) {
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
    engine_->setCustomUserAgent(" shophook/m1 ");
    engine_->loadURL(server_->url("/second"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 0; }, 60))
        << ::testing::PrintToString(recorder_->errors);
    std::string agent;
    bool answered = false;
    engine_->evaluateJavaScript("navigator.userAgent", [&](const Value& v, const ErrorPtr&) {
        agent = v.asString() ? *v.asString() : "";
        answered = true;
    });
    ASSERT_TRUE(engine_->runUntil([&] { return answered; }, 30));
    EXPECT_EQ(agent, "shophook/m1");
    EXPECT_EQ(recorder_->events.front(), "start");  // no challenge: the certificate was trusted beforehand
}

TEST_F(WebKitEngineTest, WindowOpenAsksForAChildAndWindowCloseReachesItsDelegate) {
    recorder_->pinnedCertificate = server_->certificateDER();
    engine_->setCustomUserAgent("CardServicesTest/1.0");
    engine_->loadURL(server_->url("/opener"));
    ASSERT_TRUE(engine_->runUntil(
        [&] {
            auto& child = recorder_->childRecorder;
            return child && std::find(child->events.begin(), child->events.end(), "close") != child->events.end();
        },
        60))
        << ::testing::PrintToString(recorder_->events) << ::testing::PrintToString(recorder_->errors);
    EXPECT_EQ(std::count(recorder_->events.begin(), recorder_->events.end(), "create " + server_->url("/child")), 1);
    EXPECT_EQ(recorder_->child->customUserAgent(), "CardServicesTest/1.0");
    EXPECT_EQ(recorder_->child->url(), server_->url("/child"));
}

TEST_F(WebKitEngineTest, BridgeAnswersTheMainFrameOnlyAndRunsTheMiniAppScriptOncePerDocument) {
    // The page side of the bridge: replies and events go to the test's probe.
    webtest::ScriptBundle bundle(dir_ / "bundle", {{"bridge", R"JS(
window.orvoBridge = {
  callbacksFromNative: function (replies) {
    window.webkit.messageHandlers.probe.postMessage({"kind": "reply", "json": JSON.stringify(replies)});
  },
  dispatchEvent: function (name, data) {
    window.webkit.messageHandlers.probe.postMessage({"kind": "event", "name": name, "json": JSON.stringify(data)});
  }
};
)JS"}});
    auto files = std::make_shared<webtest::FakeFileSource>();
    files->immediate = std::string("window.webkit.messageHandlers.probe.postMessage({\"kind\": \"script ran\"});");
    auto plugins = std::make_shared<ORVOJSPluginManager>();
    plugins->registerPlugin(std::make_shared<ORVOEchoPlugin>());
    auto shophook = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(
        json::parse(R"({"shopHookId":"m1","launchUrl":")" + server_->url("/bridge?authToken=t") +
                    R"(","scriptBundleUrl":"https://cdn.example/app.js"})"));
    auto engine = engine_;
    auto bridge = ORVOBridge::make(plugins, shophook, files, [engine] { return engine; });
    ASSERT_EQ(bridge->webView(), engine_);
    // The page screen takes the navigation over (here: the pinning recorder).
    engine_->setNavigationDelegate(recorder_);
    engine_->addScriptMessageHandler(recorder_, "probe");
    recorder_->pinnedCertificate = server_->certificateDER();

    // Sub-frame loads raise no challenge: localhost is trusted first.
    engine_->loadURL(server_->url("/frame", "localhost"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 0; }, 60))
        << ::testing::PrintToString(recorder_->errors);
    recorder_->messages.clear();
    cstest::LogCapture logs;
    engine_->loadURL(server_->url("/bridge"));
    auto kinds = [&](const std::string& kind) {
        std::vector<std::string> out;
        for (const auto& m : recorder_->messages)
            if (m.body["kind"].stringRef() == kind) out.push_back(m.body["json"].stringRef());
        return out;
    };
    ASSERT_TRUE(engine_->runUntil(
        [&] { return !kinds("reply").empty() && !kinds("script ran").empty() && !kinds("frame posted").empty(); }, 60))
        << ::testing::PrintToString(recorder_->errors) << ::testing::PrintToString(logs.lines());
    bridge->dispatchEventWithName("webViewDidAppear", json::parse(R"({"seen":true})"));
    ASSERT_TRUE(engine_->runUntil([&] { return !kinds("event").empty(); }, 30));
    // Time for a stray reply to the frame's request, or a second script run.
    engine_->runUntil([] { return false; }, 1.0);

    EXPECT_EQ(kinds("reply"),
              std::vector<std::string>{R"([{"callbackId":"7","isSuccess":true,"arg":{"ping":"pong"}}])"});
    EXPECT_EQ(kinds("script ran").size(), 1u);
    EXPECT_EQ(files->fetchedURLs.size(), 1u);  // two requests, one document: one fetch
    EXPECT_EQ(kinds("event"), std::vector<std::string>{R"({"seen":true})"});
    // The cross-origin frame's request: no reply, one WARN.
    auto warnings = logs.warnings();
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Dropping script message to _orvoNative from a frame other than the main frame"),
              1)
        << ::testing::PrintToString(warnings);
    EXPECT_FALSE(logs.anyLineContains("authToken"));
}

namespace {

struct SignOnHost : ORVOSSOFlowManagerProtocol, ORVOSSOFlowManagerDataSource {
    std::shared_ptr<ORVOLoginWebViewController> root;
    Bytes secret;
    std::vector<std::string> sessionJIDs;
    int finished = 0;
    bool ssoFlowManagerDidRequestSetRootVC(ORVOSSOFlowManager&,
                                           const std::shared_ptr<ORVOLoginWebViewController>& screen) override {
        root = screen;
        return true;
    }
    bool ssoFlowManagerDidFinishSignup(ORVOSSOFlowManager&, const ORVOPublicKeyPtr&, const Bytes& s,
                                       const std::string& jid,
                                       const std::shared_ptr<ORVOPublicKeyCertificate>&) override {
        secret = s;
        sessionJIDs.push_back(jid);
        ++finished;
        return true;
    }
    std::optional<std::string> deeplinkNameForSSOFlowManager(ORVOSSOFlowManager&) override {
        return std::string("orvohost");
    }
};

using webtest::NoCredentials;

}  // namespace

// Sign-on end to end in WebKitGTK: a loopback login page navigates to the
// redirect URL the app gave it; the shared secret equals what the openssl
// command derives; an answer that does not read posts the failure once.
TEST_F(WebKitEngineTest, SignOnThroughARealLoginPage) {
    webtest::WebPageServer login(dir_ / "login", true);
    ASSERT_TRUE(login.isRunning());
    const auto pem = dir_ / "server.pem", pub = dir_ / "server_pub.der";
    int status = 1;
    cstest::runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + pem.string() +
                           "' && openssl pkey -in '" + pem.string() + "' -pubout -outform DER -out '" + pub.string() +
                           "'",
                       &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(pub, std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string json = R"({"resourceJID":"alice@users.example.com/s","transientPublicKey":")" +
                             orvo_base64EncodedString(der) + R"("})";

    int failures = 0, successes = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto failed =
        center.addObserver(ORVOSSOFailedNotification, nullptr, nullptr, [&](const Notification&) { ++failures; });
    auto succeeded =
        center.addObserver(ORVOSSOSuccessNotification, nullptr, nullptr, [&](const Notification&) { ++successes; });

    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "readable answer" : "unreadable answer");
        const std::string answer = readable ? orvo_base64EncodedString(Bytes(json.begin(), json.end())) : "!!";
        auto host = std::make_shared<SignOnHost>();
        auto flow = std::make_shared<ORVOSSOFlowManager>(
            std::make_shared<NoCredentials>(), nullptr, nullptr, nullptr, nullptr, nullptr,
            Url{login.url("/login?answer=" + wdx_stringByEncodingURLFormat(answer))}, "app");
        flow->setDelegate(host);
        flow->setDataSource(host);
        ORVOErasablePrivateKeyPtr saved;
        flow->setPrivateKeySaver(
            [&saved](const ORVOErasablePrivateKeyPtr& key, std::function<void(const ErrorPtr&)> done) {
                saved = key;
                done(nullptr);
            });
        flow->setEngineFactory([] { return makeWebKitEngine(390, 500); });
        failures = successes = 0;
        flow->start();
        ASSERT_TRUE(host->root);
        host->root->loadViewIfNeeded();
        ASSERT_TRUE(host->root->webView());
        ASSERT_TRUE(host->root->webView()->runUntil([&] { return failures + successes > 0; }, 60));
        host->root->webView()->runUntil([] { return false; }, 0.3);
        EXPECT_EQ(successes, readable ? 1 : 0);
        EXPECT_EQ(failures, readable ? 0 : 1);
        if (!readable) continue;
        ASSERT_TRUE(saved);
        auto pkcs8 = saved->encodedPrivateKeyData();
        ASSERT_TRUE(pkcs8);
        const auto device = dir_ / "device.der";
        std::ofstream(device, std::ios::binary)
            .write(reinterpret_cast<const char*>(pkcs8->data()), static_cast<std::streamsize>(pkcs8->size()));
        const std::string derived =
            cstest::runCommand("openssl pkeyutl -derive -keyform DER -inkey '" + device.string() +
                               "' -peerform DER -peerkey '" + pub.string() + "' | od -An -tx1 | tr -d ' \\n'");
        ASSERT_EQ(derived.size(), 64u);
        EXPECT_EQ(platform::hexString(host->secret), derived);
    }
    center.removeObserver(failed);
    center.removeObserver(succeeded);
}

// Frames from another origin on a real login page navigate themselves to the
// sign-on callback with a forged answer: the delegate never hears it (a WARN
// each), and the page's own callback afterwards still signs on.
TEST_F(WebKitEngineTest, SignOnTakesTheCallbackOfTheMainFrameOnly) {
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "localhost"));
    auto answerFor = [](const std::string& jid) {
        // A fresh P-256 public key of the server (any key will do here).
        auto pair = ORVOECKeyPair::generateKeyPair();
        const std::string text = R"({"resourceJID":")" + jid + R"(","transientPublicKey":")" +
                                 (pair ? orvo_base64EncodedString(pair->publicKey()->publicKeyData()) : std::string()) +
                                 R"("})";
        return orvo_base64EncodedString(Bytes(text.begin(), text.end()));
    };
    int successes = 0;
    auto& center = NotificationCenter::defaultCenter();
    auto succeeded =
        center.addObserver(ORVOSSOSuccessNotification, nullptr, nullptr, [&](const Notification&) { ++successes; });
    cstest::LogCapture logs;
    auto host = std::make_shared<SignOnHost>();
    auto flow = std::make_shared<ORVOSSOFlowManager>(
        std::make_shared<NoCredentials>(), nullptr, nullptr, nullptr, nullptr, nullptr,
        Url{server_->url(
            "/forged-login?answer=" + wdx_stringByEncodingURLFormat(answerFor("alice@users.example.com/s")) +
            "&forged=" + wdx_stringByEncodingURLFormat(answerFor("mallory@users.example.com/s")))},
        "app");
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
    ASSERT_TRUE(engine->runUntil([&] { return successes > 0; }, 60)) << ::testing::PrintToString(logs.lines());
    engine->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(host->sessionJIDs, std::vector<std::string>{"alice@users.example.com/s"});
    // Each forged frame leaves a warning. On a loaded machine the page's own
    // callback may be dropped once too, when its main-frame failure comes
    // after the engine's settling timer, and then taken as the main frame's.
    auto warnings = logs.warnings();
    EXPECT_GE(std::count_if(warnings.begin(), warnings.end(),
                            [](const std::string& w) {
                                return w.find("Dropped a sign-on callback") != std::string::npos &&
                                       w.find("(main frame: no)") != std::string::npos;
                            }),
              2)
        << ::testing::PrintToString(warnings);
    center.removeObserver(succeeded);
}

namespace {

struct PageOwner : ORVOGenericWebViewControllerDelegate {
    int finished = 0;
    int failed = 0;
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override {}
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override {}
    void genericWebViewControllerDidFinishLoading(ORVOGenericWebViewController&) override { ++finished; }
    void genericWebViewControllerDidFailLoadingWithError(ORVOGenericWebViewController&,
                                                         const NavigationError&) override {
        ++failed;
    }
};

// A hosted page on WebKitGTK, its view loaded (no window needed).
std::shared_ptr<ORVOGenericWebViewController> hostedPage(const std::string& url,
                                                         const std::shared_ptr<PageOwner>& owner,
                                                         ORVOShophookMetaDataPtr record = nullptr,
                                                         std::shared_ptr<ORVOBridgeFileSource> files = nullptr) {
    ORVOWebViewUtil::resetSharedProvider();
    ORVOWebViewBuilder b;
    b.URL = Url{url};
    b.shophookData = std::move(record);
    b.fileSource = files ? files : std::make_shared<webtest::FakeFileSource>();
    b.engineFactory = [] { return makeWebKitEngine(390, 500); };
    auto page = b.build();
    page->setDelegate(owner);
    page->loadViewIfNeeded();
    return page;
}

}  // namespace

// Hidden frames with no user gesture (tel:, mailto:, smb:, a custom scheme,
// about:blank, about:srcdoc, and a frame from another origin navigating
// itself) never reach the application opener; the page's own navigation to
// a telephone link does.
TEST_F(WebKitEngineTest, OnlyTheMainFrameReachesTheApplicationOpener) {
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "localhost"));
    std::vector<std::string> opened;
    ORVOGenericWebViewController::setApplicationURLOpener([&](const std::string& url) { opened.push_back(url); });
    auto owner = std::make_shared<PageOwner>();
    auto page = hostedPage(server_->url("/frames"), owner);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->runUntil([&] { return !opened.empty(); }, 60));
    engine->runUntil([] { return false; }, 1.0);
    ORVOGenericWebViewController::setApplicationURLOpener({});
    EXPECT_EQ(opened, std::vector<std::string>{"tel:+15559999"});
    // The page stays, loaded: its one load finished once, and the hand-over
    // left no loading state behind.
    EXPECT_EQ(engine->url(), server_->url("/frames"));
    EXPECT_EQ(owner->finished, 1);
    EXPECT_EQ(owner->failed, 0);
    EXPECT_TRUE(page->isFirstLoadDone());
    EXPECT_FALSE(page->isLoadingToastShown());
    EXPECT_TRUE(page->isFailureViewHidden());
}

// The bridge answers https pages only: the same page over plain http from
// loopback gets no reply.
TEST_F(WebKitEngineTest, BridgeDoesNotAnswerAPlainHTTPPage) {
    webtest::WebPageServer plain(dir_ / "plain", true);
    ASSERT_TRUE(plain.isRunning());
    webtest::ScriptBundle bundle(dir_ / "bundle", {{"bridge", R"JS(
window.orvoBridge = {
  callbacksFromNative: function (replies) {
    window.webkit.messageHandlers.probe.postMessage({"kind": "reply"});
  },
  dispatchEvent: function () {}
};
)JS"}});
    auto plugins = std::make_shared<ORVOJSPluginManager>();
    plugins->registerPlugin(std::make_shared<ORVOEchoPlugin>());
    auto engine = engine_;
    auto bridge =
        ORVOBridge::make(plugins, nullptr, std::make_shared<webtest::FakeFileSource>(), [engine] { return engine; });
    bridge->setPageURL(plain.url("/echo-page"));
    ASSERT_EQ(bridge->webView(), engine_);
    engine_->setNavigationDelegate(recorder_);
    engine_->addScriptMessageHandler(recorder_, "probe");
    cstest::LogCapture logs;
    engine_->loadURL(plain.url("/echo-page"));
    ASSERT_TRUE(engine_->runUntil([&] { return !recorder_->messages.empty(); }, 60))
        << ::testing::PrintToString(recorder_->errors);
    engine_->runUntil([] { return false; }, 1.0);
    for (const auto& m : recorder_->messages) EXPECT_NE(m.body["kind"].stringRef(), "reply");
    // Dropped with a WARN: an http document gets no page token (only the
    // served https origin's do), or, named by the engine, by its origin.
    EXPECT_TRUE(
        logs.anyLineContains("Dropping script message to _orvoNative from a frame other than the main frame") ||
        logs.anyLineContains("Dropping script message to _orvoNative from origin " + originOfURL(plain.url("/"))))
        << ::testing::PrintToString(logs.lines());
}

// A mini-app page that asks for its script and leaves before the script
// comes: each load ends once, the page is shown as loaded, and the late
// script is not run.
TEST_F(WebKitEngineTest, EveryLoadOfAHostedPageEndsOnce) {
    ASSERT_TRUE(allowWebKitCertificateForHost(server_->certificateDER(), "127.0.0.1"));
    webtest::ScriptBundle bundle(dir_ / "bundle", {});
    auto files = std::make_shared<webtest::FakeFileSource>();
    auto owner = std::make_shared<PageOwner>();
    const std::string url = server_->url("/ask-then-leave");
    auto record = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json::parse(
        R"({"shopHookId":"m1","launchUrl":")" + url + R"(","scriptBundleUrl":"https://cdn.example/app.js"})"));
    auto page = hostedPage(url, owner, record, files);
    auto engine = page->mainFrameWebView();
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->runUntil(
        [&] { return owner->finished >= 2 && engine->url() == server_->url("/second") && !engine->isLoading(); }, 60))
        << owner->finished;
    engine->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(files->fetchedURLs.size(), 1u);
    EXPECT_EQ(owner->finished, 2);
    EXPECT_EQ(owner->failed, 0);
    EXPECT_TRUE(page->isFirstLoadDone());
    EXPECT_FALSE(page->isLoadingToastShown());
    // The script arrives for a document that is gone: nothing runs.
    files->answerAll(std::string("document.title = 'ran';"));
    engine->runUntil([] { return false; }, 0.5);
    std::string shownTitle;
    bool answered = false;
    engine->evaluateJavaScript("document.title", [&](const Value& v, const ErrorPtr&) {
        shownTitle = v.asString() ? *v.asString() : "";
        answered = true;
    });
    ASSERT_TRUE(engine->runUntil([&] { return answered; }, 10));
    EXPECT_EQ(shownTitle, "Second");
    EXPECT_TRUE(page->isFirstLoadDone());
    EXPECT_FALSE(page->isLoadingToastShown());

    // A URL the engine refuses (a blocked port) ends as a failure with the
    // failure view, not as a finished blank page.
    auto refusedOwner = std::make_shared<PageOwner>();
    auto refused = hostedPage("https://127.0.0.1:1/", refusedOwner);
    ASSERT_TRUE(refused->mainFrameWebView()->runUntil([&] { return refusedOwner->failed > 0; }, 30));
    refused->mainFrameWebView()->runUntil([] { return false; }, 0.5);
    EXPECT_EQ(refusedOwner->failed, 1);
    EXPECT_EQ(refusedOwner->finished, 0);
    EXPECT_FALSE(refused->isFailureViewHidden());
    EXPECT_FALSE(refused->isLoadingToastShown());
}

// Replies in the bridge's form each leave a timer in the page. Forty
// thousand of them at once reach the page in order within the window (the
// engine hands them over in a measured flow); handed to WebKit all at once
// they took minutes.
TEST_F(WebKitEngineTest, ABurstOfTimerScriptsReachesThePageInOrder) {
    ASSERT_NO_FATAL_FAILURE(showPinnedPage("/page"));
    constexpr int kScripts = 40'000;
    engine_->evaluateJavaScript(
        "window.seen = 0; window.inOrder = true;"
        "window.reply = function (r) { if (r[0].callbackId !== window.seen) window.inOrder = false; window.seen++; };");
    for (int i = 0; i < kScripts; ++i)
        engine_->evaluateJavaScript("setTimeout(window.reply, 0, [{\"callbackId\":" + std::to_string(i) +
                                    ",\"isSuccess\":true,\"arg\":{}}])");
    // The last question may be answered after the test: its answer goes to
    // a record the completion shares, not to this frame.
    struct Progress {
        Value state;
        bool asking = false;
    };
    auto progress = std::make_shared<Progress>();
    ASSERT_TRUE(engine_->runUntil(
        [&] {
            if (!progress->asking) {
                progress->asking = true;
                engine_->evaluateJavaScript("[window.seen, window.inOrder]",
                                            [progress](const Value& v, const ErrorPtr&) {
                                                progress->state = v;
                                                progress->asking = false;
                                            });
            }
            return progress->state[0].doubleValue() >= kScripts;
        },
        90))
        << "answered " << progress->state[0].doubleValue();
    EXPECT_EQ(progress->state[1], Value(true));
}

// Scripts still waiting for room when the next document commits are not
// run in it: each ends with an error, and the new document's own scripts
// run at once.
TEST_F(WebKitEngineTest, ScriptsWaitingAtACommitNeverRunInTheNextDocument) {
    ASSERT_NO_FATAL_FAILURE(showPinnedPage("/page"));
    // Each timer takes 5 ms: the first thousand keep the rest waiting for
    // seconds, well past the next commit.
    constexpr int kScripts = 3'000;
    int succeeded = 0, failed = 0;
    for (int i = 0; i < kScripts; ++i)
        engine_->evaluateJavaScript(
            "setTimeout(function () { var t = performance.now(); while (performance.now() - t < 5) {}"
            " window.ran = (window.ran || 0) + 1; }, 0)",
            [&](const Value&, const ErrorPtr& error) { ++(error ? failed : succeeded); });
    engine_->loadURL(server_->url("/second"));
    ASSERT_TRUE(engine_->runUntil([&] { return recorder_->finished > 1; }, 60))
        << ::testing::PrintToString(recorder_->events);
    Value ran;
    bool answered = false;
    engine_->evaluateJavaScript("[document.title, window.ran === undefined]", [&](const Value& v, const ErrorPtr&) {
        ran = v;
        answered = true;
    });
    ASSERT_TRUE(engine_->runUntil([&] { return answered && succeeded + failed == kScripts; }, 30))
        << succeeded << " + " << failed;
    EXPECT_EQ(ran, json::parse(R"(["Second", true])"));
    EXPECT_GT(failed, 0);
}
