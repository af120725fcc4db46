// WDXNetworkStreamCompressionAdapter: the compressed Door byte stream. It sits
// between the socket and the frame stream, offers the same byte-stream
// contract as the socket, and owns the socket (its adapted stream) and one
// zlib compressor and decompressor per TCP connection.
//
// Writes are deflated and end on a sync flush (00 00 FF FF); the zlib header
// goes in front of the first write after a reset and no trailer is ever
// written. Socket bytes are inflated into a buffer that serves the exact or
// any-length reads of the frame stream. Inflated data is bounded: a socket
// chunk that would take the buffer beyond maximumBufferedLength is refused
// before it is inflated past that bound. Undecodable data or data over the
// bound is a protocol violation: the pending read ends with
// networkStreamRemoteDidViolateProtocol, so the connection is dropped at
// once, and nothing more is delivered until resetCompressionDictionaries.
// Runs on the connection's serial queue only; no lock, no thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "CardServicesExport.h"
#include "door/transport/WDXNetworkStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapterStatistics.h"
#include "door/transport/WDXZCompressor.h"
#include "door/transport/WDXZDecompressor.h"

CARDSERVICES_API_BEGIN

class WDXNetworkStreamCompressionAdapter : public WDXNetworkStream,
                                           public WDXNetworkStreamDelegate,
                                           public std::enable_shared_from_this<WDXNetworkStreamCompressionAdapter> {
public:
    // Room for one frame of the frame stream's largest size, its header, and
    // as much again arriving behind it.
    static constexpr std::size_t kDefaultMaximumBufferedLength = 2 * ((16u << 20) + 4);

    // Becomes the stream's delegate. A missing stream is a precondition
    // failure and gives nullptr.
    static std::shared_ptr<WDXNetworkStreamCompressionAdapter> create(std::shared_ptr<WDXNetworkStream> adaptedStream);
    // 0: the zlib wrapper.
    static std::uint64_t compressionFormat() { return 0; }

    // WDXNetworkStream
    // Dropped, without touching the compressor, while the stream below
    // takes no writes.
    void writeData(const platform::Bytes& data) override;
    bool acceptsWrites() const override { return adaptedStream_->acceptsWrites(); }
    void readDataToLength(std::uint64_t length) override;
    void readData() override;
    void cancelRead() override;
    std::shared_ptr<WDXNetworkStreamDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) override { delegate_ = std::move(delegate); }

    // WDXNetworkStreamDelegate (the socket below)
    void networkStreamDidReadData(WDXNetworkStream& stream, const platform::Bytes& data) override;
    void networkStreamDidFailToReadData(WDXNetworkStream& stream) override;
    void networkStreamRemoteDidViolateProtocol(WDXNetworkStream& stream) override;

    // Fresh codecs for a new TCP connection (the connection object calls it
    // at the drop and again when the next socket connects, before anything
    // is written on it); a failed inflate stream is usable again afterwards.
    void resetCompressionDictionaries();
    // The counters since the last reset; sets them to 0.
    WDXNetworkStreamCompressionAdapterStatistics resetAndReturnStatistics();

    const std::shared_ptr<WDXNetworkStream>& adaptedStream() const { return adaptedStream_; }
    // Most inflated bytes held at once, delivered or not.
    std::size_t maximumBufferedLength() const { return maximumBufferedLength_; }
    void setMaximumBufferedLength(std::size_t length) { maximumBufferedLength_ = length; }
    std::optional<std::uint64_t> pendingReadLength() const { return pendingReadLength_; }
    std::size_t bufferedLength() const { return buffer_.size() - bufferStart_; }

    explicit WDXNetworkStreamCompressionAdapter(std::shared_ptr<WDXNetworkStream> adaptedStream);

private:
    void requestRead(std::uint64_t length);
    void satisfyFromBuffer();
    void readFromSocket();
    void failInflateStream(const platform::ErrorPtr& failure);
    using SpareChunks = std::array<platform::Bytes, 2>;
    static void keepSpare(platform::Bytes& slot, platform::Bytes&& buffer);
    static void keepSpare(SpareChunks& slots, platform::Bytes&& buffer);
    static platform::Bytes takeSpare(SpareChunks& slots);

    // Largest storage kept for reuse between frames.
    static constexpr std::size_t kKeptBufferCapacity = 64u << 10;

    std::shared_ptr<WDXNetworkStream> adaptedStream_;
    std::weak_ptr<WDXNetworkStreamDelegate> delegate_;
    std::unique_ptr<WDXZCompressor> compressor_;
    std::unique_ptr<WDXZDecompressor> decompressor_;
    std::optional<std::uint64_t> pendingReadLength_;
    platform::Bytes buffer_;
    std::size_t bufferStart_ = 0;
    // Storage kept between calls for the compressed output and for the
    // chunks handed to the delegate.
    platform::Bytes spareWriteBuffer_;
    SpareChunks spareChunks_;
    std::size_t maximumBufferedLength_ = kDefaultMaximumBufferedLength;
    bool socketReadPending_ = false;
    bool inflateFailed_ = false;
    bool deflateFailed_ = false;
    std::uint64_t uncompressedBytesRead_ = 0;
    std::uint64_t compressedBytesRead_ = 0;
    std::uint64_t uncompressedBytesWritten_ = 0;
    std::uint64_t compressedBytesWritten_ = 0;
};

CARDSERVICES_API_END
