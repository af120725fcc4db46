// Service clients over the whole stack against the Node Door server over
// TLS: the mock connection answers what its provider mocks and writes the
// rest to the server like the plain connection; a server's service error
// becomes the client's error and a "DoorAPI_Failure" event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "door/requests/ORVODoorMockResponseProvider.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOGenericDoorServiceClient.h"
#include "door/requests/ORVOKnockWithMockSupport.h"
#include "door/support/DoorServerProcess.h"
#include "door/support/DoorTestTools.h"
#include "door/support/KnockFixture.h"
#include "door/support/OMSTestSupport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/ORVOPayloads.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/net/NetworkMonitor.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace service_clients_server_test {

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

namespace {

// Gives each test its own folder, certificates, credentials and server process. Much of the set-up
// replaces process-wide settings, so whatever SetUp changes there TearDown has to put back, or
// later tests in the same program would inherit it.
class ServiceClientsServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The root moves into the temporary folder before the standard defaults are reset, so that
        // defaults opened afterwards do not come from the previous root.
        platform::AppFolders::setRoot(dir_ / "app");
        platform::UserDefaults::resetStandardUserDefaults();
        ipv4_ = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::LocalNetwork);
        ipv6_ = std::make_shared<platform::FakeNetworkMonitor>(platform::NetworkMonitor::None);
        // Fake monitors make the result independent of the machine's real network: IPv4 is up and
        // IPv6 is down. The lambda holds its own shared pointers, so the fakes live for as long as
        // the factory is installed.
        platform::NetworkMonitor::setFactory([v4 = ipv4_, v6 = ipv6_](platform::AddressFamily family) {
            return std::static_pointer_cast<platform::NetworkMonitor>(family == platform::AddressFamily::IPv4 ? v4
                                                                                                              : v6);
        });
        // The one user the server knows, under the JID the client's test tools use. The stored
        // counter is 1, and the tests authenticate with higher values, from 101 in one and 200 in
        // the other.
        doortest::writeFile(dir_ / "credentials.json",
                            doortest::bytesOf(R"([{"jid":")" + std::string(doortest::kKnockJID) +
                                              R"(","sharedSecret":"YSCxdRKwFBWbb9UezoG9YX1sEDWqMAN5OWA9QJAlRJM=",)"
                                              R"("counter":1}])"));
        // Two scripted methods: "echo" returns the request's payload as its result, and "limit"
        // always answers with a service error. The "mocked" method is left out on purpose, since
        // the server must not be asked for it.
        doortest::writeFile(dir_ / "services.json", doortest::bytesOf(R"([
            {"service":"wallet","method":"echo","reply":[{"result":"${requestData.payload}"}]},
            {"service":"wallet","method":"limit","reply":[{"error":{"type":"LimitException","message":"Too much"}}]}])"));
        const std::string certs = (dir_ / "certs").string();
        // The certificates are made afresh in the temporary folder. A failed script ends SetUp
        // here, before a server is started with files that do not exist.
        ASSERT_EQ(doortest::shell("bash '" + std::string(CS_SOURCE_DIR) + "/tools/door-server/make-certs.sh' '" +
                                  certs + "' >/dev/null"),
                  0);
        // Connections take the extra CA from the default settings, so it has to be in place before
        // a test creates its connection.
        WDXTCPSocketSettings settings;
        settings.extraCAFile = certs + "/ca.pem";
        WDXTCPSocketSettings::setDefaultSettings(settings);
        // Started last, because its arguments name the credential, service and certificate files
        // written above.
        server_ = std::make_unique<doortest::DoorServerProcess>(std::vector<std::string>{
            "--credentials=" + (dir_ / "credentials.json").string(), "--services=" + (dir_ / "services.json").string(),
            "--tls-cert=" + certs + "/server.pem", "--tls-key=" + certs + "/server.key"});
        ASSERT_TRUE(server_->isRunning());
    }
    void TearDown() override {
        // TearDown runs even when SetUp or the test stopped early, so there may be no manager yet.
        // The client side stops before the server does, so the server's exit is not seen as a lost
        // connection to react to.
        if (manager_) {
            manager_->stop();
            manager_.reset();
        }
        server_.reset();
        platform::NetworkMonitor::setFactory(nullptr);
        WDXTCPSocketSettings::setDefaultSettings({});
        platform::UserDefaults::resetStandardUserDefaults();
        platform::AppFolders::setRoot({});
    }

    // Declared first and so destroyed last: the other members may still use files in the folder
    // while they go away.
    cstest::TempDir dir_;
    // Capturing starts when the fixture is built, before SetUp, so the log checks at the end of a
    // test also cover the server's start and the connection.
    cstest::LogCapture log_;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv4_;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv6_;
    std::unique_ptr<doortest::DoorServerProcess> server_;
    std::shared_ptr<doortest::KnockSecurity> security_ = std::make_shared<doortest::KnockSecurity>();
    std::shared_ptr<ORVODoorStreamManager> manager_;
};

TEST_F(ServiceClientsServerTest, MockedAndServedRequestsSideBySideOverTLS) {
    auto provider = std::make_shared<ORVODoorMockResponseProvider>();
    // The provider answers by service and method. Only "mocked" is registered, so the other two
    // requests to the same service go on to the server.
    provider->addMockResponseForService("wallet", "mocked", Dictionary{{"from", Value("mock")}});
    auto knock = ORVOKnockWithMockSupport::create("localhost", static_cast<std::uint16_t>(server_->port()), true, false,
                                                  provider);
    ASSERT_TRUE(knock);
    knock->setSecurityDelegate(security_);
    auto sink = std::make_shared<doortest::MemoryAnalyticsSink>();
    auto analytics = std::make_shared<ORVOAnalyticsManager>("NoAnalyticsConfig", sink);
    manager_ = ORVODoorStreamManager::create(knock, nullptr, analytics, "Svc", "door.test");
    ASSERT_TRUE(manager_);
    // The session authentication's part: authenticate on every connection.
    std::atomic<int> counter{100};
    // The notification's name begins with the "Svc" prefix given to the manager. Each connection
    // uses a new counter, 101 and then 102 after a reconnect. The scoped observer is removed when
    // the test body ends, before the locals it refers to are gone and before TearDown stops the
    // manager.
    auto connected = platform::NotificationCenter::defaultCenter()
                         .addObserver("SvcStreamManagerDidConnectNotification", manager_.get(), nullptr,
                                      [&](const platform::Notification&) {
                                          manager_->authenticateStreamWithAuthData(
                                              doortest::knockAuthData(doortest::kKnockSecret, ++counter), std::nullopt,
                                              nullptr, nullptr);
                                      })
                         .scoped();

    auto client = std::make_shared<ORVOGenericDoorServiceClient>(manager_, "wallet", "1.0", analytics);
    std::mutex mutex;
    std::vector<std::string> answers;
    // Answers arrive on other threads than the test's, so the list is touched only under the
    // mutex.
    auto record = [&](const std::string& entry) {
        std::lock_guard lock(mutex);
        answers.push_back(entry);
    };
    ErrorPtr limitError;
    auto payload = std::make_shared<ORVODictionaryPayload>(Value(Dictionary{{"n", Value(42)}}));
    // All three made before connecting; they wait for the authenticated session.
    client->dispatchOMSRequestWithRequestUniquingID(
        std::nullopt, 1, std::nullopt, "echo", payload, true,
        [&](const Value& r) { record("echo:" + r["n"].description()); }, [&](const ErrorPtr&) { record("echo:fail"); });
    client->dispatchOMSRequestWithRequestUniquingID(
        std::nullopt, 1, std::nullopt, "limit", nullptr, true, [&](const Value&) { record("limit:ok"); },
        [&](const ErrorPtr& e) {
            // Set before record takes the mutex. The test reads it only after seeing three answers
            // under that same mutex, so the pointer needs no lock of its own.
            limitError = e;
            record("limit:fail");
        });
    client->dispatchOMSRequestWithRequestUniquingID(
        std::nullopt, 1, std::nullopt, "mocked", nullptr, true,
        [&](const Value& r) { record("mocked:" + r["from"].description()); },
        [&](const ErrorPtr&) { record("mocked:fail"); });
    // Connecting comes last so that the requests really are made with no session; this is what
    // tests the waiting.
    manager_->connectStream();

    ASSERT_TRUE(doortest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return answers.size() == 3;
    }));
    {
        std::lock_guard lock(mutex);
        // A mock answer and a server answer may come in either order, so the entries are sorted
        // before they are compared.
        std::sort(answers.begin(), answers.end());
        EXPECT_EQ(answers, (std::vector<std::string>{"echo:42", "limit:fail", "mocked:mock"}));
    }
    // The error must keep what the server said: its "message" becomes the localized description,
    // while its "type" is checked in the analytics event below.
    ASSERT_TRUE(limitError);
    EXPECT_EQ(limitError->domain(), "ORVOBaseDoorServiceErrorDomain");
    EXPECT_EQ(limitError->code(), 100);
    EXPECT_EQ(limitError->localizedDescription(), "Too much");
    {
        std::lock_guard lock(sink->mutex);
        // Exactly one event: neither the served nor the mocked success may report a failure. The
        // fatal check also protects the indexing that follows.
        ASSERT_EQ(sink->events.size(), 1u);
        EXPECT_EQ(sink->events[0].first, "DoorAPI_Failure");
        EXPECT_EQ(Value(sink->events[0].second), Value(Dictionary{{"serviceName", Value("wallet")},
                                                                  {"methodName", Value("limit")},
                                                                  {"errorType", Value("LimitException")},
                                                                  {"errorMessage", Value("Too much")}}));
    }

    // The server saw the two unmocked requests and never the mocked one.
    int serviceEvents = 0;
    // The count goes up only for service events, because && skips the increment for the rest; the
    // wait ends at the second one.
    server_->waitForEvent(
        [&](const Value& event) { return event["event"] == Value("service") && ++serviceEvents == 2; });
    // Reads what the server has written since, so that a further service event that has already
    // arrived would show up in the list too.
    server_->poll();
    std::vector<std::string> served;
    for (const auto& event : server_->events()) {
        if (event["event"] == Value("service")) served.push_back(event["method"].stringRef());
    }
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, (std::vector<std::string>{"echo", "limit"}));
    // Neither the shared secret nor the text of the server's error may reach the log, although the
    // error text does go to the caller and to analytics.
    EXPECT_FALSE(log_.anyLineContains(doortest::kKnockSecret));
    EXPECT_FALSE(log_.anyLineContains("Too much"));
}

// A request and its answer cross no thread inside the Door: the manager's
// two queues, the connection's queue and the socket share the connection's
// thread, each keeping its own identity; requests sent from the answers
// keep flowing on it.
TEST_F(ServiceClientsServerTest, ARequestAndItsAnswerStayOnTheConnectionsThread) {
    // The plain connection without mock support, so each answer really comes over the socket.
    auto knock = WDXKnock::create("localhost", static_cast<std::uint16_t>(server_->port()), true, false);
    ASSERT_TRUE(knock);
    knock->setSecurityDelegate(security_);
    manager_ = ORVODoorStreamManager::create(knock, nullptr, nullptr, "Svc", "door.test");
    ASSERT_TRUE(manager_);
    auto connected =
        platform::NotificationCenter::defaultCenter()
            .addObserver("SvcStreamManagerDidConnectNotification", manager_.get(), nullptr,
                         [&](const platform::Notification&) {
                             manager_->authenticateStreamWithAuthData(
                                 doortest::knockAuthData(doortest::kKnockSecret, 200), std::nullopt, nullptr, nullptr);
                         })
            .scoped();
    manager_->connectStream();
    // Here the session is ready before anything is sent, so the first request already runs under
    // the same conditions as the chained ones.
    ASSERT_TRUE(doortest::waitUntil([&] { return manager_->isAuthenticated(); }));

    // Finds a queue's thread by running a block on it. Because sync returns only after the block
    // has run, capturing the local id by reference is sound.
    auto threadOf = [](const std::shared_ptr<platform::Queue>& queue) {
        std::thread::id id;
        EXPECT_TRUE(queue->sync([&] { id = std::this_thread::get_id(); }));
        return id;
    };
    const auto thread = threadOf(knock->operationQueue());
    // If sync ran its block on the calling thread, all the ids would be equal and the two checks
    // below would prove nothing. This one rules that out.
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(threadOf(manager_->operationQueue()), thread);
    EXPECT_EQ(threadOf(manager_->OMSResponseHandlerQueue()), thread);

    auto client = std::make_shared<ORVOGenericDoorServiceClient>(manager_, "wallet", "1.0", nullptr);
    auto payload = std::make_shared<ORVODictionaryPayload>(Value(Dictionary{{"n", Value(7)}}));
    constexpr int kChained = 50;
    std::mutex mutex;
    int answered = 0, wrong = 0;
    // A std::function so that the answer's handler can send the next request through the same
    // name. It and the counters are captured by reference, so the test waits for the last answer
    // before it leaves.
    std::function<void()> sendOne = [&] {
        client->dispatchOMSRequestWithRequestUniquingID(
            std::nullopt, 1, std::nullopt, "echo", payload, true,
            [&](const Value& r) {
                // The thread alone is not enough, since all the queues share it. The handler must
                // see the response queue as current and neither the manager's operation queue nor
                // the connection's.
                const bool here = std::this_thread::get_id() == thread &&
                                  manager_->OMSResponseHandlerQueue()->isCurrent() &&
                                  !manager_->operationQueue()->isCurrent() && !knock->operationQueue()->isCurrent();
                bool more = false;
                {
                    std::lock_guard lock(mutex);
                    if (!here || r["n"] != Value(7)) ++wrong;
                    // After the 49th answer 49 < 50 holds and one more request goes out; after the
                    // 50th it does not. So exactly 50 requests are sent when all succeed.
                    more = ++answered < kChained;
                }
                // Sent after the lock is released: the mutex is not recursive, and a handler that
                // ran during the call would block on it forever.
                if (more) sendOne();  // from the answer, on the connection's thread
            },
            [&](const ErrorPtr&) {
                std::lock_guard lock(mutex);
                ++wrong;
                // A failure ends the chain, so the count jumps to its target and the wait finishes
                // at once; the raised wrong count then fails the test.
                answered = kChained;
            });
    };
    sendOne();
    ASSERT_TRUE(doortest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return answered == kChained;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(wrong, 0);
}

}  // namespace

}  // namespace service_clients_server_test
