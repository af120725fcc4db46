// The Door session authentication: the auth data, TOTP and JWE tokens against
// Python's hmac and Node's crypto, the session token's validity, the counter,
// the reactions to the request manager's notifications, and a whole session
// against the Node Door server (time sync, "authSuccess", a refusal).
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "door/requests/ORVOAuthManager.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/support/DoorServerProcess.h"
#include "door/support/OMSTestSupport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/NetworkMonitor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "security/ORVORSA.h"
#include "security/ORVOVantorUserCredentials.h"
#include "support/FactoryOnly.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace auth_manager_test {

// Only create() makes these: `{}` cannot stand for their factory's key.
static_assert(
    cstest::FactoryOnly<ORVOAuthManager, std::shared_ptr<ORVODoorStreamManager>,
                        std::shared_ptr<VantorServerTimeSyncProtocol>, std::shared_ptr<VantorAuthDataProtocol>,
                        std::string, std::weak_ptr<ORVOAuthManagerDelegate>, std::string>);
// The request manager keeps the same rule as the auth manager above; the types listed are the
// arguments its factory takes.
static_assert(cstest::FactoryOnly<ORVODoorStreamManager, std::shared_ptr<WDXKnock>, std::shared_ptr<WDXAgentInfo>,
                                  std::shared_ptr<ORVOAnalyticsManager>, std::string, std::string>);

namespace fs = std::filesystem;
using cstest::LogCapture;
using platform::Bytes;
using platform::Value;

namespace {

// libcrypto loads its configuration once, on the first thread that uses it,
// and keeps that thread's error state until the thread ends. Here the first
// user would be the manager's queue, a thread the leak checker may still
// find alive at exit; load it on the main thread instead.
const bool kCryptoLoaded = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

constexpr const char* kJID = "alice@door.example/phone";
constexpr const char* kSecretText = "a shared secret of the test user";

// The length comes from strlen, so the terminating zero is not part of the key; one extra byte
// would give a different HMAC than Python's.
Bytes secretBytes() { return Bytes(kSecretText, kSecretText + std::strlen(kSecretText)); }

// A server-time store in memory (the user state store plays this part in a host).
struct MemoryTimeStore : VantorServerTimeSyncProtocol {
    // Guards both fields below, since the test thread reads them while the manager may write from
    // another thread.
    std::mutex mutex;
    double difference = 0;
    // Counts the writes, so that a stored difference of zero can be told from no answer at all.
    int sets = 0;
    double serverTimeDifference() override {
        std::lock_guard lock(mutex);
        return difference;
    }
    void setServerTimeDifference(double d) override {
        std::lock_guard lock(mutex);
        difference = d;
        ++sets;
    }
    int setCount() {
        std::lock_guard lock(mutex);
        return sets;
    }
    // This must not hold the mutex itself: serverTimeDifference() takes it, and a std::mutex
    // cannot be locked twice by one thread.
    platform::Date serverAdjustedDateForDate(platform::Date date) override {
        return platform::Date{date.secondsSince1970 + serverTimeDifference()};
    }
    // Negative while the date is still ahead of the server's now. With the clock at 100 and a
    // difference of 2, the date 101 gives 101 - 102 = -1, so the date 103 gives 1.
    double timeIntervalSinceServerAdjustedDateForDate(platform::Date date) override {
        return date.secondsSince1970 - serverAdjustedCurrentDate().secondsSince1970;
    }
    // Reads the shared clock on each call, so advancing a test's manual clock moves the server's
    // time along with it.
    platform::Date serverAdjustedCurrentDate() override {
        return serverAdjustedDateForDate(platform::Clock::shared()->date());
    }
};

// Callbacks may arrive on another thread than the test's: the counters are atomic, and the list of
// failures has the mutex.
struct DelegateRecorder : ORVOAuthManagerDelegate {
    std::mutex mutex;
    std::atomic<int> authenticated{0};
    std::vector<long> failures;
    bool answersAgentInfo = true;
    std::atomic<int> agentInfoRequests{0};
    void authManagerDidAuthenticate(ORVOAuthManager&) override { ++authenticated; }
    void authManagerDidFailToAuthenticateWithError(ORVOAuthManager&, const platform::ErrorPtr& error) override {
        std::lock_guard lock(mutex);
        // A failure without an error object is recorded as -1, so the callback still shows up in
        // the list.
        failures.push_back(error ? error->code() : -1);
    }
    // An empty optional means that the delegate gave no answer, which the type keeps apart from an
    // answer holding a null pointer.
    std::optional<std::shared_ptr<WDXAgentInfo>> authManagerDidRequestAgentInfo(ORVOAuthManager&) override {
        ++agentInfoRequests;
        if (!answersAgentInfo) return std::nullopt;
        return WDXAgentInfo::defaultAgentInfo();
    }
    // Hands out a copy made under the lock, so a caller can look at it while further failures are
    // being added.
    std::vector<long> failureList() {
        std::lock_guard lock(mutex);
        return failures;
    }
};

std::string python(const std::string& program) {
    cstest::TempDir dir;
    // The stream is a temporary: it is closed at the end of this statement, so the script is
    // complete on disk before Python starts.
    std::ofstream(dir / "p.py") << program;
    int status = 0;
    // Standard error is merged into the output, so a Python traceback appears in the failure
    // message below.
    std::string out = cstest::runCommand("/usr/bin/python3 '" + (dir / "p.py").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// Adds an empty operation and waits until the queue's count is zero, which covers whatever was
// queued before the call. Work that the queue hands on to other queues is not covered; tests call
// fixture.drain() for that.
void waitIdle(const std::shared_ptr<ORVOAuthManager>& manager) {
    manager->operationQueue()->addOperation([] {});
    doortest::waitUntil([&] { return manager->operationQueue()->operationCount() == 0; });
}

// A request manager on a connection object that never connects (the events
// are played), the user's credentials on an in-memory keychain, and the
// manager under test.
class AuthManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        credentials = std::make_shared<ORVOVantorUserCredentials>("auth-test", platform::Keychain::inMemory());
        ASSERT_TRUE(credentials->setSharedSecret(secretBytes()));
        ASSERT_TRUE(credentials->setUserSessionJID(kJID));
        // The attempt made at creation takes the counter from 41 to 42, the number the tests below
        // count on.
        ASSERT_TRUE(credentials->setAuthCounter(41));
    }
    void TearDown() override {
        if (manager) {
            // The reset drops only the test's own reference. Work still running on the manager's
            // queue may hold another, so the weak pointer is watched until the manager is really
            // gone and no longer uses the other members.
            std::weak_ptr<ORVOAuthManager> weak = manager;
            manager.reset();
            doortest::waitUntil([&] { return weak.expired(); });
        }
    }
    // Creation already starts an authentication attempt. The manager's queue is emptied first and
    // the fixture second, because the attempt on the queue can cause work that the fixture then
    // has to deliver. A test that changes the credentials or the delegate for this first attempt
    // must do it before calling make().
    void make() {
        manager = ORVOAuthManager::create(fixture.manager, timeStore, credentials, "", delegate, "Host");
        ASSERT_TRUE(manager);
        waitIdle(manager);
        fixture.drain();
    }

    // Declared first and so destroyed last, after the manager that was built on its request
    // manager.
    doortest::ManagerFixture fixture;
    std::shared_ptr<MemoryTimeStore> timeStore = std::make_shared<MemoryTimeStore>();
    std::shared_ptr<ORVOVantorUserCredentials> credentials;
    // The manager takes its delegate as a weak pointer, so the fixture has to own it.
    std::shared_ptr<DelegateRecorder> delegate = std::make_shared<DelegateRecorder>();
    std::shared_ptr<ORVOAuthManager> manager;
};

}  // namespace

// The auth data is the base64 form of a byte 1, the first eight bytes of the HMAC-SHA256 and the
// signed text "jid:counter". For "bob@d/r" and 0 the text has 9 bytes, so 1 + 8 + 9 = 18 bytes
// become 24 characters.
TEST(AuthData, MatchesPythonHMACForATable) {
    struct Case {
        std::string jid;
        // The table holds 2147483648, one more than a signed 32-bit number can take, and a
        // negative value.
        std::int64_t counter;
        // A string with its own length, since one secret begins with a zero byte, where a C string
        // would end.
        std::string secret;
    } cases[] = {
        {kJID, 42, kSecretText},
        {"bob@d/r", 0, "k"},
        {"z\xC3\xBC@d/r", 2147483648LL, std::string("\x00\x01\xff", 3)},
        {"x@y/z", -5, "secret"},
    };
    // One program collects all cases and prints a line for each, so Python starts once and its
    // output must match the expected lines in order.
    std::string program = "import base64, hmac, hashlib\n";
    std::string expected;
    for (const auto& c : cases) {
        auto data = ORVOAuthManager::authDataFor(c.jid, c.counter, Bytes(c.secret.begin(), c.secret.end()));
        ASSERT_TRUE(data);
        expected += *data + "\n";
        // The JID and the secret travel as base64, so zero bytes and non-ASCII characters need no
        // escaping inside the Python source.
        program += "t = base64.b64decode('" + platform::base64Encode(Bytes(c.jid.begin(), c.jid.end())) +
                   "') + b':" + std::to_string(c.counter) + "'\n";
        program += "k = base64.b64decode('" + platform::base64Encode(Bytes(c.secret.begin(), c.secret.end())) + "')\n";
        program += "print(base64.b64encode(bytes([1]) + hmac.new(k, t, hashlib.sha256).digest()[:8] + t).decode())\n";
    }
    EXPECT_EQ(python(program), expected);
}

// Unlike the auth data, this token stays readable: "1:", the JID, the epoch, then the base64 of
// the HMAC over "jid:epoch". The HMAC is not cut here, so its 32 bytes make 44 characters.
TEST(TOTP, MatchesPythonHMACForATableOfTimes) {
    // The epochs are milliseconds, so the larger ones need more than 32 bits. Two of them are one
    // millisecond apart.
    const std::int64_t epochs[] = {0, 1, 999, 1577836800000LL, 1577836800001LL, 4102444800000LL};
    std::string program = "import base64, hmac, hashlib\nj = '" + std::string(kJID) + "'\nk = b'" + kSecretText + "'\n";
    std::string expected;
    for (auto e : epochs) {
        expected += ORVOAuthManager::TOTPTokenFor(kJID, e, secretBytes()) + "\n";
        program += "m = j + ':" + std::to_string(e) + "'\n";
        program +=
            "print('1:' + m + ':' + base64.b64encode(hmac.new(k, m.encode(), hashlib.sha256).digest()).decode())\n";
    }
    EXPECT_EQ(python(program), expected);
}

TEST_F(AuthManagerTest, EpochAndTOTPFollowTheServerAdjustedClock) {
    make();
    timeStore->setServerTimeDifference(90);
    const auto now = fixture.clock->date().secondsSince1970;
    // The adjusted time is the clock plus 90 seconds, hence 90000 on the millisecond scale. The
    // clock stands still between the two readings, so the comparison can be exact.
    EXPECT_EQ(manager->epoch(), static_cast<std::int64_t>(now * 1000) + 90000);
    const auto first = manager->TOTPBasedAuthToken();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, ORVOAuthManager::TOTPTokenFor(kJID, manager->epoch(), secretBytes()));
    // One millisecond is the smallest step of the epoch, and it must already give another token.
    fixture.clock->advance(std::chrono::milliseconds(1));
    EXPECT_NE(manager->TOTPBasedAuthToken(), first);

    // Installed before the call that fails, so the assertion is recorded and can be compared
    // instead of ending the test.
    platform::ScopedAssertionRecorder assertions;
    ASSERT_TRUE(credentials->setUserSessionJID(""));
    // Without a JID there is nothing to sign: the call reports one assertion and returns no token.
    credentials->removeDataForKey(ORVOUserCredentialsUserSessionJIDKey);
    EXPECT_FALSE(manager->TOTPBasedAuthToken());
    EXPECT_EQ(assertions.descriptions(),
              std::vector<std::string>{"Invalid parameter not satisfying: self.authDataStore.userSessionJID"});
}

// The token is unwrapped in two steps. Node first decrypts it with the private RSA key, which
// yields a signed token; a second script then checks that one with the shared secret and prints
// its claims.
TEST_F(AuthManagerTest, JWEIsDecryptedByNodeAndHoldsOneClaim) {
    // The RSA helper's keychain is shared by the process, so an in-memory one is set here and
    // taken away again at the end.
    ORVORSA::setKeychain(platform::Keychain::inMemory());
    cstest::TempDir keys;
    int status = 0;
    // The two commands are joined with &&, so the status is zero only when both the key pair and
    // its public half were written.
    cstest::runCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" +
                           (keys / "rsa.pem").string() + "' 2>&1 && openssl pkey -in '" + (keys / "rsa.pem").string() +
                           "' -pubout -out '" + (keys / "rsa.pub.pem").string() + "' 2>&1",
                       &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(keys / "rsa.pub.pem");
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Created directly and not through make(), which passes an empty string where this test needs
    // the public key.
    manager = ORVOAuthManager::create(fixture.manager, timeStore, credentials, pem, delegate, "Host");
    auto token = manager->base64JWEToken();
    ASSERT_TRUE(token);
    std::ofstream(keys / "token") << *token;
    std::ofstream(keys / "secret") << kSecretText;
    const std::string nodeDir = std::string(CS_SOURCE_DIR) + "/tests/security/node/";
    std::string jwt = cstest::runCommand("node '" + nodeDir + "jwe_decrypt.js' '" + (keys / "token").string() + "' '" +
                                             (keys / "rsa.pem").string() + "'",
                                         &status);
    ASSERT_EQ(status, 0) << jwt;
    const Value decrypted = platform::json::parse(jwt);
    std::ofstream(keys / "jwt") << decrypted["plainText"].stringRef();
    std::string verified = cstest::runCommand(
        "node '" + nodeDir + "jwt_verify.js' '" + (keys / "jwt").string() + "' '" + (keys / "secret").string() + "'",
        &status);
    ASSERT_EQ(status, 0) << verified;
    // The whole set of claims is compared, so a further claim next to the JID would fail the test
    // as well.
    EXPECT_EQ(platform::json::parse(verified)["claims"], Value(platform::Dictionary{{"jid", kJID}}));
    ORVORSA::setKeychain(nullptr);
}

TEST_F(AuthManagerTest, AcceptedSessionIsStoredAndItsTokenValidUntilItsMillisecondInstant) {
    make();
    // Declared before the observer, and so destroyed after it: the observer's block refers to this
    // counter.
    std::atomic<int> posted{0};
    auto token = platform::NotificationCenter::defaultCenter()
                     .addObserver("HostAuthTokenUpdatedNotification", manager.get(), nullptr,
                                  [&](const platform::Notification&) { ++posted; })
                     .scoped();
    // validTill counts milliseconds. The session below ends at this value plus 3600 * 1000, one
    // hour from now.
    const auto nowMs = static_cast<long long>(fixture.clock->date().secondsSince1970 * 1000);
    fixture.manager->knockDidAuthenticateWithAuthInfo(
        *fixture.knock,
        platform::json::parse(R"({"sessionJID": "s@d/r", "authToken": "session-token-1", "validTill": )" +
                              std::to_string(nowMs + 3600 * 1000) + "}"));
    fixture.drain();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(delegate->authenticated, 1);
    auto session = credentials->userSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->authToken, "session-token-1");
    EXPECT_EQ(manager->authToken(), "session-token-1");
    // The end is the instant the milliseconds name: an hour, not centuries.
    fixture.clock->advance(std::chrono::seconds(3599));
    EXPECT_EQ(manager->authToken(), "session-token-1");
    // The local clock is at 3599 seconds and the server is 2 ahead, which makes 3601: past the end
    // of the session, although the local clock alone has a second left.
    timeStore->setServerTimeDifference(2);
    EXPECT_FALSE(manager->authToken());
    timeStore->setServerTimeDifference(0);
    // With the difference back at zero the local clock itself reaches 3601, so the token must
    // expire without the server's help too.
    fixture.clock->advance(std::chrono::seconds(2));
    EXPECT_FALSE(manager->authToken());

    // Auth info that is not a session: nothing stored, nothing posted, the delegate still told.
    fixture.manager->knockDidAuthenticateWithAuthInfo(*fixture.knock, platform::json::parse(R"({"validTill": [1]})"));
    fixture.drain();
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(delegate->authenticated, 2);
    // The old session is still stored although it has expired: authToken() checks the validity
    // when it is asked, and does not remove anything.
    EXPECT_EQ(credentials->userSession()->authToken, "session-token-1");
}

// The counter starts at 41 and follows the attempts: 42 at creation, 43 at the connect. Each
// attempt also asks the delegate for its agent info once, so the two numbers must grow together.
TEST_F(AuthManagerTest, EveryAttemptAdvancesTheCounterOnce) {
    make();
    // At creation, with the connection down: the counter advances, nothing is sent.
    EXPECT_EQ(credentials->authCounter(), 42);
    EXPECT_EQ(delegate->agentInfoRequests, 1);
    fixture.connect();
    waitIdle(manager);
    fixture.drain();
    EXPECT_EQ(credentials->authCounter(), 43);
    EXPECT_EQ(delegate->agentInfoRequests, 2);
    EXPECT_TRUE(fixture.manager->UAInfo());

    // A return to the foreground asks for the time and does not authenticate.
    platform::NotificationCenter::defaultCenter().post(platform::ui::ApplicationWillEnterForegroundNotification);
    waitIdle(manager);
    EXPECT_EQ(credentials->authCounter(), 43);

    // A refusal reaches the delegate with the request manager's code; the counter stays advanced.
    fixture.manager->knockDidFailToAuthenticateDoorSessionWithError(*fixture.knock,
                                                                    std::string("InvalidAuthTokenException"));
    fixture.drain();
    // The exception name is turned into the request manager's error code before it reaches the
    // delegate. Exactly one entry is expected, so the refusal must not be reported twice.
    EXPECT_EQ(delegate->failureList(), std::vector<long>{4});
    EXPECT_EQ(credentials->authCounter(), 43);
}

TEST_F(AuthManagerTest, CounterUses64BitsAndStopsAtTheLargestWireValue) {
    // Set before make(), because the attempt at creation is the one that crosses the 32-bit limit,
    // from 2147483647 to 2147483648.
    ASSERT_TRUE(credentials->setAuthCounter(2147483647LL));
    make();
    EXPECT_EQ(credentials->authCounter(), 2147483648LL);

    ASSERT_TRUE(credentials->setAuthCounter(ORVOAuthManager::kMaxAuthCounter));
    // Starts after creation, so that the captured errors belong to the one attempt made below.
    LogCapture log;
    manager->authenticate();
    waitIdle(manager);
    // There is no next value to use, so the attempt ends with an error line and leaves the stored
    // counter as it was instead of wrapping round.
    EXPECT_EQ(credentials->authCounter(), ORVOAuthManager::kMaxAuthCounter);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"The auth counter is at its largest value; not authenticating"});
}

TEST_F(AuthManagerTest, NoCredentialsNoAttemptNoLine) {
    // Removed before make(), since the first attempt comes with the creation.
    credentials->removeDataForKey(ORVOUserCredentialsSharedSecretKey);
    LogCapture log;
    make();
    // The counter may only move for an attempt that is really made; a missing secret stops it
    // earlier, and the delegate is not asked either.
    EXPECT_EQ(credentials->authCounter(), 41);
    EXPECT_EQ(delegate->agentInfoRequests, 0);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("ORVOAuthManager"), std::string::npos) << line;
}

TEST_F(AuthManagerTest, DelegateWithoutAgentInfoStillAuthenticates) {
    delegate->answersAgentInfo = false;
    LogCapture log;
    make();
    EXPECT_EQ(credentials->authCounter(), 42);
    ASSERT_EQ(log.errors().size(), 1u);
    // Finding the text at position 0 makes this a check of the beginning; what follows the colon
    // is left open.
    EXPECT_EQ(log.errors()[0].rfind("Could not fetch agent info from delegate: ", 0), 0u);
}

TEST_F(AuthManagerTest, ServerTimeAnswerStoresTheDifference) {
    make();
    LogCapture log;
    fixture.connect();
    // The answer is 90 seconds ahead of the manual clock. The stored difference is server time
    // minus local time, so it is positive when the server is ahead.
    fixture.manager->knockDidReceiveServerTime(*fixture.knock,
                                               platform::Date{fixture.clock->date().secondsSince1970 + 90});
    fixture.drain();
    waitIdle(manager);
    EXPECT_DOUBLE_EQ(timeStore->serverTimeDifference(), 90);
    EXPECT_TRUE(log.hasMessage("INFO", "Difference b/w server time: 90"));
    // The new difference takes effect in the epoch at once, without another attempt or a new
    // manager.
    EXPECT_EQ(manager->epoch(), static_cast<std::int64_t>(fixture.clock->date().secondsSince1970 * 1000) + 90000);
}

TEST_F(AuthManagerTest, AuthDataIsBuiltOnTheManagersQueueOnly) {
    make();
    platform::ScopedAssertionRecorder assertions;
    // Called from the test's thread instead of the manager's queue: the call reports an assertion
    // and returns nothing, even though all its arguments are valid.
    EXPECT_FALSE(manager->nextBase64EncodedAuthTokenWithUserSessionJID(kJID, 1, secretBytes()));
    EXPECT_EQ(assertions.count(), 1u);
}

// A whole session against the Node Door server: it checks our auth data with
// createHmac and answers "authSuccess"; the session and the time difference
// are stored. A wrong secret is refused.
TEST(AuthManagerWithDoorServer, AuthenticatesAndSyncsTime) {
    cstest::TempDir dir;
    platform::AppFolders::setRoot(dir / "app");
    platform::UserDefaults::resetStandardUserDefaults();
    // The fake monitor reports a local network, so the session does not depend on the network
    // state of the machine that runs the test.
    auto monitor = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::LocalNetwork);
    platform::NetworkMonitor::setFactory(
        [monitor](platform::AddressFamily) { return std::static_pointer_cast<platform::NetworkMonitor>(monitor); });
    // The server and the client both start at counter 41, so the client's first two attempts carry
    // 42 and 43.
    std::ofstream(dir / "credentials.json") << R"([{"jid": ")" << kJID << R"(", "sharedSecret": ")"
                                            << platform::base64Encode(secretBytes()) << R"(", "counter": 41}])";
    doortest::DoorServerProcess server({"--credentials=" + (dir / "credentials.json").string()});
    ASSERT_TRUE(server.isRunning());

    // Captures both sessions, because the checks at the end search every line for the secret, the
    // session token and the auth data.
    LogCapture log;
    // Each run has its own credentials, time store and delegate, so the refused session cannot
    // pass or fail on something the first one left behind. The run also owns the delegate, which
    // the manager holds only weakly.
    struct Run {
        std::shared_ptr<ORVOVantorUserCredentials> credentials;
        std::shared_ptr<MemoryTimeStore> timeStore = std::make_shared<MemoryTimeStore>();
        std::shared_ptr<DelegateRecorder> delegate = std::make_shared<DelegateRecorder>();
        std::shared_ptr<ORVODoorStreamManager> stream;
        std::shared_ptr<ORVOAuthManager> auth;
    };
    auto start = [&](const Bytes& secret, const std::string& prefix) {
        Run run;
        run.credentials = std::make_shared<ORVOVantorUserCredentials>(prefix, platform::Keychain::inMemory());
        run.credentials->setSharedSecret(secret);
        run.credentials->setUserSessionJID(kJID);
        run.credentials->setAuthCounter(41);
        auto knock = WDXKnock::create("localhost", static_cast<std::uint16_t>(server.port()), false, false);
        auto analytics = std::make_shared<ORVOAnalyticsManager>("no-such-analytics-config",
                                                                std::make_shared<doortest::MemoryAnalyticsSink>());
        run.stream =
            ORVODoorStreamManager::create(knock, WDXAgentInfo::defaultAgentInfo(), analytics, prefix, "door.test");
        // The auth manager is created before the stream connects, so it is already listening when
        // the connection comes up and makes its second attempt then.
        run.auth = ORVOAuthManager::create(run.stream, run.timeStore, run.credentials, "", run.delegate, prefix);
        run.stream->connectStream();
        return run;
    };
    // The stream is stopped first, then both references are dropped and the weak pointers watched,
    // since queued work may keep the objects alive a little longer. The next run starts only after
    // that.
    auto stop = [](Run& run) {
        run.stream->stop();
        std::weak_ptr<ORVOAuthManager> weakAuth = run.auth;
        std::weak_ptr<ORVODoorStreamManager> weakStream = run.stream;
        run.auth.reset();
        run.stream.reset();
        doortest::waitUntil([&] { return weakAuth.expired() && weakStream.expired(); });
    };

    Run ok = start(secretBytes(), "Good");
    ASSERT_TRUE(doortest::waitUntil([&] { return ok.delegate->authenticated >= 1; }));
    ASSERT_TRUE(server.waitForEvent([](const Value& e) { return e["event"] == Value("authSuccess"); }));
    auto session = ok.credentials->userSession();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionJID, kJID);
    ASSERT_TRUE(session->authToken);
    EXPECT_EQ(ok.auth->authToken(), session->authToken);
    // Two attempts, one at creation and one at the connect, each advanced the
    // stored counter; the server accepted the one that reached it.
    waitIdle(ok.auth);
    EXPECT_EQ(ok.credentials->authCounter(), 43);
    Value accepted;
    for (const auto& e : server.events()) {
        // A later event overwrites an earlier one, so the last accepted counter is kept.
        if (e["event"] == Value("authSuccess")) accepted = e["counter"];
    }
    EXPECT_TRUE(accepted == Value(42) || accepted == Value(43)) << accepted.description();
    // Waits for a write and not for a value: server and client run on the same machine, so a
    // difference close to zero is a valid answer.
    ASSERT_TRUE(doortest::waitUntil([&] { return ok.timeStore->setCount() >= 1; }));
    // The allowance covers the time the answer needs on its way; both sides read the clock of one
    // machine.
    EXPECT_LT(std::abs(ok.timeStore->serverTimeDifference()), 5.0);
    // Copied before the run is torn down, for the search through the log at the end.
    const std::string token = *session->authToken;
    stop(ok);

    // The JID and the starting counter are those of the first run, so the wrong secret is the only
    // reason for the refusal.
    Run refused = start(Bytes{'w', 'r', 'o', 'n', 'g'}, "Bad");
    ASSERT_TRUE(doortest::waitUntil([&] { return !refused.delegate->failureList().empty(); }));
    EXPECT_EQ(refused.delegate->failureList().front(), ORVOStreamManagerErrorInvalidAuthData);
    // A refusal must leave no session behind, and the success callback must not have been called
    // either.
    EXPECT_FALSE(refused.credentials->userSession());
    EXPECT_EQ(refused.delegate->authenticated, 0);
    stop(refused);

    // Nothing secret reached a log line.
    EXPECT_FALSE(log.anyLineContains(kSecretText));
    EXPECT_FALSE(log.anyLineContains(token));
    // The auth data depends only on the JID, the counter and the secret, so the string for the
    // attempt with 43 can be built again here and searched for.
    EXPECT_FALSE(log.anyLineContains(*ORVOAuthManager::authDataFor(kJID, 43, secretBytes())));
    // The factory and the root are shared by the process and are put back for later tests.
    platform::NetworkMonitor::setFactory(nullptr);
    platform::AppFolders::setRoot({});
}

}  // namespace auth_manager_test
