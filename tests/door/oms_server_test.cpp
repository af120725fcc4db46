// The request manager on real sockets against the Node Door server over TLS,
// with scripted OMS services: requests made before connecting, requests held
// for "authSuccess" and written highest QOS first, QOS 3 requests surviving a
// server kill, time-outs on the manual clock, fragments before the final
// answer, service errors, pushes and uniquing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"

namespace oms_server_test {

using doortest::CallRecorder;
using doortest::OMSServerFixture;
using doortest::waitUntil;
using platform::Value;

namespace {

const char* const kServices = R"([
    {"service": "echo", "method": "say", "reply": [{"result": "${requestData.payload}"}]},
    {"service": "silent", "method": "wait", "reply": []},
    {"service": "late", "method": "wait", "reply": [{"delay": 400}, {"result": {"late": true}}]},
    {"service": "pages", "method": "list", "reply": [
        {"fragment": {"page": 1}}, {"fragment": {"page": 2}}, {"delay": 20}, {"fragment": {"page": 3}},
        {"result": {"pages": 3}}, {"push": {"messageType": "CatalogChanged"}}]},
    {"service": "vault", "method": "sign", "reply": [
        {"error": {"type": "InvalidSignatureException", "message": "signature does not verify"}}]}
])";

std::size_t countOf(const std::vector<std::string>& ids, const std::string& id) {
    return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
}

struct PushRecorder : ORVODoorPushMessageDelegate {
    std::mutex mutex;
    std::vector<Value> messages;
    void doorStreamManagerDidReadPushMessage(ORVODoorStreamManager&, const Value& message) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

class OMSOverTLS : public ::testing::TestWithParam<bool> {
protected:
    OMSServerFixture f{{.compress = GetParam(), .authenticateOnConnect = false, .services = kServices}};
};

TEST_P(OMSOverTLS, WrittenOnConnectThenAfterAuthSuccessHighestQOSFirst) {
    ASSERT_TRUE(f.server->isRunning());
    f.makeManager();
    auto rec = std::make_shared<CallRecorder>();
    f.send("echo", "say", 1, false, rec, "open:", R"({"n":"open"})");
    f.send("echo", "say", 1, true, rec, "q1:", R"({"n":1})");
    f.send("echo", "say", 4, true, rec, "q4:", R"({"n":4})");
    f.send("echo", "say", 3, true, rec, "q3:", R"({"n":3})");
    f.drain();
    EXPECT_EQ(f.manager->bufferedRequestsCount(), 4u);
    f.manager->connectStream();
    ASSERT_TRUE(f.waitConnected());
    // The request that needs no authentication goes out on connect and is answered.
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 1; }));
    EXPECT_EQ(rec->list()[0], R"(open:success:-:{"n":"open"})");
    EXPECT_EQ(f.requestsReceived().size(), 1u);
    EXPECT_EQ(f.manager->bufferedRequestsCount(), 3u);

    f.authenticate();
    ASSERT_TRUE(f.waitAuthenticated());
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 4; }));
    auto ids = f.requestsReceived();
    ASSERT_EQ(ids.size(), 4u);
    // Request IDs end in their dispatch number: 3 (QOS 4), 4 (QOS 3), 2 (QOS 1).
    EXPECT_EQ(ids[1].substr(ids[1].size() - 2), "-3");
    EXPECT_EQ(ids[2].substr(ids[2].size() - 2), "-4");
    EXPECT_EQ(ids[3].substr(ids[3].size() - 2), "-2");
    auto calls = rec->list();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + 1, calls.end()),
        (std::vector<std::string>{R"(q4:success:-:{"n":4})", R"(q3:success:-:{"n":3})", R"(q1:success:-:{"n":1})"}));
    // The "start" went out before any request, the "auth" before the held ones.
    f.server->poll();
    std::vector<std::string> types;
    for (const auto& e : f.server->events())
        if (e["event"] == Value("packet") && e["type"] != Value("ping")) types.push_back(e["type"].stringRef());
    EXPECT_EQ(types, (std::vector<std::string>{"start", "request", "auth", "request", "request", "request"}));
}

TEST_P(OMSOverTLS, QOS3SurvivesAServerKillAndIsAnsweredOnceInOrder) {
    f.makeManager();
    f.manager->connectStream();
    ASSERT_TRUE(f.waitConnected());
    auto rec = std::make_shared<CallRecorder>();
    // Not authenticated yet: these wait in the buffer.
    for (int i = 1; i <= 3; ++i) f.send("echo", "say", 3, true, rec, "q3:", "{\"n\":" + std::to_string(i) + "}");
    f.send("echo", "say", 1, true, rec, "q1auth:");
    // Written, never answered.
    f.send("silent", "wait", 1, false, rec, "q1open:");
    f.send("silent", "wait", 3, false, rec, "q3written:");
    ASSERT_TRUE(waitUntil([&] { return f.requestsReceived().size() == 2; }));

    f.server->kill();
    ASSERT_TRUE(f.waitConnected(false));
    f.drain();
    // Within the disconnect handling: every request that is not QOS 3 has failed.
    auto calls = rec->list();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"q1auth:failure:1", "q1open:failure:0"}));
    EXPECT_EQ(f.manager->requestsInFlightCount(), 4u);

    ASSERT_TRUE(f.server->restart());
    f.authenticateOnConnect = true;
    f.advance(5);  // the socket's reconnect delay
    ASSERT_TRUE(f.waitAuthenticated());
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 5; }));
    calls = rec->list();
    EXPECT_EQ(
        std::vector<std::string>(calls.begin() + 2, calls.end()),
        (std::vector<std::string>{R"(q3:success:-:{"n":1})", R"(q3:success:-:{"n":2})", R"(q3:success:-:{"n":3})"}));
    // Each was written once, on the new connection; the written QOS 3 request
    // was not written again and ends at its time-out.
    auto ids = f.requestsReceived();
    EXPECT_EQ(ids.size(), 3u);
    for (const auto& id : ids) EXPECT_EQ(countOf(ids, id), 1u);
    f.advance(5);
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 6; }));
    EXPECT_EQ(rec->list().back(), "q3written:failure:2");
}

TEST_P(OMSOverTLS, TimeOutsOnTheClockAndLateAnswersDropped) {
    f.authenticateOnConnect = true;
    f.makeManager();
    f.manager->connectStream();
    ASSERT_TRUE(f.waitAuthenticated());
    auto rec = std::make_shared<CallRecorder>();
    f.send("silent", "wait", 1, true, rec, "q1:");
    f.send("late", "wait", 3, true, rec, "late:");
    ASSERT_TRUE(waitUntil([&] { return f.requestsReceived().size() == 2; }));
    f.advance(10);
    EXPECT_EQ(rec->list(), std::vector<std::string>{"late:failure:2"});
    // The server's answer comes after the time-out and is dropped.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& m : f.logs.messages("INFO"))
            if (m.rfind("[OMS-REQUEST] Dropping an answer for a request that is not in flight", 0) == 0) return true;
        return false;
    }));
    f.advance(20);
    EXPECT_EQ(rec->list(), (std::vector<std::string>{"late:failure:2", "q1:failure:2"}));
}

TEST_P(OMSOverTLS, FragmentsThenTheFinalAnswerThenAPush) {
    f.authenticateOnConnect = true;
    f.makeManager();
    auto push = std::make_shared<PushRecorder>();
    f.manager->setPushMessageDelegate(push);
    f.manager->connectStream();
    ASSERT_TRUE(f.waitAuthenticated());
    auto rec = std::make_shared<CallRecorder>();
    f.send("pages", "list", 1, true, rec, "");
    f.send("vault", "sign", 1, true, rec, "vault:");
    f.send("nobody", "home", 1, true, rec, "unknown:");
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 6 && push->size() == 1; }));
    auto calls = rec->list();
    // The other two answers may come between the pages; the pages keep their order.
    std::vector<std::string> pages;
    for (const auto& c : calls)
        if (c.find(':') == std::string("fragment").size() || c.rfind("success:-:{\"pages", 0) == 0) pages.push_back(c);
    EXPECT_EQ(pages, (std::vector<std::string>{R"(fragment:{"page":1})", R"(fragment:{"page":2})",
                                               R"(fragment:{"page":3})", R"(success:-:{"pages":3})"}));
    EXPECT_NE(std::find(calls.begin(), calls.end(), "vault:success:InvalidSignatureException:nil"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "unknown:success:UnknownServiceException:nil"), calls.end());
    std::lock_guard lock(push->mutex);
    EXPECT_EQ(push->messages[0]["messageType"], Value("CatalogChanged"));
}

TEST_P(OMSOverTLS, UniquingDropsTheDuplicate) {
    f.authenticateOnConnect = true;
    f.makeManager();
    f.manager->connectStream();
    ASSERT_TRUE(f.waitAuthenticated());
    auto rec = std::make_shared<CallRecorder>();
    f.send("late", "wait", 1, true, rec, "first:", "{}", "same-key");
    f.send("late", "wait", 1, true, rec, "second:", "{}", "same-key");
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 1; }));
    f.drain();
    EXPECT_EQ(rec->list(), std::vector<std::string>{R"(first:success:-:{"late":true})"});
    EXPECT_EQ(f.requestsReceived().size(), 1u);
    // Free again once answered.
    f.send("echo", "say", 1, true, rec, "third:", R"({"k":1})", "same-key");
    ASSERT_TRUE(waitUntil([&] { return rec->size() == 2; }));
    // No payload reached a log line.
    EXPECT_FALSE(f.logs.anyLineContains("\"late\""));
    EXPECT_FALSE(f.logs.anyLineContains("\"k\":1"));
}

// Kill test with compression: two threads send 480 requests between 12
// server kills, and frames are written while the connection is down. Every
// request ends exactly once, and every reconnect is taken by the server at
// the first attempt (no "inflate failed" or other violation).
TEST(OMSKillTest, TwoThreadsTwelveKillsEveryRequestEndsOnce) {
    OMSServerFixture f{{.compress = true, .authenticateOnConnect = true, .services = kServices}};
    f.makeManager();
    f.manager->connectStream();
    ASSERT_TRUE(f.waitAuthenticated());
    constexpr int kThreads = 2, kKills = 12, kPerPhase = 20;
    constexpr int kTotal = kThreads * kKills * kPerPhase;
    auto rec = std::make_shared<CallRecorder>();
    std::atomic<int> phase{-1};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int p = 0; p < kKills; ++p) {
                while (phase.load() < p) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                for (int i = 0; i < kPerPhase; ++i) {
                    int n = p * kPerPhase + i;
                    std::string tag = "t" + std::to_string(t) + "-" + std::to_string(n) + ":";
                    f.send("echo", "say", n % 4 == 0 ? 3 : 1, n % 3 != 0, rec, tag,
                           "{\"n\":" + std::to_string(n) + "}");
                    ++sent;
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
            }
        });
    }
    std::vector<std::string> violations;
    auto collect = [&] {
        f.server->poll();
        for (const auto& e : f.server->events())
            if (e["event"] == Value("violation") || e["event"] == Value("malformed"))
                violations.push_back(e.description());
    };
    for (int k = 0; k < kKills; ++k) {
        phase = k;
        // Kill in the middle of this phase's requests, once some have been answered.
        ASSERT_TRUE(waitUntil([&] {
            return sent.load() >= k * kThreads * kPerPhase + kPerPhase &&
                   rec->size() >= static_cast<std::size_t>(k * kThreads * kPerPhase + kPerPhase / 2);
        }));
        collect();
        f.server->kill();
        ASSERT_TRUE(f.waitConnected(false)) << "kill " << k;
        // Written while down: the time fetch and whatever the senders race in.
        f.knock->fetchServerTime();
        ASSERT_TRUE(f.server->restart());
        f.advance(5);  // the socket's reconnect delay: one attempt, which must be taken
        ASSERT_TRUE(f.waitAuthenticated()) << "kill " << k;
    }
    for (auto& s : senders) s.join();
    f.advance(30);  // whatever is still in flight ends by its time-out
    ASSERT_TRUE(waitUntil([&] { return rec->size() >= static_cast<std::size_t>(kTotal); }));
    f.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    f.drain();
    collect();
    EXPECT_TRUE(violations.empty()) << violations.front();
    std::map<std::string, int> ends;
    int answered = 0;
    for (const auto& call : rec->list()) {
        ++ends[call.substr(0, call.find(':') + 1)];
        if (call.find(":success:") != std::string::npos) ++answered;
    }
    EXPECT_EQ(ends.size(), static_cast<std::size_t>(kTotal));
    for (const auto& [tag, count] : ends) EXPECT_EQ(count, 1) << tag;
    EXPECT_GE(answered, kKills * kPerPhase / 2);
    EXPECT_EQ(f.manager->requestsInFlightCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Compression, OMSOverTLS, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace

}  // namespace oms_server_test
