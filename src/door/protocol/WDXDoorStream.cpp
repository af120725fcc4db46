/*
 * Turns a byte stream into JSON packets and back, each packet travelling as a big-endian length
 * field followed by that many bytes of text. A read takes two deliveries: readDictionary asks the
 * stream below for the length field, the checked length becomes a request for the payload, and the
 * parsed object goes to the delegate. readState_ says which delivery is awaited, and
 * pendingLength_ how long the payload must be. A delivery that fails a check ends in
 * reportViolation, which leaves the reader idle. Writes do not touch the read state and hand over
 * field and text in one call.
 */
#include "door/protocol/WDXDoorStream.h"

#include <limits>

#include "door/protocol/DoorFrameHelpers.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"

using platform::Value;

// Registration as delegate happens here and not in the constructor, because shared_from_this and
// pointers made from it need a shared_ptr that already owns the object.
std::shared_ptr<WDXDoorStream> WDXDoorStream::create(std::shared_ptr<WDXNetworkStream> networkStream) {
    if (!PLATFORM_ASSERT_PARAM(networkStream)) return nullptr;
    auto stream = std::make_shared<WDXDoorStream>(std::move(networkStream));
    stream->networkStream_->setDelegate(stream);
    return stream;
}

WDXDoorStream::WDXDoorStream(std::shared_ptr<WDXNetworkStream> networkStream)
    : networkStream_(std::move(networkStream)) {}

namespace {

// The request ID a packet carries, wherever its type keeps it.
const Value* requestIDOf(const Value& packet) {
    // The bodies are tried in this order and the top level last. Only a string counts:
    // {"requestData": {"requestID": "7"}} gives "7", while a number 7 is passed over. The result
    // points into the packet and lives no longer than it does.
    for (const char* body : {"requestData", "authInfo", "responseData", "message"}) {
        const Value* v = packet.isDictionary() ? packet.dictionaryRef().find(body) : nullptr;
        if (v && v->isDictionary())
            if (const Value* id = v->dictionaryRef().find("requestID"); id && id->isString()) return id;
    }
    const Value* id = packet.isDictionary() ? packet.dictionaryRef().find("requestID") : nullptr;
    return id && id->isString() ? id : nullptr;
}

}  // namespace

std::string WDXDoorStream::packetSummaryForLog(const Value& packet, std::size_t length) {
    // Payloads, credentials, JIDs and tokens stay out: only routing facts.
    std::string out = "[type = ";
    const std::string* type = packet["type"].asString();
    out += type ? *type : std::string("(none)");
    if (const Value* id = requestIDOf(packet)) out += ", requestID = " + id->stringRef();
    const Value* error = nullptr;
    // The two failing types keep their error in different places: "error" packets under
    // error.type, "authFailure" packets under authInfo.error.type.
    if (type && *type == "error")
        error = packet["error"].isDictionary() ? packet["error"].dictionaryRef().find("type") : nullptr;
    if (type && *type == "authFailure") {
        Value info = packet["authInfo"]["error"];
        error = info.isDictionary() ? info.dictionaryRef().find("type") : nullptr;
    }
    if (error && error->isString()) out += ", error = " + error->stringRef();
    out += ", length = " + std::to_string(length) + "]";
    return out;
}

bool WDXDoorStream::writeDictionary(const Value& packet, bool logRequest) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    platform::ErrorPtr error;
    // The text is written straight behind the frame's length field, in
    // storage kept from the last write; taken out for the call, so that a
    // write made from inside the stream below gets storage of its own.
    platform::Bytes frame = std::move(spareFrame_);
    if (!packet.isDictionary() || !platform::json::writeInto(frame, WDXDoorFrameLengthLength, packet, {}, &error)) {
        if (packet.isDictionary())
            WDXLogError("Refusing to write a door packet that JSON cannot express [error = %@]", error);
        else
            WDXLogError("Refusing to write a door packet that is not a JSON object [type = %@]",
                        Value(packet.typeName()));
        // The storage goes back even though nothing was written, so a refused packet does not cost
        // the next write its buffer.
        spareFrame_ = std::move(frame);
        return false;
    }
    // The buffer holds field and text together. With a four-byte field, a buffer of 304 bytes has
    // a text of 300, and the loop below stores that as 00 00 01 2C.
    const std::size_t length = frame.size() - WDXDoorFrameLengthLength;
    if (logsFrames_ && logRequest) WDXLogVerbose("Will write door frame %@", packetSummaryForLog(packet, length));
    if (length > std::numeric_limits<std::uint32_t>::max()) {
        WDXLogError("Refusing to write a door frame of %@ bytes", Value(static_cast<std::uint64_t>(length)));
        return false;
    }
    // The length field: the text's length, big-endian.
    for (std::size_t i = 0; i < WDXDoorFrameLengthLength; ++i)
        frame[i] = static_cast<std::uint8_t>(length >> (8 * (WDXDoorFrameLengthLength - 1 - i)));
    networkStream_->writeData(frame);
    // Storage of a large frame is given back rather than held.
    if (frame.capacity() <= kKeptBufferCapacity) spareFrame_ = std::move(frame);
    // True means that the frame was handed to the stream below, not that the peer has received it.
    return true;
}

// A call during a read is dropped, not queued, so the owner asks again only after the packet has
// arrived. Two requests at once would let payload bytes be taken for a length field.
void WDXDoorStream::readDictionary() {
    PLATFORM_ASSERT_AFFINITY(queue_);
    if (logsFrames_) WDXLogVerbose("Enqueuing read of next door frame");
    if (readState_ != Idle) {
        WDXLogWarn("Ignoring readDictionary message while a read is in progress");
        return;
    }
    readFrameLength();
}

// Clears only the state kept here. A read still pending in the stream below has to be cancelled by
// the caller, or its bytes could answer the next request.
void WDXDoorStream::resetReadState() {
    readState_ = Idle;
    pendingLength_ = 0;
}

void WDXDoorStream::readFrameLength() {
    // The state changes first: the stream may deliver within the call.
    readState_ = ReadingLength;
    networkStream_->readDataToLength(WDXDoorFrameLengthLength);
}

void WDXDoorStream::didReadFrameLengthData(const platform::Bytes& data) {
    auto length = wdx_interpretAsBigEndianUnsignedInteger(data);
    if (!length) {
        WDXLogWarn("Door frame header of %@ bytes instead of %@", Value(static_cast<std::uint64_t>(data.size())),
                   Value(WDXDoorFrameLengthLength));
        reportViolation();
        return;
    }
    // No JSON text is empty, so a zero length is refused before a read of no bytes is requested.
    if (*length == 0) {
        WDXLogWarn("Got an empty frame");
        reportViolation();
        return;
    }
    // The limit itself is allowed: with the default, 16777216 passes and 16777217 is refused.
    if (*length > maxFrameLength_) {
        WDXLogWarn("Refusing door frame of %@ bytes [limit = %@]", Value(*length), Value(maxFrameLength_));
        reportViolation();
        return;
    }
    readFrameMessageWithLength(*length);
}

// Both fields are set before the request, since a delivery made within that call is checked
// against them.
void WDXDoorStream::readFrameMessageWithLength(std::uint32_t length) {
    readState_ = ReadingPayload;
    pendingLength_ = length;
    networkStream_->readDataToLength(length);
}

void WDXDoorStream::didReadFrameData(const platform::Bytes& data) {
    // Idle comes before the delegate call, so the delegate may call readDictionary from inside its
    // callback.
    readState_ = Idle;
    if (data.size() != pendingLength_) {
        WDXLogWarn("Door frame payload of %@ bytes instead of %@", Value(static_cast<std::uint64_t>(data.size())),
                   Value(pendingLength_));
        reportViolation();
        return;
    }
    platform::ErrorPtr error;
    Value packet = platform::json::parse(data, {}, &error);
    if (packet.isNil()) {
        // The payload may hold credentials of the handshake: only its length is logged.
        WDXLogWarn("JSON deserialization failed [frameData = {length = %@}, error = %@]",
                   Value(static_cast<std::uint64_t>(data.size())), error);
        reportViolation();
        return;
    }
    // Valid JSON such as [1, 2] gets this far, but the delegate is promised an object.
    if (!packet.isDictionary()) {
        WDXLogWarn("Door frame holds no JSON object [frameData = {length = %@}, type = %@]",
                   Value(static_cast<std::uint64_t>(data.size())), Value(packet.typeName()));
        reportViolation();
        return;
    }
    if (logsFrames_) WDXLogVerbose("Did read door frame %@", packetSummaryForLog(packet, data.size()));
    if (auto delegate = delegate_.lock()) delegate->doorStreamDidReadDictionary(*this, packet);
}

void WDXDoorStream::reportViolation() {
    readState_ = Idle;
    if (auto delegate = delegate_.lock()) delegate->doorStreamRemoteDidViolateProtocol(*this);
}

void WDXDoorStream::networkStreamDidReadData(WDXNetworkStream&, const platform::Bytes& data) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    auto self = shared_from_this();  // the delegate may let go of us while we run
    switch (readState_) {
        case ReadingLength:
            didReadFrameLengthData(data);
            break;
        case ReadingPayload:
            didReadFrameData(data);
            break;
        // Reached, for example, by bytes that arrive after resetReadState; they are dropped
        // without counting as a violation.
        default:
            WDXLogWarn("Ignoring %@ bytes delivered while no door frame read is pending",
                       Value(static_cast<std::uint64_t>(data.size())));
            break;
    }
}

// The delegate is not told. The reader only goes idle, and reading resumes when the owner calls
// readDictionary again.
void WDXDoorStream::networkStreamDidFailToReadData(WDXNetworkStream&) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    readState_ = Idle;
    pendingLength_ = 0;
}

void WDXDoorStream::networkStreamRemoteDidViolateProtocol(WDXNetworkStream&) {
    PLATFORM_ASSERT_AFFINITY(queue_);
    auto self = shared_from_this();
    WDXLogWarn("Door byte stream reported a protocol violation");
    // reportViolation resets only the state, so the length is cleared here.
    pendingLength_ = 0;
    reportViolation();
}
