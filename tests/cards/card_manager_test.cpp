// The card manager end to end against the card sandbox (Node's https and
// crypto on the other side): configuration from a host bundle, SDK resource
// and session creation, session reuse and renewal, the one retry after a
// resource error, failures that reach every waiting request, concurrent
// requests sharing one authentication, decryption of the sensitive value,
// and no secret in any log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "cards/ErrorUtil.h"
#include "cards/ORVOBaseHTTPSessionClient.h"
#include "cards/VantorCardManager.h"
#include "cards/detail/AuthUtil.h"
#include "cards/detail/VantorCardConfigurationManager.h"
#include "cards/detail/VantorCardManagerInternals.h"
#include "cards/support/CardSandbox.h"
#include "foundation/DataAdditions.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace card_manager_test {

using namespace cards::detail;

using cardtest::CardSandbox;
using platform::Dictionary;
using platform::Value;

namespace {

// What the callbacks of a set of requests received.
struct Outcomes {
    // Guards the two lists, not offMain. Tests read the lists without it once waitFor has
    // returned, when every expected callback has already run on the thread that reads them.
    std::mutex mutex;
    std::vector<VantorCardPtr> cards;
    std::vector<platform::ErrorPtr> errors;
    // Callbacks seen on any thread but the main one. It is atomic because it is raised before the
    // lock is taken, and because such a stray callback could run beside another.
    std::atomic<int> offMain{0};

    std::size_t total() {
        std::lock_guard lock(mutex);
        return cards.size() + errors.size();
    }
    // Both blocks hold a bare pointer to this object, so it has to outlive each request it was
    // given to. Tests that keep it on the stack wait for their answers before they return.
    VantorCardManager::SuccessBlock success() {
        return [this](const VantorCardPtr& card) {
            if (!platform::MainLoop::isMainThread()) ++offMain;
            std::lock_guard lock(mutex);
            cards.push_back(card);
        };
    }
    VantorCardManager::FailureBlock failure() {
        return [this](const platform::ErrorPtr& error) {
            if (!platform::MainLoop::isMainThread()) ++offMain;
            std::lock_guard lock(mutex);
            errors.push_back(error);
        };
    }
};

// Keychain items in memory; notes the thread of every write.
class RecordingKeychainStorage : public platform::KeychainStorage {
public:
    // A service not seen before gives an empty list, not a missing one, because the lookup creates
    // its entry.
    std::optional<std::vector<platform::KeychainItem>> load(const std::string& service, platform::ErrorPtr*) override {
        std::lock_guard lock(mutex_);
        return services_[service];
    }
    bool update(const std::string& service, const std::function<bool(std::vector<platform::KeychainItem>&)>& change,
                platform::ErrorPtr*) override {
        std::lock_guard lock(mutex_);
        // The change works on a copy. When it returns false the copy is thrown away and no writer
        // is noted, yet the call still counts as a success, so writers() lists real writes only.
        auto items = services_[service];
        if (!change(items)) return true;
        services_[service] = std::move(items);
        writers_.push_back(std::this_thread::get_id());
        return true;
    }
    bool isAvailable(platform::ErrorPtr*) override { return true; }

    // In the order of the writes, which lets a test cut off those made before a certain point.
    std::vector<std::thread::id> writers() {
        std::lock_guard lock(mutex_);
        return writers_;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<platform::KeychainItem>> services_;
    std::vector<std::thread::id> writers_;
};

// A complete, valid configuration. The two URLs hold the port of the sandbox that is passed in, so
// the settings are of use only while that sandbox runs.
Dictionary sdkSettings(const CardSandbox& sandbox) {
    return Dictionary{
        {"tenantId", Value(CardSandbox::kTenantID)},       {"storeAppId", Value(CardSandbox::kStoreAppID)},
        {"sdkName", Value(CardSandbox::kSDKName)},         {"apiKey", Value(CardSandbox::kAPIKey)},
        {"sdkAuthUrl", Value(sandbox.url("/auth-base/"))}, {"cardsUrl", Value(sandbox.url("/cards-base/"))}};
}

}  // namespace

// Each test has its own sandbox, keychain, bundle folder and log, so request counts start at 0 and
// no session is left over from another test. The configuration, keychain and main bundle are
// process-wide, which is why TearDown puts them back.
class CardManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.isRunning()) << "the card sandbox did not start (node and openssl needed)";
        previousHTTP_ = platform::HTTPClientConfiguration::defaultConfiguration();
        platform::HTTPClientConfiguration::setDefaultConfiguration(CardSandbox::clientConfiguration());
        platform::Keychain::setDefaultKeychain(platform::Keychain::inMemory());
        // Last, but no manager is made yet: that waits for the first call of manager(), so a test
        // can still change the settings, the keychain or the time-out before it.
        writeBundle(sdkSettings(sandbox_));
    }

    // The order counts. Pending work runs first so that its log lines are there to check, and the
    // check comes before the manager goes, because it reads the current session's secrets through
    // it. Only then are the process-wide defaults put back.
    void TearDown() override {
        platform::MainLoop::main()->runUntilIdle();
        expectNoSecretInTheLog();
        manager_.reset();
        platform::MainLoop::main()->runUntilIdle();
        VantorCardConfigurationManager::resetSharedProvider();
        platform::Bundle::setMainBundle(nullptr);
        platform::Keychain::setDefaultKeychain(nullptr);
        platform::HTTPClientConfiguration::setDefaultConfiguration(previousHTTP_);
    }

    // Builds a host bundle on disk: Info.plist names the resource "CardSdk", and the settings go
    // into CardSdk.plist beside it. Calling it again overwrites both files.
    void writeBundle(const Dictionary& settings) {
        auto folder = bundleDir_.path() / "Host.app";
        std::filesystem::create_directories(folder);
        ASSERT_TRUE(platform::PropertyList::writeFile(
            folder / "Info.plist",
            Value(Dictionary{{"CFBundleIdentifier", Value("com.example.host")}, {"TrelvaneSdk", Value("CardSdk")}}),
            platform::PropertyList::Format::XML));
        ASSERT_TRUE(platform::PropertyList::writeFile(folder / "CardSdk.plist", Value(settings),
                                                      platform::PropertyList::Format::XML));
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(folder));
        // The shared provider may have read the earlier settings already, so it is dropped and the
        // next use reads the files just written.
        VantorCardConfigurationManager::resetSharedProvider();
    }

    // Made on first use and without a lock. A test that fetches from several threads calls this
    // once on its own thread first.
    VantorCardManager& manager() {
        if (!manager_) manager_ = VantorCardManager::make();
        return *manager_;
    }

    // Uses a valid tenant token unless told otherwise, so a test that leaves it out is not about
    // that token.
    void fetch(Outcomes& o, const std::string& cardID, std::int64_t ifi = 7,
               std::optional<std::string> token = std::string(CardSandbox::kTenantToken)) {
        manager().getCardWithCardID(cardID, ifi, token, o.success(), o.failure());
    }

    // Returns false if fewer than n answers come within 60 seconds. The extra pump afterwards lets
    // a surplus callback land, so a later check on the exact count can see it.
    bool waitFor(Outcomes& o, std::size_t n) {
        bool done = platform::MainLoop::main()->runUntil([&] { return o.total() >= n; }, 60);
        platform::MainLoop::main()->runUntilIdle();
        return done;
    }

    // Asks the sandbox, so it tells what reached the service, not what the client meant to send. A
    // request that never left does not count.
    long count(const char* endpoint, const char* counter = "requests") const {
        return sandbox_.count(endpoint, counter);
    }
    Value nonces() const { return sandbox_.stats()["nonces"]; }

    // Does not create a manager when there is none. TearDown relies on this, since a test may have
    // dropped its manager already.
    SdkAuthSessionPtr stored() {
        return manager_ ? VantorCardManagerInternals::authManager(*manager_)->getCurrentAuthSessionData() : nullptr;
    }

    // Remembers the secrets of the current session so the log check can look for them.
    void rememberSessionSecrets() {
        auto s = stored();
        // Nothing is remembered after a logout or once the manager is gone, so tests that replace
        // or end a session call this beforehand.
        if (!s) return;
        if (s->authToken()) secrets_.insert(*s->authToken());
        if (s->clientPrivateKey()) {
            const auto& der = s->clientPrivateKey()->privateKeyData();
            // Key bytes are remembered both as base64 and as hex, since a log line could show
            // either form.
            secrets_.insert(orvo_base64EncodedString(der));
            secrets_.insert(wdx_hexRepresentation(der));
            // The bare private value needs its own entries: the base64 of a slice is in general
            // not part of the base64 of the whole, because the encoding works in groups of three
            // bytes.
            if (auto scalar = s->clientPrivateKey()->slicedPrivateKeyData()) {
                secrets_.insert(orvo_base64EncodedString(*scalar));
                secrets_.insert(wdx_hexRepresentation(*scalar));
            }
            // The auth data is derived from these values together with the private key, so it can
            // be worked out only when the record is complete.
            if (s->resourceJid() && s->serverPublicKey() && s->nonce()) {
                if (auto authData = AuthUtil::generateAuthDataUsingUserSessionJID(
                        *s->resourceJid(), *s->nonce(), *s->clientPrivateKey(), *s->serverPublicKey())) {
                    secrets_.insert(*authData);
                }
            }
        }
    }

    // Adds the decrypted values of the received cards to the set that TearDown looks for. A test
    // has to call it while its outcomes still exist.
    void rememberCardSecrets(const Outcomes& o) {
        for (const auto& card : o.cards) {
            for (const auto& [key, value] : card->decryptedData().dictionaryRef()) {
                // Short values (a CVV, a month) would match timestamps by chance.
                if (value.isString() && value.count() >= 8) secrets_.insert(value.stringRef());
            }
        }
    }

    void expectNoSecretInTheLog() {
        rememberSessionSecrets();
        secrets_.insert(CardSandbox::kAPIKey);
        secrets_.insert(CardSandbox::kTenantToken);
        for (const auto& secret : secrets_) {
            // An empty string is contained in every line, so it would fail the check for no
            // reason.
            if (secret.empty()) continue;
            // The message gives only the length of the secret, so a failing test does not print
            // the secret in its own output.
            EXPECT_FALSE(log_.anyLineContains(secret)) << "a log line shows a secret of " << secret.size() << " bytes";
        }
    }

    // The card the sandbox serves, with its plain values under "sensitive".
    Value sandboxCard(const std::string& ifi, const std::string& cardID) const { return sandbox_.card(ifi, cardID); }

    // Declared first and so destroyed last, after the manager and the other members that may still
    // use it.
    CardSandbox sandbox_;
    cstest::TempDir bundleDir_;
    cstest::LogCapture log_;
    platform::HTTPClientConfiguration previousHTTP_;
    std::shared_ptr<VantorCardManager> manager_;
    std::set<std::string> secrets_;
};

// Follows one request through the whole chain: a resource, a session on that resource, then the
// card, whose sensitive part is decrypted on the client and compared with the sandbox's plain
// copy.
TEST_F(CardManagerTest, FirstFetchCreatesAResourceAndASessionThenDeliversTheDecryptedCardOnTheMainQueue) {
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    // The streamed text is evaluated only when the assertion fails, so errors[0] exists whenever
    // it is read.
    ASSERT_EQ(o.errors.size(), 0u) << o.errors[0]->description();
    ASSERT_EQ(o.cards.size(), 1u);
    EXPECT_EQ(o.offMain.load(), 0);
    EXPECT_EQ(count("resource"), 1);
    EXPECT_EQ(count("session"), 1);
    EXPECT_EQ(count("card"), 1);

    // Every field as the sandbox keeps it; the sensitive values decrypted on our side.
    Value expected = sandboxCard("7", "card-1");
    const auto& card = *o.cards[0];
    EXPECT_EQ(card.cardID().value_or(""), expected["cardID"].stringRef());
    EXPECT_EQ(card.maskedPan().value_or(""), expected["maskedPan"].stringRef());
    EXPECT_EQ(card.cardStatus().value_or(""), expected["cardStatus"].stringRef());
    EXPECT_EQ(card.orderDetails().value_or(""), expected["orderDetails"].stringRef());
    ASSERT_TRUE(card.binRange());
    EXPECT_EQ(card.binRange()->bin.value_or(""), expected["binRange"]["bin"].stringRef());
    ASSERT_TRUE(card.vectors());
    EXPECT_EQ(Value(*card.vectors()), expected["vectors"]);
    ASSERT_TRUE(card.decryptedData().isDictionary());
    EXPECT_EQ(card.decryptedData(), expected["sensitive"]);

    // The stored session: a complete record on the registered device key, first nonce = the Unix time.
    auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->authToken() && s->resourceJid() && s->clientPrivateKey() && s->serverPublicKey());
    ASSERT_EQ(nonces().count(), 1u);
    EXPECT_EQ(nonces()[0]["nonce"].int64Value(), s->nonce().value_or(-1));
    // The service's copy and the stored one were compared exactly above; this only ties the value
    // to the clock and leaves two minutes for a slow run.
    EXPECT_NEAR(static_cast<double>(*s->nonce()), platform::Date::now().secondsSince1970, 120);
    // The tenant token is needed only while authentication runs, so it must not stay in memory
    // once the session exists.
    EXPECT_FALSE(VantorCardManagerInternals::authManager(manager())->cachedTenantAuthToken());
    EXPECT_FALSE(VantorCardManagerInternals::authManager(manager())->isAuthenticationRunning());
    rememberCardSecrets(o);
}

TEST_F(CardManagerTest, ASecondFetchReusesTheSession) {
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    // Another card and another second argument than the first fetch: the session belongs to
    // neither, so no new one is created.
    fetch(o, "card-2", 8);
    ASSERT_TRUE(waitFor(o, 2));
    EXPECT_EQ(o.cards.size(), 2u);
    EXPECT_EQ(count("resource"), 1);
    EXPECT_EQ(count("session"), 1);
    EXPECT_EQ(count("card"), 2);
    EXPECT_TRUE(log_.hasMessage("INFO", "Initiating get card request for cardID [ card-2 ]"));
    rememberCardSecrets(o);
}

TEST_F(CardManagerTest, AnExpiredTokenLeadsToANewSessionWithTheNextNonce) {
    // Makes the first session's token one that has already run out. The card request that follows
    // still passes, and the expiry is noticed on the client when the next fetch looks at the
    // stored session.
    ASSERT_TRUE(sandbox_.injectFault("session", "expiredToken"));
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    ASSERT_EQ(o.cards.size(), 1u);  // the sandbox still takes the token for a grace period
    // The next fetch replaces this session, and its secrets could then no longer be read for the
    // log check.
    rememberSessionSecrets();

    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 2));
    ASSERT_EQ(o.cards.size(), 2u);
    EXPECT_TRUE(log_.hasMessage("INFO", "Existing auth token has expired. Clearing only session info"));
    EXPECT_TRUE(log_.hasMessage("INFO", "Initiating new session creation"));
    EXPECT_EQ(count("resource"), 1);
    EXPECT_EQ(count("session"), 2);
    Value n = nonces();
    ASSERT_EQ(n.count(), 2u);
    // The nonce goes up by one on the same resource, so a first nonce of 1700000000 is followed by
    // 1700000001. It is not taken from the clock again.
    EXPECT_EQ(n[1]["nonce"].int64Value(), n[0]["nonce"].int64Value() + 1);
    EXPECT_EQ(n[1]["resourceJid"], n[0]["resourceJid"]);
    EXPECT_EQ(stored()->nonce().value_or(0), n[1]["nonce"].int64Value());
}

TEST_F(CardManagerTest, RequestsWithoutAValidTokenWriteTheRecordOnlyWhenItChangesAndNeverOnTheirThread) {
    auto storage = std::make_shared<RecordingKeychainStorage>();
    // Has to be in place before the first fetch, which creates the manager.
    platform::Keychain::setDefaultKeychain(std::make_shared<platform::Keychain>(storage));
    ASSERT_TRUE(sandbox_.injectFault("session", "expiredToken"));
    Outcomes o;
    fetch(o, "card-0");
    ASSERT_TRUE(waitFor(o, 1));
    ASSERT_EQ(o.cards.size(), 1u);
    // Writes happen on a queue of their own, after the answer may already have been delivered.
    // Without this wait a write of the first session could be counted as one of the burst's.
    VantorCardManagerInternals::waitForSessionWrites(manager());
    const std::size_t before = storage->writers().size();

    // The stored token has expired: the first request clears it and starts a
    // session; the others wait for that session. None of them may wait for
    // the keychain, and a record that does not change is not written again.
    constexpr int kBurst = 10;
    for (int i = 0; i < kBurst; ++i) fetch(o, "card-" + std::to_string(i + 1));
    ASSERT_TRUE(waitFor(o, 1 + kBurst));
    EXPECT_EQ(o.cards.size(), static_cast<std::size_t>(1 + kBurst));
    VantorCardManagerInternals::waitForSessionWrites(manager());
    auto writers = storage->writers();
    ASSERT_GE(writers.size(), before);
    // Leaves only the threads of the writes made since the burst began.
    writers.erase(writers.begin(), writers.begin() + static_cast<std::ptrdiff_t>(before));
    // The cleared record once, then the new session: two writes, or one when
    // the new session overtakes the clearing before the writer's turn (an
    // overtaken write is never made).
    EXPECT_GE(writers.size(), 1u);
    EXPECT_LE(writers.size(), 2u) << "the cleared record once, then the new session";
    // The requests were started on this thread and it also runs the callbacks, so its absence from
    // the list shows that neither of the two waited for the keychain.
    EXPECT_EQ(std::count(writers.begin(), writers.end(), std::this_thread::get_id()), 0);
    // The first fetch's session and a single one for all ten requests of the burst.
    EXPECT_EQ(count("session"), 2);
    EXPECT_EQ(stored()->nonce().value_or(0), nonces()[1]["nonce"].int64Value());
}

TEST_F(CardManagerTest, ASessionTheServiceNoLongerHonoursIsReplacedByTheNextRequest) {
    struct Case {
        const char* what;
        // A pointer to the sandbox call that ends the session, so that both cases can run through
        // the same steps.
        bool (CardSandbox::*end)() const;
        long resources;  // counted since the sandbox last started
        long sessions;
    } cases[] = {{"revoked", &CardSandbox::revokeSessions, 1, 2},
                 // A restarted service knows neither the session nor the
                 // resource: a new session is refused (ER008), a new resource follows.
                 {"restarted", &CardSandbox::reset, 1, 2}};
    Outcomes warmUp;
    fetch(warmUp, "card-0");
    ASSERT_TRUE(waitFor(warmUp, 1));
    // Each case starts from the working session that the warm-up or the case before it left. In
    // the first case the counts include the warm-up: one resource, and one session plus its
    // replacement. The reset in the second case starts the counts from zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE((sandbox_.*c.end)());
        Outcomes o;
        fetch(o, "card-1");
        ASSERT_TRUE(waitFor(o, 1));
        // The refused request reports the service's answer as it came.
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_EQ(o.errors[0]->domain(), ORVOBaseHTTPSessionClientErrorDomain);
        EXPECT_EQ(o.errors[0]->code(), ORVOBaseHTTPSessionClientErrorRequestFailed);
        EXPECT_EQ(o.errors[0]->userInfo()["statusCode"].int64Value(), 401);
        // The service's own code is what tells the manager that the session is dead; the request
        // that found out is not repeated, but the next one starts afresh.
        EXPECT_TRUE(ErrorUtil::isErrorCodeInError(o.errors[0], "ER011"));

        fetch(o, "card-1");
        ASSERT_TRUE(waitFor(o, 2));
        ASSERT_EQ(o.cards.size(), 1u) << o.errors.back()->description();
        EXPECT_TRUE(o.cards[0]->decryptedData().isDictionary());
        EXPECT_EQ(count("resource"), c.resources);
        EXPECT_EQ(count("session"), c.sessions);
        rememberSessionSecrets();
    }
}

TEST_F(CardManagerTest, AnExpiredResourceIsReplacedByANewOne) {
    // Set before the first fetch, so that the resource created there already has the short
    // lifetime.
    ASSERT_TRUE(sandbox_.changeSettings(Value(Dictionary{{"resourceLifetimeMs", Value(1500)}})));
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    ASSERT_EQ(o.cards.size(), 1u);
    // The wait starts after the card has arrived, later than the resource was created, so its age
    // is at least 1600 ms against a lifetime of 1500.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 2));
    EXPECT_EQ(o.cards.size(), 2u);
    EXPECT_TRUE(log_.hasMessage("INFO", "Existing resource has expired. Clearing entire resource"));
    EXPECT_EQ(count("resource"), 2);
}

TEST_F(CardManagerTest, AResourceErrorLeadsToExactlyOneNewResourceThenSuccess) {
    // Establish a session, let its token expire, then refuse the next session as ER006.
    ASSERT_TRUE(sandbox_.injectFault("session", "expiredToken"));
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    auto firstResource = stored()->resourceJid();
    // Injected only now, so that it meets the second session request and not the one that set up
    // the test.
    ASSERT_TRUE(sandbox_.injectFault("session", "ER006"));

    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 2));
    ASSERT_EQ(o.errors.size(), 0u);
    ASSERT_EQ(o.cards.size(), 2u);
    // The first fetch takes one resource and one session. The second finds the token expired, has
    // its session refused, gets a new resource and opens a session on it: two resources and three
    // sessions in all.
    EXPECT_EQ(count("resource"), 2);
    EXPECT_EQ(count("session"), 3);
    EXPECT_TRUE(log_.hasMessage("INFO", "Clearing existing auth data due to resource error"));
    EXPECT_NE(stored()->resourceJid(), firstResource);
}

TEST_F(CardManagerTest, ASecondResourceErrorEndsTheRetryChainWithAFailureForEveryWaitingRequest) {
    // Two faults for two tries: the session on the first resource and the one on its replacement
    // are both refused. A third try would succeed, so a client that kept on retrying would show up
    // here as delivered cards.
    ASSERT_TRUE(sandbox_.injectFault("session", "ER008", 2));
    Outcomes o;
    fetch(o, "card-1");
    fetch(o, "card-2");
    ASSERT_TRUE(waitFor(o, 2));
    EXPECT_EQ(o.cards.size(), 0u);
    ASSERT_EQ(o.errors.size(), 2u);
    EXPECT_EQ(ErrorUtil::isResourceNotFoundError(o.errors[0]), true);
    EXPECT_EQ(count("resource"), 2);  // the first, and exactly one retry
    EXPECT_EQ(count("session"), 2);
    EXPECT_EQ(count("card"), 0);
    EXPECT_EQ(manager().queuedRequestCount(), 0u);
}

TEST_F(CardManagerTest, ATenantFailureFailsEveryWaitingRequestOnce) {
    ASSERT_TRUE(sandbox_.injectFault("resource", "ER007"));
    Outcomes o;
    fetch(o, "card-1");
    fetch(o, "card-1");  // the same card twice: both wait, both get their answer
    fetch(o, "card-2", 9);
    ASSERT_TRUE(waitFor(o, 3));
    // waitFor stops at the third answer; this extra time would let a second answer to the same
    // request arrive and push the total above 3.
    platform::MainLoop::main()->runFor(0.2);  // nothing more arrives
    EXPECT_EQ(o.total(), 3u);
    ASSERT_EQ(o.errors.size(), 3u);
    for (const auto& e : o.errors) {
        EXPECT_EQ(e->domain(), ORVOBaseHTTPSessionClientErrorDomain);
        EXPECT_TRUE(ErrorUtil::isTenantAuthFailureError(e));
    }
    EXPECT_EQ(o.offMain.load(), 0);
    EXPECT_EQ(count("resource"), 1);
    // The chain stops at the resource, as there is nothing a session could be opened on.
    EXPECT_EQ(count("session"), 0);
    EXPECT_TRUE(log_.hasMessage("ERROR", "Failed to authenticate sdk. Removing all queued requests if any"));
    // A refused tenant token must not be kept either, or a later request could be tried with it.
    EXPECT_FALSE(VantorCardManagerInternals::authManager(manager())->cachedTenantAuthToken());
    EXPECT_EQ(manager().queuedRequestCount(), 0u);
}

TEST_F(CardManagerTest, AHundredRequestsAtOnceShareOneResourceAndOneSession) {
    constexpr int kThreads = 10;
    constexpr int kPerThread = 10;
    ASSERT_TRUE(sandbox_.injectFault("resource", "delay", 1, 300));  // all requests arrive while it runs
    // Created here, on one thread, because the helper makes the manager on first use without a
    // lock.
    manager();
    Outcomes o;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The numbers run from 0 to 99 without repeats: thread 3, step 4 asks for "card-34"
            // with 103 as its second argument. The check on distinct IDs below depends on that.
            for (int i = 0; i < kPerThread; ++i) fetch(o, "card-" + std::to_string(t * kPerThread + i), 100 + t);
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(waitFor(o, kThreads * kPerThread));
    EXPECT_EQ(o.errors.size(), 0u);
    ASSERT_EQ(o.cards.size(), static_cast<std::size_t>(kThreads * kPerThread));
    std::set<std::string> ids;
    for (const auto& c : o.cards) {
        ids.insert(c->cardID().value_or(""));
        EXPECT_TRUE(c->decryptedData().isDictionary());
    }
    // A hundred answers alone could include one card twice and another not at all; the set shows
    // that each request got its own card.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(o.offMain.load(), 0);
    EXPECT_EQ(count("resource"), 1);
    EXPECT_EQ(count("session"), 1);
    EXPECT_EQ(count("card"), kThreads * kPerThread);
    rememberCardSecrets(o);
}

TEST_F(CardManagerTest, WithoutASessionAnEmptyTenantTokenFailsTheRequest) {
    Outcomes o;
    // An empty token and a missing one are treated alike: both requests fail before anything is
    // sent, as the resource count of 0 shows.
    fetch(o, "card-1", 7, std::string());
    fetch(o, "card-2", 7, std::nullopt);
    ASSERT_TRUE(waitFor(o, 2));
    ASSERT_EQ(o.errors.size(), 2u);
    EXPECT_EQ(o.errors[0]->domain(), VantorCardManagerErrorDomain);
    EXPECT_EQ(o.errors[0]->code(), VantorCardManagerErrorNoTenantToken);
    EXPECT_TRUE(log_.hasMessage("ERROR", "Authentication requeest dropped due to nil tenant token"));
    EXPECT_EQ(count("resource"), 0);

    // With a session the tenant token is not needed.
    fetch(o, "card-3");
    ASSERT_TRUE(waitFor(o, 3));
    fetch(o, "card-4", 7, std::nullopt);
    ASSERT_TRUE(waitFor(o, 4));
    EXPECT_EQ(o.cards.size(), 2u);
}

TEST_F(CardManagerTest, CardServiceFailuresReachTheFailureCallbackWithTheBaseError) {
    // A status of 0 means that the error carries none, so the loop does not look for it. That is
    // the case for an empty body, which fails only when it is mapped to a card.
    struct Case {
        const char* fault;
        long code;
        long status;
    } cases[] = {{"http500", ORVOBaseHTTPSessionClientErrorRequestFailed, 500},
                 {"malformed", ORVOBaseHTTPSessionClientErrorRequestFailed, 200},
                 {"emptyBody", ORVOBaseHTTPSessionClientErrorParsingFailed, 0},
                 {"expiredToken", ORVOBaseHTTPSessionClientErrorRequestFailed, 401}};
    Outcomes warmUp;
    fetch(warmUp, "card-0");
    ASSERT_TRUE(waitFor(warmUp, 1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Injected after the warm-up, so a session exists and the next card request is the one
        // that meets the fault.
        ASSERT_TRUE(sandbox_.injectFault("card", c.fault));
        Outcomes o;
        fetch(o, "card-1");
        ASSERT_TRUE(waitFor(o, 1));
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_EQ(o.errors[0]->domain(), ORVOBaseHTTPSessionClientErrorDomain);
        EXPECT_EQ(o.errors[0]->code(), c.code);
        if (c.status) {
            EXPECT_EQ(o.errors[0]->userInfo()["statusCode"].int64Value(), c.status);
        }
        // Compares against the redacted description, as the full one may hold the body of the
        // answer.
        EXPECT_TRUE(log_.hasMessage("ERROR", std::string("Failed to get card with cardID [ card-1 ] with error [ ") +
                                                 ORVOBaseHTTPSessionClient::redactedErrorDescription(o.errors[0]) +
                                                 " ]"));
    }
}

// A card request made while the card client's six connections to the
// service are all held open is never sent: at its time-out its error and its
// log lines say it waited for a connection.
TEST_F(CardManagerTest, ACardRequestThatNeverGotAConnectionSaysItWaitedForOne) {
    auto configuration = CardSandbox::clientConfiguration();
    // Set before the first use of manager(), because the clients take the default configuration
    // when they are built.
    configuration.timeoutSeconds = 1;
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);
    auto client = VantorCardManagerInternals::cardClient(manager())->HTTPSessionManager();
    // Fills the client's six connections. These requests carry their own 30-second limit, so they
    // still hold the connections when the card request runs into its limit of one second.
    for (int i = 0; i < 6; ++i) {
        platform::HTTPRequest held;
        held.url = sandbox_.url("/__test/respond?body=late&delayMs=30000");
        held.timeoutSeconds = 30;
        client->send(held, nullptr, nullptr);
    }
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    // Frees the connections now; otherwise the held requests would go on for up to 30 seconds into
    // the tear-down.
    client->cancelAllRequests();
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(count("card"), 0);
    // Matches "1 s" as well as "1.3 s", since the measured wait may be slightly longer than the
    // limit.
    const std::regex waited("it waited 1(\\.[0-9])? s for a connection to 127\\.0\\.0\\.1");
    EXPECT_TRUE(std::regex_search(o.errors[0]->description(), waited)) << o.errors[0]->description();
    EXPECT_TRUE(log_.hasMessage("ERROR", "Failed to get card with cardID [ card-1 ] with error [ " +
                                             ORVOBaseHTTPSessionClient::redactedErrorDescription(o.errors[0]) + " ]"));
    // The request's ERROR lines: the HTTP session client's, the card client's and the manager's.
    const auto errors = log_.errors();
    // Counts only lines that name the wait, so the reason has to survive each of the three layers
    // that report the failure, and none may report it twice.
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& line) { return std::regex_search(line, waited); }),
              3);
}

TEST_F(CardManagerTest, AValueEncryptedForAnotherKeyGivesTheCardWithoutDecryptedData) {
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    // The request succeeds all the same: a value that cannot be decrypted costs the card only its
    // decrypted data, while the plain fields such as the masked number are still delivered.
    ASSERT_TRUE(sandbox_.injectFault("card", "wrongKey"));
    fetch(o, "card-2");
    ASSERT_TRUE(waitFor(o, 2));
    ASSERT_EQ(o.cards.size(), 2u);
    EXPECT_TRUE(o.cards[0]->decryptedData().isDictionary());
    EXPECT_TRUE(o.cards[1]->decryptedData().isNil());
    EXPECT_EQ(o.cards[1]->cardID().value_or(""), "card-2");
    EXPECT_TRUE(o.cards[1]->maskedPan().has_value());
    // Counter mode under the wrong key gives bytes that are not UTF-8 text (or not JSON).
    int decryptionErrors = 0;
    // rfind with position 0 tests for a prefix, and its result adds 0 or 1, so the sum is the
    // number of matching lines.
    for (const auto& m : log_.errors())
        decryptionErrors += m.rfind("Failed to decrypt the sensitive value of cardID [ card-2 ]: ", 0) == 0;
    EXPECT_EQ(decryptionErrors, 1);
    rememberCardSecrets(o);
}

TEST_F(CardManagerTest, CardIDsTravelPercentEncodedAndRequestsCarryTheirOwnKeys) {
    Outcomes o;
    // The ID holds a slash, a space, "?", "#" and "%", each of which would cut or change the path
    // if sent as it is. The ID ".." fetched next would be resolved away together with the segment
    // before it.
    const std::string oddID = "a/b c?d#e%f..";
    fetch(o, oddID);
    fetch(o, "..");
    ASSERT_TRUE(waitFor(o, 2));
    ASSERT_EQ(o.cards.size(), 2u) << (o.errors.empty() ? "" : o.errors[0]->description());
    // Both requests wait for one session and may be answered in either order, so the IDs are
    // compared as a set.
    std::set<std::string> ids{o.cards[0]->cardID().value_or(""), o.cards[1]->cardID().value_or("")};
    EXPECT_EQ(ids, (std::set<std::string>{oddID, ".."}));
    for (const auto& c : o.cards) EXPECT_TRUE(c->decryptedData().isDictionary());
}

TEST_F(CardManagerTest, EveryFetchHasAKeyPairOfItsOwnAndTheNextOneIsWipedWithTheManager) {
    Outcomes o;
    std::size_t expected = 0;
    auto served = [&] {
        std::vector<std::string> keys;
        // Kept in a local because the loop below walks an array inside it; with a temporary that
        // array would be gone before the first step.
        Value stats = sandbox_.stats();
        for (const auto& k : stats["clientKeys"].arrayRef()) keys.push_back(k.stringRef());
        return keys;
    };
    // One after the other, each taking the pair prepared after the one before...
    for (int i = 0; i < 3; ++i) {
        fetch(o, "card-" + std::to_string(i));
        ASSERT_TRUE(waitFor(o, ++expected));
    }
    // The manager hands out a weak pointer, so looking at the prepared pair does not make it live
    // longer.
    auto prepared = VantorCardManagerInternals::preparedRequestKeyPair(manager()).lock();
    ASSERT_TRUE(prepared);
    const std::string next = prepared->base64PublicKey();
    // Lets go of the pair again. Holding on to it here would keep the key alive after the manager
    // has given it up.
    prepared.reset();
    auto keys = served();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), next), 0) << "a prepared pair is not used before it is taken";
    // ...and several at once: one takes the prepared pair, the others make their own.
    for (int i = 0; i < 4; ++i) fetch(o, "burst-" + std::to_string(i));
    expected += 4;
    ASSERT_TRUE(waitFor(o, expected));
    ASSERT_EQ(o.cards.size(), expected);
    for (const auto& c : o.cards) EXPECT_TRUE(c->decryptedData().isDictionary());
    keys = served();
    ASSERT_EQ(keys.size(), expected);
    // Three fetches in turn and four at once make seven requests, and seven different public keys
    // must have reached the service.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), expected) << "a request key pair was reused";
    // The pair prepared before the burst went to exactly one of its four requests.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), next), 1);

    // Taken before the manager goes. A weak pointer can then tell that the pair was destroyed with
    // it, where a shared one would prevent just that.
    std::weak_ptr<const RequestKeyPair> waiting = VantorCardManagerInternals::preparedRequestKeyPair(manager());
    ASSERT_FALSE(waiting.expired());
    EXPECT_EQ(std::count(keys.begin(), keys.end(), waiting.lock()->base64PublicKey()), 0);
    manager_.reset();
    EXPECT_TRUE(waiting.expired()) << "the prepared pair outlived its manager";
    rememberCardSecrets(o);
}

TEST_F(CardManagerTest, LogoutMakesTheNextRequestWaitForANewResource) {
    Outcomes o;
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 1));
    // Has to come before the logout, which removes the session these secrets are read from.
    rememberSessionSecrets();
    manager().logout();
    EXPECT_FALSE(stored());
    // No stored version means that the whole record is gone and not only the session, so the next
    // fetch has to start with a new resource.
    EXPECT_TRUE(VantorCardManagerInternals::authStore(manager())->version().isNil());
    fetch(o, "card-1");
    ASSERT_TRUE(waitFor(o, 2));
    EXPECT_EQ(o.cards.size(), 2u);
    EXPECT_EQ(count("resource"), 2);
}

TEST_F(CardManagerTest, AManagerThatGoesAwayStillAnswersEveryRequest) {
    // Holds the resource answer back for 300 ms, so that the manager is dropped while the request
    // is still waiting for authentication.
    ASSERT_TRUE(sandbox_.injectFault("resource", "delay", 1, 300));
    Outcomes o;
    fetch(o, "card-1");
    manager_.reset();
    ASSERT_TRUE(waitFor(o, 1));
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0]->domain(), VantorCardManagerErrorDomain);
    EXPECT_EQ(o.errors[0]->code(), VantorCardManagerErrorManagerGone);
    // Longer than the 300 ms delay, so the late resource answer would have arrived by now and
    // could have set off a second callback.
    platform::MainLoop::main()->runFor(0.5);
    EXPECT_EQ(o.total(), 1u);
}

// Checks `done` (a control call to the sandbox, say) until it holds, at most
// `seconds`, pumping the main loop in between.
bool eventually(const std::function<bool()>& done, double seconds = 10) {
    // Uses the steady clock, which a change of the system time does not move. The condition is
    // checked before the deadline, so it is tried at least once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::MainLoop::main()->runFor(0.02);
    }
    return true;
}

// The threads of the manager's own queues, by the names they carry.
std::size_t cardThreads() {
    std::size_t n = 0;
    // Linux lists each thread of the process as a folder here, with its name in the file "comm". A
    // thread that ends during the walk leaves an unreadable file and an empty name, and is not
    // counted.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("cards.")) ++n;
    }
    return n;
}

// Dropping the manager is how a host cancels. A request the service never
// answers, or answers a byte at a time, then fails once with ManagerGone at
// once (far sooner than the transfer's 60-second time-out), and the service
// sees the connection closed.
TEST_F(CardManagerTest, DroppingTheManagerEndsRequestsTheServiceNeverFinishes) {
    struct Case {
        const char* endpoint;
        const char* kind;
        bool withSession;  // a card fetched first, so the next one goes out at once
    } cases[] = {{"card", "stall", true}, {"card", "drip", true}, {"resource", "stall", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.kind);
        ASSERT_TRUE(sandbox_.reset());
        // After the reset the service no longer knows the last case's session. A fresh keychain
        // keeps the next manager from finding that session and failing on it.
        platform::Keychain::setDefaultKeychain(platform::Keychain::inMemory());
        Outcomes o;
        if (c.withSession) {
            fetch(o, "card-1");
            ASSERT_TRUE(waitFor(o, 1));
            ASSERT_EQ(o.cards.size(), 1u);
            rememberSessionSecrets();
        }
        const std::size_t before = o.total();
        // Counted after the warm-up fetch. The card cases start from 1 here, so the wait below
        // ends once the second card request has reached the service.
        const long sent = count(c.endpoint);
        ASSERT_TRUE(sandbox_.injectFault(c.endpoint, c.kind, 1, 20));
        fetch(o, "card-2");
        // The manager may be dropped only when the service already has the request; before that,
        // the test would end a request that was never sent and no connection would be abandoned.
        ASSERT_TRUE(eventually([&] { return count(c.endpoint) > sent; }));
        if (std::string(c.kind) == "drip") platform::MainLoop::main()->runFor(0.1);  // some bytes arrive

        manager_.reset();
        // The limit of 10 seconds is well below the transfer's own time-out, so an answer that
        // came only through that time-out fails the test.
        ASSERT_TRUE(platform::MainLoop::main()->runUntil([&] { return o.total() > before; }, 10));
        platform::MainLoop::main()->runUntilIdle();
        ASSERT_EQ(o.total(), before + 1);
        ASSERT_EQ(o.errors.size(), 1u);
        EXPECT_EQ(o.errors[0]->domain(), VantorCardManagerErrorDomain);
        EXPECT_EQ(o.errors[0]->code(), VantorCardManagerErrorManagerGone);
        EXPECT_EQ(o.offMain, 0);
        EXPECT_TRUE(eventually([&] { return count(c.endpoint, "abandoned") == 1; }))
            << "the service still holds the connection";
        // The manager's queues must wind down as well: a thread still blocked on the transfer
        // would keep its name in the list.
        EXPECT_TRUE(eventually([] { return cardThreads() == 0; }));
    }
}

// A manager exists only through make(), which makes it its session manager's
// delegate; a directly built one would never see a session.
static_assert(!std::is_constructible_v<VantorCardManager, std::shared_ptr<VantorCardAuthStore>,
                                       std::shared_ptr<PersistedSdkAuthManager>, std::shared_ptr<CardClient>>);

TEST_F(CardManagerTest, TheConfigurationIsCheckedBeforeAnythingIsBuilt) {
    struct Case {
        std::vector<std::string> remove;
        std::vector<std::pair<std::string, Value>> replace;
        const char* violation;  // nullptr: the check passes
    } cases[] = {
        {{"cardsUrl"}, {}, "[ cardsUrl ] is missing in externally added plist"},
        {{"tenantId", "cardsUrl"}, {}, "[ tenantId ] is missing in externally added plist"},
        {{}, {{"tenantId", Value("42")}}, nullptr},
        {{}, {{"apiKey", Value("")}}, nullptr},
        {{}, {{"cardsUrl", Value(5)}}, "[ cardsUrl ] is missing in externally added plist"},
        {{},
         {{"sdkAuthUrl", Value("http://127.0.0.1/")}},
         "[ sdkAuthUrl ] must be an https URL in externally added plist"},
    };
    for (const auto& c : cases) {
        Dictionary settings = sdkSettings(sandbox_);
        for (const auto& k : c.remove) settings.remove(k);
        for (const auto& [k, v] : c.replace) settings.set(k, v);
        writeBundle(settings);
        // Two cases expect the same message, so a line left by an earlier case could satisfy a
        // later one.
        log_.clear();
        platform::ErrorPtr error;
        // Kept in a local and not in the fixture's manager, so it is gone before the next case
        // rewrites the bundle.
        auto m = VantorCardManager::make(&error);
        if (c.violation) {
            EXPECT_FALSE(m) << c.violation;
            // The host gets the reason as a value too, not only in the log.
            ASSERT_TRUE(error) << c.violation;
            EXPECT_EQ(error->domain(), VantorCardManagerErrorDomain);
            EXPECT_EQ(error->code(), VantorCardManagerErrorInvalidConfiguration);
            EXPECT_EQ(error->localizedDescription(), c.violation);
            EXPECT_TRUE(log_.hasMessage("ERROR", std::string("Failed to initialize VantorCardManager due to invalid "
                                                             "config file. Violation => [ ") +
                                                     c.violation + " ]"))
                << c.violation;
        } else {
            EXPECT_TRUE(m);
            EXPECT_FALSE(error);
        }
    }
    // No such resource: every key is missing and tenantId is the one named.
    auto folder = bundleDir_.path() / "Host.app";
    std::filesystem::remove(folder / "CardSdk.plist");
    // Without this the provider could still answer from the settings of the last case, although
    // their file has been removed.
    VantorCardConfigurationManager::resetSharedProvider();
    EXPECT_FALSE(VantorCardManager::make());
    EXPECT_EQ(VantorCardConfigurationManager::sharedManager()->configViolation().value_or(""),
              "[ tenantId ] is missing in externally added plist");
}

}  // namespace card_manager_test
