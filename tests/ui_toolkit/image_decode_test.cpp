// Decoding PNG, JPEG, GIF and WebP: pixels checked against files written by
// Python and ImageMagick, GIF and WebP frame counts and delays against
// ImageMagick's identify and webpmux, and every malformed input (truncated,
// huge declared sizes, no frames, too many frames) refused with its error.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageDecoder.h"
#include "support/ManyScanJPEGs.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/MediaTestTools.h"

namespace image_decode_test {

using namespace platform::ui;
using namespace uimediatest;

namespace {

// Writes a PNG of straight RGBA pixels with zlib, independent of libpng.
const char* const kWritePNG = R"(
import struct, sys, zlib
w, h, path, mode = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
rows = b''
for y in range(h):
    rows += b'\0'
    for x in range(w):
        if mode == 'rgba': rows += bytes([x * 40 % 256, y * 60 % 256, 200, 255 if x % 2 == 0 else 128])
        else: rows += bytes([x * 40 % 256, y * 60 % 256, 200])
ctype = 6 if mode == 'rgba' else 2
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, ctype, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(path, 'wb').write(png)
)";

// Reaches the decoder directly, so that tests can look at single frames, raw delays and the loop
// count. Tests of what a host sees go through Image::withData instead. The limits default to the
// decoder's own.
std::optional<DecodedImage> decode(const std::vector<std::uint8_t>& bytes, platform::ErrorPtr* error,
                                   const DecodeLimits& limits = {}) {
    return decodeImage(bytes, 1, limits, error);
}

}  // namespace

TEST(ImageDecode, PNGPixelsMatchTheWrittenValues) {
    cstest::TempDir dir;
    // The same pixels are written with and without an alpha channel, so hasAlpha must follow the
    // file's colour type.
    for (std::string mode : {"rgba", "rgb"}) {
        python(dir, kWritePNG, "5 4 " + (dir / "a.png").string() + " " + mode);
        platform::ErrorPtr error;
        auto image = Image::withData(readFile(dir / "a.png"), 2, &error);
        ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
        EXPECT_EQ(image->pixelWidth(), 5);
        EXPECT_EQ(image->pixelHeight(), 4);
        // The second argument of withData is the scale: 5 x 4 pixels at scale 2 are 2.5 x 2
        // points.
        EXPECT_EQ(image->size(), (Size{2.5, 2}));
        EXPECT_EQ(image->hasAlpha(), mode == "rgba");
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                Pixel p = image->bitmap()->pixelAt(x, y);
                // Follows the writer script: in rgba mode odd columns have alpha 128, everything
                // else is opaque. At half alpha a 200 is stored as 100 and reads back as about
                // 199, so exact colours are asked only of opaque pixels.
                int alpha = mode == "rgb" || x % 2 == 0 ? 255 : 128;
                EXPECT_EQ(p.a, alpha);
                // Premultiplied storage loses at most one step at half alpha.
                EXPECT_NEAR(p.r, x * 40 % 256, alpha == 255 ? 0 : 2) << x << "," << y;
                EXPECT_NEAR(p.g, y * 60 % 256, alpha == 255 ? 0 : 2);
                EXPECT_NEAR(p.b, 200, alpha == 255 ? 0 : 2);
            }
        }
    }
}

TEST(ImageDecode, JPEGDecodesAsOpaqueWithItsColours) {
    cstest::TempDir dir;
    run(std::string(kConvert) + " -size 16x8 xc:'#3366CC' -quality 95 " + (dir / "a.jpg").string());
    platform::ErrorPtr error;
    auto image = Image::withData(readFile(dir / "a.jpg"), 1, &error);
    ASSERT_TRUE(image) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(image->size(), (Size{16, 8}));
    EXPECT_FALSE(image->hasAlpha());
    // One flat colour leaves no edges to blur, but JPEG's colour conversion and quantisation still
    // round, hence the tolerance of 3. Alpha has to be exactly 255 since the format stores none.
    Pixel p = image->bitmap()->pixelAt(7, 3);
    EXPECT_NEAR(p.r, 0x33, 3);
    EXPECT_NEAR(p.g, 0x66, 3);
    EXPECT_NEAR(p.b, 0xCC, 3);
    EXPECT_EQ(p.a, 255);
}

// Frames with partial rectangles, transparency and each disposal method;
// ImageMagick's identify gives the delays and its coalesced frames the
// composed pixels.
TEST(ImageDecode, GIFFramesAndDelaysAgreeWithImageMagick) {
    cstest::TempDir dir;
    auto gif = (dir / "anim.gif").string();
    run(std::string(kConvert) +
        " -dispose none -delay 10 -size 12x10 xc:red"
        " -dispose background -delay 25 -size 6x4 -page +2+3 xc:lime"
        " -dispose previous -delay 3 -size 4x4 -page +7+5 xc:blue"
        " -dispose none -delay 0 -size 3x3 -page +0+0 xc:none -size 2x2 -page +1+1 xc:white"
        " -delay 150 -size 2x2 -page +10+8 xc:black -loop 3 " +
        gif);
    auto delays = lines(run(std::string(kIdentify) + " -format '%T\\n' " + gif));
    // Confirms that ImageMagick wrote all six frames and merged none, as the comparison below
    // would otherwise cover less than it seems to.
    ASSERT_EQ(delays.size(), 6u);

    platform::ErrorPtr error;
    auto decoded = decode(readFile(gif), &error);
    ASSERT_TRUE(decoded) << (error ? error->localizedDescription() : "");
    ASSERT_EQ(decoded->frames.size(), delays.size());
    for (std::size_t i = 0; i < delays.size(); ++i) {
        // GIF stores delays in hundredths of a second, so 25 becomes 0.25. The decoder hands out
        // the stored value, and a delay of 0 stays 0 at this level.
        EXPECT_DOUBLE_EQ(decoded->delays[i], std::stoi(delays[i]) / 100.0) << "frame " << i;
    }
    EXPECT_EQ(decoded->loopCount, 3);  // -loop 3: three plays

    // Coalescing applies offsets, transparency and disposal, and writes each full canvas as raw
    // RGBA. The decoder's frames are full canvases too, so the two can be compared pixel by pixel.
    run(std::string(kConvert) + " " + gif + " -coalesce -depth 8 RGBA:" + (dir / "frame-%d.rgba").string());
    for (std::size_t i = 0; i < decoded->frames.size(); ++i) {
        auto raw = readFile(dir / ("frame-" + std::to_string(i) + ".rgba"));
        // 12 x 10 pixels of 4 bytes are 480 bytes. The pointer arithmetic below relies on this
        // size, so the test stops if it differs.
        ASSERT_EQ(raw.size(), 12u * 10u * 4u);
        const Bitmap& frame = *decoded->frames[i];
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 12; ++x) {
                // Rows are packed without padding: pixel (3, 2) starts at byte (2 * 12 + 3) * 4 =
                // 108.
                const std::uint8_t* q = raw.data() + (y * 12 + x) * 4;
                Pixel p = frame.pixelAt(x, y);
                ASSERT_EQ(p.a, q[3]) << "frame " << i << " at " << x << "," << y;
                // A fully transparent pixel shows no colour, and the two programs may fill its RGB
                // differently, so only its alpha is compared.
                if (q[3] != 0) {
                    ASSERT_EQ((Pixel{q[0], q[1], q[2], q[3]}), p) << "frame " << i << " at " << x << "," << y;
                }
            }
        }
    }

    // Goes through Image this time, where playback rules apply: the sum below is 2.08 s, with 0.1
    // s in place of each delay that the decoder reported as 0.
    auto image = Image::withData(readFile(gif));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->isAnimated());
    // Two delays of 0 play as 0.1 s each.
    EXPECT_NEAR(image->duration(), 0.10 + 0.25 + 0.03 + 0.1 + 0.1 + 1.5, 1e-9);
}

TEST(ImageDecode, AnimatedWebPFramesAndDelaysAgreeWithWebpmux) {
    cstest::TempDir dir;
    run(std::string(kConvert) + " -size 6x5 xc:red " + (dir / "a.png").string());
    run(std::string(kConvert) + " -size 6x5 xc:blue " + (dir / "b.png").string());
    auto webp = (dir / "anim.webp").string();
    // Lossless coding keeps the pure red and blue exact, so the frames can be compared without a
    // tolerance. The delays differ, so swapped or repeated frames would show.
    run("/usr/bin/img2webp -loop 0 -lossless -d 120 " + (dir / "a.png").string() + " -d 340 " +
        (dir / "b.png").string() + " -o " + webp);
    auto info = run("/usr/bin/webpmux -info " + webp);
    // Frame lines of webpmux: "  1:     6     5    no     0     0  120 ..." (duration in the 6th column).
    std::vector<int> durations;
    // Picks the frame lines out of webpmux's report by their first word, a number followed by a
    // colon, and takes the delay from them.
    for (const auto& line : lines(info)) {
        std::istringstream in(line);
        std::string index;
        in >> index;
        // The length is tested first, so an empty line never reaches back() or index[0]. The cast
        // is needed because isdigit is undefined for negative char values.
        if (index.size() < 2 || index.back() != ':' || !std::isdigit(static_cast<unsigned char>(index[0]))) continue;
        std::string w, h, alpha, x, y;
        int duration = 0;
        in >> w >> h >> alpha >> x >> y >> duration;
        durations.push_back(duration);
    }
    // If the report's layout changed, no line would match; the test then stops and prints the
    // report instead of reading missing entries.
    ASSERT_EQ(durations.size(), 2u) << info;

    platform::ErrorPtr error;
    auto decoded = decode(readFile(webp), &error);
    ASSERT_TRUE(decoded) << (error ? error->localizedDescription() : "");
    ASSERT_EQ(decoded->frames.size(), 2u);
    // WebP delays are in milliseconds: 120 becomes 0.12 s.
    EXPECT_DOUBLE_EQ(decoded->delays[0], durations[0] / 1000.0);
    EXPECT_DOUBLE_EQ(decoded->delays[1], durations[1] / 1000.0);
    EXPECT_EQ(decoded->frames[0]->pixelAt(2, 2), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(decoded->frames[1]->pixelAt(2, 2), (Pixel{0, 0, 255, 255}));
}

TEST(ImageDecode, StillWebPKeepsAlpha) {
    cstest::TempDir dir;
    run(std::string(kConvert) + " -size 4x4 xc:'rgba(0,255,0,0.5)' " + (dir / "a.png").string());
    run("/usr/bin/cwebp -quiet -lossless " + (dir / "a.png").string() + " -o " + (dir / "a.webp").string());
    auto image = Image::withData(readFile(dir / "a.webp"));
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->hasAlpha());
    Pixel p = image->bitmap()->pixelAt(1, 1);
    // An alpha of 0.5 falls between 127 and 128, so either rounding is accepted. The green may
    // lose a little more through premultiplied storage.
    EXPECT_NEAR(p.a, 128, 1);
    EXPECT_NEAR(p.g, 255, 2);
}

// Malformed inputs, each made from a valid file or written byte by byte.
TEST(ImageDecode, BadInputsGiveAClearError) {
    cstest::TempDir dir;
    // The intact files come first, as the script below cuts and patches them. They are decoded
    // themselves at the end of the test.
    python(dir, kWritePNG, "20 20 " + (dir / "ok.png").string() + " rgba");
    // Must be a baseline JPEG: the script finds the frame header by its marker FF C0, which a
    // progressive file does not have.
    run(std::string(kConvert) + " -size 64x64 gradient:red-blue -quality 90 " + (dir / "ok.jpg").string());
    run(std::string(kConvert) + " -size 64x64 plasma:fractal -interlace JPEG -quality 90 " +
        (dir / "progressive.jpg").string());
    run(std::string(kConvert) + " -delay 10 -size 32x32 gradient:red-blue gradient:green-yellow gradient:white-black " +
        (dir / "ok.gif").string());
    run(std::string(kConvert) + " -size 32x32 gradient:red-blue " + (dir / "g.png").string());
    run("/usr/bin/cwebp -quiet -lossless " + (dir / "g.png").string() + " -o " + (dir / "ok.webp").string());
    // The patches depend on fixed layouts. A PNG is split at byte 33, after the 8-byte signature
    // and the 25-byte header chunk. In a JPEG frame header, height and width start 5 bytes after
    // the marker's first byte: 2 for the marker, 2 for the length, 1 for the precision. A lossless
    // WebP stores width and height less one in 14 bits each, right after its 0x2f byte, so 16383
    // declares 16384.
    python(dir, R"(
import struct, sys, zlib, os
d = sys.argv[1]
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b) & 0xffffffff)
def cut(name, out, frac):
    b = open(os.path.join(d, name), 'rb').read()
    open(os.path.join(d, out), 'wb').write(b[:int(len(b) * frac)])
# A PNG declaring 100000 x 100000 pixels, with valid CRCs.
open(os.path.join(d, 'huge.png'), 'wb').write(b'\x89PNG\r\n\x1a\n' +
    chunk(b'IHDR', struct.pack('>IIBBBBB', 100000, 100000, 8, 6, 0, 0, 0)) +
    chunk(b'IDAT', zlib.compress(b'\0' * 64)) + chunk(b'IEND', b''))
cut('ok.png', 'cut.png', 0.6)
# A PNG whose text chunk after the header declares 2 GB and holds 3 bytes.
p = open(os.path.join(d, 'ok.png'), 'rb').read()
open(os.path.join(d, 'overlong-chunk.png'), 'wb').write(p[:33] + struct.pack('>I', 0x7ffffff0) + b'tEXtk\0v' + p[33:])
# A JPEG whose frame header claims 60000 x 60000.
j = bytearray(open(os.path.join(d, 'ok.jpg'), 'rb').read())
i = j.find(b'\xff\xc0')
j[i + 5:i + 9] = struct.pack('>HH', 60000, 60000)
open(os.path.join(d, 'huge.jpg'), 'wb').write(j)
cut('ok.jpg', 'cut.jpg', 0.5)
cut('progressive.jpg', 'cut-progressive.jpg', 0.6)
j = open(os.path.join(d, 'ok.jpg'), 'rb').read()
assert j[-2:] == b'\xff\xd9'
open(os.path.join(d, 'noend.jpg'), 'wb').write(j[:-2])  # every row, no end marker: still an image
# GIFs: a 65535 x 65535 screen, a file with no image at all, one cut inside its second frame.
open(os.path.join(d, 'huge.gif'), 'wb').write(b'GIF89a' + struct.pack('<HHBBB', 65535, 65535, 0, 0, 0) + b';')
open(os.path.join(d, 'empty.gif'), 'wb').write(b'GIF89a' + struct.pack('<HHBBB', 1, 1, 0, 0, 0) + b';')
cut('ok.gif', 'cut.gif', 0.5)
# A lossless WebP whose header claims 16384 x 16384.
w = bytearray(open(os.path.join(d, 'ok.webp'), 'rb').read())
i = w.find(b'VP8L') + 8
assert w[i] == 0x2f
bits = (16383) | (16383 << 14) | (int.from_bytes(w[i + 1:i + 5], 'little') & ~((1 << 28) - 1))
w[i + 1:i + 5] = bits.to_bytes(4, 'little')
open(os.path.join(d, 'huge.webp'), 'wb').write(w)
cut('ok.webp', 'cut.webp', 0.5)
open(os.path.join(d, 'noise.bin'), 'wb').write(bytes(range(256)) * 4)
open(os.path.join(d, 'empty.bin'), 'wb').write(b'')
)",
           dir.path().string());

    // Pairs each broken file with the code it must give, so that a failure for the wrong reason is
    // caught as well.
    struct Case {
        const char* file;
        ImageErrorCode code;
    };
    // The huge files hold almost no image data, so TooLarge shows that the declared size was
    // judged before missing data was noticed. The empty GIF has a valid header and gets NoFrames,
    // while input with no known signature, including no bytes at all, gets UnknownFormat.
    const Case cases[] = {
        {"huge.png", ImageErrorCode::TooLarge},       {"cut.png", ImageErrorCode::Corrupt},
        {"huge.jpg", ImageErrorCode::TooLarge},       {"cut.jpg", ImageErrorCode::Corrupt},
        {"huge.gif", ImageErrorCode::TooLarge},       {"empty.gif", ImageErrorCode::NoFrames},
        {"cut.gif", ImageErrorCode::Corrupt},         {"huge.webp", ImageErrorCode::TooLarge},
        {"cut.webp", ImageErrorCode::Corrupt},        {"noise.bin", ImageErrorCode::UnknownFormat},
        {"empty.bin", ImageErrorCode::UnknownFormat}, {"overlong-chunk.png", ImageErrorCode::Corrupt},
    };
    for (const Case& c : cases) {
        // Made afresh for each file, so an error left by the previous one cannot satisfy the
        // checks below.
        platform::ErrorPtr error;
        auto decoded = decode(readFile(dir / c.file), &error);
        EXPECT_FALSE(decoded) << c.file;
        ASSERT_TRUE(error) << c.file;
        EXPECT_EQ(error->domain(), kImageErrorDomain);
        // Compares the number, since errors carry a plain long, and prints the file and message
        // when it differs.
        EXPECT_EQ(error->code(), static_cast<long>(c.code)) << c.file << ": " << error->localizedDescription();
        EXPECT_FALSE(error->localizedDescription().empty());
    }
    // The overlong chunk is refused before libpng reads it (libpng would
    // first allocate the 2 GB it declares).
    {
        platform::ErrorPtr error;
        EXPECT_FALSE(decode(readFile(dir / "overlong-chunk.png"), &error));
        ASSERT_TRUE(error);
        // The exact text tells this early check apart from a Corrupt error raised later by the
        // library, which would carry the same code.
        EXPECT_EQ(error->localizedDescription(), "PNG chunk runs past the end of the data.");
    }
    // The valid originals decode.
    for (const char* file : {"ok.png", "ok.jpg", "noend.jpg", "progressive.jpg", "ok.gif", "ok.webp"}) {
        // Shows that the refusals above come from the damage and not from the tools' output.
        // noend.jpg marks the line between damaged and acceptable: all of its rows are there.
        platform::ErrorPtr error;
        EXPECT_TRUE(decode(readFile(dir / file), &error)) << file << (error ? error->localizedDescription() : "");
    }
}

// Every scan of a progressive JPEG reads the whole image: the scans are
// counted as they come and refused past DecodeLimits::maxScans (100), and
// the pixels read over all scans past maxScanPixels. 1,000 such scans on a
// 2048 x 2048 grey square (24 KB) once took seconds to decode, 10,000
// (168 KB) nearly 20.
TEST(ImageDecode, JPEGScansAreBounded) {
    cstest::TempDir dir;
    // The script takes a directory, the side of the square and then name:count pairs, and writes
    // one JPEG with that many scans for each pair.
    python(dir, cstest::kManyScanJPEGs,
           dir.path().string() + " 2048 100.jpg:100 101.jpg:101 1000.jpg:1000 10000.jpg:10000");
    python(dir, cstest::kManyScanJPEGs, dir.path().string() + " 64 small5.jpg:5 small6.jpg:6");
    DecodeLimits fiveScans;  // of 64 x 64 pixels
    // 5 x 64 x 64 = 20,480 pixels, so five scans reach the limit exactly and a sixth, at 24,576,
    // goes over it. Small images keep the scan count far from its own limit of 100, so this bound
    // is tested alone.
    fiveScans.maxScanPixels = 5 * 64 * 64;
    struct Case {
        const char* file;
        DecodeLimits limits;
        const char* refusal;  // nothing when it decodes
    };
    // Each limit is tried on both sides: 100 scans pass and 101 do not, five small scans pass and
    // six do not. The first row also shows that the default pixel limit admits 100 scans of 2048 x
    // 2048, about 419 million pixels.
    const Case cases[] = {
        {"100.jpg", {}, nullptr},
        {"101.jpg", {}, "JPEG image has more than 100 scans, more than the decoder accepts."},
        {"1000.jpg", {}, "JPEG image has more than 100 scans, more than the decoder accepts."},
        {"10000.jpg", {}, "JPEG image has more than 100 scans, more than the decoder accepts."},
        {"small5.jpg", fiveScans, nullptr},
        {"small6.jpg", fiveScans,
         "JPEG image of 64 x 64 pixels in 6 or more scans is more to read than the decoder accepts (20480 pixels "
         "over all scans)."},
    };
    for (const Case& c : cases) {
        platform::ErrorPtr error;
        auto image = Image::withData(readFile(dir / c.file), 1, &error, c.limits);
        if (!c.refusal) {
            ASSERT_TRUE(image) << c.file << ": " << (error ? error->localizedDescription() : "");
            // Reading a pixel proves that the accepted file was really decoded to its grey, not
            // merely let through.
            EXPECT_EQ(image->bitmap()->pixelAt(7, 9), (Pixel{128, 128, 128, 255})) << c.file;
            continue;
        }
        EXPECT_FALSE(image) << c.file;
        ASSERT_TRUE(error) << c.file;
        EXPECT_EQ(error->code(), static_cast<long>(ImageErrorCode::TooLarge)) << c.file;
        // The wording "6 or more" reflects that counting stops at the scan that breaks the limit,
        // so the true total is not known.
        EXPECT_EQ(error->localizedDescription(), c.refusal) << c.file;
    }
}

TEST(ImageDecode, LimitsAreCheckedBeforeDecoding) {
    cstest::TempDir dir;
    // Four frames of 40 x 30 pixels, 4800 in all. Each limit below is set just under what this
    // file needs while the others keep their defaults, so only the limit under test can refuse it.
    run(std::string(kConvert) + " -delay 5 -size 40x30 xc:red xc:lime xc:blue xc:white " + (dir / "a.gif").string());
    auto bytes = readFile(dir / "a.gif");
    platform::ErrorPtr error;
    DecodeLimits frames;
    frames.maxFrames = 3;
    EXPECT_FALSE(decode(bytes, &error, frames));
    EXPECT_EQ(error->code(), static_cast<long>(ImageErrorCode::TooManyFrames));

    DecodeLimits total;
    // Room for three of the four frames: 3600 pixels against 4800. Each frame alone is well within
    // the limit, so the sum must be what is checked.
    total.maxTotalPixels = 40 * 30 * 3;
    EXPECT_FALSE(decode(bytes, &error, total));
    EXPECT_EQ(error->code(), static_cast<long>(ImageErrorCode::TooLarge));

    DecodeLimits side;
    // One less than the width of 40; the height of 30 would pass.
    side.maxDimension = 39;
    EXPECT_FALSE(decode(bytes, &error, side));
    EXPECT_EQ(error->code(), static_cast<long>(ImageErrorCode::TooLarge));

    // With the default limits the same bytes decode, so the three refusals were due to the limits.
    auto decoded = decode(bytes, &error);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames.size(), 4u);
}

// GIF files made of tiny frames on a large screen: every frame hands out a
// full canvas, so what they cost is bounded by the pixels the frames draw
// and the file's size, with a floor of DecodeLimits::outputPixelsFloor
// canvas pixels. 85 bytes with a 4898 x 4898 screen and two 1 x 1 frames
// once took 287 MB; 300 such frames on a smaller screen, 196 MB and seconds.
TEST(ImageDecode, TinyFramesOnALargeCanvasAreBounded) {
    cstest::TempDir dir;
    // Writes GIFs by hand so that each frame draws exactly one pixel. Frame i draws at column i
    // modulo the width, in row 0, and later frames keep what earlier ones drew.
    const char* script = R"PY(
import struct, sys
out = sys.argv[1]
def gif(name, width, height, frames):
    b = b'GIF89a' + struct.pack('<HHBBB', width, height, 0x80, 0, 0) + bytes([0, 0, 0, 255, 0, 0])
    for i in range(frames):
        b += bytes([0x21, 0xF9, 4, 0, 5, 0, 0, 0])  # 50 ms, no transparency
        b += b',' + struct.pack('<HHHHB', i % width, 0, 1, 1, 0)
        b += bytes([2, 2, 0x4C, 0x01, 0])  # LZW: clear, index 1, end
    open(out + '/' + name, 'wb').write(b + b';')
gif('screen.gif', 4898, 4898, 2)
gif('frames.gif', 400, 400, 300)
# At the floor of 4,000,000 canvas pixels: one frame more is refused.
gif('floor.gif', 200, 200, 100)
gif('over-floor.gif', 200, 200, 101)
gif('one-frame.gif', 2000, 2000, 1)
gif('one-frame-over.gif', 2000, 2001, 1)
print('ok')
)PY";
    ASSERT_EQ(python(dir, script, dir.path().string()), "ok\n");
    // Guards the point of the case, a tiny file with a huge canvas: 19 bytes of header and
    // colours, 23 for each of two frames and 1 at the end make 66.
    EXPECT_LE(readFile(dir / "screen.gif").size(), 90u);
    // Canvas pixels are width x height x frames. The first two files ask for about 48 million
    // each; the other two pass the floor of 4,000,000 narrowly, with 200 x 200 x 101 = 4,040,000
    // and 2000 x 2001 = 4,002,000.
    for (const char* file : {"screen.gif", "frames.gif", "over-floor.gif", "one-frame-over.gif"}) {
        platform::ErrorPtr error;
        EXPECT_FALSE(decode(readFile(dir / file), &error)) << file;
        ASSERT_TRUE(error) << file;
        EXPECT_EQ(error->code(), static_cast<long>(ImageErrorCode::TooLarge)) << file;
        // Other limits give TooLarge as well, so the message has to show that it was the bound on
        // canvas pixels that applied.
        EXPECT_NE(error->localizedDescription().find("canvas pixels"), std::string::npos)
            << file << ": " << error->localizedDescription();
    }
    platform::ErrorPtr error;
    auto floor = decode(readFile(dir / "floor.gif"), &error);
    ASSERT_TRUE(floor) << error->localizedDescription();
    // 200 x 200 x 100 is exactly 4,000,000, so a file at the floor is still accepted.
    ASSERT_EQ(floor->frames.size(), 100u);
    // Frame k draws a red pixel at (k, 0) on the canvas kept from before.
    const auto* last = reinterpret_cast<const std::uint32_t*>(floor->frames.back()->data());
    // Each pixel is read as one 32-bit word with alpha in the top byte, so this is opaque red. The
    // row is the first, so the index is simply the column: 100 frames have filled columns 0 to 99,
    // and column 100 is still clear.
    EXPECT_EQ(last[0], 0xFFFF0000u);
    EXPECT_EQ(last[99], 0xFFFF0000u);
    EXPECT_EQ(last[100], 0u);
    auto single = decode(readFile(dir / "one-frame.gif"), &error);
    ASSERT_TRUE(single) << error->localizedDescription();
    EXPECT_EQ(single->frames.front()->pixelWidth(), 2000);

    // The same bound per input byte and per drawn pixel, with a lower floor.
    DecodeLimits tight;
    // Lowers the floor far below the 4,000,000 pixels of floor.gif, so that the two ratios decide.
    // The one per input byte starts out so large that it cannot be the one to refuse, which leaves
    // the one per drawn pixel to be tested first.
    tight.outputPixelsFloor = 1000;
    tight.outputPerInputByte = 1u << 20;
    // Each frame draws one pixel and hands out a 200 x 200 canvas: 40,000
    // canvas pixels per drawn pixel, 4,000,000 for the whole file.
    tight.outputPerDrawnPixel = 40'000;
    const std::vector<std::uint8_t> bytes = readFile(dir / "floor.gif");
    auto ok = decode(bytes, &error, tight);
    ASSERT_TRUE(ok) << error->localizedDescription();
    // 100 drawn pixels now allow 3,999,900 canvas pixels, 100 fewer than the file needs.
    tight.outputPerDrawnPixel = 39'999;
    EXPECT_FALSE(decode(bytes, &error, tight));
    // The wording differs for each ratio, which shows that this refusal came from the drawn pixels
    // and not from the file size.
    EXPECT_NE(error->localizedDescription().find("frames draw"), std::string::npos) << error->localizedDescription();
    // Put back to the value that passed, so that from here on only the ratio per input byte can
    // refuse.
    tight.outputPerDrawnPixel = 40'000;
    // Division rounded up gives the smallest ratio that still allows the file. Its 2320 bytes need
    // 4,000,000 / 2320, about 1724.1, so 1725 is used.
    tight.outputPerInputByte = (4'000'000 + bytes.size() - 1) / bytes.size();
    EXPECT_TRUE(decode(bytes, &error, tight)) << error->localizedDescription();
    // The largest ratio that falls short: 3,999,999 / 2320 rounds down to 1724, which allows
    // 3,999,680 pixels. Working both values out from bytes.size() keeps them on either side of the
    // limit if the script's output changes length.
    tight.outputPerInputByte = (4'000'000 - 1) / bytes.size();
    EXPECT_FALSE(decode(bytes, &error, tight));
    EXPECT_NE(error->localizedDescription().find("bytes would fill"), std::string::npos)
        << error->localizedDescription();
}

}  // namespace image_decode_test
