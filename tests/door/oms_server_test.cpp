// The request manager on real sockets against the Node Door server over TLS,
// with scripted OMS services: requests made before connecting, requests held
// for "authSuccess" and written highest QOS first, QOS 3 requests surviving a
// server kill, time-outs on the manual clock, fragments before the final
// answer, service errors, pushes and uniquing.
#include <gtest/gtest.h>

#include <algorithm>

#include "door/support/OMSServerFixture.h"
#include "platform/core/JSON.h"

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

INSTANTIATE_TEST_SUITE_P(Compression, OMSOverTLS, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace
