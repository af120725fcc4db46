// Door frames through the frame stream with compression, against bare zlib
// and bare JSON parsing of the same payloads (1 KiB and 64 KiB JSON objects).
//
// Each frame-stream iteration writes one packet through a frame stream and
// compression adapter and reads it back through another pair on the far end
// of an in-memory wire: JSON writing, deflate with sync flush, inflate,
// framing and JSON parsing. Bytes processed count the JSON payload. The
// anchors: bare zlib, bare JSON parsing, and the same work as the
// compressed frame done with bare calls (JSON write, zlib, JSON parse), and
// the JSON writing alone.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "door/protocol/WDXDoorStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapter.h"
#include "platform/core/JSON.h"

namespace {

// One end of an in-memory wire: what one end writes, the other reads.
class Wire : public WDXNetworkStream {
public:
    std::weak_ptr<Wire> peer;
    void writeData(const platform::Bytes& data) override {
        if (auto p = peer.lock()) p->arrive(data);
    }
    void readDataToLength(std::uint64_t length) override {
        pending_ = length;
        deliver();
    }
    void readData() override {
        pending_ = 0;
        deliver();
    }
    void cancelRead() override { pending_.reset(); }
    std::shared_ptr<WDXNetworkStreamDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> d) override { delegate_ = std::move(d); }

private:
    void arrive(const platform::Bytes& data) {
        inbound_.insert(inbound_.end(), data.begin(), data.end());
        deliver();
    }
    void deliver() {
        if (!pending_ || inbound_.empty()) return;
        std::size_t n = *pending_ == 0 ? inbound_.size() : static_cast<std::size_t>(*pending_);
        if (n > inbound_.size()) return;
        // Delivered from kept storage, as a socket reading into its buffer
        // does; taken out for the call, in case the reader asks again meanwhile.
        platform::Bytes chunk = std::move(spare_);
        chunk.assign(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
        pending_.reset();
        if (auto d = delegate_.lock()) d->networkStreamDidReadData(*this, chunk);
        spare_ = std::move(chunk);
    }
    std::optional<std::uint64_t> pending_;
    platform::Bytes inbound_, spare_;
    std::weak_ptr<WDXNetworkStreamDelegate> delegate_;
};

struct Counter : WDXDoorStreamDelegate {
    std::size_t packets = 0;
    void doorStreamDidReadDictionary(WDXDoorStream&, const platform::Value&) override { ++packets; }
    void doorStreamRemoteDidViolateProtocol(WDXDoorStream&) override {}
};

// A JSON object of about `size` bytes shaped like a collection response.
std::string payloadText(std::size_t size) {
    std::string out = "{\"type\":\"response\",\"responseData\":{\"requestID\":\"1700000000000-1\",\"items\":[";
    for (int i = 0; out.size() + 120 < size; ++i) {
        if (i) out += ',';
        out += "{\"id\":\"item-" + std::to_string(i * 7919 % 100003) + "\",\"version\":\"20240101000000_" +
               std::to_string(100000 + i) + "\",\"amount\":" + std::to_string(i * 31 % 9973) +
               ".5,\"active\":" + (i % 3 ? "true" : "false") + "}";
    }
    out += "],\"pad\":\"";
    while (out.size() + 3 < size) out += static_cast<char>('a' + out.size() % 26);
    out += "\"}}";
    return out;
}

void FrameStream(benchmark::State& state, bool compressed) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    const platform::Value packet = platform::json::parse(text);
    auto a = std::make_shared<Wire>(), b = std::make_shared<Wire>();
    a->peer = b;
    b->peer = a;
    std::shared_ptr<WDXNetworkStream> lowerA = a, lowerB = b;
    if (compressed) {
        lowerA = WDXNetworkStreamCompressionAdapter::create(a);
        lowerB = WDXNetworkStreamCompressionAdapter::create(b);
    }
    auto writer = WDXDoorStream::create(lowerA);
    auto reader = WDXDoorStream::create(lowerB);
    auto counter = std::make_shared<Counter>();
    reader->setDelegate(counter);
    for (auto _ : state) {
        reader->readDictionary();
        writer->writeDictionary(packet, true);
    }
    if (counter->packets != static_cast<std::size_t>(state.iterations())) state.SkipWithError("frames lost");
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_FrameStreamCompressed(benchmark::State& state) { FrameStream(state, true); }
void BM_FrameStreamPlain(benchmark::State& state) { FrameStream(state, false); }

// One deflate stream with a sync flush per payload and one inflate stream,
// as the compressed Door stream runs them, with buffers made once.
class BareZlib {
public:
    explicit BareZlib(std::size_t size) {
        deflateInit2(&d_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        inflateInit2(&i_, 15);
        compressed_.resize(deflateBound(&d_, size + 64) + 64);
        out_.resize(size + 64);
    }
    ~BareZlib() {
        deflateEnd(&d_);
        inflateEnd(&i_);
    }
    // Deflates and inflates the text; the inflated bytes.
    std::string_view roundTrip(std::string_view text) {
        d_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        d_.avail_in = static_cast<uInt>(text.size());
        d_.next_out = reinterpret_cast<Bytef*>(compressed_.data());
        d_.avail_out = static_cast<uInt>(compressed_.size());
        deflate(&d_, Z_SYNC_FLUSH);
        i_.next_in = reinterpret_cast<Bytef*>(compressed_.data());
        i_.avail_in = static_cast<uInt>(compressed_.size() - d_.avail_out);
        i_.next_out = reinterpret_cast<Bytef*>(out_.data());
        i_.avail_out = static_cast<uInt>(out_.size());
        inflate(&i_, Z_SYNC_FLUSH);
        return std::string_view(out_.data(), out_.size() - i_.avail_out);
    }

private:
    z_stream d_{}, i_{};
    std::string compressed_, out_;
};

// zlib alone.
void BM_BareZlibDeflateInflate(benchmark::State& state) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    BareZlib zlib(text.size());
    for (auto _ : state) benchmark::DoNotOptimize(zlib.roundTrip(text).data());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The whole of a compressed frame's work done with bare calls, as one anchor:
// the packet written as JSON text, deflated with a sync flush, inflated and
// parsed back, without framing, buffering or stream contracts.
void BM_BareJSONWriteZlibParse(benchmark::State& state) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    const platform::Value packet = platform::json::parse(text);
    BareZlib zlib(text.size());
    for (auto _ : state) {
        auto written = platform::json::write(packet);
        benchmark::DoNotOptimize(platform::json::parse(zlib.roundTrip(*written)));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The anchor of the compressed frames goal as one pipeline: the payload text
// deflated with a sync flush, inflated and parsed, in the same loop, so the
// anchor meets the same cache and allocator state as a frame does. The
// separately timed zlib and parse figures above add up to a gentler sum.
void BM_BareZlibParse(benchmark::State& state) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    BareZlib zlib(text.size());
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::parse(zlib.roundTrip(text)));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The goal's measure, robust to a machine whose speed drifts: turns of 256
// compressed frames and 256 bare pipelines (zlib + parse, and the same with
// the JSON writing) alternate in one process, each turn timed on its own.
// Reports each side's time per item over all turns and the ratios
// bare / frames (1 = as fast as the bare calls).
void BM_FramesAgainstBareInTurns(benchmark::State& state) {
    constexpr int kTurn = 256;
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    const platform::Value packet = platform::json::parse(text);
    auto a = std::make_shared<Wire>(), b = std::make_shared<Wire>();
    a->peer = b;
    b->peer = a;
    auto writer = WDXDoorStream::create(WDXNetworkStreamCompressionAdapter::create(a));
    auto reader = WDXDoorStream::create(WDXNetworkStreamCompressionAdapter::create(b));
    auto counter = std::make_shared<Counter>();
    reader->setDelegate(counter);
    BareZlib zlib(text.size()), zlibWithWrite(text.size());
    using Clock = std::chrono::steady_clock;
    Clock::duration frames{}, bare{}, bareWithWrite{};
    std::int64_t turns = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            reader->readDictionary();
            writer->writeDictionary(packet, true);
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kTurn; ++i) benchmark::DoNotOptimize(platform::json::parse(zlib.roundTrip(text)));
        auto t2 = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            auto written = platform::json::write(packet);
            benchmark::DoNotOptimize(platform::json::parse(zlibWithWrite.roundTrip(*written)));
        }
        auto t3 = Clock::now();
        frames += t1 - t0;
        bare += t2 - t1;
        bareWithWrite += t3 - t2;
        ++turns;
    }
    if (counter->packets != static_cast<std::size_t>(turns * kTurn)) state.SkipWithError("frames lost");
    const double items = static_cast<double>(turns * kTurn);
    auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / items; };
    state.counters["frame_ns"] = ns(frames);
    state.counters["bare_zlib_parse_ns"] = ns(bare);
    state.counters["bare_write_zlib_parse_ns"] = ns(bareWithWrite);
    state.counters["ratio_vs_zlib_parse"] = ns(bare) / ns(frames);
    state.counters["ratio_vs_write_zlib_parse"] = ns(bareWithWrite) / ns(frames);
}

// The JSON writing alone, the part of a frame's work the bare zlib and parse anchors leave out.
void BM_BareJSONWrite(benchmark::State& state) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    const platform::Value packet = platform::json::parse(text);
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::write(packet));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_BareJSONParse(benchmark::State& state) {
    const std::string text = payloadText(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::parse(text));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_FrameStreamCompressed)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_FrameStreamPlain)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_BareZlibDeflateInflate)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_BareJSONParse)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_BareJSONWrite)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_BareZlibParse)->Arg(1 << 10)->Arg(64 << 10);
BENCHMARK(BM_FramesAgainstBareInTurns)->Arg(1 << 10)->MinTime(3);
BENCHMARK(BM_BareJSONWriteZlibParse)->Arg(1 << 10)->Arg(64 << 10);

BENCHMARK_MAIN();
