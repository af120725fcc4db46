// The Door frame stream over an in-memory byte stream.
#include <gtest/gtest.h>

#include "door/protocol/DoorFrameHelpers.h"
#include "door/protocol/WDXDoorStream.h"
#include "door/support/DoorTestTools.h"
#include "door/support/MemoryNetworkStream.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"

namespace door_stream_test {

using doortest::bytesOf;
using doortest::MemoryNetworkStream;
using platform::Bytes;
using platform::Value;

namespace {

// Records what the stream reports, then runs the optional onEvent hook, which lets a test call
// back into the stream from inside a callback.
struct RecordingDoorDelegate : WDXDoorStreamDelegate {
    std::vector<Value> packets;
    int violations = 0;
    std::function<void(WDXDoorStream&)> onEvent;
    void doorStreamDidReadDictionary(WDXDoorStream& s, const Value& packet) override {
        // Recorded before the hook runs, because the hook may read the next frame at once; the
        // other way round, nested packets would be stored in reverse order.
        packets.push_back(packet);
        if (onEvent) onEvent(s);
    }
    void doorStreamRemoteDidViolateProtocol(WDXDoorStream& s) override {
        ++violations;
        if (onEvent) onEvent(s);
    }
};

// The dereference is fine for any argument: a 32-bit value always fits the four bytes.
Bytes header(std::uint32_t n) { return *wdx_dataWithBigEndianEncodingOfUnsignedInteger(n); }

// Builds input with the encoder the stream's own format relies on. The tests that spell out raw
// bytes are what pin that format independently.
Bytes frameOf(const std::string& json) {
    return *wdx_encodeAsDoorFrame(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

Value parse(const std::string& json) { return platform::json::parse(json); }

// The tests play the remote side through wire: inject supplies incoming bytes, writes shows what
// the stream sent, and readRequests lists the length of each read it asked for.
class DoorStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryNetworkStream> wire = MemoryNetworkStream::makeLoose();
    std::shared_ptr<WDXDoorStream> stream = WDXDoorStream::create(wire);
    std::shared_ptr<RecordingDoorDelegate> delegate = std::make_shared<RecordingDoorDelegate>();
    cstest::LogCapture logs;

    void SetUp() override { stream->setDelegate(delegate); }
};

}  // namespace

TEST(DoorFrameHelpers, EncodingAndBounds) {
    EXPECT_EQ(WDXDoorFrameLengthLength, 4u);
    // 300 is 0x012C, so the two low bytes are 01 and 2C, with the most significant byte first.
    EXPECT_EQ(header(300), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(header(0xFFFFFFFFu), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // 2^32 is the first value that needs a fifth byte. It is refused and not cut down to zero.
    EXPECT_FALSE(wdx_dataWithBigEndianEncodingOfUnsignedInteger(1ull << 32));
    EXPECT_EQ(wdx_interpretAsBigEndianUnsignedInteger(Bytes{0x01, 0x02, 0x03, 0x04}), 0x01020304u);
    // Decoding wants exactly four bytes: three are too few, and five are refused even though the
    // value would fit.
    EXPECT_FALSE(wdx_interpretAsBigEndianUnsignedInteger(Bytes{0x01, 0x02, 0x03}));
    EXPECT_FALSE(wdx_interpretAsBigEndianUnsignedInteger(Bytes{0, 0, 0, 0, 1}));
    EXPECT_EQ(wdx_dataByAppendingData(Bytes{1, 2}, Bytes{3}), (Bytes{1, 2, 3}));
    // The encoder accepts an empty payload and yields a bare zero length, although the reader
    // treats such a frame as a violation.
    EXPECT_EQ(*wdx_encodeAsDoorFrame(Bytes{}), (Bytes{0, 0, 0, 0}));
}

TEST_F(DoorStreamTest, PingFrameIsExactlyTheseBytes) {
    ASSERT_TRUE(stream->writeDictionary(Value(platform::Dictionary{{"type", Value("ping")}}), true));
    ASSERT_EQ(wire->writes().size(), 1u);  // header and payload in one write
    // The length counts the payload only: the 15 characters of the ping object, 0x0F, without the
    // four header bytes.
    Bytes expected = {0x00, 0x00, 0x00, 0x0F};
    for (char c : std::string("{\"type\":\"ping\"}")) expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(wire->writes()[0], expected);
}

TEST_F(DoorStreamTest, LengthHeaderDrivesAnExactRead) {
    // The wrapping characters take 8 bytes, 6 before the text and 2 after it, so 292 times x
    // brings the payload to 300. A length above 255 needs two header bytes and would expose a
    // wrong byte order.
    std::string payload = "{\"p\":\"" + std::string(300 - 8, 'x') + "\"}";
    ASSERT_EQ(payload.size(), 300u);
    stream->writeDictionary(parse(payload), true);
    EXPECT_EQ(Bytes(wire->writes()[0].begin(), wire->writes()[0].begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));

    stream->readDictionary();
    // The call asks for the header at once and then waits; nothing has arrived yet.
    EXPECT_EQ(stream->readState(), WDXDoorStream::ReadingLength);
    wire->inject(header(300));
    // Completing the header triggers the payload read from within inject, with the announced
    // length and no second call to readDictionary.
    EXPECT_EQ(wire->readRequests(), (std::vector<std::uint64_t>{4, 300}));
    EXPECT_EQ(stream->readState(), WDXDoorStream::ReadingPayload);
    // The payload arrives in pieces; the exact read delivers it whole.
    for (std::size_t at = 0; at < payload.size(); at += 7) wire->inject(bytesOf(payload.substr(at, 7)));
    // 42 pieces of 7 bytes and a last one of 6 add up to the 300. No partial packet may be
    // delivered on the way.
    ASSERT_EQ(delegate->packets.size(), 1u);
    EXPECT_EQ(delegate->packets[0], parse(payload));
    EXPECT_EQ(stream->readState(), WDXDoorStream::Idle);
}

TEST_F(DoorStreamTest, SecondReadWhilePendingIsIgnoredOnce) {
    stream->readDictionary();
    // The call is dropped, not queued: it puts no second request on the wire.
    stream->readDictionary();
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Ignoring readDictionary message while a read is in progress"});
    EXPECT_EQ(wire->readRequests().size(), 1u);
    EXPECT_EQ(wire->contractBreaches(), 0);
    wire->inject(frameOf("{\"type\":\"pong\"}"));
    wire->inject(frameOf("{\"type\":\"pong\"}"));
    // Two frames arrived but one read was pending, so the second frame stays unread until someone
    // asks for it.
    EXPECT_EQ(delegate->packets.size(), 1u);
}

// Frames that break the protocol: each leaves the reader idle and is reported
// once, without any read of the announced length.
TEST_F(DoorStreamTest, ProtocolViolationsLeaveTheReaderIdle) {
    // Makes 1001 the smallest refused length, so the table tests the limit right at its edge.
    stream->setMaxFrameLength(1000);
    // An empty warning means that the text is not compared, but exactly one warning is still
    // required.
    struct Case {
        const char* name;
        Bytes bytes;
        std::string warning;
    } cases[] = {
        {"empty frame", header(0), "Got an empty frame"},
        {"over the limit", header(1001), "Refusing door frame of 1001 bytes [limit = 1000]"},
        {"largest length", header(0xFFFFFFFFu), "Refusing door frame of 4294967295 bytes [limit = 1000]"},
        {"not JSON", frameOf("{\"type\":"), ""},
        {"not an object", frameOf("[1,2]"), "Door frame holds no JSON object [frameData = {length = 5}, type = array]"},
        {"bad UTF-8", frameOf("{\"a\":\"\xff\"}"), ""},
    };
    int violations = 0;
    for (const auto& c : cases) {
        logs.clear();
        // Requests add up over the cases, so the reads of one case are counted from here.
        std::size_t readsBefore = wire->readRequests().size();
        stream->readDictionary();
        wire->inject(c.bytes);
        // The expected total grows by one per case, which catches a violation reported twice as
        // well as one not reported.
        EXPECT_EQ(delegate->violations, ++violations) << c.name;
        EXPECT_EQ(stream->readState(), WDXDoorStream::Idle) << c.name;
        ASSERT_EQ(logs.warnings().size(), 1u) << c.name;
        if (!c.warning.empty()) {
            EXPECT_EQ(logs.warnings()[0], c.warning) << c.name;
        }
        // One read of the header, plus one of the payload only when its length was acceptable.
        std::size_t reads = wire->readRequests().size() - readsBefore;
        // The cases refused by their length consist of the four header bytes alone, so the size of
        // the input tells which kind a case is.
        EXPECT_EQ(reads, c.bytes.size() > 4 ? 2u : 1u) << c.name;
    }
    EXPECT_TRUE(delegate->packets.empty());
    // A fresh read after the violations starts with a 4-byte read and works.
    stream->readDictionary();
    EXPECT_EQ(wire->readRequests().back(), 4u);
    wire->inject(frameOf("{\"type\":\"pong\"}"));
    EXPECT_EQ(delegate->packets.size(), 1u);
}

TEST_F(DoorStreamTest, UnparsableFrameIsLoggedByLengthOnly) {
    stream->readDictionary();
    // The closing brace is missing, so the 27 bytes arrive complete but do not parse.
    wire->inject(frameOf("{\"authToken\":\"s3cr3t-token\""));
    ASSERT_EQ(logs.warnings().size(), 1u);
    // The length and the parser's error are enough to trace the problem. The frame's text stays
    // out because it can hold a token.
    EXPECT_NE(logs.warnings()[0].find("JSON deserialization failed [frameData = {length = 27}, error = "),
              std::string::npos);
    EXPECT_FALSE(logs.anyLineContains("s3cr3t"));
}

// The header promises 50 bytes, only 7 arrive and the wire closes. A lost connection is not the
// remote breaking the protocol, so the delegate hears nothing from the stream.
TEST_F(DoorStreamTest, FailedReadLeavesReaderIdleSilently) {
    stream->readDictionary();
    wire->inject(header(50));
    wire->inject(bytesOf("{\"type\""));
    wire->close();
    EXPECT_EQ(stream->readState(), WDXDoorStream::Idle);
    EXPECT_EQ(delegate->violations, 0);
    EXPECT_TRUE(delegate->packets.empty());
}

TEST_F(DoorStreamTest, DelegateMayReadAgainFromItsCallback) {
    // Reads again after a packet and after a violation alike. This works only if the stream is
    // idle before it calls the delegate; otherwise the nested call would be ignored as a second
    // read.
    delegate->onEvent = [](WDXDoorStream& s) { s.readDictionary(); };
    wire->inject(frameOf("{\"n\":1}"));
    wire->inject(header(0));
    wire->inject(frameOf("{\"n\":2}"));
    // All three frames are already waiting, so this one call runs through them by nesting: packet
    // 1, the empty frame, packet 2.
    stream->readDictionary();
    EXPECT_EQ(delegate->packets, (std::vector<Value>{parse("{\"n\":1}"), parse("{\"n\":2}")}));
    EXPECT_EQ(delegate->violations, 1);
    // The callback for the second packet started one more read, which found no bytes and is still
    // waiting for a header.
    EXPECT_EQ(stream->readState(), WDXDoorStream::ReadingLength);
}

// A written frame is logged only when the stream's switch and the flag of the call are both on.
// Reads have no flag and follow the switch alone.
TEST_F(DoorStreamTest, FrameLogFollowsTheSwitchAndTheFlag) {
    Value ping = parse("{\"type\":\"ping\"}");
    stream->writeDictionary(ping, true);
    stream->readDictionary();
    wire->inject(frameOf("{\"type\":\"pong\"}"));
    // The flag was true for the write, but the switch is still off.
    EXPECT_TRUE(logs.messages("VERBOSE").empty());

    stream->setLogsFrames(true);
    stream->writeDictionary(ping, false);
    EXPECT_TRUE(logs.messages("VERBOSE").empty());
    stream->writeDictionary(ping, true);
    stream->readDictionary();
    wire->inject(frameOf("{\"type\":\"pong\"}"));
    // The list is exact, so the write with the false flag left no line. Length 15 is the payload
    // without its header.
    EXPECT_EQ(logs.messages("VERBOSE"), (std::vector<std::string>{"Will write door frame [type = ping, length = 15]",
                                                                  "Enqueuing read of next door frame",
                                                                  "Did read door frame [type = pong, length = 15]"}));
}

// The frame log names packets by their routing facts only: no credentials,
// session JIDs, tokens or request and response payloads.
TEST_F(DoorStreamTest, FrameLogShowsRoutingFactsOnly) {
    stream->setLogsFrames(true);
    // The packet is parsed and written out again in compact form, so the line break and
    // indentation of this literal are not part of the logged length of 152.
    stream->writeDictionary(parse(R"({"type":"auth","authInfo":{"version":"1","requestID":"ios-auth-1000",
        "authData":"AUTHDATA-SECRET","authToken":"AUTHTOKEN-SECRET","clientSessionID":"C"}})"),
                            true);
    stream->writeDictionary(
        parse(R"({"type":"request","requestData":{"requestID":"r-7","payload":{"pan":"4111-PAYLOAD"}}})"), true);
    // Each type has its own routing facts: a request ID where the body has one, the error type for
    // error, and only type and length for message.
    struct Case {
        const char* frame;
        const char* shown;
    } reads[] = {
        {R"({"type":"authSuccess","authInfo":{"requestID":"ios-auth-1000","sessionJID":"u@d/JID-SECRET","authToken":"SESSION-SECRET","validTill":1}})",
         "Did read door frame [type = authSuccess, requestID = ios-auth-1000, length = 136]"},
        {R"({"type":"response","responseData":{"requestID":"r-7","result":{"card":"RESPONSE-SECRET"}}})",
         "Did read door frame [type = response, requestID = r-7, length = 90]"},
        {R"({"type":"message","message":{"push":"PUSH-SECRET"}})", "Did read door frame [type = message, length = 51]"},
        {R"({"type":"error","error":{"type":"malformed-json"}})",
         "Did read door frame [type = error, error = malformed-json, length = 50]"},
    };
    for (const auto& c : reads) {
        stream->readDictionary();
        wire->inject(frameOf(c.frame));
        EXPECT_TRUE(logs.hasMessage("VERBOSE", c.shown)) << c.shown;
    }
    ASSERT_EQ(delegate->packets.size(), 4u);
    // Leaving secrets out concerns the log alone; the delegate must still receive the token in
    // full.
    EXPECT_EQ(*delegate->packets[0]["authInfo"]["authToken"].asString(), "SESSION-SECRET");
    // Covers both directions: the values from the two written packets and those from the frames
    // read.
    for (const char* secret : {"AUTHDATA-SECRET", "AUTHTOKEN-SECRET", "SESSION-SECRET", "JID-SECRET", "4111-PAYLOAD",
                               "RESPONSE-SECRET", "PUSH-SECRET"})
        EXPECT_FALSE(logs.anyLineContains(secret)) << secret;
    EXPECT_TRUE(
        logs.hasMessage("VERBOSE", "Will write door frame [type = auth, requestID = ios-auth-1000, length = 152]"));
}

TEST_F(DoorStreamTest, UnwritablePacketsWriteNothing) {
    // Two different reasons to refuse: a frame must hold an object at the top, and bytes have no
    // JSON form even inside one.
    Value notAnObject = Value(platform::Array{Value(1)});
    Value withBytes = Value(platform::Dictionary{{"data", Value(Bytes{1, 2})}});
    EXPECT_FALSE(stream->writeDictionary(notAnObject, true));
    EXPECT_FALSE(stream->writeDictionary(withBytes, true));
    // Header and payload go out in one write, so a packet that fails to serialise must not leave a
    // lone header on the wire.
    EXPECT_TRUE(wire->writes().empty());
    EXPECT_EQ(logs.errors().size(), 2u);
}

TEST(DoorStreamCreate, MissingStreamIsAPreconditionFailure) {
    // Has to exist before create is called, so that the failed precondition is recorded here and
    // can be compared.
    platform::ScopedAssertionRecorder recorder;
    // The caller gets a null stream besides the reported assertion, so a missing network stream
    // shows up in both places.
    EXPECT_EQ(WDXDoorStream::create(nullptr), nullptr);
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Invalid parameter not satisfying: networkStream"});
}

}  // namespace door_stream_test
