// WDXDoorStream: the Door frame stream. It writes one packet (a JSON object)
// per frame and reads packets one frame at a time from the byte stream below
// (the socket or the compression adapter), which it owns and whose only
// delegate it is.
//
// Reading never starts by itself: the owner calls readDictionary for every
// frame. A frame whose length is 0 or above maxFrameLength (16 MiB unless
// set otherwise), whose payload is not a JSON object, or a byte stream that
// reports a protocol violation, makes the reader idle and reports
// doorStreamRemoteDidViolateProtocol; an oversized length is refused before
// anything is allocated for it. The frame log (VERBOSE, off by default)
// shows routing facts only, never payloads: see packetSummaryForLog.
// Runs on the connection's serial queue only; no lock, no thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "door/transport/WDXNetworkStream.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

class WDXDoorStream;

class WDXDoorStreamDelegate {
public:
    virtual ~WDXDoorStreamDelegate() = default;
    // One packet, a JSON object.
    virtual void doorStreamDidReadDictionary(WDXDoorStream& stream, const platform::Value& packet) = 0;
    // The peer broke the framing; the reader is idle again.
    virtual void doorStreamRemoteDidViolateProtocol(WDXDoorStream& stream) = 0;
};

class WDXDoorStream : public WDXNetworkStreamDelegate, public std::enable_shared_from_this<WDXDoorStream> {
public:
    enum ReadState : unsigned { Idle = 0, ReadingLength = 1, ReadingPayload = 2 };

    static constexpr std::uint32_t kDefaultMaxFrameLength = 16u << 20;

    // Becomes the stream's delegate. A missing stream is a precondition
    // failure and gives nullptr.
    static std::shared_ptr<WDXDoorStream> create(std::shared_ptr<WDXNetworkStream> networkStream);

    // Writes one frame. logRequest only decides whether the packet may
    // appear in the frame log. A packet that is not a JSON object JSON can
    // write, or whose text is 4 GiB or more, is not written: ERROR line, false.
    bool writeDictionary(const platform::Value& packet, bool logRequest);
    // Reads one frame; the packet arrives through the delegate.
    void readDictionary();
    // Forgets a frame read in progress, for a new connection below.
    void resetReadState();

    bool logsFrames() const { return logsFrames_; }
    void setLogsFrames(bool logsFrames) { logsFrames_ = logsFrames; }
    // Largest payload length accepted from the peer.
    std::uint32_t maxFrameLength() const { return maxFrameLength_; }
    void setMaxFrameLength(std::uint32_t length) { maxFrameLength_ = length; }
    std::shared_ptr<WDXDoorStreamDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXDoorStreamDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<WDXNetworkStream>& networkStream() const { return networkStream_; }
    unsigned readState() const { return readState_; }

    // What the frame log shows of a packet: its type, request ID, error
    // type and length in bytes, e.g. "[type = request, requestID = 7,
    // length = 120]". Payloads, credentials, JIDs and tokens never appear.
    static std::string packetSummaryForLog(const platform::Value& packet, std::size_t length);

    // WDXNetworkStreamDelegate
    void networkStreamDidReadData(WDXNetworkStream& stream, const platform::Bytes& data) override;
    void networkStreamDidFailToReadData(WDXNetworkStream& stream) override;
    void networkStreamRemoteDidViolateProtocol(WDXNetworkStream& stream) override;

    explicit WDXDoorStream(std::shared_ptr<WDXNetworkStream> networkStream);

private:
    void readFrameLength();
    void didReadFrameLengthData(const platform::Bytes& data);
    void readFrameMessageWithLength(std::uint32_t length);
    void didReadFrameData(const platform::Bytes& data);
    void reportViolation();

    // Largest storage kept for reuse between writes.
    static constexpr std::size_t kKeptBufferCapacity = 64u << 10;

    std::shared_ptr<WDXNetworkStream> networkStream_;
    std::weak_ptr<WDXDoorStreamDelegate> delegate_;
    unsigned readState_ = Idle;
    std::uint32_t pendingLength_ = 0;
    std::uint32_t maxFrameLength_ = kDefaultMaxFrameLength;
    bool logsFrames_ = false;
    platform::QueueAffinity queue_;  // the connection's serial queue
    // Storage of the last write's frame, kept for the next.
    platform::Bytes spareFrame_;
};

CARDSERVICES_API_END
