// The API action executor against the Node Door test server (over TLS) and
// a loopback TLS server in Python: responses in finish order with their JSON
// form, failed, cancelled and dropped-duplicate actions, what goes on the
// wire, skipped actions, client bookkeeping, the shared instance and log
// lines that carry no payload or answer.
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <fstream>
#include <mutex>

#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "support/LiveTestSupport.h"
#include "support/LogCapture.h"
#include "support/LoopbackCertificate.h"
#include "support/PortServer.h"
#include "support/TempDir.h"
#include "vizlets/live/ORVOBaseAPIActionHandler.h"
#include "vizlets/live/ORVOVizletViewActionHandler.h"

namespace api_actions_test {

using platform::Value;

namespace {

const char* const kServices = R"([
    {"service": "wallet", "method": "balance", "reply": [{"result": "${requestData.payload}"}]},
    {"service": "wallet", "method": "slow", "reply": [{"delay": 2000}, {"result": {"slow": true}}]},
    {"service": "wallet", "method": "limit", "reply": [{"error": {"type": "LimitException", "message": "Too much"}}]}
])";

struct Token : ORVOVizletAuthManager {
    std::optional<std::string> sessionAuthToken() override { return "token-6f1e"; }
};

// The Python loopback server for one test.
class ApiServer {
public:
    ApiServer() {
        const auto& certificate = cstest::loopbackCertificate();
        if (!certificate) return;
        port_ = cstest::spawnPortServer({"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/api_server.py",
                                         certificate->cert.string(), certificate->key.string(), dir_.path().string()},
                                        &pid_);
    }
    ~ApiServer() { cstest::stopPortServer(pid_); }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
    void release() const { std::ofstream(dir_ / "release") << "1"; }
    std::vector<std::string> requests() const {
        std::ifstream in(dir_ / "requests.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool isRunning() const { return port_ != 0; }

private:
    cstest::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class ApiActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(door.server->isRunning());
        ASSERT_TRUE(http.isRunning());
        door.makeManager();
        door.manager->connectStream();
        ASSERT_TRUE(door.waitAuthenticated());
        handler = std::make_shared<ORVOBaseAPIActionHandler>(door.manager, token, "LiveTests/1.0", nullptr);
    }
    void TearDown() override { handler.reset(); }

    std::shared_ptr<ORVOAPIAction> api(const std::string& json) {
        auto parsed = platform::json::parse(json);
        platform::Dictionary d = parsed.dictionaryRef();
        if (d.contains("baseUrl")) d.set("baseUrl", Value(http.base()));
        auto a = orvo_modelFromJSONDictionary<ORVOAPIAction>(Value(d));
        EXPECT_TRUE(a) << json;
        return a;
    }
    // Runs the list; the responses once the completion has come (pumping the
    // main queue, on which HTTP answers arrive).
    std::vector<ORVOBaseAPIActionResponsePtr> run(const std::vector<std::shared_ptr<ORVOBaseAPIAction>>& actions,
                                                  const std::function<void()>& whileWaiting = {}) {
        auto done = std::make_shared<std::atomic<int>>(0);
        auto out = std::make_shared<std::vector<ORVOBaseAPIActionResponsePtr>>();
        auto mutex = std::make_shared<std::mutex>();
        handler->handleBaseAPIActions(actions, [done, out, mutex](const std::vector<ORVOBaseAPIActionResponsePtr>& r) {
            std::lock_guard lock(*mutex);
            *out = r;
            ++*done;
        });
        if (whileWaiting) whileWaiting();
        EXPECT_TRUE(livetest::waitFor([&] { return done->load() > 0; }, 30));
        std::lock_guard lock(*mutex);
        EXPECT_EQ(done->load(), 1);
        return *out;
    }
    static Value json(const ORVOBaseAPIActionResponsePtr& response) { return response->orvo_JSONDictionary(); }

    doortest::OMSServerFixture door{{.services = kServices}};
    ApiServer http;
    cstest::TrustLoopbackCertificate trust;
    std::shared_ptr<Token> token = std::make_shared<Token>();
    std::shared_ptr<ORVOBaseAPIActionHandler> handler;
};

}  // namespace

TEST_F(ApiActionsTest, DoorAndHTTPSActionsAnswerInFinishOrder) {
    // Listed first, answered last: the HTTPS call is held until the Door answer is in.
    auto https = api(R"({"channel":"quorlin","verb":"GET","baseUrl":"","endPoint":"hold","version":"1.0",
        "method":"echo","payload":{"card":"4111"},"requiresAuth":true,"headers":{"X-Extra":"yes"},"responseKey":"h"})");
    auto doorAction = api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"balance",
        "payload":{"account":"A1"},"responseKey":"d"})");
    cstest::LogCapture log;
    auto responses = run({https, doorAction}, [&] {
        ASSERT_TRUE(livetest::waitFor(
            [&] { return log.anyLineContains("API Action finished: ORVOAPIAction channel: door"); }, 30));
        http.release();
    });
    ASSERT_EQ(responses.size(), 2u);
    EXPECT_EQ(responses[0]->baseAPIaction(), doorAction);
    EXPECT_EQ(responses[1]->baseAPIaction(), https);
    EXPECT_EQ(json(responses[0]), platform::json::parse(R"({"response":{"account":"A1"},"status":"SUCCESS"})"));
    // What the server saw: end point, version and method joined by slashes,
    // the payload as query, the token and the action's header.
    EXPECT_EQ(
        json(responses[1]),
        platform::json::parse(
            R"({"response":{"agent":"LiveTests/1.0","auth":"token-6f1e","body":null,"extra":"yes","method":"GET","path":"/hold/1.0/echo","query":{"card":"4111"}},"status":"SUCCESS"})"));
    EXPECT_EQ(handler->clientsPerTaskCount(), 0u);
    // Log lines name channels, end points and statuses, never payloads or answers.
    EXPECT_FALSE(log.anyLineContains("4111"));
    EXPECT_FALSE(log.anyLineContains("A1"));
    EXPECT_FALSE(log.anyLineContains("token-6f1e"));
    EXPECT_TRUE(log.anyLineContains("Received API Action: ORVOAPIAction channel: quorlin verb: GET endPoint: hold"));
}

TEST_F(ApiActionsTest, FailedAndCancelledActionsGiveThreeAndTwo) {
    auto failing = api(R"({"channel":"quorlin","verb":"POST","baseUrl":"","endPoint":"fail/","version":"",
        "method":"now","payload":{"a":1}})");
    auto bare = api(R"({"channel":"quorlin","verb":"POST","baseUrl":"","endPoint":"bare","payload":{}})");
    auto doorError = api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"limit"})");
    auto slow = api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"slow",
        "dedupableId":"once"})");
    auto duplicate = api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"slow",
        "dedupableId":"once"})");
    auto responses = run({failing, bare, doorError, slow, duplicate});
    ASSERT_EQ(responses.size(), 5u);
    std::map<const ORVOBaseAPIAction*, Value> byAction;
    for (const auto& r : responses) byAction[r->baseAPIaction().get()] = json(r);
    EXPECT_EQ(byAction[failing.get()],
              platform::json::parse(R"({"response":{"reason":"declined"},"status":"FAILURE"})"));
    EXPECT_EQ(byAction[bare.get()], platform::json::parse(R"({"response":{},"status":"FAILURE"})"));
    EXPECT_EQ(byAction[doorError.get()], platform::json::parse(R"({"response":{},"status":"FAILURE"})"));
    EXPECT_EQ(byAction[slow.get()], platform::json::parse(R"({"response":{"slow":true},"status":"SUCCESS"})"));
    // Dropped because its uniquing ID was in flight: finished as cancelled,
    // so the run still completes.
    EXPECT_EQ(byAction[duplicate.get()], platform::json::parse(R"({"status":"CANCELLED","response":null})"));
    // An end point ending with "/" gets no second slash; an empty version is
    // left out. The two requests run at once, so they may arrive in either order.
    auto requests = http.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (std::vector<std::string>{"POST /bare", "POST /fail/now"}));
}

TEST_F(ApiActionsTest, ActionsWithoutATaskAreSkipped) {
    auto data = std::make_shared<ORVODataAPIAction>();
    auto noVerb = api(R"({"channel":"quorlin","baseUrl":"","endPoint":"x"})");
    auto noChannel = api(R"({"endPoint":"x"})");
    std::vector<ORVOBaseAPIActionResponsePtr> got;
    bool called = false;
    handler->handleBaseAPIActions({data, noVerb, noChannel}, [&](const auto& r) {
        called = true;
        got = r;
    });
    // No task: the completion came during the call, with nothing.
    EXPECT_TRUE(called);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(http.requests().empty());
    called = false;
    handler->handleBaseAPIActions({}, [&](const auto&) { called = true; });
    EXPECT_TRUE(called);
    handler->handleBaseAPIActions({noVerb}, nullptr);  // no completion is fine
}

TEST(ApiActionResponse, JSONFormAndStatusTexts) {
    struct Case {
        std::string json;
        std::uint64_t status;
    };
    for (const auto& c : std::vector<Case>{{R"({"status":"SUCCESS","response":{"a":1}})", 1},
                                           {R"({"status":"CANCELLED","response":null})", 2},
                                           {R"({"status":"FAILURE","response":"{\"b\":2}"})", 3},
                                           {R"({"status":"success"})", 0},
                                           {R"({"status":"DONE"})", 0}}) {
        SCOPED_TRACE(c.json);
        auto r = orvo_modelFromJSONDictionary<ORVOBaseAPIActionResponse>(platform::json::parse(c.json));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status(), c.status);
        EXPECT_FALSE(r->baseAPIaction());
    }
    // The JSON text of an object reads as the object.
    auto r = orvo_modelFromJSONDictionary<ORVOBaseAPIActionResponse>(
        platform::json::parse(R"({"status":"FAILURE","response":"{\"b\":2}"})"));
    EXPECT_EQ(r->response(), platform::json::parse(R"({"b":2})"));
    // Status 0 has no text: written as null, as every nil property is.
    ORVOBaseAPIActionResponse unknown(0, Value(platform::Dictionary{{"x", Value(1)}}), nullptr);
    EXPECT_EQ(*platform::json::write(unknown.orvo_JSONDictionary(), {.sortedKeys = true}),
              R"({"response":{"x":1},"status":null})");
}

TEST(ApiActionHandlerShared, SetUpOnceUntilReset) {
    ORVOBaseAPIActionHandler::resetSharedInstance();
    {
        cstest::LogCapture log;
        EXPECT_FALSE(ORVOBaseAPIActionHandler::sharedInstance());
        EXPECT_EQ(log.messages("ERROR"),
                  std::vector<std::string>{"Attempting to access shared instance before setting it up."});
    }
    ORVOBaseAPIActionHandler::setupSharedInstanceWithDoorStreamManager(nullptr, {}, "first", nullptr);
    auto first = ORVOBaseAPIActionHandler::sharedInstance();
    ORVOBaseAPIActionHandler::setupSharedInstanceWithDoorStreamManager(nullptr, {}, "second", nullptr);
    EXPECT_EQ(ORVOBaseAPIActionHandler::sharedInstance(), first);
    EXPECT_EQ(first->userAgent(), "first");
    ORVOBaseAPIActionHandler::resetSharedInstance();
    ORVOBaseAPIActionHandler::setupSharedInstanceWithDoorStreamManager(nullptr, {}, "second", nullptr);
    EXPECT_EQ(ORVOBaseAPIActionHandler::sharedInstance()->userAgent(), "second");
    ORVOBaseAPIActionHandler::resetSharedInstance();
}

// Door answers finish on the request manager's callback queue and HTTPS
// answers on the main queue, for two lists at once: every response is kept
// and every client released (the thread sanitizer pass checks the locks).
TEST_F(ApiActionsTest, ListsFinishingOnSeveralThreadsKeepEveryResponse) {
    std::vector<std::shared_ptr<ORVOBaseAPIAction>> one, two;
    for (int i = 0; i < 20; ++i) {
        one.push_back(api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"balance"})"));
        one.push_back(api(R"({"channel":"quorlin","verb":"GET","baseUrl":"","endPoint":"echo"})"));
        two.push_back(api(R"({"channel":"door","endPoint":"wallet.door.test","version":"1.0","method":"balance"})"));
        two.push_back(api(R"({"channel":"quorlin","verb":"POST","baseUrl":"","endPoint":"echo"})"));
    }
    std::atomic<int> finished{0};
    std::mutex mutex;
    std::vector<std::size_t> sizes;
    auto completion = [&](const std::vector<ORVOBaseAPIActionResponsePtr>& r) {
        std::lock_guard lock(mutex);
        sizes.push_back(r.size());
        for (const auto& response : r) EXPECT_EQ(response->status(), 1u);
        ++finished;
    };
    handler->handleBaseAPIActions(one, completion);
    handler->handleBaseAPIActions(two, completion);
    ASSERT_TRUE(livetest::waitFor([&] { return finished.load() == 2; }, 60));
    EXPECT_EQ(sizes, (std::vector<std::size_t>{40, 40}));
    EXPECT_EQ(handler->clientsPerTaskCount(), 0u);
}

}  // namespace api_actions_test
