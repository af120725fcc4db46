// The Door session handshake: packets built, gates, and server packets decoded.
#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "door/protocol/WDXDoorJSONPacketsHandler.h"
#include "door/protocol/WDXDoorMessageManager.h"
#include "door/protocol/WDXDoorSession.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/ManualClock.h"
#include "support/DecimalCommaLocale.h"
#include "support/LogCapture.h"
#include "support/Skip.h"

namespace door_session_test {

using platform::Value;

namespace {

// Turns JSON literals into values, so that expected packets compare by content and not by text.
Value parse(const std::string& json) { return platform::json::parse(json); }

// Stands at the far end of the send path. Packet and log flag are pushed together, so packets[i]
// and logFlags[i] belong to the same send.
struct RecordingSender : WDXDoorMessageSender {
    std::vector<Value> packets;
    std::vector<bool> logFlags;
    // The short form counts as a send that may be logged. Going through the other overload keeps
    // both vectors the same length.
    void sendMessage(const Value& p) override { sendMessage(p, true); }
    void sendMessage(const Value& p, bool logRequest) override {
        packets.push_back(p);
        logFlags.push_back(logRequest);
    }
};

// Plays both delegate roles: it records what the session reports, and it answers the session's
// questions from uaInfo and location, which a test sets before authenticating.
struct SessionRecorder : WDXDoorSessionDelegate {
    std::vector<Value> authenticated, responses, messages;
    // The elements stay optional so that a failure without an error type can be told from one that
    // names it.
    std::vector<std::optional<std::string>> failures;
    std::vector<double> serverTimes;
    std::optional<std::string> uaInfo;
    Value location;
    void doorSessionDidAuthenticateWithAuthInfo(WDXDoorSession&, const Value& info) override {
        authenticated.push_back(info);
    }
    void doorSessionDidFailToAutheticateWithError(WDXDoorSession&, const std::optional<std::string>& e) override {
        failures.push_back(e);
    }
    void doorSessionDidReceiveOMSResponse(WDXDoorSession&, const Value& r) override { responses.push_back(r); }
    void doorSessionDidReceiveOMSMessage(WDXDoorSession&, const Value& m) override { messages.push_back(m); }
    void doorSessionDidReceiveServerTime(WDXDoorSession&, platform::Date d) override {
        serverTimes.push_back(d.secondsSince1970);
    }
    std::optional<std::string> UAInfoStringForDoorSession(WDXDoorSession&) override { return uaInfo; }
    Value locationBundleForDoorSession(WDXDoorSession&) override { return location; }
};

class DoorSessionTest : public ::testing::Test {
protected:
    // The .9 fraction puts the start just before a second boundary, so small advances can stay
    // inside the second or cross it.
    std::shared_ptr<platform::ManualClock> clock =
        std::make_shared<platform::ManualClock>(platform::Date{1700000000.9});
    // Members initialise in declaration order, so the manual clock is already shared when the
    // handler and session below are created. The returned clock is kept for TearDown.
    std::shared_ptr<platform::Clock> previousClock = platform::Clock::setShared(clock);
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    // The handler serves both directions: the session's packets leave through it to the sender,
    // and the manager hands it the server's packets once SetUp has registered it.
    std::shared_ptr<WDXDoorJSONPacketsHandler> handler = WDXDoorJSONPacketsHandler::create(sender);
    std::shared_ptr<WDXDoorSession> session = WDXDoorSession::create(handler);
    std::shared_ptr<SessionRecorder> delegate = std::make_shared<SessionRecorder>();
    WDXDoorMessageManager manager;
    cstest::LogCapture logs;

    void SetUp() override {
        session->setDelegate(delegate);
        manager.registerListener(handler);
    }
    // The shared clock is process-wide. Without this, later tests would go on running on this
    // fixture's clock.
    void TearDown() override { platform::Clock::setShared(previousClock); }
    // Enters at the message manager, so a test covers the whole route from manager to handler to
    // session to delegate.
    void receive(const std::string& json) { manager.processMessage(parse(json)); }
    // Dereferences without a check: call it only after authenticateWithAuthData has put a request
    // in flight, because a new or reset session has no ID.
    std::string authID() const { return *session->currentAuthRequestID(); }
};

}  // namespace

// The fraction is cut off before the multiplication, so 1700000000.9 gives 1700000000 and then
// 1700000000000. Requests of the same kind made within one second therefore share an ID.
TEST_F(DoorSessionTest, RequestIDsAreWholeSecondsTimesAThousand) {
    EXPECT_EQ(WDXDoorSession::startRequestID(), "ios-start-1700000000000");
    EXPECT_EQ(WDXDoorSession::authRequestID(), "ios-auth-1700000000000");
    clock->advance(0.05);  // same second: same ID
    EXPECT_EQ(WDXDoorSession::authRequestID(), "ios-auth-1700000000000");
    // The clock goes from 1700000000.95 to 1700000001.05, which crosses the boundary and moves the
    // ID on by 1000.
    clock->advance(0.1);
    EXPECT_EQ(WDXDoorSession::authRequestID(), "ios-auth-1700000001000");
}

TEST_F(DoorSessionTest, StartPacketAndItsStateRule) {
    // The null carrier must vanish from the packet; the expected value below has only os.
    session->startWithPayload(parse(R"({"uaInfo":{"os":"Linux","carrier":null}})"));
    ASSERT_EQ(sender->packets.size(), 1u);
    EXPECT_EQ(sender->packets[0], parse(R"({"type":"start","requestData":{"requestID":"ios-start-1700000000000",
        "payload":{"uaInfo":{"os":"Linux"}}}})"));
    // Without a step of a whole second the second start would carry the same ID, and the check on
    // the new ID would prove nothing.
    clock->advance(1);
    session->startWithPayload(Value(platform::Dictionary{}));  // still new: a second start, new ID
    EXPECT_EQ(sender->packets.size(), 2u);
    EXPECT_EQ(*session->currentStartRequestID(), "ios-start-1700000001000");
    EXPECT_EQ(session->state(), WDXDoorSessionStateNew);

    // Authenticating sends the third packet and moves the state away from new. The start that
    // follows must add nothing, so the count stays at three.
    session->authenticateWithAuthData("data", std::nullopt);
    session->startWithPayload(Value(platform::Dictionary{}));
    EXPECT_EQ(sender->packets.size(), 3u);
    EXPECT_TRUE(logs.hasMessage("INFO", "Trying to start when the session state is already started/authenticated"));
}

TEST_F(DoorSessionTest, AuthPacketMembers) {
    session->authenticateWithAuthData("QVVUSA==", std::nullopt);
    ASSERT_EQ(sender->packets.size(), 1u);
    Value auth = sender->packets[0];
    EXPECT_EQ(auth["type"], Value("auth"));
    Value info = auth["authInfo"];
    // Compares names and order. Token, user agent info and location were not given, so they must
    // be absent and not present as null.
    EXPECT_EQ(info.dictionaryRef().keys(),
              (std::vector<std::string>{"version", "requestID", "authData", "clientSessionID"}));
    EXPECT_EQ(info["version"], Value("1"));
    EXPECT_EQ(info["requestID"], Value("ios-auth-1700000000000"));
    // Describes a random (version 4) UUID in upper case: the third group starts with the version
    // digit 4 and the fourth with a variant digit 8, 9, A or B. regex_match has to cover the whole
    // string.
    EXPECT_TRUE(std::regex_match(info["clientSessionID"].stringRef(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    EXPECT_EQ(session->state(), WDXDoorSessionStateAuthenticating);

    // With everything given, all seven members; a new client session ID each time.
    session->resetState();
    // This is JSON kept as text. It must travel as a string member and not be unpacked into an
    // object.
    delegate->uaInfo = "{\"os\":\"Linux\"}";
    // The null accuracy is there to be stripped, as the locationBundle check shows.
    delegate->location = parse(R"({"lat":1.5,"accuracy":null})");
    session->authenticateWithAuthData("QVVUSA==", "token");
    // Resetting the session does not touch the recorder, so the second authentication is at index
    // 1.
    Value full = sender->packets[1]["authInfo"];
    EXPECT_EQ(full.dictionaryRef().keys(), (std::vector<std::string>{"version", "requestID", "authData", "authToken",
                                                                     "uaInfo", "clientSessionID", "locationBundle"}));
    EXPECT_EQ(full["uaInfo"], Value("{\"os\":\"Linux\"}"));
    EXPECT_EQ(full["locationBundle"], parse(R"({"lat":1.5})"));
    EXPECT_NE(full["clientSessionID"], info["clientSessionID"]);
}

// The repeat is refused by state, not by comparing the data. Only resetState, which also clears
// the request ID, opens the way for another attempt.
TEST_F(DoorSessionTest, AuthenticateOnlyWhenNew) {
    session->authenticateWithAuthData("a", std::nullopt);
    session->authenticateWithAuthData("a", std::nullopt);
    EXPECT_EQ(sender->packets.size(), 1u);
    EXPECT_TRUE(logs.hasMessage(
        "INFO", "Trying to authenticate when the session state is already authenticating/authenticated"));
    session->resetState();
    EXPECT_TRUE(logs.hasMessage("INFO", "Reseting door session"));
    EXPECT_FALSE(session->currentAuthRequestID());
    session->authenticateWithAuthData("a", std::nullopt);
    EXPECT_EQ(sender->packets.size(), 2u);
}

// A request that needs no authentication passes in each of the four states; one that needs it
// passes in states 1 and 2 only. Requests and messages obey the same table.
TEST_F(DoorSessionTest, RequestGate) {
    struct Case {
        unsigned state;
        bool requiresAuth;
        bool sent;
    } cases[] = {{0, false, true}, {1, false, true}, {2, false, true}, {3, false, true},
                 {0, true, false}, {1, true, true},  {2, true, true},  {3, true, false}};
    for (const auto& c : cases) {
        // Sets the state directly, so each row is tested without playing through a handshake.
        session->setState(c.state);
        // Packets pile up over the rows, so each row is judged by the difference.
        std::size_t before = sender->packets.size();
        session->sendOMSRequest(parse(R"({"requestID":"r","to":"svc","payload":{}})"), c.requiresAuth, false);
        session->sendOMSMessage(parse(R"({"m":1})"), c.requiresAuth);
        // A row sends one request and one message: both get through or neither does.
        EXPECT_EQ(sender->packets.size() - before, c.sent ? 2u : 0u) << c.state << " " << c.requiresAuth;
    }
    // The first row is one that passes, so indexes 0 and 1 hold its request and its message.
    EXPECT_EQ(sender->packets[0]["type"], Value("request"));
    // The last argument of sendOMSRequest must reach the sender unchanged, since it decides
    // whether the frame may be logged.
    EXPECT_FALSE(sender->logFlags[0]);
    EXPECT_EQ(sender->packets[1], parse(R"({"type":"message","message":{"m":1}})"));
}

// The session is still new and both requests need authentication, so both are refused. The log
// line has to identify the request without showing its payload.
TEST_F(DoorSessionTest, RefusedRequestsAreLoggedWithoutPayloads) {
    session->sendOMSRequest(parse(R"({"requestID":"r1","to":"vault","method":"put","payload":{"pin":"1234"}})"), true,
                            false);
    session->sendOMSRequest(parse(R"({"requestID":"r2","payload":{"note":"visible"}})"), true, true);
    auto infos = logs.messages("INFO");
    // Has to stop the test on failure, because the lines below index into infos.
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].find("1234"), std::string::npos);
    EXPECT_NE(infos[0].find("vault"), std::string::npos);
    EXPECT_NE(infos[0].find("was attempted to be written on door session which is not connected!"), std::string::npos);
    // Also a request whose frame may be logged keeps its payload out of this line.
    EXPECT_EQ(infos[1].find("visible"), std::string::npos);
    EXPECT_NE(infos[1].find("r2"), std::string::npos);
    EXPECT_TRUE(sender->packets.empty());
}

TEST_F(DoorSessionTest, AuthAnswersMustMatchTheAuthInFlight) {
    // The clock stands still, so this is the very ID the next authentication will get. The answer
    // is ignored because nothing is in flight, not because the ID is wrong.
    receive(R"({"type":"authSuccess","authInfo":{"requestID":"ios-auth-1700000000000"}})");  // nothing in flight
    EXPECT_TRUE(delegate->authenticated.empty());
    session->authenticateWithAuthData("a", std::nullopt);
    // An answer with a foreign ID is dropped and the session goes on waiting for the right one.
    receive(R"({"type":"authSuccess","authInfo":{"requestID":"ios-auth-1"}})");
    EXPECT_EQ(session->state(), WDXDoorSessionStateAuthenticating);
    receive(R"({"type":"authSuccess","authInfo":{"requestID":")" + authID() + R"(","authToken":"t"}})");
    EXPECT_EQ(session->state(), WDXDoorSessionStateAuthenticated);
    ASSERT_EQ(delegate->authenticated.size(), 1u);
    // The delegate gets the content of authInfo, not the packet around it.
    EXPECT_EQ(delegate->authenticated[0]["authToken"], Value("t"));

    session->resetState();
    session->authenticateWithAuthData("a", std::nullopt);
    // The type inside error becomes the string handed to the delegate.
    receive(R"({"type":"authFailure","authInfo":{"requestID":")" + authID() +
            R"(","error":{"type":"InvalidNonceException"}}})");
    EXPECT_EQ(session->state(), WDXDoorSessionStateFailed);
    session->resetState();
    session->authenticateWithAuthData("a", std::nullopt);
    // A failure without an error member still fails the session and is reported, as nullopt.
    receive(R"({"type":"authFailure","authInfo":{"requestID":")" + authID() + R"("}})");
    EXPECT_EQ(delegate->failures, (std::vector<std::optional<std::string>>{"InvalidNonceException", std::nullopt}));
}

// The session stays new throughout: unlike authentication answers, these packets need no request
// in flight and no particular state.
TEST_F(DoorSessionTest, ResponsesMessagesAndServerTimeInAnyState) {
    receive(R"({"type":"response","responseData":{"requestID":"r1"}})");
    receive(R"({"type":"message","message":{"messageType":"CollectionItemDiff"}})");
    // epochTime counts milliseconds and the delegate gets seconds, so 1700000000123 becomes
    // 1700000000.123. The next packet sends the number as text, which is accepted too.
    receive(R"({"type":"timeSyncResponse","epochTime":1700000000123})");
    receive(R"({"type":"timeSyncResponse","epochTime":"1700000000500"})");
    EXPECT_EQ(delegate->responses, std::vector<Value>{parse(R"({"requestID":"r1"})")});
    EXPECT_EQ(delegate->messages.size(), 1u);
    ASSERT_EQ(delegate->serverTimes.size(), 2u);
    EXPECT_DOUBLE_EQ(delegate->serverTimes[0], 1700000000.123);
    EXPECT_DOUBLE_EQ(delegate->serverTimes[1], 1700000000.5);

    // The time request also goes out from a new session and carries nothing but its type.
    session->fetchServerTime();
    EXPECT_EQ(sender->packets.back(), parse(R"({"type":"timeSync"})"));
}

TEST_F(DoorSessionTest, PacketsWithoutTheirBodyAreDropped) {
    // Covers a missing body, a body of the wrong type (an array where an object belongs) and a
    // time that is neither number nor text. Each costs one warning and reaches no delegate method.
    for (const char* json : {R"({"type":"authSuccess"})", R"({"type":"response","responseData":[1]})",
                             R"({"type":"message"})", R"({"type":"timeSyncResponse","epochTime":true})"})
        receive(json);
    EXPECT_TRUE(delegate->responses.empty());
    EXPECT_TRUE(delegate->messages.empty());
    EXPECT_TRUE(delegate->serverTimes.empty());
    EXPECT_EQ(logs.warnings().size(), 4u);
    EXPECT_EQ(logs.warnings()[0], "Dropping door packet \"authSuccess\" without a usable \"authInfo\"");
}

// Only a whole, finite number is a time: anything else is ignored with a WARN.
TEST_F(DoorSessionTest, EpochTimeTextMustBeOneWholeFiniteNumber) {
    // Several of these would get past a plain strtod: it skips the leading space, stops quietly at
    // the letters of 12abc, and accepts hexadecimal, nan and inf. 1e400 is well formed but too
    // large for a double.
    for (const char* text : {"abc", "1e400", "12abc", " 12", "", "0x1p3", "nan", "inf", "-inf"}) {
        SCOPED_TRACE(text);
        // Clearing per text lets the check below demand exactly one warning for each.
        logs.clear();
        receive(std::string(R"({"type":"timeSyncResponse","epochTime":")") + text + "\"}");
        EXPECT_TRUE(delegate->serverTimes.empty());
        ASSERT_EQ(logs.warnings().size(), 1u);
        // rfind with position 0 tests for a prefix, so the rest of the warning is left open.
        EXPECT_EQ(logs.warnings()[0].rfind("Ignoring \"timeSyncResponse\" whose \"epochTime\"", 0), 0u);
    }
    // Exponent notation is valid: 1.7e12 milliseconds are 1700000000 seconds. It also shows that
    // the refused texts left the session able to take a time.
    receive(R"({"type":"timeSyncResponse","epochTime":"1.7e12"})");
    ASSERT_EQ(delegate->serverTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->serverTimes[0], 1700000000.0);
}

// The server's time text reads the same under a decimal-comma locale.
TEST_F(DoorSessionTest, EpochTimeTextReadsTheSameUnderADecimalCommaLocale) {
    // A parser that follows the C locale would stop at the dot of 1.7e12 here and read 1.
    cstest::DecimalCommaLocale locale;
    if (!locale.active()) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    receive(R"({"type":"timeSyncResponse","epochTime":"1.7e12"})");
    ASSERT_EQ(delegate->serverTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(delegate->serverTimes[0], 1700000000.0);
}

// A location value JSON cannot express is left out of the "auth" packet; a
// packet that still cannot be written leaves the session new, so requests
// that need authentication stay gated.
TEST_F(DoorSessionTest, AuthThatCannotBeWrittenLeavesTheSessionNew) {
    // JSON has no NaN or infinity. These two members are dropped one by one, and the rest of the
    // location still goes out.
    delegate->location = Value(platform::Dictionary{{"lat", Value(1.5)},
                                                    {"lon", Value(std::numeric_limits<double>::quiet_NaN())},
                                                    {"acc", Value(std::numeric_limits<double>::infinity())}});
    session->authenticateWithAuthData("QVVUSA==", std::nullopt);
    ASSERT_EQ(sender->packets.size(), 1u);
    EXPECT_EQ(sender->packets[0]["authInfo"]["locationBundle"], parse(R"({"lat":1.5})"));
    EXPECT_EQ(session->state(), WDXDoorSessionStateAuthenticating);

    session->resetState();
    // Emptied so that the check below proves that the second attempt sent nothing.
    sender->packets.clear();
    // Unlike a non-finite number, bytes are not filtered out of the location, so the whole packet
    // becomes unwritable.
    delegate->location = Value(platform::Dictionary{{"raw", Value(platform::Bytes{1, 2})}});  // no JSON form
    session->authenticateWithAuthData("QVVUSA==", std::nullopt);
    // The recorder takes any value it is given, so an empty list means the packet was stopped
    // before it reached the sender.
    EXPECT_TRUE(sender->packets.empty());
    EXPECT_EQ(session->state(), WDXDoorSessionStateNew);
    // With no ID kept, a late answer has nothing to match.
    EXPECT_FALSE(session->currentAuthRequestID());
    // The failure may be logged, but the authentication data must not appear in any line.
    EXPECT_FALSE(logs.anyLineContains("QVVUSA=="));
    session->sendOMSRequest(parse(R"({"requestID":"r1"})"), true, true);
    EXPECT_TRUE(sender->packets.empty());
}

}  // namespace door_session_test
