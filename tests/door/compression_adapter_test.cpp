// The compressed Door byte stream: byte-level checks against Python's zlib,
// buffering, statistics, and the reaction to undecodable or oversized data.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "door/protocol/DoorFrameHelpers.h"
#include "door/protocol/WDXDoorStream.h"
#include "door/support/DoorTestTools.h"
#include "door/support/MemoryNetworkStream.h"
#include "door/transport/WDXNetworkStreamCompressionAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace compression_adapter_test {

using doortest::bytesOf;
using doortest::MemoryNetworkStream;
using platform::Bytes;
using platform::Value;

namespace {

// Records what the adapter reports and asks for nothing itself, so each test decides when the next
// read starts. Failures and protocol violations are counted apart, because the adapter must not
// mix them up.
struct RawReader : WDXNetworkStreamDelegate {
    std::vector<Bytes> reads;
    int failures = 0;
    int violations = 0;
    void networkStreamDidReadData(WDXNetworkStream&, const Bytes& data) override { reads.push_back(data); }
    void networkStreamDidFailToReadData(WDXNetworkStream&) override { ++failures; }
    void networkStreamRemoteDidViolateProtocol(WDXNetworkStream&) override { ++violations; }
};

// Asks for the next packet from inside the callback, so a single readDictionary() by the test is
// enough to read a whole series.
struct PacketReader : WDXDoorStreamDelegate {
    std::vector<Value> packets;
    int violations = 0;
    void doorStreamDidReadDictionary(WDXDoorStream& s, const Value& packet) override {
        packets.push_back(packet);
        s.readDictionary();
    }
    void doorStreamRemoteDidViolateProtocol(WDXDoorStream&) override { ++violations; }
};

Bytes frameOf(const std::string& json) {
    return *wdx_encodeAsDoorFrame(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

// A zlib sync flush ends with an empty stored block, whose last four bytes are 00 00 FF FF. The
// size is checked first, because size() - 4 would wrap round for shorter data.
bool endsWithSyncMarker(const Bytes& b) {
    return b.size() >= 4 && b[b.size() - 4] == 0x00 && b[b.size() - 3] == 0x00 && b[b.size() - 2] == 0xFF &&
           b[b.size() - 1] == 0xFF;
}

// Compressed bytes as a peer would send them: one zlib stream, sync-flushed.
struct PeerDeflater {
    // The compressor keeps its state between calls: only its first output has the zlib header, and
    // later ones may refer back to earlier text. Pieces made by one peer must therefore be
    // injected in the order they were made.
    WDXZCompressor compressor{0};
    Bytes operator()(const Bytes& plain) { return *compressor.flushData(plain); }
};

class AdapterTest : public ::testing::Test {
protected:
    // The socket stands before the adapter because members are initialized in this order and the
    // adapter is created on it.
    std::shared_ptr<MemoryNetworkStream> socket = MemoryNetworkStream::makeLoose();
    std::shared_ptr<WDXNetworkStreamCompressionAdapter> adapter = WDXNetworkStreamCompressionAdapter::create(socket);
    std::shared_ptr<RawReader> reader = std::make_shared<RawReader>();
    PeerDeflater peer;
    cstest::LogCapture logs;

    void SetUp() override { adapter->setDelegate(reader); }
    std::size_t socketReads() const { return socket->readRequests().size(); }
};

std::vector<Value> samplePackets() {
    std::vector<Value> packets;
    packets.push_back(platform::json::parse("{\"type\":\"ping\"}"));
    // The two largest sizes exceed zlib's window of 32 KiB, so the codecs must also cope with text
    // that has already left the window.
    for (std::size_t size : {200u, 1024u, 65536u, 300000u}) {
        platform::Dictionary d;
        d.set("type", Value("response"));
        d.set("responseData", platform::json::parse(doortest::samplePayload(size, static_cast<unsigned>(size))));
        packets.push_back(Value(std::move(d)));
    }
    return packets;
}

}  // namespace

// Each frame we write reaches the socket as one write that Python's
// decompressobj turns back into exactly that frame, on its own.
TEST(CompressedDoorStreamPeers, PythonInflatesEveryWriteToItsFrame) {
    cstest::TempDir dir;
    auto socket = MemoryNetworkStream::makeLoose();
    auto adapter = WDXNetworkStreamCompressionAdapter::create(socket);
    auto frames = WDXDoorStream::create(adapter);
    auto packets = samplePackets();
    doortest::Chunks expected;
    for (const auto& p : packets) {
        ASSERT_TRUE(frames->writeDictionary(p, true));
        expected.push_back(frameOf(*platform::json::write(p)));
    }
    const auto& writes = socket->writes();
    ASSERT_EQ(writes.size(), packets.size());
    // 78 9C is the zlib header for a 32 KiB window and the default compression level.
    EXPECT_EQ(writes[0][0], 0x78);
    EXPECT_EQ(writes[0][1], 0x9C);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_TRUE(endsWithSyncMarker(writes[i])) << i;
        if (i > 0) {
            EXPECT_NE(writes[i][0], 0x78) << "zlib header only in front of the first write";
        }
    }
    doortest::Chunks inflated;
    // One Python decompressor takes the writes in turn. Comparing its output piece by piece shows
    // that each frame is complete without waiting for the write after it.
    ASSERT_TRUE(doortest::pythonZlib("inflate", doortest::Chunks(writes.begin(), writes.end()), inflated, dir.path()));
    EXPECT_EQ(inflated, expected);

    // After a reset the next write starts a new stream with its own header.
    adapter->resetCompressionDictionaries();
    frames->writeDictionary(packets[0], true);
    // Only the last write goes to a new decompressor, which would fail if the data still referred
    // to anything sent before the reset.
    ASSERT_TRUE(doortest::pythonZlib("inflate", {socket->writes().back()}, inflated, dir.path()));
    EXPECT_EQ(inflated, doortest::Chunks{expected[0]});
}

// Python's compressobj(-1, DEFLATED, 15, 8) with Z_SYNC_FLUSH, read by us,
// whole writes and split at arbitrary points.
TEST(CompressedDoorStreamPeers, WeReadPythonSyncFlushedFrames) {
    cstest::TempDir dir;
    auto packets = samplePackets();
    doortest::Chunks frames, compressed;
    for (const auto& p : packets) frames.push_back(frameOf(*platform::json::write(p)));
    ASSERT_TRUE(doortest::pythonZlib("deflate", frames, compressed, dir.path()));
    // All frames are joined into one buffer, so the pieces delivered below need not begin or end
    // where a frame does.
    Bytes all;
    for (const auto& c : compressed) all.insert(all.end(), c.begin(), c.end());

    // Pieces of one byte cut through every header and sync marker; the result must be the same for
    // each piece size.
    for (std::size_t piece : {0u, 1u, 3u, 1460u}) {
        auto socket = MemoryNetworkStream::makeLoose();
        socket->setMaxDeliveryChunk(piece);
        auto adapter = WDXNetworkStreamCompressionAdapter::create(socket);
        auto stream = WDXDoorStream::create(adapter);
        auto reader = std::make_shared<PacketReader>();
        stream->setDelegate(reader);
        stream->readDictionary();
        socket->inject(all);
        EXPECT_EQ(reader->violations, 0) << piece;
        EXPECT_EQ(reader->packets, packets) << "delivery chunk " << piece;
    }
}

TEST_F(AdapterTest, ExactReadsAreServedFromTheBuffer) {
    adapter->readDataToLength(4);
    socket->inject(peer(bytesOf("0123456789")));
    ASSERT_EQ(reader->reads, std::vector<Bytes>{bytesOf("0123")});
    // Ten bytes were inflated and four of them delivered, which leaves six for the next read.
    EXPECT_EQ(adapter->bufferedLength(), 6u);
    std::size_t reads = socketReads();
    adapter->readDataToLength(6);
    EXPECT_EQ(socketReads(), reads);  // served without the socket
    EXPECT_EQ(reader->reads.back(), bytesOf("456789"));

    adapter->readDataToLength(8);
    // Five bytes do not satisfy a read of eight, so they stay in the buffer and the adapter turns
    // to the socket again.
    socket->inject(peer(bytesOf("abcde")));
    EXPECT_EQ(reader->reads.size(), 2u);  // never partial data
    // A pending length of 0 is a read of any length. The adapter cannot ask for an exact number,
    // as it does not know how many compressed bytes will give the three it lacks.
    EXPECT_EQ(socket->pendingReadLength(), 0u);
    // Now 5 + 5 = 10 bytes are there: eight are delivered and "ij" remains.
    socket->inject(peer(bytesOf("fghij")));
    EXPECT_EQ(reader->reads.back(), bytesOf("abcdefgh"));

    adapter->readData();  // any length: the whole buffer
    EXPECT_EQ(reader->reads.back(), bytesOf("ij"));
}

TEST_F(AdapterTest, ChunkWithoutOutputAsksForMoreAndCountsNothing) {
    Bytes compressed = peer(bytesOf("hello door"));
    adapter->readDataToLength(10);
    socket->inject(Bytes(compressed.begin(), compressed.begin() + 2));  // the zlib header alone
    // The header was consumed without any output, so the adapter has to ask the socket again by
    // itself; otherwise the read would hang.
    EXPECT_EQ(socket->pendingReadLength(), 0u);
    auto stats = adapter->resetAndReturnStatistics();
    EXPECT_EQ(stats.compressedBytesRead(), 0u);
    EXPECT_EQ(stats.uncompressedBytesRead(), 0u);
    socket->inject(Bytes(compressed.begin() + 2, compressed.end()));
    EXPECT_EQ(reader->reads, std::vector<Bytes>{bytesOf("hello door")});
}

TEST_F(AdapterTest, StatisticsCountBothDirections) {
    auto empty = adapter->resetAndReturnStatistics();
    // Nothing has been transferred yet, and the ratio is defined as 0 instead of a division by
    // zero.
    EXPECT_EQ(empty.compressionRatioRead(), 0.0);
    EXPECT_EQ(empty.compressionRatioWrite(), 0.0);

    Bytes plain = bytesOf(doortest::samplePayload(10000));
    adapter->writeData(plain);
    Bytes inbound = peer(plain);
    adapter->readDataToLength(plain.size());
    socket->inject(inbound);

    auto stats = adapter->resetAndReturnStatistics();
    EXPECT_EQ(stats.uncompressedBytesWritten(), plain.size());
    EXPECT_EQ(stats.compressedBytesWritten(), socket->writes()[0].size());
    EXPECT_EQ(stats.uncompressedBytesRead(), plain.size());
    EXPECT_EQ(stats.compressedBytesRead(), inbound.size());
    // The ratio is plain size over compressed size, so a value above 1 means that compression
    // saved bytes.
    EXPECT_DOUBLE_EQ(stats.compressionRatioRead(), double(plain.size()) / double(inbound.size()));
    EXPECT_GT(stats.compressionRatioWrite(), 2.0);
    // The call before this one cleared the counters, so each byte is reported in one set of
    // statistics only.
    EXPECT_EQ(adapter->resetAndReturnStatistics().uncompressedBytesRead(), 0u);
}

TEST_F(AdapterTest, CancelReadKeepsTheInflateStream) {
    // More than will arrive, so that "first" is still waiting in the buffer when the read is
    // cancelled.
    adapter->readDataToLength(100);
    socket->inject(peer(bytesOf("first")));
    adapter->cancelRead();
    EXPECT_EQ(adapter->bufferedLength(), 0u);
    // The socket's read stayed outstanding; its bytes continue the same stream.
    socket->inject(peer(bytesOf("second")));
    // "second" came in while nobody was reading and was still inflated and buffered. It has no
    // zlib header of its own, so it could not be decoded if the cancel had also reset the
    // inflater.
    adapter->readDataToLength(6);
    EXPECT_EQ(reader->reads, std::vector<Bytes>{bytesOf("second")});
}

// Undecodable data ends the read as a protocol violation at once, and
// nothing more is decoded until the codecs are reset.
TEST_F(AdapterTest, CorruptDataIsAViolationUntilReset) {
    adapter->readDataToLength(4);
    // The peer's first output, so it carries a zlib header. The same bytes can serve both for the
    // ignored attempt and, after the reset, as the start of a new stream.
    Bytes good = peer(bytesOf("ok"));
    // The header is valid, but the first block is not: the low three bits of FF mark a last block
    // of type 3, which deflate reserves.
    socket->inject(Bytes{0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(reader->violations, 1);
    EXPECT_EQ(reader->failures, 0);
    EXPECT_FALSE(adapter->pendingReadLength());
    ASSERT_EQ(logs.warnings().size(), 1u);
    EXPECT_NE(logs.warnings()[0].find("Dropping undecodable compressed door data"), std::string::npos);

    adapter->readDataToLength(2);
    socket->inject(good);
    // Even well-formed data is ignored now, and the violation is not reported a second time.
    EXPECT_TRUE(reader->reads.empty());
    EXPECT_EQ(reader->violations, 1);

    // The read of two bytes is still pending, and starting another on top of it would be reported
    // as an assertion, so it is cancelled before the reset.
    adapter->cancelRead();
    adapter->resetCompressionDictionaries();
    adapter->readDataToLength(2);
    socket->inject(good);
    EXPECT_EQ(reader->reads, std::vector<Bytes>{bytesOf("ok")});
}

// A frame stream above the adapter turns that violation into its own, so the
// connection is rebuilt at once instead of waiting for the keep-alive.
TEST(CompressedDoorStream, CorruptDataReachesTheFrameStreamDelegate) {
    auto socket = MemoryNetworkStream::makeLoose();
    auto adapter = WDXNetworkStreamCompressionAdapter::create(socket);
    auto stream = WDXDoorStream::create(adapter);
    auto reader = std::make_shared<PacketReader>();
    stream->setDelegate(reader);
    stream->readDictionary();
    socket->inject(bytesOf("this is not deflate data"));
    EXPECT_EQ(reader->violations, 1);
    // The frame stream goes back to idle and does not start another read on the broken connection.
    EXPECT_EQ(stream->readState(), WDXDoorStream::Idle);
}

TEST_F(AdapterTest, InflatedDataBeyondTheBoundIsRefused) {
    adapter->setMaximumBufferedLength(1 << 20);
    adapter->readDataToLength(4);
    // The limit applies to the inflated size. Four bytes go to the pending read at once, which
    // leaves the bound minus 4 in the buffer.
    socket->inject(peer(Bytes(1 << 20, 'a')));  // exactly the bound: accepted
    EXPECT_EQ(reader->violations, 0);
    EXPECT_EQ(adapter->bufferedLength(), (1u << 20) - 4);

    adapter->readDataToLength(2 << 20);
    // 1048572 bytes are buffered and 8 more would make 1048580, which is over the 1048576 allowed.
    // The buffer is emptied along with the refusal.
    socket->inject(peer(Bytes(8, 'b')));  // bound - 4 + 8: over it
    EXPECT_EQ(reader->violations, 1);
    EXPECT_EQ(adapter->bufferedLength(), 0u);
}

TEST_F(AdapterTest, InflateBombIsRefused) {
    WDXZCompressor bomb(0);
    Bytes compressed = *bomb.flushData(Bytes(64 << 20, 0));  // 64 MiB of zeros in about 64 KiB
    ASSERT_LT(compressed.size(), 100000u);
    // No bound is set here, so the adapter's own default has to stop the data. The input is under
    // 100000 bytes, so only a check on the inflated size can notice it.
    adapter->readDataToLength(4);
    socket->inject(compressed);
    EXPECT_EQ(reader->violations, 1);
    EXPECT_EQ(adapter->bufferedLength(), 0u);
}

TEST_F(AdapterTest, PreconditionsAreReported) {
    platform::ScopedAssertionRecorder recorder;
    // Three calls fail in turn: a length of zero, a second read while one of five bytes is
    // pending, and an adapter without a stream. Each adds one description to the recorder, the
    // second an empty one.
    adapter->readDataToLength(0);
    adapter->readDataToLength(5);
    adapter->readData();
    EXPECT_FALSE(WDXNetworkStreamCompressionAdapter::create(nullptr));
    EXPECT_EQ(recorder.descriptions(),
              (std::vector<std::string>{"length > 0", "", "Invalid parameter not satisfying: adaptedStream"}));
    // The rejected readData() did not replace the read that was already pending.
    EXPECT_EQ(adapter->pendingReadLength(), 5u);
}

TEST_F(AdapterTest, SocketFailureEndsThePendingRead) {
    adapter->readDataToLength(4);
    // A closed socket is reported as a failure and not as a violation, and the pending read is
    // cleared so that it cannot be answered twice.
    socket->close();
    EXPECT_EQ(reader->failures, 1);
    EXPECT_FALSE(adapter->pendingReadLength());
}

}  // namespace compression_adapter_test
