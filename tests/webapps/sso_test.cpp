// Single sign-on on the deterministic engine: the login URL, which
// navigations count as the callback, the shared secret (checked against the
// openssl command), and every way a sign-up ends.
#include <gtest/gtest.h>

#include <filesystem>

#include <fstream>
#include "foundation/DataAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Hex.h"
#include "platform/core/JSON.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/web/TestWebEngine.h"
#include "security/AlertPresenting.h"
#include "support/BridgeFixtures.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/sso/ORVOSSOFlowManager.h"

namespace sso_test {

using namespace platform;
using namespace platform::ui::web;
using namespace cstest;

namespace {

// Drives the sign-on flow from start to result with no network or real browser. startAndLoad()
// builds the flow over in-memory credentials, receives its screen through Host and finishes the
// page load in a test engine; it has to run before callback(), which navigates that engine to the
// deep link and then empties the main loop. Results are read from what Host received, the two
// notification counters, the analytics sink and the held alerts. Only the server's key and the
// reference secret come from outside, from the openssl command.
const char* const kLoginURL = "https://login.example.com/sso/start?lang=en";

// Keeps the JID, shared secret and public key, and answers empty or false for the rest. Secret and
// key start empty, which makes the flow create a key pair; a test that wants the path for an
// existing secret fills both before startAndLoad().
struct MemoryCredentials : VantorAuthDataProtocol {
    std::optional<std::string> jid;
    std::optional<Bytes> secret;
    ORVOPublicKeyPtr key;
    ORVOUserSessionPtr userSession() override { return nullptr; }
    bool setUserSession(const ORVOUserSessionPtr&) override { return false; }
    bool removeUserSession() override { return false; }
    std::optional<std::string> userSessionJID() override { return jid; }
    // The comma expression stores the value and then yields true, so these setters always report
    // success.
    bool setUserSessionJID(const std::string& j) override { return (jid = j), true; }
    std::optional<Bytes> sharedSecret() override { return secret; }
    bool setSharedSecret(const Bytes& s) override { return (secret = s), true; }
    std::optional<std::int64_t> authCounter() override { return std::nullopt; }
    bool setAuthCounter(std::optional<std::int64_t>) override { return false; }
    ORVOJIDPtr userJID() override { return ORVOJID::make(jid); }
    ORVOPublicKeyPtr publicKey() override { return key; }
    bool setPublicKey(const ORVOPublicKeyPtr& k) override { return (key = k), true; }
    std::optional<std::string> publicKeyCertificate() override { return std::nullopt; }
    bool setPublicKeyCertificate(const std::optional<std::string>&) override { return false; }
};

using webtest::RecordingSink;

struct Host : ORVOSSOFlowManagerProtocol, ORVOSSOFlowManagerDataSource {
    std::optional<std::string> deeplink = std::string("orvohost");
    std::shared_ptr<ORVOLoginWebViewController> root;
    int finished = 0;
    Bytes secret;
    std::string sessionJID;
    ORVOPublicKeyPtr publicKey;
    std::shared_ptr<ORVOPublicKeyCertificate> certificate;
    bool ssoFlowManagerDidRequestSetRootVC(ORVOSSOFlowManager&,
                                           const std::shared_ptr<ORVOLoginWebViewController>& screen) override {
        root = screen;
        return true;
    }
    bool ssoFlowManagerDidFinishSignup(ORVOSSOFlowManager&, const ORVOPublicKeyPtr& key, const Bytes& s,
                                       const std::string& j,
                                       const std::shared_ptr<ORVOPublicKeyCertificate>& c) override {
        // A count and not a flag, so that a sign-up finished twice would show.
        ++finished;
        publicKey = key;
        secret = s;
        sessionJID = j;
        certificate = c;
        return true;
    }
    std::optional<std::string> deeplinkNameForSSOFlowManager(ORVOSSOFlowManager&) override { return deeplink; }
};

// Supplies one recognisable parameter, common=1, which the sign-up test expects at the very front
// of the login URL's query.
struct CommonParams : ORVOWebViewUtilDataSource {
    std::optional<Dictionary> webViewUtilDidRequestCommonWebviewQueryParams(ORVOWebViewUtil&) override {
        Dictionary d;
        d.set("common", Value("1"));
        return d;
    }
};

// Shows every alert and keeps its button's action for the test to tap.
struct HeldAlerts : ORVOAlertPresenting {
    std::vector<std::string> messages;
    std::vector<std::function<void()>> taps;
    void showAlertViewWithTitle(const std::string&, const std::string& message,
                                std::function<void()> completion) override {
        messages.push_back(message);
        // Held and not run, so a test can look at the state while the alert is still up. taps[i]
        // belongs to messages[i].
        taps.push_back(std::move(completion));
    }
};

std::string percentEncoded(const std::string& text) { return wdx_stringByEncodingURLFormat(text); }

// Gives the form in which the server's answers travel. The result may end in "=" padding, so
// callers normally percent-encode it before putting it in a query.
std::string base64JSON(const std::string& json) {
    Bytes bytes(json.begin(), json.end());
    return orvo_base64EncodedString(bytes);
}

class SSOTest : public ::testing::Test {
public:
    void SetUp() override {
        // The provider, the notification center and the alert presenter are shared by the whole
        // process. Each is set here and undone in TearDown() so that no test sees another's state.
        ORVOWebViewUtil::resetSharedProvider();
        ORVOWebViewUtil::sharedProvider()->setDataSource(commonParams_);
        credentials_->jid = "alice@users.example.com/phone";
        analytics_ = std::make_shared<ORVOAnalyticsManager>("none", sink_);
        // The observers capture this and must be removed in TearDown(), or a later notification
        // would call into a destroyed fixture.
        failedToken_ = NotificationCenter::defaultCenter().addObserver(ORVOSSOFailedNotification, nullptr, nullptr,
                                                                       [this](const Notification&) { ++failures_; });
        successToken_ = NotificationCenter::defaultCenter().addObserver(ORVOSSOSuccessNotification, nullptr, nullptr,
                                                                        [this](const Notification&) { ++successes_; });
        ORVOAlertPresenting::setShared(alerts_);
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(failedToken_);
        NotificationCenter::defaultCenter().removeObserver(successToken_);
        ORVOAlertPresenting::setShared(nullptr);
        ORVOWebViewUtil::resetSharedProvider();
    }

    // Starts the flow and loads the login page up to its finished state.
    void startAndLoad() {
        // Can run several times in one test. Each run replaces the flow, the screen and the
        // engine, while credentials, counters, saved keys and recorded events carry over.
        flow_ = std::make_shared<ORVOSSOFlowManager>(credentials_, nullptr, nullptr, nullptr, analytics_, nullptr,
                                                     Url{kLoginURL}, "app-7");
        flow_->setDelegate(host_);
        flow_->setDataSource(host_);
        // Answers at once with whatever saveError_ holds at that moment; null means saved. The key
        // is listed even when the save is made to fail, so savedKeys_ counts attempts.
        flow_->setPrivateKeySaver(
            [this](const ORVOErasablePrivateKeyPtr& key, std::function<void(const ErrorPtr&)> done) {
                savedKeys_.push_back(key);
                done(saveError_);
            });
        // Must be set before the screen loads its view. The engine it makes is kept in engine_,
        // through which the test then plays the page.
        flow_->setEngineFactory([this] {
            engine_ = TestWebEngine::make();
            return engine_;
        });
        flow_->start();
        ASSERT_TRUE(host_->root);
        host_->root->loadViewIfNeeded();
        ASSERT_TRUE(engine_);
        engine_->completeLoad();
    }

    // The page navigates its main frame to the callback; whether the screen cancelled it.
    bool callback(const std::string& query) {
        // The policy comes back at once, but the flow may leave work on the main loop, so the loop
        // is run until idle before the caller checks any outcome.
        auto policy = engine_->navigate({"orvohost://loginCallback?" + query, true, NavigationType::Other});
        MainLoop::main()->runUntilIdle();
        return policy == NavigationActionPolicy::Cancel;
    }

    // A server transient key made by openssl: its SPKI base64 and the PEM file.
    std::string serverKey() {
        // Both files stay in the temporary directory, because the sign-up test later gives
        // server_pub.der to openssl as the peer key. Another call overwrites them, so the files
        // match only the key returned last.
        const auto pem = dir_.path() / "server.pem";
        const auto pub = dir_.path() / "server_pub.der";
        int status = 1;
        runCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + pem.string() +
                       "' && openssl pkey -in '" + pem.string() + "' -pubout -outform DER -out '" + pub.string() + "'",
                   &status);
        EXPECT_EQ(status, 0);
        std::ifstream in(pub, std::ios::binary);
        Bytes der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return orvo_base64EncodedString(der);
    }

    // The resource in this JID, session-9, differs from the stored one, phone, so a test can tell
    // which of the two the flow passes on. The transient key is base64 and needs no JSON escaping.
    std::string response(const std::string& transientKey) {
        return base64JSON(R"({"authToken":"tok-SECRET-42","resourceJID":"alice@users.example.com/session-9",)"
                          R"("transientPublicKey":")" +
                          transientKey + R"(","validTill":1893456000000,"certificate":{"certID":"c-1"}})");
    }

    TempDir dir_;
    std::shared_ptr<MemoryCredentials> credentials_ = std::make_shared<MemoryCredentials>();
    std::shared_ptr<Host> host_ = std::make_shared<Host>();
    std::shared_ptr<CommonParams> commonParams_ = std::make_shared<CommonParams>();
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    std::shared_ptr<HeldAlerts> alerts_ = std::make_shared<HeldAlerts>();
    std::shared_ptr<ORVOAnalyticsManager> analytics_;
    std::shared_ptr<ORVOSSOFlowManager> flow_;
    std::shared_ptr<TestWebEngine> engine_;
    std::vector<ORVOErasablePrivateKeyPtr> savedKeys_;
    // Null lets key saves succeed; a test sets it before the callback to make them fail.
    ErrorPtr saveError_;
    NotificationToken failedToken_, successToken_;
    int failures_ = 0, successes_ = 0;
};

// The whole sign-up: the login URL carries the common parameters first, then
// the new public key and the percent-encoded redirect; the callback's answer
// gives a shared secret equal to what openssl derives from the same keys.
TEST_F(SSOTest, NewSignUpDerivesTheSecretOpensslDerives) {
    LogCapture logs;
    startAndLoad();
    // Held here because the flow lets go of its coordinator on success, while the test still needs
    // the key pair afterwards to repeat the derivation.
    auto coordinator = flow_->signupCoordinator();
    ASSERT_TRUE(coordinator && coordinator->keyPair());
    const std::string loaded = engine_->loadedURLs().at(0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(loaded.rfind("https://login.example.com/sso/start?common=1&", 0), 0u) << loaded;
    EXPECT_NE(loaded.find("redirectUrl=orvohost%3A%2F%2FloginCallback"), std::string::npos) << loaded;
    EXPECT_NE(loaded.find("appCode=app-7"), std::string::npos);
    // The flow's own parameters go in front of the query the login URL already had.
    EXPECT_LT(loaded.find("appCode="), loaded.find("lang=en"));
    const Dictionary query = orvo_simpleQueryParams(Url{loaded});
    // Compared after parsing, since base64 characters such as "+" and "=" are escaped in the URL
    // text.
    EXPECT_EQ(*query.find("publicKey")->asString(), *coordinator->keyPair()->publicKey()->base64EncodedString());
    EXPECT_EQ(*query.find("resourceJID")->asString(), "alice@users.example.com/phone");
    EXPECT_EQ(host_->root->state(), ORVOLoginWebViewController::State::Loaded);

    const std::string transient = serverKey();
    bool done = false;
    flow_->setCompletionBlock([&] { done = true; });
    EXPECT_TRUE(callback("response=" + percentEncoded(response(transient))));

    ASSERT_EQ(host_->finished, 1);
    EXPECT_EQ(successes_, 1);
    EXPECT_EQ(failures_, 0);
    EXPECT_TRUE(done);
    EXPECT_FALSE(flow_->signupCoordinator());
    ASSERT_EQ(savedKeys_.size(), 1u);
    // The JID from the server's answer, not the one in the credentials.
    EXPECT_EQ(host_->sessionJID, "alice@users.example.com/session-9");
    ASSERT_TRUE(host_->certificate);
    EXPECT_EQ(host_->certificate->certID, "c-1");

    // The same derivation by the openssl command on the same two keys.
    auto pkcs8 = coordinator->keyPair()->privateKey()->encodedPrivateKeyData();
    ASSERT_TRUE(pkcs8);
    const auto device = dir_.path() / "device.der";
    {
        // The inner scope closes the file, so its content is on disk before openssl opens it.
        std::ofstream out(device, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pkcs8->data()), static_cast<std::streamsize>(pkcs8->size()));
    }
    int status = 1;
    // Derives the plain ECDH value from the device's private key and the server's public key, then
    // turns it into one line of hex to compare with the flow's secret.
    const std::string derived =
        runCommand("openssl pkeyutl -derive -keyform DER -inkey '" + device.string() + "' -peerform DER -peerkey '" +
                       (dir_.path() / "server_pub.der").string() + "' | od -An -tx1 | tr -d ' \\n'",
                   &status);
    ASSERT_EQ(status, 0);
    // A pipeline's exit status is normally that of its last command, here tr, so a zero status
    // does not show that openssl worked. The length does: 32 bytes make 64 hex digits.
    ASSERT_EQ(derived.size(), 64u) << "openssl derived nothing";
    EXPECT_EQ(platform::hexString(host_->secret), derived);
    EXPECT_EQ(host_->secret.size(), 32u);

    const auto names = sink_->names();
    EXPECT_EQ(names, (std::vector<std::string>{"SSO_Invoked", "SSO_Callback_Success"}));
    // The callback's address is reported without its query, which carries the server's answer with
    // the token in it.
    EXPECT_EQ(*sink_->events[0].second.find("url")->asString(), "orvohost://loginCallback");
    // Neither the answer's token nor the login parameters reach a log line.
    EXPECT_FALSE(logs.anyLineContains("response="));
    EXPECT_FALSE(logs.anyLineContains("publickey="));
}

// Base64 padding that arrives as a raw "=" is part of the value.
TEST_F(SSOTest, RawPaddingInTheResponseIsKept) {
    startAndLoad();
    std::string answer = response(serverKey());
    // Guards the test itself: an answer without padding would pass without touching the case meant
    // here.
    ASSERT_EQ(answer.back(), '=') << "the fixture needs padding";
    // Left unescaped on purpose. The query then holds more than one "=", and only the first
    // separates name from value.
    EXPECT_TRUE(callback("response=" + answer));
    EXPECT_EQ(host_->finished, 1);
    EXPECT_EQ(successes_, 1);
}

// Every failure of a callback is one failure notification, a real error to
// the flow and never a success.
TEST_F(SSOTest, FailedCallbacksNeverReportSuccess) {
    struct Case {
        const char* name;
        // Takes the fixture because one case needs serverKey(), which writes into the test's
        // directory. It is called only after the flow has been started for that case.
        std::function<std::string(SSOTest&)> query;
        bool saveFails;
        long code;
    };
    const std::vector<Case> cases = {
        {"not base64", [](SSOTest&) { return std::string("response=%25%25%25"); }, false,
         ORVOSSOErrorResponseUnreadable},
        {"no transient key",
         [](SSOTest&) { return "response=" + percentEncoded(base64JSON(R"({"resourceJID":"a@b/c"})")); }, false,
         ORVOSSOErrorResponseUnreadable},
        {"key save fails", [](SSOTest& t) { return "response=" + percentEncoded(t.response(t.serverKey())); }, true,
         ORVOSSOErrorKeySaveFailed},
        {"key on another curve",
         [](SSOTest&) {
             // secp256k1 SubjectPublicKeyInfo: reads as a key, derives nothing.
             return "response=" +
                    percentEncoded(base64JSON(
                        R"({"resourceJID":"a@b/c","transientPublicKey":"MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEeb5mfvncu6xVoGKVzocLBwKb/NstzijZWfKBWxb4F5hIOtp3JqPEZV2k+/wOEQio/Re0SKaFVBmcR9CP+xDUuA=="})"));
         },
         false, ORVOSSOErrorSharedSecretFailed},
    };
    // A key that derives nothing is reported through the assertion handler
    // too, which aborts in debug builds unless recorded.
    platform::ScopedAssertionRecorder assertions;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These outlive a case, so they are cleared for the counts below to refer to one callback
        // only.
        failures_ = successes_ = 0;
        host_->finished = 0;
        saveError_ = c.saveFails ? Error::make("ORVOSecureStoreErrorDomain", 3) : nullptr;
        // Stands between the coordinator and the flow: it notes each error and passes it on, so
        // the flow still posts its failure notification as it would without it.
        struct Recorder : ORVOSignupCoordinatorDelegate {
            std::shared_ptr<ORVOSSOFlowManager> flow;
            std::vector<ErrorPtr> errors;
            bool signupCoordinatorDidFailWithError(ORVOSignupCoordinator& c, const ErrorPtr& e) override {
                errors.push_back(e);
                return flow->signupCoordinatorDidFailWithError(c, e);
            }
        };
        startAndLoad();
        auto recorder = std::make_shared<Recorder>();
        recorder->flow = flow_;
        // Possible only after startAndLoad(), which creates the coordinator, and needed before the
        // callback that makes it fail.
        flow_->signupCoordinator()->setDelegate(recorder);
        // The navigation is cancelled even when its answer cannot be used, so the page never tries
        // to open the deep link itself.
        EXPECT_TRUE(callback(c.query(*this)));
        EXPECT_EQ(failures_, 1);
        EXPECT_EQ(successes_, 0);
        EXPECT_EQ(host_->finished, 0);
        ASSERT_EQ(recorder->errors.size(), 1u);
        ASSERT_TRUE(recorder->errors[0]);
        EXPECT_EQ(recorder->errors[0]->domain(), ORVOSSOErrorDomain);
        EXPECT_EQ(recorder->errors[0]->code(), c.code);
        EXPECT_TRUE(flow_->signupCoordinator()) << "the coordinator stays for another try";
    }
}

// The server's error: its analytics event, the alert with its message, and
// the failure notification only once the alert is dismissed. A callback
// with neither parameter changes nothing.
TEST_F(SSOTest, ServerErrorIsShownThenReported) {
    startAndLoad();
    // Still recognised as the callback and cancelled, though it leads to no result.
    EXPECT_TRUE(callback("other=1"));
    EXPECT_EQ(failures_ + successes_, 0);
    EXPECT_TRUE(alerts_->messages.empty());

    EXPECT_TRUE(callback("errorResponse=" + percentEncoded(base64JSON(R"({"type":"E42","message":"Try later"})"))));
    ASSERT_EQ(alerts_->messages, std::vector<std::string>{"Try later"});
    // The user is still reading the message; a notification now could let the app move on beneath
    // the alert.
    EXPECT_EQ(failures_, 0);
    // Plays the tap on the alert's button. The loop is run afterwards so that work queued by the
    // tap is done before the count is read.
    alerts_->taps[0]();
    MainLoop::main()->runUntilIdle();
    EXPECT_EQ(failures_, 1);
    ASSERT_EQ(sink_->events.back().first, "SSO_Callback_Failure");
    EXPECT_EQ(*sink_->events.back().second.find("errorType")->asString(), "E42");
    EXPECT_EQ(*sink_->events.back().second.find("errorMessage")->asString(), "Try later");
}

// With a shared secret already stored: no key pair, the stored public key in
// the login URL, and success only when the store holds secret and JID.
TEST_F(SSOTest, ExistingSecretCompletesWithoutTheSecureStore) {
    auto stored = ORVOECKeyPair::generateKeyPair();
    // Key and secret must both be in place before the flow starts, as the choice not to make a new
    // key pair is already visible right after loading.
    credentials_->key = stored->publicKey();
    credentials_->secret = Bytes(32, 7);
    startAndLoad();
    EXPECT_FALSE(flow_->signupCoordinator()->keyPair());
    const Dictionary query = orvo_simpleQueryParams(Url{engine_->loadedURLs().at(0)});
    EXPECT_EQ(*query.find("publicKey")->asString(), *stored->publicKey()->base64EncodedString());

    // The session JID is missing after sign-up: a failure, not a success.
    credentials_->jid.reset();
    // The value decodes to the single letter "x", which is no JSON. On this path the outcome rests
    // on the stored secret and JID, not on the answer's content.
    EXPECT_TRUE(callback("response=eA%3D%3D"));
    EXPECT_EQ(failures_, 1);
    EXPECT_EQ(successes_, 0);

    credentials_->jid = "alice@users.example.com/session";
    // The same flow accepts a second callback after the failure, and the failure count stays at
    // one.
    EXPECT_TRUE(callback("response=eA%3D%3D"));
    EXPECT_EQ(successes_, 1);
    EXPECT_EQ(failures_, 1);
    EXPECT_TRUE(savedKeys_.empty());
}

// Which navigations are the callback: only main-frame ones while the page
// shows the login origin, with the callback's scheme and host, and a path
// that continues the callback's only after a "/".
TEST_F(SSOTest, OnlyTheLoginPagesMainFrameReachesTheCallback) {
    struct Case {
        const char* url;
        bool mainFrame;
        const char* pageURL;  // what the main frame shows
        bool taken;
    };
    // Scheme and host match without regard to case, and a query, a fragment or "/" may follow. A
    // longer host or scheme must not match, nor the callback's text inside another URL's path. The
    // last three rows use the right URL from a wrong place: a sub-frame, a foreign page, and the
    // login host over http, which is a different origin from https.
    const std::vector<Case> cases = {
        {"orvohost://loginCallback?x=1", true, kLoginURL, true},
        {"ORVOHOST://LOGINCALLBACK?x=1", true, kLoginURL, true},
        {"orvohost://loginCallback/more?x=1", true, kLoginURL, true},
        {"orvohost://loginCallback#x", true, kLoginURL, true},
        {"orvohost://loginCallbackX?x=1", true, kLoginURL, false},
        {"orvohost://loginCallback.evil.com/?x=1", true, kLoginURL, false},
        {"orvohostx://loginCallback?x=1", true, kLoginURL, false},
        {"https://evil.example/orvohost://loginCallback", true, kLoginURL, false},
        {"orvohost://loginCallback?x=1", false, kLoginURL, false},
        {"orvohost://loginCallback?x=1", true, "https://evil.example/page", false},
        {"orvohost://loginCallback?x=1", true, "http://login.example.com/sso/start", false},
    };
    startAndLoad();
    // Takes the flow's place as the screen's delegate, so a row shows only whether the screen
    // recognised the URL, and no sign-up is run.
    struct Spy : ORVOLoginWebViewControllerDelegate {
        std::vector<std::string> callbacks;
        void loginWebViewControllerDidInvokeSSO(ORVOLoginWebViewController&) override {}
        void loginWebViewControllerDidFinishWithCallback(ORVOLoginWebViewController&, const Url& url) override {
            callbacks.push_back(url.text);
        }
    };
    auto spy = std::make_shared<Spy>();
    host_->root->setDelegate(spy);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " from " + c.pageURL + (c.mainFrame ? "" : " (sub-frame)"));
        // Brings the main frame to the page named in the row and finishes that load first, because
        // the check depends on the page being shown when the callback arrives.
        engine_->navigate({c.pageURL, true, NavigationType::Other});
        engine_->completeLoad();
        // Dropped so that only the navigation under test is counted, not anything noted while the
        // page was set up.
        spy->callbacks.clear();
        engine_->navigate({c.url, c.mainFrame, NavigationType::LinkActivated});
        EXPECT_EQ(spy->callbacks.size(), c.taken ? 1u : 0u);
    }
}

// Loading states: a provisional failure shows the failure view like a
// committed one, a cancellation does not; "Try again" reloads the page
// started last and counts as another invocation.
TEST_F(SSOTest, LoadingStatesAndTryAgain) {
    startAndLoad();
    auto screen = host_->root;
    // A different page from the login URL, so the retry below can show which of the two it loads.
    engine_->navigate({"https://login.example.com/sso/step2", true, NavigationType::LinkActivated});
    EXPECT_EQ(screen->state(), ORVOLoginWebViewController::State::Loading);
    EXPECT_TRUE(screen->isLoadingToastShown());
    // A cancelled load ends: the page before it shows again, loaded.
    engine_->failProvisionalLoad({"WebKitNetworkError", 302, "cancelled", "", true});
    EXPECT_EQ(screen->state(), ORVOLoginWebViewController::State::Loaded);
    EXPECT_FALSE(screen->isLoadingToastShown());
    engine_->navigate({"https://login.example.com/sso/step2", true, NavigationType::LinkActivated});
    engine_->failProvisionalLoad({"SoupNetworkError", 2, "Could not resolve host", "", false});
    EXPECT_EQ(screen->state(), ORVOLoginWebViewController::State::Failed);
    EXPECT_FALSE(screen->isFailureViewHidden());
    EXPECT_FALSE(screen->isLoadingToastShown());

    // Taken just before the tap, so the check covers the one event the retry adds, whatever
    // loading recorded earlier.
    const auto invoked = sink_->names().size();
    screen->onTryAgainButtonTapped();
    // The retry goes to step2, the page that failed, and not back to the start of the login.
    EXPECT_EQ(engine_->loadedURLs().back(), "https://login.example.com/sso/step2");
    EXPECT_EQ(sink_->names().size(), invoked + 1);
    EXPECT_EQ(sink_->names().back(), "SSO_Invoked");
    engine_->completeLoad();
    EXPECT_EQ(screen->state(), ORVOLoginWebViewController::State::Loaded);
    engine_->navigate({"https://login.example.com/sso/step3", true, NavigationType::LinkActivated});
    // Once committed, the load can fail only through failLoad(), the other of the engine's two
    // failure routes; both must end in the Failed state.
    engine_->commit();
    engine_->failLoad({"WebKitNetworkError", 1, "failed", "", false});
    EXPECT_EQ(screen->state(), ORVOLoginWebViewController::State::Failed);
}

// Without the host's deep-link name no callback could be recognised: no
// screen is shown.
TEST_F(SSOTest, NoDeepLinkNameShowsNoScreen) {
    // Must be cleared before start(), where the flow needs the name.
    host_->deeplink.reset();
    LogCapture logs;
    // Built by hand because startAndLoad() asserts that a screen appears. No key saver or engine
    // factory is set, as the flow should stop before it needs either.
    flow_ = std::make_shared<ORVOSSOFlowManager>(credentials_, nullptr, nullptr, nullptr, analytics_, nullptr,
                                                 Url{kLoginURL}, "app-7");
    flow_->setDelegate(host_);
    flow_->setDataSource(host_);
    flow_->start();
    EXPECT_FALSE(host_->root);
    // The missing name must leave an error in the log, since otherwise the user would see nothing
    // happen and nobody could tell why.
    EXPECT_FALSE(logs.errors().empty());
}

}  // namespace

}  // namespace sso_test
