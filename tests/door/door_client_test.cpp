// The Door client: listener dispatch, server errors, violations, and the
// keep-alive timings on a manual clock.
#include <gtest/gtest.h>

#include <mutex>

#include "door/protocol/DoorFrameHelpers.h"
#include "door/protocol/WDXDoorClient.h"
#include "door/protocol/WDXDoorJSONPacketsHandler.h"
#include "door/support/DoorHarness.h"
#include "door/support/MemoryNetworkStream.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"

namespace door_client_test {

using doortest::DoorHarness;
using doortest::MemoryNetworkStream;
using platform::Bytes;
using platform::Value;

namespace {

Value packet(const std::string& json) { return platform::json::parse(json); }

// A client exists only through create(), which gives it its keep-alive; a
// directly built one would have none to start.
static_assert(
    !std::is_constructible_v<WDXDoorClient, std::shared_ptr<WDXDoorStream>, std::shared_ptr<platform::OperationQueue>>);

// Records what the keep-alive sends and reports, with the time of each.
struct KeepAliveRecorder : WDXDoorMessageSender, WDXDoorPingProtocolHandlerDelegate {
    // Borrowed and null until the fixture sets it. Both callbacks that note a time read the clock
    // through it, so it must be set before the handler can send its first ping.
    DoorHarness* harness = nullptr;
    mutable std::mutex mutex;
    std::vector<double> pings, missedPongs;
    // Forwards to the two-argument overload, so a ping is recorded in one place whichever overload
    // the handler calls. The flag plays no part in what is recorded.
    void sendMessage(const Value& p) override { sendMessage(p, true); }
    void sendMessage(const Value& p, bool) override {
        std::lock_guard lock(mutex);
        // Only pings are kept. A packet of another type would leave no trace here, so an empty
        // list means "no ping", not "nothing sent".
        if (p["type"] == Value("ping")) pings.push_back(harness->now());
    }
    void pingProtocolHandlerDidNotReceivePong(WDXDoorPingProtocolHandler&) override {
        std::lock_guard lock(mutex);
        missedPongs.push_back(harness->now());
    }
};

// Drives one ping handler alone, with no client or stream around it. The expected times rest on
// two delays: 15 seconds from a ping, or from a later packet, to the next ping, and 10 seconds
// from a ping to the missed-pong report. Members are destroyed in reverse order, so the handler
// goes before the recorder it reports to, and both go before the harness whose clock and queue
// they use.
class KeepAliveTest : public ::testing::Test {
protected:
    DoorHarness h;
    std::shared_ptr<KeepAliveRecorder> recorder = std::make_shared<KeepAliveRecorder>();
    std::shared_ptr<WDXDoorPingProtocolHandler> handler;
    WDXDoorMessageManager manager;

    void SetUp() override {
        recorder->harness = &h;
        handler = WDXDoorPingProtocolHandler::create(recorder, h.queue);
        handler->setDelegate(recorder);
    }
    // Calls processManager directly, as a manager would after its listener had agreed to take the
    // packet. Nothing is registered with the fixture's manager, so willListenToManager is not
    // consulted and these cases say nothing about dispatch.
    void receive(const std::string& json) {
        h.onQueue([&] { handler->processManager(manager, packet(json)); });
    }
    // Runs until `until`, answering or feeding as the callback decides each second.
    void runUntil(int until, const std::function<void(int)>& everySecond = {}) {
        // The limit is an absolute clock time, not a duration: after an advance of 3, runUntil(40)
        // runs for 37 more seconds. The callback comes after the advance, so what it feeds at
        // second 10 arrives after the clock has already reached 10.
        while (h.now() < until) {
            h.advance(1);
            if (everySecond) everySecond(static_cast<int>(h.now()));
        }
    }
};

}  // namespace

// With no answer, pings keep their 15-second rhythm and each has its own 10-second timeout: 0+10,
// 15+10 and 30+10. A missed pong therefore neither stops nor shifts the pings. The run ends at 40
// to include the third report and stay short of the ping due at 45.
TEST_F(KeepAliveTest, SilentServer) {
    h.onQueue([&] { handler->startPinging(); });
    runUntil(40);
    EXPECT_EQ(recorder->pings, (std::vector<double>{0, 15, 30}));
    EXPECT_EQ(recorder->missedPongs, (std::vector<double>{10, 25, 40}));
}

// The next ping is counted from the pong and not from the previous ping: ping at 0, pong at 2,
// ping at 2+15=17, pong at 19, ping at 34, and so on. After the pong at 53 the next ping would be
// due at 68, beyond the run.
TEST_F(KeepAliveTest, PongWithinTimeoutPostponesNextPing) {
    h.onQueue([&] { handler->startPinging(); });
    std::size_t answered = 0;
    // `answered` is both the number of pongs given and the index of the next unanswered ping, so
    // each ping gets exactly one pong. The size check comes first because that ping may not have
    // been sent yet.
    runUntil(60, [&](int) {
        // The server answers each ping two seconds after it.
        if (answered < recorder->pings.size() && h.now() >= recorder->pings[answered] + 2) {
            ++answered;
            receive("{\"type\":\"pong\"}");
        }
    });
    EXPECT_EQ(recorder->pings, (std::vector<double>{0, 17, 34, 51}));
    EXPECT_TRUE(recorder->missedPongs.empty());
}

// A packet every 5 seconds moves the next ping to 15 seconds later, so it never comes due. The
// timeout armed by the ping at 0 still expires at 10, in spite of the message at 5, since only a
// pong clears it. With no second ping there is no second timeout.
TEST_F(KeepAliveTest, OtherTrafficPostponesPingsButNeverClearsTheTimeout) {
    h.onQueue([&] { handler->startPinging(); });
    runUntil(60, [&](int t) {
        if (t % 5 == 0) receive("{\"type\":\"message\"}");
    });
    EXPECT_EQ(recorder->pings, (std::vector<double>{0}));
    EXPECT_EQ(recorder->missedPongs, (std::vector<double>{10}));
}

// Stopping cancels the next ping but not the wait for the pong already owed, so the ping at 0 is
// still reported missed at 10 although pinging stopped at 3. The two state queries tell these
// halves apart.
TEST_F(KeepAliveTest, StopPingingKeepsTheArmedTimeout) {
    h.onQueue([&] { handler->startPinging(); });
    h.advance(3);
    h.onQueue([&] { handler->stopPinging(); });
    EXPECT_FALSE(handler->isPingArmed());
    EXPECT_TRUE(handler->isWaitingForPong());
    receive("{\"type\":\"message\"}");  // does not re-arm pinging
    runUntil(40);
    EXPECT_EQ(recorder->pings, (std::vector<double>{0}));
    EXPECT_EQ(recorder->missedPongs, (std::vector<double>{10}));
    // A late pong changes nothing; starting again pings at once.
    receive("{\"type\":\"pong\"}");
    h.onQueue([&] { handler->startPinging(); });
    EXPECT_EQ(recorder->pings, (std::vector<double>{0, 40}));
}

// The fixture drops its reference while a ping and a timeout are both pending. Running to 30
// passes the times of both, 10 and 15, so a timer that kept the handler alive would show up as an
// extra entry.
TEST_F(KeepAliveTest, HandlerGoneMeansNothingFires) {
    h.onQueue([&] { handler->startPinging(); });
    handler.reset();
    runUntil(30);
    EXPECT_EQ(recorder->pings, (std::vector<double>{0}));
    EXPECT_TRUE(recorder->missedPongs.empty());
}

namespace {

struct ClientRecorder : WDXDoorClientDelegate {
    DoorHarness* harness = nullptr;
    std::mutex mutex;
    // Holds nullopt for an error packet that names no type, which keeps that case distinct from an
    // empty type string.
    std::vector<std::optional<std::string>> errors;
    std::vector<Value> processed;
    int serverErrors = 0;
    std::vector<double> readTimeouts;
    void doorClientDidReceiveError(WDXDoorClient&, const std::optional<std::string>& type) override {
        std::lock_guard lock(mutex);
        errors.push_back(type);
    }
    void doorClientDidProcessMessage(WDXDoorClient& client, const Value& p) override {
        {
            std::lock_guard lock(mutex);
            processed.push_back(p);
        }
        // As the connection object does: the next frame is read in a new operation.
        std::weak_ptr<WDXDoorStream> stream = client.doorStream();
        // Reading goes on only because each processed packet queues the next read; without this a
        // test would see just its first packet. The weak pointer lets the stream die with the
        // client while such an operation is still queued.
        client.operationQueue()->addOperation([stream] {
            if (auto s = stream.lock()) s->readDictionary();
        });
    }
    void doorClientDidEncounterServerError(WDXDoorClient&) override {
        std::lock_guard lock(mutex);
        ++serverErrors;
    }
    void doorClientDidEncounterReadTimeout(WDXDoorClient&) override {
        std::lock_guard lock(mutex);
        readTimeouts.push_back(harness->now());
    }
};

struct RecordingListener : WDXDoorMessageListener {
    std::string name;
    // Not owned, and shared by several listeners so that the order between them can be seen. It
    // may be null only for a listener that is never asked about a packet, as in
    // ListenerRegistrationErrors.
    std::vector<std::string>* trace;
    bool wants;
    RecordingListener(std::string n, std::vector<std::string>* t, bool w) : name(std::move(n)), trace(t), wants(w) {}
    bool willListenToManager(WDXDoorMessageManager&, const Value& p) override {
        trace->push_back(name + " asked " + p["type"].stringRef());
        return wants;
    }
    void processManager(WDXDoorMessageManager&, const Value& p) override {
        trace->push_back(name + " took " + p["type"].stringRef());
    }
};

class DoorClientTest : public ::testing::Test {
protected:
    DoorHarness h;
    std::shared_ptr<MemoryNetworkStream> clientEnd, serverEnd;
    std::shared_ptr<WDXDoorClient> client;
    std::shared_ptr<ClientRecorder> recorder = std::make_shared<ClientRecorder>();

    void SetUp() override {
        std::tie(clientEnd, serverEnd) = MemoryNetworkStream::makePair();
        recorder->harness = &h;
        // The delegate is set before the first read, so no frame can be handled without a recorder
        // to note it and to queue the read after it.
        h.onQueue([&] {
            client = WDXDoorClient::create(WDXDoorStream::create(clientEnd), h.queue);
            client->setDelegate(recorder);
            client->doorStream()->readDictionary();
        });
    }
    void TearDown() override {
        h.onQueue([&] { client.reset(); });
    }
    // Writes the bytes as they are, without a length header, which lets a test send a broken
    // frame. The string overload below adds the framing.
    void serverSends(const Bytes& bytes) {
        h.onQueue([&] { serverEnd->writeData(bytes); });
    }
    void serverSends(const std::string& json) {
        serverSends(*wdx_encodeAsDoorFrame(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size())));
    }
    // The packet types the client has written so far.
    std::vector<std::string> written() {
        std::vector<std::string> types;
        Bytes all;
        h.onQueue([&] {
            // Joins the separate writes into one byte run first, so the parsing does not depend on
            // how the client split its frames over writes. The list is cumulative: each call to
            // written() starts again from the first packet.
            for (const auto& w : clientEnd->writes()) all.insert(all.end(), w.begin(), w.end());
        });
        // Each frame is a 4-byte big-endian length followed by that many bytes of JSON. A 15-byte
        // body such as {"type":"ping"} takes 19 bytes, so the next header is at offset 19. If
        // nothing was written the loop does not run and the result is empty.
        for (std::size_t at = 0; at + 4 <= all.size();) {
            std::uint32_t n = *wdx_interpretAsBigEndianUnsignedInteger(std::span(all).subspan(at, 4));
            Value p = platform::json::parse(std::string(all.begin() + at + 4, all.begin() + at + 4 + n));
            types.push_back(p["type"].stringRef());
            at += 4 + n;
        }
        return types;
    }
};

}  // namespace

// The ping handler is registered by create(), hence three listeners with it in front. Each
// listener is asked and, if willing, served before the next is asked, and one taking the packet
// does not hide it from the next. Error packets reach no listener.
TEST_F(DoorClientTest, ListenersAreAskedInOrderAndErrorsAreConsumed) {
    std::vector<std::string> trace;
    auto taker = std::make_shared<RecordingListener>("taker", &trace, true);
    auto skipper = std::make_shared<RecordingListener>("skipper", &trace, false);
    h.onQueue([&] {
        client->messageManager().registerListener(taker);
        client->messageManager().registerListener(skipper);
    });
    ASSERT_EQ(client->messageManager().listeners().size(), 3u);
    EXPECT_EQ(client->messageManager().listeners()[0], client->pingHandler());

    serverSends(std::string("{\"type\":\"custom\"}"));
    serverSends(std::string("{\"type\":\"error\",\"error\":{\"type\":\"malformed-json\"}}"));
    serverSends(std::string("{\"type\":\"error\"}"));
    EXPECT_EQ(trace, (std::vector<std::string>{"taker asked custom", "taker took custom", "skipper asked custom"}));
    EXPECT_EQ(recorder->errors, (std::vector<std::optional<std::string>>{"malformed-json", std::nullopt}));
    EXPECT_EQ(recorder->processed.size(), 3u);  // every packet, consumed or dispatched
}

TEST_F(DoorClientTest, ListenerRegistrationErrors) {
    platform::ScopedAssertionRecorder assertions;
    // The null trace is harmless here: this listener never gets registered, so nobody asks it
    // about a packet.
    auto listener = std::make_shared<RecordingListener>("x", nullptr, false);
    h.onQueue([&] {
        client->messageManager().deregisterListener(listener);
        client->messageManager().registerListener(client->pingHandler());
    });
    auto d = assertions.descriptions();
    ASSERT_EQ(d.size(), 2u);
    // The message contains an address that differs between runs, so only its fixed parts are
    // compared. rfind with position 0 matches at the start or not at all.
    EXPECT_EQ(d[0].rfind("The listener <0x", 0), 0u);
    EXPECT_NE(d[0].find("> had never been added before this attempt to deregister"), std::string::npos);
    EXPECT_NE(d[1].find("> has already been added before this attempt to register"), std::string::npos);
    EXPECT_EQ(client->messageManager().listeners().size(), 1u);
}

TEST_F(DoorClientTest, ViolationBecomesServerError) {
    // Four zero bytes form a complete header that announces an empty body. The client treats that
    // as a violation and not as an empty packet, so nothing is processed.
    serverSends(Bytes{0, 0, 0, 0});
    EXPECT_EQ(recorder->serverErrors, 1);
    EXPECT_TRUE(recorder->processed.empty());
}

// Clock positions: ping at 0, error at 5, missed pong at 10, unknown packet at 13, ping at
// 13+15=28, pong at 28, ping at 43. The checks at 27 and 28 pin the postponed ping to the second;
// unpostponed it would have gone out at 15. The run stops at 48, before the last ping's own
// timeout at 53.
TEST_F(DoorClientTest, KeepAliveThroughTheClient) {
    h.onQueue([&] { client->startPinging(); });
    EXPECT_EQ(written(), std::vector<std::string>{"ping"});  // at once, not after 15 s
    h.advance(5);
    serverSends(std::string("{\"type\":\"error\",\"error\":{\"type\":\"x\"}}"));  // neither clears nor postpones
    h.advance(5);
    EXPECT_EQ(recorder->readTimeouts, std::vector<double>{10});
    h.advance(3);
    serverSends(std::string("{\"type\":\"unknown\"}"));  // dropped, but postpones the ping to 28
    h.advance(14);
    EXPECT_EQ(written().size(), 1u);
    h.advance(1);
    EXPECT_EQ(written().size(), 2u);
    serverSends(std::string("{\"type\":\"pong\"}"));
    h.advance(20);
    EXPECT_EQ(recorder->readTimeouts, std::vector<double>{10});
    EXPECT_EQ(written(), (std::vector<std::string>{"ping", "ping", "ping"}));  // 28, then 43
}

// Handlers are appended in order of creation and each must be deregistered separately; afterwards
// only the ping handler remains.
TEST_F(DoorClientTest, EachSessionGetsItsOwnHandlerBehindThePingHandler) {
    std::shared_ptr<WDXDoorJSONPacketsHandler> first, second;
    h.onQueue([&] {
        first = client->createJSONPacketsHandler();
        second = client->createJSONPacketsHandler();
    });
    ASSERT_NE(first, second);
    const auto& listeners = client->messageManager().listeners();
    ASSERT_EQ(listeners.size(), 3u);
    EXPECT_EQ(listeners[0], client->pingHandler());
    EXPECT_EQ(listeners[1], first);
    EXPECT_EQ(listeners[2], second);
    h.onQueue([&] {
        client->deregisterJSONPacketHandler(first);
        client->deregisterJSONPacketHandler(second);
    });
    EXPECT_EQ(client->messageManager().listeners().size(), 1u);
}

}  // namespace door_client_test
