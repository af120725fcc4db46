// Our Door stack against the Node Door server over a real loopback TCP
// socket: start, auth (checked by the server with crypto.createHmac) and
// ping/pong, with and without compression, and the server's misbehaviour.
#include <gtest/gtest.h>

#include <mutex>

#include "door/protocol/WDXDoorClient.h"
#include "door/protocol/WDXDoorSession.h"
#include "door/support/DoorAuthData.h"
#include "door/support/DoorHarness.h"
#include "door/support/DoorServerProcess.h"
#include "door/support/DoorTestTools.h"
#include "door/support/LoopbackSocketStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapter.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace door_server_loopback_test {

using doortest::DoorHarness;
using doortest::DoorServerProcess;
using platform::Value;

namespace {

const char* const kJID = "alice@door.example/phone";
// Must match the sharedSecret entry that SetUp writes to credentials.json, because the server
// checks the auth data against that entry.
const char* const kSecret = "a shared secret of the test user";

std::string authData(const std::string& secret, int counter) {
    return doortest::versionOneAuthData(kJID, secret, counter);
}

// Serves as delegate of both the client and the session, so one mutex and one object hold all that
// a test waits for.
struct Recorder : WDXDoorClientDelegate, WDXDoorSessionDelegate {
    std::mutex mutex;
    std::vector<std::string> types;
    std::vector<std::optional<std::string>> errors;
    std::vector<std::optional<std::string>> authFailures;
    // Not a dictionary until the session reports success, which is how handshakeAndPong()
    // recognises an authenticated session.
    Value authInfo;
    int serverErrors = 0;
    int readTimeouts = 0;

    void doorClientDidProcessMessage(WDXDoorClient& client, const Value& p) override {
        {
            std::lock_guard lock(mutex);
            types.push_back(p["type"].stringRef());
        }
        std::weak_ptr<WDXDoorStream> stream = client.doorStream();
        // Asks for the next frame in a new operation. Without it the server's later answers, the
        // pong among them, would stay unread.
        client.operationQueue()->addOperation([stream] {
            if (auto s = stream.lock()) s->readDictionary();
        });
    }
    void doorClientDidReceiveError(WDXDoorClient&, const std::optional<std::string>& type) override {
        std::lock_guard lock(mutex);
        errors.push_back(type);
    }
    void doorClientDidEncounterServerError(WDXDoorClient&) override {
        std::lock_guard lock(mutex);
        ++serverErrors;
    }
    void doorClientDidEncounterReadTimeout(WDXDoorClient&) override {
        std::lock_guard lock(mutex);
        ++readTimeouts;
    }
    void doorSessionDidAuthenticateWithAuthInfo(WDXDoorSession&, const Value& info) override {
        std::lock_guard lock(mutex);
        authInfo = info;
    }
    void doorSessionDidFailToAutheticateWithError(WDXDoorSession&, const std::optional<std::string>& e) override {
        std::lock_guard lock(mutex);
        authFailures.push_back(e);
    }
    std::optional<std::string> UAInfoStringForDoorSession(WDXDoorSession&) override {
        return std::string("{\"os\":\"Linux\",\"app-name\":\"door-test\"}");
    }
};

// The parameter switches compression on for both ends. Each test gets its own server process,
// socket and credentials, so the counter used by one test cannot spoil the next.
class DoorServerLoopback : public ::testing::TestWithParam<bool> {
protected:
    cstest::TempDir dir;
    DoorHarness h;
    std::unique_ptr<DoorServerProcess> server;
    std::shared_ptr<doortest::LoopbackSocketStream> socket;
    // Stays null in the plain runs, where the client's stream sits directly on the socket.
    std::shared_ptr<WDXNetworkStreamCompressionAdapter> adapter;
    std::shared_ptr<WDXDoorClient> client;
    std::shared_ptr<WDXDoorSession> session;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    cstest::LogCapture logs;

    bool compressed() const { return GetParam(); }

    void SetUp() override {
        // Needed although the member has an initialiser, because one test calls SetUp again by
        // hand. With the old recorder, serverErrors would already be 1 and the wait for the next
        // fault's error would succeed before that fault was sent.
        recorder = std::make_shared<Recorder>();
        // A new server starts from counter 41, so the fixed 42 in handshake() is above it again
        // after every restart.
        doortest::writeFile(
            dir / "credentials.json",
            doortest::bytesOf(R"([{"jid":")" + std::string(kJID) +
                              R"(","sharedSecret":"YSCxdRKwFBWbb9UezoG9YX1sEDWqMAN5OWA9QJAlRJM=","counter":41}])"));
        // Each rule makes the server answer a message that carries a fault name by committing that
        // fault. The names must stay the same as those passed to sendFault(), or the message
        // matches no rule.
        doortest::writeFile(dir / "script.json", doortest::bytesOf(R"([
            {"match":{"type":"message","message.fault":"garbage"},"actions":[{"fault":"garbage"}]},
            {"match":{"type":"message","message.fault":"badJSON"},"actions":[{"fault":"badJSON"}]},
            {"match":{"type":"message","message.fault":"oversized"},"actions":[{"fault":"oversized"}]},
            {"match":{"type":"message","message.fault":"truncated"},"actions":[{"fault":"truncated"}]},
            {"match":{"type":"message","message.fault":"stall"},"actions":[{"fault":"stall"}]}])"));
        std::vector<std::string> args = {"--credentials=" + (dir / "credentials.json").string(),
                                         "--script=" + (dir / "script.json").string()};
        // The server's flag and the client's adapter below depend on the same compressed(). If
        // only one end compressed, the other could not make sense of the bytes.
        if (compressed()) args.push_back("--compress");
        server = std::make_unique<DoorServerProcess>(args);
        ASSERT_TRUE(server->isRunning()) << "node could not start the Door server";
        socket = std::make_shared<doortest::LoopbackSocketStream>(server->port());
        ASSERT_TRUE(socket->isConnected());
        h.onQueue([&] {
            std::shared_ptr<WDXNetworkStream> below = socket;
            // Puts the adapter between the socket and the door stream. The socket is still kept
            // separately, since pumpUntil() pumps it directly in both modes.
            if (compressed()) below = adapter = WDXNetworkStreamCompressionAdapter::create(socket);
            client = WDXDoorClient::create(WDXDoorStream::create(below), h.queue);
            client->setDelegate(recorder);
            session = WDXDoorSession::create(client->createJSONPacketsHandler());
            session->setDelegate(recorder);
            client->doorStream()->readDictionary();
        });
    }
    void TearDown() override {
        h.onQueue([&] {
            // The check covers a SetUp that stopped at a failed assertion: gtest still runs
            // TearDown then, with client and session null. Deregistering comes first because it
            // needs both of them.
            if (client && session) client->deregisterJSONPacketHandler(session->JSONPacketsHandler());
            session.reset();
            client.reset();
            adapter.reset();
        });
        // The socket and the server go after the objects that use them, which were released on the
        // queue just above.
        socket.reset();
        server.reset();
    }
    // Pumps the socket on the connection queue until the condition holds.
    bool pumpUntil(const std::function<bool()>& done, int rounds = 200) {
        // Gives up after `rounds` passes and returns false, so a missing answer fails the test
        // instead of hanging it. The manual clock is not advanced here; pumping alone makes no
        // keep-alive timer come due.
        for (int i = 0; i < rounds; ++i) {
            h.onQueue([&] { socket->pump(25); });
            server->poll();
            // Taken only after the pump, because the delegate callbacks that run during the pump
            // lock the same mutex. It is held while `done` runs, so a condition can read the
            // recorder directly but must not lock the mutex itself.
            std::lock_guard lock(recorder->mutex);
            if (done()) return true;
        }
        return false;
    }
    // Lists what the server saw, in the order it reported it, and leaves out its other events such
    // as authSuccess and fault.
    std::vector<std::string> serverPacketTypes() const {
        std::vector<std::string> types;
        for (const auto& e : server->events())
            if (e["event"] == Value("packet")) types.push_back(e["type"].stringRef());
        return types;
    }
    void handshake() {
        h.onQueue([&] {
            // All three calls share one operation. The ping is sent by an operation of its own
            // that runs after this one, so the server sees start and auth before ping although
            // startPinging() is called first.
            client->startPinging();
            session->startWithPayload(platform::json::parse(R"({"uaInfo":{"os":"Linux"}})"));
            session->authenticateWithAuthData(authData(kSecret, 42), std::nullopt);
        });
    }
    // The handshake, done when the session is authenticated and the first ping answered.
    bool handshakeAndPong() {
        handshake();
        return pumpUntil([&] {
            return recorder->authInfo.isDictionary() &&
                   std::find(recorder->types.begin(), recorder->types.end(), "pong") != recorder->types.end();
        });
    }
    void sendFault(const char* fault) {
        // The dictionary travels as the body of a "message" packet, which is why the rules in
        // script.json look for it under "message.fault".
        h.onQueue([&] { session->sendOMSMessage(Value(platform::Dictionary{{"fault", Value(fault)}}), false); });
    }
};

}  // namespace

TEST_P(DoorServerLoopback, StartAuthAndPing) {
    ASSERT_TRUE(handshakeAndPong());
    EXPECT_EQ(session->state(), WDXDoorSessionStateAuthenticated);
    EXPECT_EQ(recorder->authInfo["sessionJID"], Value(kJID));
    EXPECT_TRUE(recorder->authInfo["authToken"].isString());
    // The server reports the counter it accepted, which ties the success to the auth data made in
    // handshake() with 42.
    EXPECT_TRUE(server->waitForEvent(
        [](const Value& e) { return e["event"] == Value("authSuccess") && e["counter"] == Value(42); }));
    EXPECT_EQ(serverPacketTypes(), (std::vector<std::string>{"start", "auth", "ping"}));  // the ping op runs next
    EXPECT_EQ(recorder->serverErrors, 0);
    EXPECT_FALSE(logs.anyLineContains(recorder->authInfo["authToken"].stringRef()));
}

TEST_P(DoorServerLoopback, WrongSecretAndReplayAreRefused) {
    // Counter 43 is above the stored 41, so the wrong secret is the only ground for refusal.
    h.onQueue([&] { session->authenticateWithAuthData(authData("not the secret", 43), std::nullopt); });
    ASSERT_TRUE(pumpUntil([&] { return !recorder->authFailures.empty(); }));
    EXPECT_EQ(session->state(), WDXDoorSessionStateFailed);
    h.onQueue([&] {
        // The first refusal left the session in the failed state; it is reset before the same
        // session tries again. This time the secret is right and the counter is the fault: 41
        // equals the stored value, and it has to be higher.
        session->resetState();
        session->authenticateWithAuthData(authData(kSecret, 41), std::nullopt);  // not above the last counter
    });
    ASSERT_TRUE(pumpUntil([&] { return recorder->authFailures.size() == 2; }));
    EXPECT_EQ(recorder->authFailures,
              (std::vector<std::optional<std::string>>{"InvalidAuthDataException", "InvalidNonceException"}));
}

// Frames or bytes that break the protocol reach the client as a server error
// at once, whether the break is in the framing or in the compressed stream
// (garbage on a compressed connection fails the inflate).
TEST_P(DoorServerLoopback, MisbehavingServerIsAServerErrorAtOnce) {
    for (const char* fault : {"garbage", "oversized", "badJSON"}) {
        SCOPED_TRACE(fault);
        if (std::string(fault) != "garbage") {  // a fresh connection for each fault
            // The first fault uses the connection gtest has set up. For the others the fixture is
            // rebuilt by hand, and gtest's own TearDown later clears away the last one.
            TearDown();
            SetUp();
        }
        ASSERT_TRUE(handshakeAndPong());
        sendFault(fault);
        EXPECT_TRUE(pumpUntil([&] { return recorder->serverErrors == 1; }));
        // The clock has not moved since the handshake, so the error was raised by the bytes
        // themselves and not by a missed pong.
        EXPECT_EQ(recorder->readTimeouts, 0);
    }
}

TEST_P(DoorServerLoopback, TruncatedFrameEndsTheReadWithoutAPacket) {
    ASSERT_TRUE(handshakeAndPong());
    // Counted after the handshake, so the later comparison shows whether the cut-off frame was
    // passed on as a packet. The test expects the closed socket to end the read quietly: state
    // Idle and no server error.
    std::size_t packets = recorder->types.size();
    sendFault("truncated");
    EXPECT_TRUE(pumpUntil([&] { return !socket->isConnected(); }));
    EXPECT_EQ(client->doorStream()->readState(), WDXDoorStream::Idle);
    EXPECT_EQ(recorder->types.size(), packets);
    EXPECT_EQ(recorder->serverErrors, 0);
}

TEST_P(DoorServerLoopback, StalledServerMissesThePong) {
    ASSERT_TRUE(handshakeAndPong());
    sendFault("stall");
    // Waits until the server has entered the stall before the clock moves; otherwise the ping at
    // 15 might still be answered.
    ASSERT_TRUE(server->waitForEvent([](const Value& e) { return e["event"] == Value("fault"); }));
    h.advance(15);  // the next ping goes out and is never answered
    int pings = 0;
    // The first ping belongs to the handshake, so the second is the one sent at 15. Because &&
    // stops early, the count rises only for ping packets.
    ASSERT_TRUE(server->waitForEvent(
        [&](const Value& e) { return e["event"] == Value("packet") && e["type"] == Value("ping") && ++pings == 2; }));
    // A condition that never holds turns this into four plain rounds of pumping, which gives a
    // pong the chance to arrive if the server did send one. The false result is expected and
    // ignored.
    pumpUntil([] { return false; }, 4);
    EXPECT_EQ(recorder->readTimeouts, 0);
    // Takes the clock from 15 to 25, where the 10-second timeout of the second ping ends. The
    // check just before shows that nothing was reported earlier.
    h.advance(10);
    EXPECT_EQ(recorder->readTimeouts, 1);
}

// Bool() yields false and true, so every TEST_P above runs twice. The lambda names the runs Plain
// and Compressed in place of gtest's default index suffix.
INSTANTIATE_TEST_SUITE_P(Compression, DoorServerLoopback, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

}  // namespace door_server_loopback_test
