// WDXNetworkStream: the byte stream under the Door frames, and
// WDXNetworkStreamDelegate, the one reader that it delivers to.
//
// Writes go out in call order. One read is pending at a time: an exact
// length or whatever arrives next; its bytes come in one delegate call on
// the connection's queue, and bytes beyond it stay for the next read. A read
// that cannot be satisfied (not connected, connection closed) is reported
// once through networkStreamDidFailToReadData. A stream that finds the peer
// has broken the byte-level protocol (undecodable compressed data, say)
// reports networkStreamRemoteDidViolateProtocol instead, so that the
// connection is dropped at once rather than left waiting for data that can
// never be read. The TCP socket and the compression adapter implement it.
#pragma once

#include <cstdint>
#include <memory>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class WDXNetworkStream;

class WDXNetworkStreamDelegate {
public:
    virtual ~WDXNetworkStreamDelegate() = default;
    // The bytes of the pending read.
    virtual void networkStreamDidReadData(WDXNetworkStream& stream, const platform::Bytes& data) = 0;
    // The pending read cannot be satisfied; no bytes come for it.
    virtual void networkStreamDidFailToReadData(WDXNetworkStream& stream) = 0;
    // The peer sent bytes that break the stream's own protocol. The stream
    // has dropped its pending read and delivers nothing more until it is
    // reset. A delegate that does not answer it hears of a failed read.
    virtual void networkStreamRemoteDidViolateProtocol(WDXNetworkStream& stream) {
        networkStreamDidFailToReadData(stream);
    }
};

class WDXNetworkStream {
public:
    virtual ~WDXNetworkStream() = default;
    // Sends all the bytes after those of earlier calls; no completion.
    virtual void writeData(const platform::Bytes& data) = 0;
    // Whether a write now reaches a connection; a write while it does not
    // is dropped. A stream that keeps state across writes (a compressor)
    // must not let a dropped write advance it.
    virtual bool acceptsWrites() const { return true; }
    // Asks for exactly length (> 0) bytes.
    virtual void readDataToLength(std::uint64_t length) = 0;
    // Asks for whatever bytes arrive next (at least one).
    virtual void readData() = 0;
    // Forgets the pending read without a callback.
    virtual void cancelRead() = 0;
    // The reader, held weakly.
    virtual std::shared_ptr<WDXNetworkStreamDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) = 0;
};

CARDSERVICES_API_END
