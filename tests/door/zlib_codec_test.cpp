// The zlib stream codec, checked byte for byte against Python's zlib and the
// gzip command.
#include <gtest/gtest.h>
#include <zlib.h>

#include "door/support/DoorTestTools.h"
#include "door/transport/WDXZCompressor.h"
#include "door/transport/WDXZDecompressor.h"
#include "support/TempDir.h"

namespace zlib_codec_test {

using doortest::bytesOf;
using doortest::textOf;
using platform::Bytes;

namespace {

// A sync flush ends with an empty stored block: length 0 as 00 00, then its complement FF FF.
const Bytes kSyncTail = {0x00, 0x00, 0xFF, 0xFF};

// The size test comes first, since with data shorter than the tail the subtraction would step in
// front of the buffer.
bool endsWith(const Bytes& data, const Bytes& tail) {
    return data.size() >= tail.size() && std::equal(tail.begin(), tail.end(), data.end() - tail.size());
}

Bytes concat(const doortest::Chunks& chunks) {
    Bytes all;
    for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
    return all;
}

// The sizes lie on both sides of the decompressor's default 2048-byte output chunk. The short
// packet comes back at the end to show that a small write still flushes in full after large ones.
// The limits in AppendingFormsKeepEarlierBytesAndMatchPython depend on 200000 being the largest
// size here.
doortest::Chunks samplePackets() {
    doortest::Chunks packets;
    packets.push_back(bytesOf("{\"type\":\"ping\"}"));
    for (std::size_t size : {1u, 100u, 1024u, 3000u, 65536u, 200000u})
        packets.push_back(bytesOf(doortest::samplePayload(size, static_cast<unsigned>(size))));
    packets.push_back(bytesOf("{\"type\":\"ping\"}"));
    return packets;
}

}  // namespace

// Every flushed write of ours decodes in full, on its own, in Python's
// decompressobj, and ends on the sync-flush marker.
TEST(ZlibCodecPeers, OurSyncFlushedStreamInflatesInPython) {
    cstest::TempDir dir;
    // Argument 0 selects the zlib wrapper; the file tests below pass 1 for the gzip wrapper.
    WDXZCompressor compressor(0);
    doortest::Chunks plain = samplePackets(), compressed;
    for (const auto& p : plain) {
        auto out = compressor.flushData(p);
        ASSERT_TRUE(out);
        EXPECT_TRUE(endsWith(*out, kSyncTail));
        compressed.push_back(*out);
    }
    // 0x78 means deflate with a 32 KB window and 0x9C the default level. Read as one number,
    // 0x789C is 30876 = 31 * 996, and a zlib header must be a multiple of 31.
    EXPECT_EQ(compressed[0][0], 0x78);  // zlib header in front of the first write only
    EXPECT_EQ(compressed[0][1], 0x9C);

    doortest::Chunks inflated;
    ASSERT_TRUE(doortest::pythonZlib("inflate", compressed, inflated, dir.path()));
    // One output for each write, compared one by one, shows that no packet's bytes were held back
    // until a later write.
    ASSERT_EQ(inflated.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(inflated[i], plain[i]) << "write " << i;
}

// The other direction: a single decompressor takes all the chunks in order, because later chunks
// may refer back to earlier output and only the first carries the header.
TEST(ZlibCodecPeers, PythonSyncFlushedStreamInflatesHere) {
    cstest::TempDir dir;
    doortest::Chunks plain = samplePackets(), compressed;
    ASSERT_TRUE(doortest::pythonZlib("deflate", plain, compressed, dir.path()));
    WDXZDecompressor decompressor(0);
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_TRUE(endsWith(compressed[i], kSyncTail));
        auto out = decompressor.decompressData(compressed[i]);
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, plain[i]) << "chunk " << i;
    }
    // Fed one byte at a time the stream still decodes whole.
    WDXZDecompressor bytewise(0);
    Bytes all = concat(compressed), out;
    for (auto b : all) {
        // Many single bytes, such as the first of the header, complete no output. They must give
        // an empty result, not a failure, so the assertion tests for presence and not for length.
        auto part = bytewise.decompressData(Bytes{b});
        ASSERT_TRUE(part);
        out.insert(out.end(), part->begin(), part->end());
    }
    EXPECT_EQ(out, concat(plain));
}

// The appending forms write behind what the buffer holds, through many
// growth steps, and make the same stream Python reads and writes; the output
// limit counts each call's own bytes.
TEST(ZlibCodecPeers, AppendingFormsKeepEarlierBytesAndMatchPython) {
    cstest::TempDir dir;
    const Bytes prefix = bytesOf("kept");
    doortest::Chunks plain = samplePackets(), compressed;
    WDXZCompressor compressor(0);
    // With steps of 16 bytes a packet of some size makes the buffer grow again and again, and each
    // growth must keep the prefix.
    compressor.setOutBufferChunkSize(16);
    Bytes buffer;
    for (const auto& p : plain) {
        // The buffer starts again from the prefix for each packet, so what follows the first four
        // bytes is exactly this call's output.
        buffer = prefix;
        ASSERT_TRUE(compressor.flushDataAppending(p, buffer));
        ASSERT_TRUE(std::equal(prefix.begin(), prefix.end(), buffer.begin()));
        // The prefix is cut off again, since Python must see nothing but the stream.
        compressed.emplace_back(buffer.begin() + static_cast<std::ptrdiff_t>(prefix.size()), buffer.end());
    }
    doortest::Chunks inflated;
    ASSERT_TRUE(doortest::pythonZlib("inflate", compressed, inflated, dir.path()));
    EXPECT_EQ(inflated, plain);

    doortest::Chunks fromPython;
    ASSERT_TRUE(doortest::pythonZlib("deflate", plain, fromPython, dir.path()));
    WDXZDecompressor decompressor(0);
    decompressor.setOutBufferChunkSize(16);
    // All packets together come to about 270000 bytes, and the buffer already holds the earlier
    // ones. The loop can only pass if the limit leaves out both the prefix and the output of
    // earlier calls.
    decompressor.setMaximumOutputLength(200000);  // the largest packet
    Bytes all = prefix;
    for (const auto& chunk : fromPython) ASSERT_TRUE(decompressor.decompressDataAppending(chunk, all));
    Bytes expected = prefix;
    for (const auto& p : plain) expected.insert(expected.end(), p.begin(), p.end());
    EXPECT_EQ(all, expected);

    WDXZDecompressor limited(0);
    // One byte less than the largest packet: the six packets before it fit, the seventh is
    // refused.
    limited.setMaximumOutputLength(199999);
    platform::ErrorPtr failure;
    Bytes out;
    bool ok = true;
    // Stops at the first failure, so that ok and failure describe the call that met the limit and
    // not a later call on the failed stream.
    for (const auto& chunk : fromPython)
        if (!(ok = limited.decompressDataAppending(chunk, out, &failure))) break;
    EXPECT_FALSE(ok);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), Z_MEM_ERROR);
}

// A result larger than the output chunk comes back in one call.
TEST(ZlibCodec, LargeOutputInOneCall) {
    // At 2048 bytes a chunk, 100000 bytes need 49 chunks, which the one call must join.
    Bytes plain = bytesOf(doortest::samplePayload(100000));
    WDXZCompressor compressor(0);
    compressor.setOutBufferChunkSize(16);
    auto compressed = compressor.flushData(plain);
    ASSERT_TRUE(compressed);
    WDXZDecompressor decompressor(0);
    ASSERT_EQ(decompressor.outBufferChunkSize(), 2048u);
    auto out = decompressor.decompressData(*compressed);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, plain);
}

// Without a copy the result is still the caller's: a later call never
// changes it.
TEST(ZlibCodec, ResultsNeverChangeAfterLaterCalls) {
    for (bool copy : {true, false}) {
        WDXZCompressor compressor(0);
        compressor.setCopyOutputData(copy);
        auto first = compressor.flushData(bytesOf("first packet"));
        // A separate copy to compare with. If the first result shared memory with the compressor,
        // the longer second packet could overwrite it.
        Bytes snapshot = *first;
        auto second = compressor.flushData(bytesOf("a second, longer packet that reuses nothing"));
        ASSERT_TRUE(second);
        EXPECT_EQ(*first, snapshot) << "copy " << copy;
    }
}

TEST(ZlibCodec, WrongWrapperIsADataError) {
    Bytes plain = bytesOf("wrapper mismatch");
    // Both mismatches end in the same message: the gzip magic 1F 8B is 8075, no multiple of 31 and
    // so no zlib header, and a decoder set to gzip accepts nothing but that magic.
    struct Case {
        std::uint64_t producer, consumer;
    } cases[] = {{0, 1}, {1, 0}};
    for (auto c : cases) {
        WDXZCompressor compressor(c.producer);
        auto compressed = compressor.finishData(plain);
        ASSERT_TRUE(compressed);
        WDXZDecompressor decompressor(c.consumer);
        platform::ErrorPtr failure;
        EXPECT_FALSE(decompressor.decompressData(*compressed, &failure));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->domain(), WDXZDecompressorException);
        EXPECT_EQ(failure->code(), Z_DATA_ERROR);
        // The zlib code is given twice, as the error's code and in userInfo, and the two must
        // agree.
        EXPECT_EQ(failure->userInfo()[WDXZDecompressorExceptionCodeKey].int64Value(), Z_DATA_ERROR);
        EXPECT_EQ(failure->localizedDescription(), "incorrect header check");
    }
}

TEST(ZlibCodec, FailedStreamStaysFailed) {
    WDXZDecompressor decompressor(0);
    EXPECT_FALSE(decompressor.decompressData(bytesOf("garbage that is no zlib stream")));
    // The second input comes from a sound compressor, so only the earlier failure can be the
    // reason for its refusal.
    WDXZCompressor good(0);
    auto valid = good.flushData(bytesOf("ok"));
    EXPECT_FALSE(decompressor.decompressData(*valid));
}

// finishData ends the stream for good; a compressor is not started again by the next call.
TEST(ZlibCodec, CallsAfterFinishFail) {
    WDXZCompressor compressor(0);
    ASSERT_TRUE(compressor.finishData(bytesOf("done")));
    platform::ErrorPtr failure;
    EXPECT_FALSE(compressor.compressData(bytesOf("more"), &failure));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), WDXZCompressorException);
    EXPECT_EQ(failure->code(), Z_STREAM_ERROR);
}

TEST(ZlibCodec, WindowSizeSetAfterStartHasNoEffect) {
    Bytes plain = bytesOf(doortest::samplePayload(60000));
    WDXZCompressor compressor(0);
    // These ten bytes start the stream and so fix its window. The result may hold little or none
    // of them yet, as deflate may buffer input until the finish.
    auto head = compressor.compressData(Bytes(plain.begin(), plain.begin() + 10));
    compressor.setWindowSize(9);  // too late: the stream runs with window 15
    auto tail = compressor.finishData(Bytes(plain.begin() + 10, plain.end()));
    ASSERT_TRUE(head && tail);
    head->insert(head->end(), tail->begin(), tail->end());
    // For uncompress, size is the room in the buffer on the way in and the decoded length on the
    // way out.
    uLongf size = plain.size();
    Bytes out(size);
    ASSERT_EQ(uncompress(out.data(), &size, head->data(), head->size()), Z_OK);
    EXPECT_EQ(out, plain);
}

// An inflate bomb is refused at the limit, before the output grows further.
TEST(ZlibCodec, OutputLimitRefusesInflateBomb) {
    WDXZCompressor compressor(0);
    auto bomb = compressor.flushData(Bytes(8 << 20, 0));
    ASSERT_TRUE(bomb);
    // Deflate shrinks by at most about 1032 to 1, so 8388608 zeros take at least some 8100 bytes;
    // the bound of 10000 shows that the input really is a bomb.
    ASSERT_LT(bomb->size(), 10000u);

    // Limit 0 means no limit. A limit equal to the output passes, and one byte less fails.
    struct Case {
        std::size_t limit;
        bool ok;
    } cases[] = {{0, true}, {8 << 20, true}, {(8 << 20) - 1, false}, {4096, false}, {1, false}};
    for (auto c : cases) {
        // Each case needs a new decompressor, as a failed or used stream cannot start over.
        WDXZDecompressor decompressor(0);
        decompressor.setMaximumOutputLength(c.limit);
        platform::ErrorPtr failure;
        auto out = decompressor.decompressData(*bomb, &failure);
        EXPECT_EQ(static_cast<bool>(out), c.ok) << "limit " << c.limit;
        if (out) {
            EXPECT_EQ(out->size(), 8u << 20);
        } else {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code(), Z_MEM_ERROR);
        }
    }
}

// Gives each test its own folder and exchanges files with the gzip command through it. Paths are
// put between single quotes in shell commands, so names passed to path() must not contain one.
class GzipFiles : public ::testing::Test {
protected:
    cstest::TempDir dir;
    std::filesystem::path path(const std::string& name) const { return dir / name; }
    Bytes gzipOf(const std::string& name, const Bytes& plain) {
        doortest::writeFile(path(name), plain);
        // -n leaves the file name and time out, which keeps the header at its bare 10 bytes; the
        // truncation cases count on that. -f overwrites a .gz from an earlier round. gzip removes
        // the plain file afterwards. The check is an EXPECT because ASSERT needs a function
        // returning void.
        EXPECT_EQ(doortest::shell("gzip -n -f '" + path(name).string() + "'"), 0);
        return doortest::readFile(path(name + ".gz"));
    }
    std::optional<Bytes> decompress(const Bytes& gz, platform::ErrorPtr* error) {
        doortest::writeFile(path("in.gz"), gz);
        // A new decompressor for each call, so one case's failure cannot carry over to the next.
        // Mode 1 expects the gzip wrapper.
        WDXZDecompressor decompressor(1);
        return decompressor.decompressFile(path("in.gz").string(), error);
    }
};

TEST_F(GzipFiles, ReadsFilesMadeByGzip) {
    // One byte, the sizes just around 4096, and one that spans many such blocks.
    for (std::size_t size : {1u, 4095u, 4096u, 4097u, 300000u}) {
        Bytes plain = bytesOf(doortest::samplePayload(size, static_cast<unsigned>(size)));
        Bytes gz = gzipOf("plain", plain);
        platform::ErrorPtr error;
        auto out = decompress(gz, &error);
        ASSERT_TRUE(out) << (error ? error->description() : "");
        EXPECT_EQ(*out, plain) << size;
    }
}

TEST_F(GzipFiles, GzipReadsOurFiles) {
    Bytes plain = bytesOf(doortest::samplePayload(100000));
    doortest::writeFile(path("plain"), plain);
    WDXZCompressor compressor(1);
    auto gz = compressor.compressFile(path("plain").string());
    ASSERT_TRUE(gz);
    doortest::writeFile(path("ours.gz"), *gz);
    // An exit status of 0 also means that gzip found the checksum and length in our trailer right.
    ASSERT_EQ(doortest::shell("gzip -d -c '" + path("ours.gz").string() + "' > '" + path("back").string() + "'"), 0);
    EXPECT_EQ(doortest::readFile(path("back")), plain);
}

// Several members decode whole, as gunzip decodes them; bytes after the
// last member that start no member are ignored as gunzip ignores them.
TEST_F(GzipFiles, MultiMemberAndTrailingBytesAsGunzip) {
    Bytes a = bytesOf(doortest::samplePayload(5000, 1)), b = bytesOf(doortest::samplePayload(70000, 2));
    Bytes gz = gzipOf("a", a), gzB = gzipOf("b", b);
    // Members are simply joined, so the second header starts in the middle of the file, directly
    // after the first trailer.
    gz.insert(gz.end(), gzB.begin(), gzB.end());
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());

    struct Case {
        const char* name;
        Bytes trailer;
    } cases[] = {{"two members", {}}, {"zero padding", Bytes(600, 0)}, {"garbage", bytesOf("not gzip at all")}};
    for (const auto& c : cases) {
        Bytes file = gz;
        file.insert(file.end(), c.trailer.begin(), c.trailer.end());
        doortest::writeFile(path("multi.gz"), file);
        // gzip warns about trailing garbage, so its messages are discarded and only its output
        // counts. It is checked first, to prove that the expected text is what gunzip gives.
        std::string viaGunzip =
            doortest::textOf(bytesOf(cstest::runCommand("gzip -d -c '" + path("multi.gz").string() + "' 2>/dev/null")));
        ASSERT_EQ(viaGunzip, textOf(expected)) << c.name;
        platform::ErrorPtr error;
        auto out = decompress(file, &error);
        ASSERT_TRUE(out) << c.name << ": " << (error ? error->description() : "");
        EXPECT_EQ(*out, expected) << c.name;
    }
}

TEST_F(GzipFiles, TruncatedDamagedAndEmptyFiles) {
    Bytes plain = bytesOf(doortest::samplePayload(20000));
    Bytes gz = gzipOf("plain", plain);
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        long code;
    };
    Bytes damaged = gz;
    // The middle of the file lies in the compressed data, far from header and trailer.
    damaged[gz.size() / 2] ^= 0xFF;
    Bytes badCrc = gz;
    // The last 8 bytes are the CRC-32 and then the length, 4 bytes each, so the sixth from the end
    // belongs to the checksum. The data itself still decodes, and only the final comparison can
    // fail.
    badCrc[gz.size() - 6] ^= 0x01;
    Bytes twoMembersCut = gz;
    // 30 bytes are the second member's 10-byte header and 20 bytes of its data: enough to be taken
    // for a member and not for ignorable trailing bytes.
    twoMembersCut.insert(twoMembersCut.end(), gz.begin(), gz.begin() + 30);
    // Input that ends too early is Z_BUF_ERROR, input that contradicts itself is Z_DATA_ERROR.
    // Cutting 3 bytes leaves 5 of the trailer's 8, so the data is complete but its length cannot
    // be checked. An empty file counts as success with empty output.
    Case cases[] = {
        {"empty", {}, true, 0},
        {"whole", gz, true, 0},
        {"cut in the data", Bytes(gz.begin(), gz.begin() + static_cast<long>(gz.size() / 2)), false, Z_BUF_ERROR},
        {"cut in the trailer", Bytes(gz.begin(), gz.end() - 3), false, Z_BUF_ERROR},
        {"header only", Bytes(gz.begin(), gz.begin() + 10), false, Z_BUF_ERROR},
        {"second member cut", twoMembersCut, false, Z_BUF_ERROR},
        {"damaged byte", damaged, false, Z_DATA_ERROR},
        {"damaged checksum", badCrc, false, Z_DATA_ERROR},
    };
    for (const auto& c : cases) {
        doortest::writeFile(path("case.gz"), c.file);
        // The empty file is not compared with gzip; for the others its verdict must match the
        // table.
        if (!c.file.empty()) {
            int gunzip = doortest::shell("gzip -t '" + path("case.gz").string() + "' 2>/dev/null");
            EXPECT_EQ(gunzip == 0, c.ok) << "gzip -t disagrees on " << c.name;
        }
        platform::ErrorPtr error;
        auto out = decompress(c.file, &error);
        EXPECT_EQ(static_cast<bool>(out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_FALSE(error);
            EXPECT_EQ(out->size(), c.file.empty() ? 0u : plain.size());
        } else {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), WDXZDecompressorException) << c.name;
            EXPECT_EQ(error->code(), c.code) << c.name;
        }
    }
}

TEST_F(GzipFiles, FileErrorsAndOutputLimit) {
    // A file that cannot be opened is reported with the system's error number and domain, apart
    // from the codec's own errors.
    WDXZDecompressor missing(1);
    platform::ErrorPtr error;
    EXPECT_FALSE(missing.decompressFile(path("absent.gz").string(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(error->code(), ENOENT);

    Bytes plain(3 << 20, 'x');
    Bytes gz = gzipOf("big", plain);
    doortest::writeFile(path("big.gz"), gz);
    // The limit also holds for the whole output of a file: 3145728 bytes pass at exactly that
    // limit and fail at one byte less.
    for (std::size_t limit : {plain.size(), plain.size() - 1}) {
        WDXZDecompressor limited(1);
        limited.setMaximumOutputLength(limit);
        platform::ErrorPtr e;
        auto out = limited.decompressFile(path("big.gz").string(), &e);
        EXPECT_EQ(static_cast<bool>(out), limit == plain.size());
        if (!out) {
            EXPECT_EQ(e->code(), Z_MEM_ERROR);
        }
    }
}

}  // namespace zlib_codec_test
