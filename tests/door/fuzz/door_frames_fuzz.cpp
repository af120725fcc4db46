// libFuzzer target: the Door frame reader, alone or behind the decompressor.
//
// The first input byte picks the path and the size of the pieces the bytes
// arrive in; the rest is the byte stream:
//   path 0: raw frame bytes straight into the frame stream;
//   path 1: frame bytes deflated here (sync-flushed per piece), then inflated
//           by the compression adapter under the frame stream;
//   path 2: arbitrary bytes handed to the adapter as compressed data.
// Frame and inflate limits are small so that any unbounded growth shows up
// against libFuzzer's memory limits.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "door/protocol/WDXDoorStream.h"
#include "door/support/MemoryNetworkStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapter.h"
#include "door/transport/WDXZCompressor.h"

namespace {

struct CountingDelegate : WDXDoorStreamDelegate {
    std::size_t events = 0;
    std::size_t violations = 0;
    void doorStreamDidReadDictionary(WDXDoorStream&, const platform::Value&) override { ++events; }
    void doorStreamRemoteDidViolateProtocol(WDXDoorStream&) override {
        ++events;
        ++violations;
    }
};

constexpr std::uint32_t kMaxFrame = 256 << 10;
constexpr std::size_t kMaxBuffered = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned path = data[0] % 3;
    const std::size_t piece = 1 + (data[0] >> 2) * 23;
    ++data;
    --size;

    auto wire = doortest::MemoryNetworkStream::makeLoose();
    std::shared_ptr<WDXNetworkStreamCompressionAdapter> adapter;
    std::shared_ptr<WDXDoorStream> stream;
    if (path == 0) {
        stream = WDXDoorStream::create(wire);
    } else {
        adapter = WDXNetworkStreamCompressionAdapter::create(wire);
        adapter->setMaximumBufferedLength(kMaxBuffered);
        stream = WDXDoorStream::create(adapter);
    }
    stream->setMaxFrameLength(kMaxFrame);
    auto delegate = std::make_shared<CountingDelegate>();
    stream->setDelegate(delegate);
    WDXZCompressor deflater(0);

    std::size_t violationsSeen = 0;
    // As the connection does after a violation: drop the read, fresh codecs.
    auto resetAfterViolation = [&] {
        if (!adapter || delegate->violations == violationsSeen) return;
        violationsSeen = delegate->violations;
        adapter->cancelRead();
        adapter->resetCompressionDictionaries();
    };
    // Reads frames while reading makes progress.
    auto drain = [&] {
        for (;;) {
            resetAfterViolation();
            if (stream->readState() != WDXDoorStream::Idle) return;
            std::size_t before = delegate->events;
            stream->readDictionary();
            if (delegate->events == before) return;
        }
    };

    drain();
    for (std::size_t at = 0; at < size; at += piece) {
        std::size_t n = std::min(piece, size - at);
        platform::Bytes chunk(data + at, data + at + n);
        if (path == 1) {
            auto compressed = deflater.flushData(chunk);
            if (!compressed) __builtin_trap();
            wire->inject(*compressed);
        } else {
            wire->inject(chunk);
        }
        if (adapter && adapter->bufferedLength() > kMaxBuffered) __builtin_trap();
        drain();
    }
    // Unread bytes sit only in the memory stream: what is buffered above it is bounded.
    if (adapter && adapter->bufferedLength() > kMaxBuffered) __builtin_trap();
    return 0;
}
