// The images embedded in a vector animation, as the check hands them on to
// the player: a grey or YCbCr JPEG as a baseline copy of its coefficients,
// whose pixels (to our decoder) are those of the JPEG that came, and which
// librlottie reads alike; other JPEGs as PNG. Fixtures are written by
// libjpeg's cjpeg and ImageMagick from pixels Python makes.
#include <gtest/gtest.h>
#include <rlottie.h>
#include <rlottiecommon.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/Base64.h"
#include "platform/ui/image/ImageDecoder.h"
#include "support/AnimationFiles.h"
#include "support/ManyScanJPEGs.h"
#include "support/Skip.h"
#include "support/TempDir.h"
#include "vizlets/render/detail/VectorAnimationCheck.h"

namespace vector_animation_images_test {

using namespace animtest;
using orvo::detail::checkVectorAnimation;

namespace {

// Photo-like pixels: a ramp under fine noise. Arguments: width, height, file.
const char* const kPhoto = R"PY(
import sys, random
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
random.seed(7)
noise = random.randbytes(w * h * 3)
ramp = bytes((i * 255 // (w * 3)) for i in range(w * 3))
rows = []
for y in range(h):
    n = noise[y * w * 3:(y + 1) * w * 3]
    rows.append(bytes(((r >> 1) + (a >> 1) + (y * 64 // h)) & 255 for r, a in zip(ramp, n)))
open(out, 'wb').write(b'P6 %d %d 255\n' % (w, h) + b''.join(rows))
)PY";

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An animation showing one embedded image.
std::string withImage(const std::string& bytes) {
    return animation(
        R"({"ty":2,"refId":"i","ip":0,"op":100,"st":0,)" + kTransform + "}",
        R"({"id":"i","e":1,"p":"data:image/jpeg;base64,)" + platform::base64Encode(std::string_view(bytes)) + R"("})");
}

const LOTNode* imageNode(const LOTLayerNode& layer) {
    for (std::size_t i = 0; i < layer.mNodeList.size; ++i) {
        if (layer.mNodeList.ptr[i]->mImageInfo.data) return layer.mNodeList.ptr[i];
    }
    for (std::size_t i = 0; i < layer.mLayerList.size; ++i) {
        if (const LOTNode* node = imageNode(*layer.mLayerList.ptr[i])) return node;
    }
    return nullptr;
}

bool tool(const char* path) { return std::filesystem::exists(path); }

}  // namespace

// A JPEG in grey or YCbCr (baseline, progressive, arithmetic-coded) is
// handed on as its coefficients in one baseline scan: the document stays
// near the size of the text that came (a 1.1 MB photo once made a 16 MB
// document of PNG), and our decoder reads the same pixels from it as from
// the JPEG. RGB and CMYK JPEGs, which readers take in different ways, are
// handed on as PNG. librlottie reads every image at its size with the
// colours our decoder read.
TEST(VectorAnimationImagesTest, AJPEGIsHandedOnAsALosslessCopyOfWhatOurDecoderRead) {
    for (const char* t : {"/usr/bin/python3", "/usr/bin/cjpeg", "/usr/bin/convert"}) {
        if (!tool(t)) CS_SKIP_MISSING(t);
    }
    cstest::TempDir dir;
    auto sh = [&](const std::string& command) {
        int status = 0;
        std::string out = cstest::runCommand(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << out;
    };
    std::ofstream(dir / "photo.py") << kPhoto;
    auto photo = (dir / "photo.py").string();
    sh("/usr/bin/python3 " + photo + " 1400 1000 " + (dir / "big.ppm").string());
    sh("/usr/bin/python3 " + photo + " 203 151 " + (dir / "small.ppm").string());
    auto small = (dir / "small.ppm").string();
    sh("/usr/bin/cjpeg -progressive -quality 95 -outfile " + (dir / "photo.jpg").string() + " " +
       (dir / "big.ppm").string());
    sh("/usr/bin/cjpeg -sample 1x1 -outfile " + (dir / "444.jpg").string() + " " + small);
    sh("/usr/bin/cjpeg -sample 2x1 -restart 1 -outfile " + (dir / "422.jpg").string() + " " + small);
    sh("/usr/bin/cjpeg -grayscale -progressive -outfile " + (dir / "grey.jpg").string() + " " + small);
    sh("/usr/bin/cjpeg -arithmetic -outfile " + (dir / "arithmetic.jpg").string() + " " + small);
    sh("/usr/bin/cjpeg -rgb -outfile " + (dir / "rgb.jpg").string() + " " + small);
    sh("/usr/bin/convert " + small + " -colorspace CMYK " + (dir / "cmyk.jpg").string());

    struct Case {
        const char* file;
        bool copied;  // handed on as JPEG
    };
    const Case cases[] = {
        {"photo.jpg", true},      {"444.jpg", true},  {"422.jpg", true},   {"grey.jpg", true},
        {"arithmetic.jpg", true}, {"rgb.jpg", false}, {"cmyk.jpg", false},
    };
    for (const Case& c : cases) {
        const std::string jpeg = readText(dir / c.file);
        ASSERT_GT(jpeg.size(), 1000u) << c.file;
        const std::string json = withImage(jpeg);
        auto checked = checkVectorAnimation(json);
        ASSERT_FALSE(checked.refusal) << c.file << ": " << *checked.refusal;
        ASSERT_EQ(checked.counts.imageTexts.size(), 1u);
        auto [offset, length] = checked.counts.imageTexts[0];
        std::string_view url = std::string_view(checked.document).substr(offset, length);
        const std::string_view prefix = c.copied ? "data:image/jpeg;base64," : "data:image/png;base64,";
        ASSERT_EQ(url.substr(0, prefix.size()), prefix) << c.file;
        auto handed = platform::base64Decode(url.substr(prefix.size()));
        ASSERT_TRUE(handed) << c.file;
        if (c.copied) {
            // The copy is at most a tenth larger than the JPEG (a
            // progressive file's scans pack a little tighter).
            EXPECT_LT(checked.document.size(), json.size() + json.size() / 10) << c.file;
        }

        // Our decoder reads the same pixels from the document as from the file.
        platform::ErrorPtr error;
        auto original = platform::ui::decodeImage(bytesOf(jpeg), 1, {}, &error);
        ASSERT_TRUE(original) << c.file << ": " << error->localizedDescription();
        auto fromDocument = platform::ui::decodeImage(*handed, 1, {}, &error);
        ASSERT_TRUE(fromDocument) << c.file << ": " << error->localizedDescription();
        const auto& a = *original->frames[0];
        const auto& b = *fromDocument->frames[0];
        ASSERT_EQ(a.pixelWidth(), b.pixelWidth()) << c.file;
        ASSERT_EQ(a.pixelHeight(), b.pixelHeight()) << c.file;
        EXPECT_EQ(checked.counts.images,
                  (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                      {static_cast<std::uint32_t>(a.pixelWidth()), static_cast<std::uint32_t>(a.pixelHeight())}}));
        std::size_t rowsDiffering = 0;
        for (int y = 0; y < a.pixelHeight(); ++y) {
            rowsDiffering += std::memcmp(a.data() + static_cast<std::size_t>(y) * a.stride(),
                                         b.data() + static_cast<std::size_t>(y) * b.stride(),
                                         static_cast<std::size_t>(a.pixelWidth()) * 4) != 0;
        }
        EXPECT_EQ(rowsDiffering, 0u) << c.file;

        // librlottie reads the image the document holds at its size, its
        // colours within its own rounding of ours (a colour space read
        // otherwise is off by tens on average).
        auto player = rlottie::Animation::loadFromData(checked.document, "t", "", false);
        ASSERT_TRUE(player) << c.file;
        const LOTNode* node = imageNode(*player->renderTree(0, 64, 64));
        ASSERT_TRUE(node) << c.file;
        ASSERT_EQ(node->mImageInfo.width, static_cast<std::size_t>(a.pixelWidth())) << c.file;
        ASSERT_EQ(node->mImageInfo.height, static_cast<std::size_t>(a.pixelHeight())) << c.file;
        double difference = 0;
        for (int y = 0; y < a.pixelHeight(); ++y) {
            const std::uint8_t* theirs = node->mImageInfo.data + static_cast<std::size_t>(y) * a.pixelWidth() * 4;
            const std::uint8_t* ours = a.data() + static_cast<std::size_t>(y) * a.stride();
            for (int i = 0; i < a.pixelWidth() * 4; ++i) difference += std::abs(theirs[i] - ours[i]);
        }
        EXPECT_LT(difference / (4.0 * a.pixelWidth() * a.pixelHeight()), 0.5) << c.file;
    }
}

// An embedded JPEG's scans are bounded like every other image's: the
// 2048 x 2048 grey square with 10,000 scans of about 16 bytes (168 KB) once
// took the check minutes and was accepted.
TEST(VectorAnimationImagesTest, AnEmbeddedJPEGsScansAreBounded) {
    for (const char* t : {"/usr/bin/python3", "/usr/bin/cjpeg"}) {
        if (!tool(t)) CS_SKIP_MISSING(t);
    }
    cstest::TempDir dir;
    std::ofstream(dir / "scans.py") << cstest::kManyScanJPEGs;
    int status = 0;
    std::string out = cstest::runCommand("/usr/bin/python3 " + (dir / "scans.py").string() + " " + dir.path().string() +
                                             " 2048 100.jpg:100 101.jpg:101 10000.jpg:10000 2>&1",
                                         &status);
    ASSERT_EQ(status, 0) << out;
    const std::string tooMany =
        "an embedded image that does not decode: JPEG image has more than 100 scans, more than the decoder accepts.";
    const std::pair<const char*, std::string> cases[] = {{"100.jpg", ""}, {"101.jpg", tooMany}, {"10000.jpg", tooMany}};
    for (const auto& [file, refusal] : cases) {
        auto checked = checkVectorAnimation(withImage(readText(dir / file)));
        EXPECT_EQ(checked.refusal.value_or(""), refusal) << file;
        if (refusal.empty()) {
            EXPECT_EQ(checked.counts.images, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2048, 2048}}));
        }
    }
}

}  // namespace vector_animation_images_test
