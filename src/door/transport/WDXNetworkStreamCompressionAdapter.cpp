#include "door/transport/WDXNetworkStreamCompressionAdapter.h"

#include <zlib.h>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

using platform::Value;

std::shared_ptr<WDXNetworkStreamCompressionAdapter> WDXNetworkStreamCompressionAdapter::create(
    std::shared_ptr<WDXNetworkStream> adaptedStream) {
    if (!PLATFORM_ASSERT_PARAM(adaptedStream)) return nullptr;
    auto adapter = std::make_shared<WDXNetworkStreamCompressionAdapter>(std::move(adaptedStream));
    adapter->adaptedStream_->setDelegate(adapter);
    return adapter;
}

WDXNetworkStreamCompressionAdapter::WDXNetworkStreamCompressionAdapter(std::shared_ptr<WDXNetworkStream> adaptedStream)
    : adaptedStream_(std::move(adaptedStream)) {
    resetCompressionDictionaries();
}

void WDXNetworkStreamCompressionAdapter::resetCompressionDictionaries() {
    compressor_ = std::make_unique<WDXZCompressor>(compressionFormat(), -1);
    decompressor_ = std::make_unique<WDXZDecompressor>(compressionFormat());
    // The output is handed on as it is made: no copy into a fitted buffer.
    compressor_->setCopyOutputData(false);
    decompressor_->setCopyOutputData(false);
    inflateFailed_ = false;
    deflateFailed_ = false;
    // A new TCP connection has no socket read of ours outstanding.
    socketReadPending_ = false;
}

WDXNetworkStreamCompressionAdapterStatistics WDXNetworkStreamCompressionAdapter::resetAndReturnStatistics() {
    WDXNetworkStreamCompressionAdapterStatistics statistics(uncompressedBytesRead_, compressedBytesRead_,
                                                            uncompressedBytesWritten_, compressedBytesWritten_);
    uncompressedBytesRead_ = compressedBytesRead_ = uncompressedBytesWritten_ = compressedBytesWritten_ = 0;
    return statistics;
}

void WDXNetworkStreamCompressionAdapter::writeData(const platform::Bytes& data) {
    if (deflateFailed_) return;
    if (!adaptedStream_->acceptsWrites()) {
        WDXLogWarn("[Door] Ignoring write message when not connected [Requested write length = %@]",
                   Value(static_cast<std::uint64_t>(data.size())));
        return;
    }
    platform::ErrorPtr failure;
    // The output goes into kept storage; taken out for the call so that a
    // write made from inside the stream below gets storage of its own.
    platform::Bytes compressed = std::move(spareWriteBuffer_);
    compressed.clear();
    if (!compressor_->flushDataAppending(data, compressed, &failure)) {
        // Only resource exhaustion gets here. The stream cannot go on: later
        // writes are dropped too, the missing pong then rebuilds the
        // connection, and the reset brings a fresh compressor.
        deflateFailed_ = true;
        WDXLogError("Could not compress door data [error = %@]", failure);
        return;
    }
    uncompressedBytesWritten_ += data.size();
    compressedBytesWritten_ += compressed.size();
    adaptedStream_->writeData(compressed);
    keepSpare(spareWriteBuffer_, std::move(compressed));
}

void WDXNetworkStreamCompressionAdapter::keepSpare(platform::Bytes& slot, platform::Bytes&& buffer) {
    // Storage of a large frame is given back rather than held for the
    // connection's life.
    if (buffer.capacity() <= kKeptBufferCapacity && buffer.capacity() > slot.capacity()) slot = std::move(buffer);
}

void WDXNetworkStreamCompressionAdapter::keepSpare(SpareChunks& slots, platform::Bytes&& buffer) {
    // A read asked for from inside the delegate's call (a frame's payload
    // after its header) is served while the outer chunk is still out: two
    // are kept, so that neither call allocates. The smaller slot takes it.
    keepSpare(slots[0].capacity() <= slots[1].capacity() ? slots[0] : slots[1], std::move(buffer));
}

platform::Bytes WDXNetworkStreamCompressionAdapter::takeSpare(SpareChunks& slots) {
    return std::move(slots[0].capacity() >= slots[1].capacity() ? slots[0] : slots[1]);
}

void WDXNetworkStreamCompressionAdapter::readDataToLength(std::uint64_t length) {
    if (!PLATFORM_ASSERT(length > 0, "length > 0")) return;
    requestRead(length);
}

void WDXNetworkStreamCompressionAdapter::readData() { requestRead(0); }

void WDXNetworkStreamCompressionAdapter::requestRead(std::uint64_t length) {
    if (!PLATFORM_ASSERT(!pendingReadLength_, "")) return;
    pendingReadLength_ = length;
    satisfyFromBuffer();
}

void WDXNetworkStreamCompressionAdapter::cancelRead() {
    pendingReadLength_.reset();
    buffer_.clear();
    bufferStart_ = 0;
}

void WDXNetworkStreamCompressionAdapter::readFromSocket() {
    if (socketReadPending_ || inflateFailed_) return;
    socketReadPending_ = true;
    adaptedStream_->readData();
}

void WDXNetworkStreamCompressionAdapter::satisfyFromBuffer() {
    if (!pendingReadLength_) return;
    const std::size_t available = bufferedLength();
    const std::uint64_t wanted = *pendingReadLength_;
    if (available == 0 || wanted > available) {
        readFromSocket();
        return;
    }
    const std::size_t take = wanted == 0 ? available : static_cast<std::size_t>(wanted);
    auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_);
    // The chunk is copied into kept storage; taken out for the delegate's
    // call, so that a read it asks for meanwhile gets storage of its own.
    platform::Bytes chunk = takeSpare(spareChunks_);
    chunk.assign(first, first + static_cast<std::ptrdiff_t>(take));
    bufferStart_ += take;
    if (bufferStart_ == buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
        if (buffer_.capacity() > kKeptBufferCapacity) platform::Bytes().swap(buffer_);
    } else if (bufferStart_ >= (64u << 10) && bufferStart_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bufferStart_));
        bufferStart_ = 0;
    }
    // Cleared before the delegate runs, so that it may ask for the next read.
    pendingReadLength_.reset();
    if (auto delegate = delegate_.lock()) delegate->networkStreamDidReadData(*this, chunk);
    keepSpare(spareChunks_, std::move(chunk));
}

void WDXNetworkStreamCompressionAdapter::networkStreamDidReadData(WDXNetworkStream&, const platform::Bytes& data) {
    auto self = shared_from_this();
    socketReadPending_ = false;
    if (inflateFailed_) return;  // nothing decodes until the next reset

    const std::size_t buffered = bufferedLength();
    if (buffered >= maximumBufferedLength_) {
        failInflateStream(WDXZDecompressor::exceptionWithCode(Z_MEM_ERROR, "inflated data exceeds the output limit"));
        return;
    }
    decompressor_->setMaximumOutputLength(maximumBufferedLength_ - buffered);
    if (buffered == 0) {
        buffer_.clear();
        bufferStart_ = 0;
    }
    // Inflated straight behind what is buffered.
    const std::size_t before = buffer_.size();
    platform::ErrorPtr failure;
    if (!decompressor_->decompressDataAppending(data, buffer_, &failure)) {
        failInflateStream(failure);
        return;
    }
    const std::size_t inflated = buffer_.size() - before;
    if (inflated == 0) {
        // Only part of a block, or only the zlib header: more is needed.
        if (pendingReadLength_) readFromSocket();
        return;
    }
    compressedBytesRead_ += data.size();
    uncompressedBytesRead_ += inflated;
    satisfyFromBuffer();
}

void WDXNetworkStreamCompressionAdapter::failInflateStream(const platform::ErrorPtr& failure) {
    inflateFailed_ = true;
    pendingReadLength_.reset();
    buffer_.clear();
    bufferStart_ = 0;
    WDXLogWarn("Dropping undecodable compressed door data [error = %@]", failure);
    if (auto delegate = delegate_.lock()) delegate->networkStreamRemoteDidViolateProtocol(*this);
}

void WDXNetworkStreamCompressionAdapter::networkStreamDidFailToReadData(WDXNetworkStream&) {
    auto self = shared_from_this();
    socketReadPending_ = false;
    // The failure ends the pending read; without one there is nobody to tell.
    if (!pendingReadLength_) return;
    pendingReadLength_.reset();
    if (auto delegate = delegate_.lock()) delegate->networkStreamDidFailToReadData(*this);
}

void WDXNetworkStreamCompressionAdapter::networkStreamRemoteDidViolateProtocol(WDXNetworkStream&) {
    auto self = shared_from_this();
    socketReadPending_ = false;
    pendingReadLength_.reset();
    if (auto delegate = delegate_.lock()) delegate->networkStreamRemoteDidViolateProtocol(*this);
}
