// The SDK authenticator and the persisted session manager against the card
// sandbox, watched through their delegate calls: what a new resource's and a
// further session's records hold, the progress flag inside the reports, the
// classification of failures, and the persisted manager's bookkeeping.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cards/detail/AuthUtil.h"
#include "cards/detail/PersistedSdkAuthManager.h"
#include "cards/detail/SdkAuthManager.h"
#include "cards/detail/SynchronizedAuthStore.h"
#include "cards/detail/VantorCardAuthStore.h"
#include "cards/support/CardSandbox.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Keychain.h"
#include "support/LogCapture.h"

namespace sdk_auth_manager_test {

using namespace cards::detail;

using cardtest::CardSandbox;
using platform::Value;

namespace {

// Records the reports and whether the flag read false inside each.
class Recorder : public SdkAuthManagerDelegate {
public:
    std::vector<std::string> calls;
    std::vector<SdkAuthSessionPtr> sessions;
    std::vector<platform::ErrorPtr> errors;
    // Sticky across reports: one report made while the manager still says it is in progress leaves
    // this true for the rest of the test.
    bool flagSeenYes = false;

    // Each override answers true, which tells the manager that the report was taken. A delegate
    // that overrides nothing makes it log an error instead, as
    // ADelegateThatAnswersNothingGivesAnErrorLine shows.
    bool sdkAuthManagerDidGenerateSession(SdkAuthManager& m, const SdkAuthSessionPtr& s) override {
        note(m, "session");
        sessions.push_back(s);
        return true;
    }
    bool sdkAuthManagerDidFailToGenerateSession(SdkAuthManager& m, const platform::ErrorPtr& e,
                                                const SdkAuthErrorUserInfoPtr&) override {
        note(m, "failure");
        errors.push_back(e);
        return true;
    }
    bool sdkAuthManagerDidReceiveResourceError(SdkAuthManager& m, const platform::ErrorPtr& e,
                                               const SdkAuthErrorUserInfoPtr&) override {
        note(m, "resource");
        errors.push_back(e);
        return true;
    }
    bool sdkAuthManagerDidReceiveTenantAuthFailure(SdkAuthManager& m, const platform::ErrorPtr& e,
                                                   const SdkAuthErrorUserInfoPtr& info) override {
        note(m, "tenant");
        errors.push_back(e);
        // The tenant report has to bring its info object, with the service's error code in it; the
        // other failure reports are recorded without looking at theirs.
        EXPECT_TRUE(info && info->errorCode == std::optional<std::string>("ER007"));
        return true;
    }

private:
    // Reads the flag from inside the callback, because a delegate may start the next
    // authentication from there and must not find the manager still busy. A look after the wait
    // would miss a flag cleared too late.
    void note(SdkAuthManager& m, const char* what) {
        calls.push_back(what);
        flagSeenYes = flagSeenYes || m.isAuthenticationInProgress();
    }
};

class SdkAuthManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.isRunning());
        previousHTTP_ = platform::HTTPClientConfiguration::defaultConfiguration();
        // SdkAuthManager::make takes no HTTP configuration, so the sandbox's is installed as the
        // process default before the manager is made. TearDown puts the saved one back.
        platform::HTTPClientConfiguration::setDefaultConfiguration(CardSandbox::clientConfiguration());
        manager_ = SdkAuthManager::make(platform::Url{sandbox_.url("/")}, "VantorCardsIos",
                                        Value(CardSandbox::kTenantID), Value(CardSandbox::kStoreAppID),
                                        Value(CardSandbox::kSDKName), Value(CardSandbox::kAPIKey));
        recorder_ = std::make_shared<Recorder>();
        manager_->setDelegate(recorder_);
    }
    void TearDown() override {
        // Work still queued on the main loop runs now, while the manager, the recorder and the
        // sandbox exist and the sandbox's configuration is in force.
        platform::MainLoop::main()->runUntilIdle();
        platform::HTTPClientConfiguration::setDefaultConfiguration(previousHTTP_);
    }
    // Pumps the main loop, where the reports arrive, until `n` have come since `calls` was last
    // cleared, or 30 seconds have passed. It does not fail on a time-out, so callers check `calls`
    // themselves.
    void waitForCalls(std::size_t n) {
        platform::MainLoop::main()->runUntil([&] { return recorder_->calls.size() >= n; }, 30);
        // A little more pumping lets a surplus report show up, so that comparing `calls` with
        // exactly one entry also catches a double report.
        platform::MainLoop::main()->runFor(0.05);
    }

    CardSandbox sandbox_;
    platform::HTTPClientConfiguration previousHTTP_;
    std::shared_ptr<SdkAuthManager> manager_;
    std::shared_ptr<Recorder> recorder_;
    cstest::LogCapture log_;
};

}  // namespace

TEST_F(SdkAuthManagerTest, ANewResourceAndAFurtherSessionGiveTheirRecords) {
    manager_->generateAuthTokenUsingTenantToken(CardSandbox::kTenantToken, WDXAgentInfo::defaultAgentInfo());
    // The flag is up as soon as the call returns, before the main loop has run at all.
    EXPECT_TRUE(manager_->isAuthenticationInProgress());
    waitForCalls(1);
    ASSERT_EQ(recorder_->calls, std::vector<std::string>{"session"});
    EXPECT_FALSE(recorder_->flagSeenYes);
    auto first = recorder_->sessions[0];
    // A new resource's record is complete: identity, validity, certificate text and the three
    // keys, and below them the token, its validity and the nonce of the first session.
    ASSERT_TRUE(first->resourceJid() && first->serverPublicKey() && first->clientPrivateKey() &&
                first->clientPublicKey() && first->resourceValidity() && first->resourcePublicKeyCert());
    ASSERT_TRUE(first->authToken() && first->authTokenValidity() && first->nonce());
    // The sandbox answers the device key it registered as the certificate text.
    EXPECT_NE(first->resourcePublicKeyCert()->find("BEGIN PUBLIC KEY"), std::string::npos);

    // A further session for the same resource, with the next nonce.
    auto authData = AuthUtil::generateAuthDataUsingUserSessionJID(
        *first->resourceJid(), *first->nonce() + 1, *first->clientPrivateKey(), *first->serverPublicKey());
    ASSERT_TRUE(authData);
    // The nonce travels twice, inside the signed data and beside it, and both are the first
    // session's nonce plus one.
    manager_->generateAuthTokenUsingAuthData(*authData, *first->nonce() + 1, WDXAgentInfo::defaultAgentInfo());
    waitForCalls(2);
    ASSERT_EQ(recorder_->calls.size(), 2u);
    ASSERT_EQ(recorder_->calls[1], "session");
    auto second = recorder_->sessions[1];
    // The record carries the nonce that was sent: had the first session's been 5, this would be 6.
    EXPECT_EQ(second->nonce(), *first->nonce() + 1);
    EXPECT_TRUE(second->authToken());
    // A further session brings token details only. Whoever needs the resource's identity or keys
    // has to keep them from the first record.
    EXPECT_FALSE(second->resourceJid() || second->resourceValidity() || second->serverPublicKey() ||
                 second->clientPrivateKey() || second->clientPublicKey() || second->resourcePublicKeyCert());
    EXPECT_FALSE(recorder_->flagSeenYes);

    // The same nonce again is refused by the service (a generic failure here).
    manager_->generateAuthTokenUsingAuthData(*authData, *first->nonce() + 1, WDXAgentInfo::defaultAgentInfo());
    // The count is cumulative here, as `calls` is not cleared between the three requests.
    waitForCalls(3);
    EXPECT_EQ(recorder_->calls.back(), "failure");
}

TEST_F(SdkAuthManagerTest, FailuresAreClassifiedByTheirErrorCode) {
    struct Case {
        const char* endpoint;
        const char* fault;
        const char* call;
        // How many session requests the sandbox should have seen: 0 where the resource step
        // already failed, 1 where the resource was made and the session step failed.
        long sessions;
    } cases[] = {{"resource", "ER007", "tenant", 0},
                 {"resource", "ER006", "resource", 0},
                 {"session", "ER008", "resource", 1},
                 {"session", "http500", "failure", 1},
                 {"resource", "malformed", "failure", 0}};
    // The code decides the report, not the step alone: ER007 goes to the tenant call, ER006 and
    // ER008 to the resource call, and an HTTP 500 or an unreadable answer to the general failure
    // call.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.fault);
        // The reset starts the sandbox's request counts afresh, which the exact counts below rely
        // on in every round.
        ASSERT_TRUE(sandbox_.reset());
        ASSERT_TRUE(sandbox_.injectFault(c.endpoint, c.fault));
        recorder_->calls.clear();
        log_.clear();
        manager_->generateAuthTokenUsingTenantToken(CardSandbox::kTenantToken, WDXAgentInfo::defaultAgentInfo());
        waitForCalls(1);
        ASSERT_EQ(recorder_->calls, std::vector<std::string>{c.call});
        // Exactly one request shows that a failed resource step is not tried again by the manager.
        EXPECT_EQ(sandbox_.count("resource"), 1);
        EXPECT_EQ(sandbox_.count("session"), c.sessions);
        EXPECT_FALSE(recorder_->flagSeenYes);
    }
    // The tenant failure's lines: the client's, then exactly two of the authenticator.
    ASSERT_TRUE(sandbox_.injectFault("resource", "ER007"));
    log_.clear();
    recorder_->calls.clear();
    manager_->generateAuthTokenUsingTenantToken(CardSandbox::kTenantToken, WDXAgentInfo::defaultAgentInfo());
    waitForCalls(1);
    int mine = 0;
    // The leading blank and the closing colons keep out other classes whose names merely end
    // alike, such as PersistedSdkAuthManager. Each matching line adds 1.
    for (const auto& line : log_.errorWarningLines())
        mine += line.find(" cards::detail::SdkAuthManager::") != std::string::npos;
    EXPECT_EQ(mine, 2);
}

TEST_F(SdkAuthManagerTest, ADelegateThatAnswersNothingGivesAnErrorLine) {
    // The base class itself serves as the delegate, so no report is answered.
    auto silent = std::make_shared<SdkAuthManagerDelegate>();
    manager_->setDelegate(silent);
    manager_->generateAuthTokenUsingTenantToken(CardSandbox::kTenantToken, WDXAgentInfo::defaultAgentInfo());
    // No recorder is attached, so the wait watches the error log instead of the call count.
    platform::MainLoop::main()->runUntil([&] { return !log_.errors().empty(); }, 30);
    ASSERT_FALSE(log_.errors().empty());
    // A result of 0 from rfind with position 0 means that the line starts with this text; what
    // follows, which describes the delegate object, is not compared.
    EXPECT_EQ(log_.errors().back().rfind("Failed to notify session creation to delegate: <delegate ", 0), 0u);
}

// Checks the answer on its own, without a sandbox. Nil and empty text count alike as missing, and
// the key text must both decode and form a real public key: "AAAA" is well-formed Base64 and is
// refused all the same.
TEST(SdkAuthManagerAnswerTest, AResourceAnswerNeedsAnIdentityAndAUsableServiceKey) {
    auto key = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(key);
    struct Case {
        std::optional<std::string> jid;
        std::optional<std::string> dhPublicKey;
        bool usable;
    } cases[] = {{"res@x", key->publicKey()->base64EncodedString(), true},
                 {std::nullopt, key->publicKey()->base64EncodedString(), false},
                 {"", key->publicKey()->base64EncodedString(), false},
                 {"res@x", std::nullopt, false},
                 {"res@x", "", false},
                 {"res@x", "AAAA", false},
                 {"res@x", "not base64!", false}};
    for (const auto& c : cases) {
        CreateResourceResponse r;
        r.resourceJid = c.jid;
        r.dhPublicKey = c.dhPublicKey;
        EXPECT_EQ(SdkAuthManager::isUsableResourceAnswer(r), c.usable)
            << c.jid.value_or("(nil)") << " " << c.dhPublicKey.value_or("(nil)");
    }
}

namespace {

// A card keychain store in memory, and a clock the test sets.
class FixedTime : public TimeProvider {
public:
    // The records in the tests below have tokens valid until 1'000'100 and resources valid until
    // 1'000'200, so at this starting time both are valid.
    platform::Date now{1'000'000};
    platform::Date serverAdjustedCurrentDate() const override { return now; }
};

}  // namespace

TEST(PersistedSdkAuthManagerTest, TheStoredRecordExpiresAndIsRenewedAsItsDatesSay) {
    auto store =
        std::make_shared<SynchronizedAuthStore>(std::make_shared<VantorCardAuthStore>(platform::Keychain::inMemory()));
    auto time = std::make_shared<FixedTime>();
    // No service behind this URL is ever reached: only starts that are dropped are tried.
    auto manager = PersistedSdkAuthManager::make(store, time, platform::Url{"https://127.0.0.1:9/"}, "ua", Value(1),
                                                 Value("a"), Value("b"), Value("c"));
    cstest::LogCapture log;
    EXPECT_FALSE(manager->vantorSdkAuthSession());
    EXPECT_TRUE(log.hasMessage("INFO", "Existing auth data is nil"));
    using R = PersistedSdkAuthManager::AuthenticationRequest;
    // Nil and empty tenant tokens are dropped alike, before any request starts.
    EXPECT_EQ(manager->authenticateUsingTenantToken(std::nullopt), R::DroppedNoTenantToken);
    EXPECT_EQ(manager->authenticateUsingTenantToken(std::string()), R::DroppedNoTenantToken);

    auto key = ORVOECKeyPair::generateKeyPair();
    SdkAuthSession record("u", "i", "token", platform::Date{1'000'100}, 5, "res", platform::Date{1'000'200},
                          key->publicKey(), key->privateKey(), key->publicKey(), "cert");
    // Written straight to the store under the manager's key, so the manager meets the record as it
    // would one left by an earlier run.
    store->setData(*record.data(), PersistedSdkAuthManager::kAuthSessionDataKey);
    ASSERT_TRUE(manager->vantorSdkAuthSession());
    // At 1'000'000 the token has 100 seconds left, so even a usable tenant token starts nothing.
    EXPECT_EQ(manager->authenticateUsingTenantToken(std::string("t")), R::DroppedValidTokenExists);

    time->now = platform::Date{1'000'150};  // token expired, resource valid: resource only
    // 1'000'150 lies past the token's 1'000'100 but before the resource's 1'000'200, so there is
    // no usable session while the record itself stays.
    EXPECT_FALSE(manager->vantorSdkAuthSession());
    auto left = manager->getCurrentAuthSessionData();
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->authToken());
    // The nonce has to outlive the token: the next session for this resource continues from it,
    // and the service refuses one that was used before.
    EXPECT_EQ(left->nonce(), 5);
    EXPECT_EQ(left->resourceJid(), std::optional<std::string>("res"));

    time->now = platform::Date{1'000'201};  // resource expired: nothing left
    // One second past the resource's end the whole record goes, keys and nonce included, since a
    // session cannot be renewed without its resource.
    EXPECT_FALSE(manager->vantorSdkAuthSession());
    EXPECT_FALSE(manager->getCurrentAuthSessionData());
    EXPECT_TRUE(log.hasMessage("INFO", "Existing resource has expired. Clearing entire resource"));
}

TEST(PersistedSdkAuthManagerTest, ARefusedSessionIsClearedOnlyWhileItIsTheStoredOne) {
    auto store = std::make_shared<VantorCardAuthStore>(platform::Keychain::inMemory());
    auto manager =
        PersistedSdkAuthManager::make(store, std::make_shared<FixedTime>(), platform::Url{"https://127.0.0.1:9/"}, "ua",
                                      Value(1), Value("a"), Value("b"), Value("c"));
    auto key = ORVOECKeyPair::generateKeyPair();
    SdkAuthSession record("u", "i", "token", platform::Date{1'000'100}, 5, "res", platform::Date{1'000'200},
                          key->publicKey(), key->privateKey(), key->publicKey(), "cert");
    store->setData(*record.data(), PersistedSdkAuthManager::kAuthSessionDataKey);

    // An older session's refusal leaves the current one alone.
    EXPECT_FALSE(manager->clearSessionRefusedByService("older-token"));
    ASSERT_TRUE(manager->vantorSdkAuthSession());

    // Capturing starts only here, so the line found below comes from the matching refusal.
    cstest::LogCapture log;
    EXPECT_TRUE(manager->clearSessionRefusedByService("token"));
    EXPECT_TRUE(log.hasMessage("INFO", "The card service refused the session. Clearing only session info"));
    EXPECT_FALSE(manager->vantorSdkAuthSession());
    // A refusal removes the token and its validity only. The resource, the device key and the
    // nonce stay, which is what a further session needs.
    auto left = manager->getCurrentAuthSessionData();
    ASSERT_TRUE(left);
    EXPECT_FALSE(left->authToken());
    EXPECT_FALSE(left->authTokenValidity());
    EXPECT_EQ(left->nonce(), 5);
    EXPECT_EQ(left->resourceJid(), std::optional<std::string>("res"));
    EXPECT_TRUE(left->clientPrivateKey());
    // With the token gone there is nothing left to match, so a second refusal of the same session
    // reports that it cleared nothing.
    EXPECT_FALSE(manager->clearSessionRefusedByService("token"));
}

TEST(PersistedSdkAuthManagerTest, TheDecodedRecordIsReusedWhileStoredAndGoesWithIt) {
    auto store =
        std::make_shared<SynchronizedAuthStore>(std::make_shared<VantorCardAuthStore>(platform::Keychain::inMemory()));
    auto manager =
        PersistedSdkAuthManager::make(store, std::make_shared<FixedTime>(), platform::Url{"https://127.0.0.1:9/"}, "ua",
                                      Value(1), Value("a"), Value("b"), Value("c"));
    auto keys = ORVOECKeyPair::generateKeyPair();
    // Plays another writer that goes to the store past the manager. Only the token and the keys
    // vary; the dates lie ahead of the fixed clock, so nothing expires in this test.
    auto storeRecord = [&](const std::string& token, const ORVOECKeyPair& pair) {
        SdkAuthSession record("u", "i", token, platform::Date{1'000'100}, 5, "res", platform::Date{1'000'200},
                              pair.publicKey(), pair.privateKey(), pair.publicKey(), "cert");
        store->setData(*record.data(), PersistedSdkAuthManager::kAuthSessionDataKey);
    };
    storeRecord("token", *keys);

    // Each read is a record of its own; the device key object is shared.
    auto first = manager->getCurrentAuthSessionData();
    auto second = manager->getCurrentAuthSessionData();
    ASSERT_TRUE(first && second);
    // These compare pointers: two record objects, but one private key object between them.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->clientPrivateKey(), second->clientPrivateKey());
    // The key was decoded from the stored bytes, so it equals the original in content without
    // being that object. The lifetime checks below depend on this, as `keys` and `otherKeys` stay
    // alive throughout.
    EXPECT_NE(first->clientPrivateKey(), keys->privateKey());
    EXPECT_TRUE(first->clientPrivateKey()->isEqual(*keys->privateKey()));
    // Clearing one caller's record must not reach the store or the records handed out later.
    first->clearSessionDetails();
    EXPECT_EQ(manager->getCurrentAuthSessionData()->authToken(), std::optional<std::string>("token"));

    // What another writer stores is read: new details keep the key object,
    // another key gives another.
    storeRecord("token2", *keys);
    auto renewed = manager->getCurrentAuthSessionData();
    EXPECT_EQ(renewed->authToken(), std::optional<std::string>("token2"));
    // The stored bytes changed with the token, but the key in them did not, so the object already
    // decoded is used again.
    EXPECT_EQ(renewed->clientPrivateKey(), second->clientPrivateKey());
    auto otherKeys = ORVOECKeyPair::generateKeyPair();
    storeRecord("token3", *otherKeys);
    auto other = manager->getCurrentAuthSessionData();
    EXPECT_TRUE(other->clientPrivateKey()->isEqual(*otherKeys->privateKey()));

    // The manager keeps the key only while the store holds the record.
    std::weak_ptr<ORVOErasablePrivateKey> kept = other->clientPrivateKey();
    // All records handed out must go first: each holds the key, and `kept` could not expire while
    // one of them lived.
    first.reset(), second.reset(), renewed.reset(), other.reset();
    // Now the manager's own reference alone keeps the key alive.
    EXPECT_FALSE(kept.expired());
    manager->removeAllPersistedData();
    EXPECT_TRUE(kept.expired());
    EXPECT_FALSE(manager->getCurrentAuthSessionData());

    storeRecord("token", *keys);
    // The record is a temporary that is gone at the end of this statement, which again leaves the
    // manager as the key's only holder.
    kept = manager->getCurrentAuthSessionData()->clientPrivateKey();
    EXPECT_FALSE(kept.expired());
    // The manager is not told of this removal. It finds the record missing at the next read and
    // lets go of the key then, so the read has to come before the check of `kept`.
    store->removeDataForKey(PersistedSdkAuthManager::kAuthSessionDataKey);  // removed by someone else
    EXPECT_FALSE(manager->getCurrentAuthSessionData());
    EXPECT_TRUE(kept.expired());

    storeRecord("token", *keys);
    kept = manager->getCurrentAuthSessionData()->clientPrivateKey();
    // The record is still in the store here; the decoded key goes because its holder does.
    manager.reset();
    EXPECT_TRUE(kept.expired());
}

}  // namespace sdk_auth_manager_test
