// Vector animations from a server: every bound of the check holds at its
// value and refuses just past it; over the loopback HTTPS server, an
// animation plays whichever JSON content type it comes with, a wrong type is
// logged, and the billion-copy repeater is refused off the main queue
// without reaching the player. What the check passes on is what librlottie
// reads and builds; frames are drawn off the main queue within their bounds.
#include <gtest/gtest.h>
#include <rlottie.h>
#include <rlottiecommon.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "platform/core/Base64.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageDecoder.h"
#include "platform/ui/image/ImageEncoder.h"
#include "support/AnimationFiles.h"
#include "support/LogCapture.h"
#include "support/LoopbackCertificate.h"
#include "support/PortServer.h"
#include "support/RenderTestSupport.h"
#include "support/SourcePaths.h"
#include "support/TempDir.h"
#include "vizlets/render/ORVOVizletMediaViews.h"
#include "vizlets/render/detail/VectorAnimationCheck.h"

namespace vector_animation_test {

using namespace animtest;
using orvo::detail::checkVectorAnimation;
using orvo::detail::VectorAnimationLimits;
using orvo::detail::vectorAnimationRefusal;

namespace {

const VectorAnimationLimits kLimits;

std::string fields(const std::string& changed) {
    return R"("v":"5.5.2","w":64,"h":64,"ip":0,"op":30,"fr":30,)" + changed;
}

// Images made by the toolkit's encoders (libpng, libjpeg).
std::string encoded(int w, int h, bool jpeg = false) {
    auto bitmap = platform::ui::Bitmap::make(w, h);
    bitmap->markDirty();
    auto image = platform::ui::Image::withBitmap(bitmap);
    auto data = jpeg ? platform::ui::jpegData(*image, 0.8) : platform::ui::pngData(*image);
    return data ? std::string(data->begin(), data->end()) : std::string();
}

std::string imageAsset(const std::string& id, const std::string& bytes, const std::string& type = "png") {
    return R"({"id":")" + id + R"(","e":1,"p":"data:image/)" + type + ";base64," + platform::base64Encode(bytes) +
           R"("})";
}

// A chain of `n` precompositions, each showing the next.
std::string precompChain(int n) {
    std::string assets;
    for (int i = 1; i <= n; ++i) {
        std::string inner = i < n ? precompLayer("a" + std::to_string(i + 1)) : R"({"ty":3})";
        assets += (i > 1 ? "," : "") + precomp("a" + std::to_string(i), inner);
    }
    return animation(precompLayer("a1"), assets);
}

// `copies` uses of a precomposition whose one shape holds `numbers` numbers:
// copies × (numbers + 2 × kLayerNumbers + 2) values to build (the two layers'
// own numbers, the precomposition layer's "w" and "h" among them).
std::string sharedPath(int copies, int numbers, bool oneMore) {
    std::string path = R"({"ty":"sh","ks":{"k":[)" + repeat("1", numbers) + "]}}";
    std::string layers = repeat(precompLayer("p"), copies - 1) + "," + precompLayer("p", oneMore ? R"(,"x":0)" : "");
    return animation(layers, precomp("p", shapeLayer(path)));
}

std::string padded(std::size_t size) {
    std::string base = animation(shapeLayer(redSquare()), "", fields(R"("nm":"")"));
    std::string pad(size - base.size(), 'x');
    return animation(shapeLayer(redSquare()), "", fields(R"("nm":")" + pad + "\""));
}

std::string nested(std::size_t depth) {  // the object, then depth − 1 lists
    return animation(shapeLayer(redSquare()), "",
                     fields(R"("x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']')));
}

std::string withGradient(const std::string& stops, const std::string& values) {
    return animation(shapeLayer(R"({"ty":"gf","g":{"p":)" + stops + R"(,"k":{"a":0,"k":[)" + values + "]}}}"));
}

std::string star(const std::string& points) {
    return animation(shapeLayer(R"({"ty":"sr","sy":1,"pt":)" + points + "}"));
}

// What librlottie builds of a document for the frame: layers below the
// root, masks, nodes it draws and the sizes of the images among them.
struct Built {
    std::size_t layers = 0, masks = 0, nodes = 0;
    std::vector<std::pair<std::size_t, std::size_t>> images;
    // The first pixel (bytes B, G, R, A) of each image, by width.
    std::map<std::size_t, std::vector<std::uint8_t>> firstPixels;
};

void walk(const LOTLayerNode& layer, Built& built) {
    built.masks += layer.mMaskList.size;
    for (std::size_t i = 0; i < layer.mNodeList.size; ++i) {
        const LOTNode& node = *layer.mNodeList.ptr[i];
        ++built.nodes;
        if (!node.mImageInfo.data) continue;
        built.firstPixels[node.mImageInfo.width].assign(node.mImageInfo.data, node.mImageInfo.data + 4);
        built.images.emplace_back(node.mImageInfo.width, node.mImageInfo.height);
    }
    for (std::size_t i = 0; i < layer.mLayerList.size; ++i) {
        ++built.layers;
        walk(*layer.mLayerList.ptr[i], built);
    }
}

std::optional<Built> builtByPlayer(const std::string& document, std::size_t frame = 0) {
    auto animation = rlottie::Animation::loadFromData(document, "t", "", false);
    if (!animation) return std::nullopt;
    Built built;
    walk(*animation->renderTree(frame, 64, 64), built);
    return built;
}

const std::string kSquare = R"({"ty":"rc","p":{"a":0,"k":[32,32]},"s":{"a":0,"k":[20,20]},"r":{"a":0,"k":0}})";
const std::string kOpaqueFill = R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}})";
const std::string kOpaqueStroke =
    R"({"ty":"st","c":{"a":0,"k":[0,0,1,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":2},"lc":1,"lj":1})";

// The loopback HTTPS server of support/animation_server.py, serving the
// files of its folder.
class AnimationServer {
public:
    AnimationServer() {
        const auto& certificate = cstest::loopbackCertificate();
        if (!certificate) return;
        port_ = cstest::spawnPortServer({"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/animation_server.py",
                                         certificate->cert.string(), certificate->key.string(), dir_.path().string()},
                                        &pid_);
    }
    ~AnimationServer() { cstest::stopPortServer(pid_); }
    bool isRunning() const { return port_ != 0; }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_.path() / name, std::ios::binary) << bytes;
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

private:
    cstest::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

class ServedAnimationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning());
        server.put("confetti.json", confetti());
        server.put("billion.json", billionCopies());
    }

    static std::string confetti() {
        std::ifstream in(std::string(CS_TEST_DIR) + "/resources/bundle/confetti.json", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::shared_ptr<ORVOVizletLottieAnimationView> show(const std::string& url) {
        auto view = ORVOVizletLottieAnimationView::initWithVizletElement(
            rendertest::element(R"({"type":"lottie","id":"l","style":{"loopLottieAnimation":false}})"));
        view->setFrame(platform::ui::Rect{0, 0, 20, 20});
        view->configureWithElementData(rendertest::elementData(R"({"url":")" + url + R"("})"), nullptr);
        return view;
    }

    AnimationServer server;
    cstest::TrustLoopbackCertificate trust;
};

std::uint32_t centre(const platform::ui::Image& image) {
    auto frame = image.bitmap();
    return *reinterpret_cast<const std::uint32_t*>(frame->data() + 10 * frame->stride() + 10 * 4);
}

}  // namespace

TEST(VectorAnimationCheckTest, EveryBoundHoldsAtItsValueAndRefusesJustPastIt) {
    struct Case {
        std::string name;
        std::string json;
        std::string refusal;  // a part of the reason; empty: accepted
    };
    const std::string png2048 = imageAsset("i", encoded(2048, 2048));
    const std::vector<Case> cases = {
        {"small square", animation(shapeLayer(redSquare())), ""},
        {"bytes at", padded(kLimits.maxBytes), ""},
        {"bytes past", padded(kLimits.maxBytes + 1), "2097153 bytes (at most 2097152)"},
        {"depth at", nested(kLimits.maxDepth), ""},
        {"depth past", nested(kLimits.maxDepth + 1), "not JSON within 100 levels"},
        {"layers at", animation(repeat(R"({"ty":3})", kLimits.maxLayers)), ""},
        {"layers past", animation(repeat(R"({"ty":3})", kLimits.maxLayers + 1)), "more than 1000 layers"},
        {"shapes at", animation(shapeLayer(repeat(bareFill(), kLimits.maxShapes))), ""},
        {"shapes past", animation(shapeLayer(repeat(bareFill(), kLimits.maxShapes + 1))), "more than 10000 shapes"},
        {"copies at", animation(shapeLayer(bareFill() + "," + repeater("1000"))), ""},
        {"copies past", animation(shapeLayer(bareFill() + "," + repeater("1001"))),
         "a repeater of 1001 copies (at most 1000)"},
        {"keyframed copies past",
         animation(shapeLayer(bareFill() + R"(,{"ty":"rp","c":{"a":1,"k":[{"t":0,"s":[2]},{"t":9,"s":[1001]}]}})")),
         "a repeater of 1001 copies"},
        {"negative copies", animation(shapeLayer(bareFill() + "," + repeater("-1e6"))), "a repeater of 1000000 copies"},
        {"the billion", billionCopies(), "a number beyond 1000000 (1000000000)"},
        // 100 copies of a group holding 100 copies.
        {"product at", animation(shapeLayer(group(bareFill() + "," + repeater("100")) + "," + repeater("100"))), ""},
        {"product past", animation(shapeLayer(group(bareFill() + "," + repeater("100")) + "," + repeater("101"))),
         "repeaters that multiply to 10100 copies (at most 10000)"},
        // The layer, 198 fills 101 times and the repeater: 20,000 items.
        {"items at", animation(shapeLayer(repeat(bareFill(), 198) + "," + repeater("101"))), ""},
        {"items past", animation(shapeLayer(repeat(bareFill(), 198) + "," + repeater("101") + "," + bareFill())),
         "more than 20000 layers, masks and shapes to build"},
        {"items through precompositions",
         animation(repeat(precompLayer("p"), 21), precomp("p", shapeLayer(repeat(bareFill(), 998)))),
         "more than 20000 layers, masks and shapes to build"},
        {"values at", sharedPath(500, 4000 - 2 * kLayerNumbers - 2, false), ""},
        {"values past", sharedPath(500, 4000 - 2 * kLayerNumbers - 2, true), "more than 2000000 values to build"},
        {"nesting at", precompChain(static_cast<int>(kLimits.maxPrecompDepth)), ""},
        {"nesting past", precompChain(static_cast<int>(kLimits.maxPrecompDepth) + 1),
         "precompositions nested deeper than 16"},
        {"self", animation(precompLayer("a"), precomp("a", precompLayer("a"))), "precomposition \"a\" shows itself"},
        {"cycle", animation(precompLayer("a"), precomp("a", precompLayer("b")) + "," + precomp("b", precompLayer("a"))),
         "shows itself"},
        {"missing", animation(precompLayer("zz")), "the missing precomposition \"zz\""},
        {"frames at", animation(shapeLayer(redSquare()), "", R"("w":64,"h":64,"ip":10,"op":36010,"fr":30)"), ""},
        {"frames past", animation(shapeLayer(redSquare()), "", R"("w":64,"h":64,"ip":10,"op":36011,"fr":30)"),
         "36001 frames, not 1 to 36000"},
        {"no frames", animation(shapeLayer(redSquare()), "", R"("w":64,"h":64,"ip":5,"op":5.5,"fr":30)"), "0.5 frames"},
        {"frame number past", animation("", "", R"("w":64,"h":64,"ip":1000001,"op":1000031,"fr":30)"),
         "a number beyond 1000000 (1000001)"},
        {"rate at top", animation("", "", R"("w":64,"h":64,"ip":0,"op":30,"fr":120)"), ""},
        {"rate past top", animation("", "", R"("w":64,"h":64,"ip":0,"op":30,"fr":120.5)"), "frame rate 120.5 outside"},
        {"rate at bottom", animation("", "", R"("w":64,"h":64,"ip":0,"op":30,"fr":1)"), ""},
        {"rate past bottom", animation("", "", R"("w":64,"h":64,"ip":0,"op":30,"fr":0)"), "frame rate 0 outside"},
        {"no rate", animation("", "", R"("w":64,"h":64,"ip":0,"op":30)"), "lacks one of"},
        {"canvas at", animation("", "", R"("w":4096,"h":4096,"ip":0,"op":30,"fr":30)"), ""},
        {"canvas past", animation("", "", R"("w":4097,"h":1,"ip":0,"op":30,"fr":30)"),
         "the animation's canvas 4097 x 1 is outside 1 to 4096"},
        {"empty canvas", animation("", "", R"("w":64,"h":0,"ip":0,"op":30,"fr":30)"), "canvas 64 x 0"},
        {"precomposition canvas past",
         animation(R"({"ty":0,"refId":"a","w":4097,"h":10})", precomp("a", R"({"ty":3})")),
         "a precomposition layer's canvas 4097 x 10"},
        {"star at", star(R"({"a":0,"k":100})"), ""},
        {"star past", star(R"({"a":1,"k":[{"t":0,"s":[5]},{"t":999,"s":[101]}]})"),
         "a star of 101 points (at most 100)"},
        {"gradient", withGradient("2", repeat("0.5", 8) + ",0,1,1,1"), ""},
        {"gradient stops beyond its values", withGradient("3", repeat("0.5", 8)),
         "a gradient of 3 colour stops given 8 values"},
        {"gradient opacity unpaired", withGradient("2", repeat("0.5", 9)), "given 9 values"},
        {"gradient stops at", withGradient("256", repeat("0", 1024)), ""},
        {"gradient stops past", withGradient("257", repeat("0", 1028)), "a gradient of 257 colour stops (0 to 256)"},
        {"image side at", animation("", imageAsset("i", encoded(2048, 1))), ""},
        {"image side past", animation("", imageAsset("i", encoded(2049, 1))),
         "an embedded image of 2049 x 1 pixels (sides 1 to 2048)"},
        {"JPEG side past", animation("", imageAsset("i", encoded(100, 4000, true), "jpeg")), "100 x 4000 pixels"},
        {"JPEG", animation("", imageAsset("i", encoded(100, 100, true), "jpeg")), ""},
        {"image pixels at", animation("", png2048), ""},
        {"image pixels past", animation("", png2048 + "," + imageAsset("j", encoded(1, 1))),
         "embedded images of more than 4194304 pixels"},
        {"image cut short", animation("", imageAsset("i", encoded(64, 64).substr(0, 60))),
         "an embedded image that does not decode"},
        {"image file", animation("", R"({"id":"i","w":10,"h":10,"u":"/etc/","p":"passwd","e":0})"),
         "an image that is not embedded"},
        {"image of another format", animation("", imageAsset("i", "GIF89a\x01\0\x01\0", "gif")),
         "neither PNG nor JPEG"},
        // librlottie crashes drawing an image layer without its image.
        {"image layer", animation(R"({"ty":2,"refId":"i"})", imageAsset("i", encoded(2, 2))), ""},
        {"image layer without an image", animation(R"({"ty":2,"refId":"i"})"),
         "an image layer without an embedded image"},
        {"image layer without a reference", animation(R"({"ty":2})", imageAsset("i", encoded(2, 2))),
         "an image layer without an embedded image"},
        {"image layer showing a precomposition", animation(R"({"ty":2,"refId":"p"})", precomp("p", "")),
         "an image layer without an embedded image"},
        {"an image and a precomposition of one name",
         animation(R"({"ty":2,"refId":"i"})", imageAsset("i", encoded(2, 2)) + "," + precomp("i", "")),
         "two assets named \"i\""},
        {"magnitude at", animation(R"({"ty":3,"x":-1e6})"), ""},
        {"magnitude past", animation(R"({"ty":3,"x":1000000.5})"), "a number beyond 1000000 (1000000.5)"},
        // The check would see the first list, the player the second.
        {"a key twice", animation(shapeLayer(bareFill() + "," + repeater("1e6")), "", fields(R"("layers":[])")),
         "the key \"layers\" given twice in one object"},
        {"not an object", "[]", "not a JSON object"},
        {"not JSON", "{\"w\":", "not JSON"},
        {"no layers", R"({"w":64,"h":64,"ip":0,"op":30,"fr":30})", "no \"layers\" list"},
    };
    for (const auto& c : cases) {
        auto refusal = vectorAnimationRefusal(c.json);
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, std::nullopt) << c.name;
        } else {
            ASSERT_TRUE(refusal) << c.name;
            EXPECT_NE(refusal->find(c.refusal), std::string::npos) << c.name << ": " << *refusal;
        }
    }
}

// Files the check and librlottie read differently: keys and texts that end
// at a NUL for librlottie only, an asset that is both a precomposition and
// an image, a data URL whose base64 payload does not start at its first
// comma. Each hides from the check what librlottie then builds.
TEST(VectorAnimationCheckTest, TextsTheTwoReadersReadDifferentlyAreRefused) {
    struct Case {
        std::string name;
        std::string json;
        std::string refusal;
    };
    const std::string copies = R"({"a":0,"k":1000000})";
    const std::string small = platform::base64Encode(encoded(2, 2));
    const std::string large = platform::base64Encode(encoded(2049, 1));
    const std::vector<Case> cases = {
        {"c", animation(shapeLayer(group(redSquare() + R"(,{"ty":"rp","c\u0000":)" + copies + "}"))),
         R"(a text holding NUL ("c\u0000...")"},
        {"ty", animation(shapeLayer(group(redSquare() + R"(,{"ty":"gr","ty\u0000":"rp","c":)" + copies + "}"))),
         R"(a text holding NUL ("ty\u0000...")"},
        {"rp", animation(shapeLayer(group(redSquare() + R"(,{"ty":"rp\u0000","c":)" + copies + "}"))),
         R"(a text holding NUL ("rp\u0000...")"},
        {"layers", animation("", "", fields(R"("layers\u0000":[)" + billionCopies() + "]")),
         R"(a text holding NUL ("layers\u0000...")"},
        {"p",
         animation(R"({"ty":2,"refId":"i"})", R"({"id":"i","e":1,"p":"data:image/png;base64,)" + small +
                                                  R"(","p\u0000":"data:image/png;base64,)" + large + R"("})"),
         R"(a text holding NUL ("p\u0000...")"},
        {"fr", animation(shapeLayer(redSquare()), "", fields(R"("fr\u0000":1000)")),
         R"(a text holding NUL ("fr\u0000...")"},
        {"NUL inside a text", animation(shapeLayer(redSquare()), "", fields(R"("nm":"a\u0000b")")),
         R"(a text holding NUL ("a\u0000...")"},
        {"layers before the image",
         animation(R"({"ty":2,"refId":"i"})",
                   R"({"id":"i","e":1,"layers":[],"p":"data:image/png;base64,)" + small + R"("})"),
         "an asset that is both a precomposition and an image"},
        {"the image before layers",
         animation(R"({"ty":0,"refId":"i"})",
                   R"({"id":"i","e":1,"p":"data:image/png;base64,)" + small + R"(","layers":[]})"),
         "an asset that is both a precomposition and an image"},
        {"base64 after the first comma",
         animation(R"({"ty":2,"refId":"i"})",
                   R"({"id":"i","e":1,"p":"data:image/png,)" + large + ";base64," + small + R"("})"),
         "an image that is not embedded as a base64 data URL"},
        {"no base64", animation("", R"({"id":"i","e":1,"p":"data:image/png,)" + small + R"("})"),
         "an image that is not embedded as a base64 data URL"},
        // A stroked triangle a billion points wide takes the rasteriser
        // seconds a frame.
        {"triangle at a billion",
         animation(shapeLayer(R"({"ty":"sh","ks":{"a":0,"k":{"c":true,"i":[[0,0],[0,0],[0,0]],"o":[[0,0],[0,0],)"
                              R"([0,0]],"v":[[-1e9,-1e9],[1e9,-1e9],[0,1e9]]}}},)" +
                              kOpaqueStroke)),
         "a number beyond 1000000 (-1000000000)"},
    };
    for (const auto& c : cases) {
        auto checked = checkVectorAnimation(c.json);
        ASSERT_TRUE(checked.refusal) << c.name;
        EXPECT_NE(checked.refusal->find(c.refusal), std::string::npos) << c.name << ": " << *checked.refusal;
        EXPECT_TRUE(checked.document.empty()) << c.name;
    }
}

// librlottie (its own reader and renderer) builds from the document the
// check wrote exactly what the check counted: layers with every use of a
// precomposition, masks, the things a frame draws with every repeater copy,
// and the embedded images at the sizes our decoders read, with their pixels.
TEST(VectorAnimationCheckTest, ThePlayerBuildsWhatTheCheckCounted) {
    auto bitmap = platform::ui::Bitmap::make(100, 80);
    std::fill_n(reinterpret_cast<std::uint32_t*>(bitmap->data()), bitmap->stride() / 4 * 80, 0xff3366ccu);
    bitmap->markDirty();
    auto jpegData = platform::ui::jpegData(*platform::ui::Image::withBitmap(bitmap), 0.8);
    ASSERT_TRUE(jpegData);
    const std::string jpeg(jpegData->begin(), jpegData->end());
    auto decodedJPEG =
        platform::ui::decodeImage(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    ASSERT_TRUE(decodedJPEG);
    const std::string masks =
        R"(,"hasMask":true,"masksProperties":[)" +
        repeat(R"({"mode":"a","o":{"a":0,"k":100},"pt":{"a":0,"k":{"c":true,"i":[[0,0],[0,0],[0,0]],)"
               R"("o":[[0,0],[0,0],[0,0]],"v":[[0,0],[64,0],[0,64]]}}})",
               2) +
        "]";
    struct Case {
        std::string name;
        std::string json;
        double layers, masks, paints, imageLayers;
    };
    const std::vector<Case> cases = {
        {"repeated group",
         animation(shapeLayer(group(kSquare + "," + kOpaqueFill + "," + kOpaqueStroke) + "," + repeater("3"))), 1, 0, 6,
         0},
        {"nested repeaters",
         animation(shapeLayer(group(group(kSquare + "," + kOpaqueFill) + "," + repeater("4")) + "," + repeater("5"))),
         1, 0, 20, 0},
        {"two uses of a precomposition",
         animation(
             precompLayer("p") + "," + precompLayer("p"),
             precomp("p", shapeLayer(kSquare + "," + kOpaqueFill) + "," + shapeLayer(kSquare + "," + kOpaqueStroke))),
         6, 0, 4, 0},
        {"solid layer and masks",
         animation(R"({"ty":1,"sc":"#ff0000","sw":64,"sh":64,"ip":0,"op":100,"st":0,)" + kTransform + masks + "}"), 1,
         2, 1, 0},
        {"image layers",
         animation(R"({"ty":2,"refId":"j","ip":0,"op":100,"st":0,)" + kTransform + "}," +
                       R"({"ty":2,"refId":"i","ip":0,"op":100,"st":0,)" + kTransform + "}",
                   imageAsset("j", jpeg, "jpeg") + "," + imageAsset("i", encoded(3, 5))),
         2, 0, 0, 2},
    };
    for (const auto& c : cases) {
        auto checked = checkVectorAnimation(c.json);
        ASSERT_FALSE(checked.refusal) << c.name << ": " << *checked.refusal;
        EXPECT_EQ(checked.counts.layers, c.layers) << c.name;
        EXPECT_EQ(checked.counts.masks, c.masks) << c.name;
        EXPECT_EQ(checked.counts.paints, c.paints) << c.name;
        EXPECT_EQ(checked.counts.imageLayers, c.imageLayers) << c.name;
        auto built = builtByPlayer(checked.document);
        ASSERT_TRUE(built) << c.name;
        EXPECT_EQ(built->layers, c.layers) << c.name;
        EXPECT_EQ(built->masks, c.masks) << c.name;
        EXPECT_EQ(built->nodes, c.paints + c.imageLayers) << c.name;
        std::vector<std::pair<std::size_t, std::size_t>> sizes;
        for (auto [w, h] : checked.counts.images) sizes.emplace_back(w, h);
        std::sort(sizes.begin(), sizes.end());
        std::sort(built->images.begin(), built->images.end());
        EXPECT_EQ(built->images, sizes) << c.name;
        ASSERT_EQ(checked.counts.imageTexts.size(), sizes.size()) << c.name;
        for (auto [offset, length] : checked.counts.imageTexts) {
            // PNG, or a JPEG's lossless baseline copy.
            EXPECT_TRUE(checked.document.compare(offset, 22, "data:image/png;base64,") == 0 ||
                        checked.document.compare(offset, 23, "data:image/jpeg;base64,") == 0)
                << c.name << ": " << checked.document.substr(offset, 23);
            EXPECT_EQ(checked.document[offset + length], '"') << c.name;
        }
    }
    // librlottie shows the pixels our decoder read of the JPEG.
    auto built = builtByPlayer(checkVectorAnimation(cases.back().json).document);
    ASSERT_TRUE(built && built->firstPixels.count(100));
    auto pixel = decodedJPEG->frames[0]->pixelAt(0, 0);
    EXPECT_GT(pixel.b, 0xa0);  // the blue square, not black
    EXPECT_EQ(built->firstPixels[100], (std::vector<std::uint8_t>{pixel.b, pixel.g, pixel.r, pixel.a}));
}

// Frames are drawn off the main queue and shown when ready; a frame that
// overruns its time stops the animation for good with one ERROR line; an
// animation that draws many things is drawn smaller.
TEST(VectorAnimationPlayerTest, FramesAreDrawnOffTheMainQueueAndAnOverrunStopsTheAnimationOnce) {
    std::ifstream in(std::string(CS_TEST_DIR) + "/resources/bundle/confetti.json", std::ios::binary);
    const std::string confetti{std::istreambuf_iterator<char>(in), {}};
    cstest::LogCapture log;
    auto player = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    player->setFrame(platform::ui::Rect{0, 0, 20, 20});
    ASSERT_TRUE(player->loadAnimationData(confetti, "confetti"));
    player->showFrame(3);
    EXPECT_TRUE(player->isDrawingFrame());
    EXPECT_FALSE(player->image());
    ASSERT_TRUE(rendertest::waitFor([&] { return player->image() != nullptr; }));
    EXPECT_EQ(player->currentFrameNumber(), 3u);
    EXPECT_EQ(centre(*player->image()), 0xffff0000u);

    player->setFrameTimeLimit(0);
    player->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return !log.errors().empty(); }));
    EXPECT_FALSE(player->isPlaying());
    platform::MainLoop::main()->runFor(0.3);
    player->play();
    platform::MainLoop::main()->runFor(0.3);
    EXPECT_FALSE(player->isPlaying());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind("Stopped the vector animation confetti: frame 3 took ", 0), 0u) << log.errors()[0];
    EXPECT_NE(log.errors()[0].find(" s to draw (at most 0.000 s)"), std::string::npos) << log.errors()[0];

    // A stroked triangle within the check's bounds, 20,000 points wide and
    // scaled a thousand times by its turning layer: its paths span tens of
    // millions of pixels, which the rasteriser would walk for a tenth of a
    // second or more a frame. Its frames are drawn smaller, within the
    // bounds; under two more layers that scale it a thousand times each it
    // costs too much even at a few pixels, and no frame of it is drawn.
    auto layer = [](const std::string& extra, const std::string& rotation, const std::string& shapes) {
        return R"({"ip":0,"op":100,"st":0,)" + extra +
               R"(,"ks":{"o":{"a":0,"k":100},"p":{"a":0,"k":[10,10,0]},"a":{"a":0,"k":[0,0,0]},)" + rotation +
               R"("s":{"a":0,"k":[100000,100000,100]}})" + shapes + "}";
    };
    const std::string triangle =
        layer(R"("ty":4,"ind":3)", R"("r":{"a":1,"k":[{"t":0,"s":[0],"e":[360]},{"t":30,"s":[360]}]},)",
              R"(,"shapes":[{"ty":"sh","ks":{"a":0,"k":{"c":true,"i":[[0,0],[0,0],[0,0]],"o":[[0,0],[0,0],[0,0]],)"
              R"("v":[[-1e4,-1e4],[1e4,-1e4],[0,1e4]]}}},)" +
                  kOpaqueStroke + "]");
    auto wide = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    wide->setFrame(platform::ui::Rect{0, 0, 20, 20});
    ASSERT_TRUE(wide->loadAnimationData(animation(triangle), "wide"));
    wide->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return wide->image() != nullptr; }));
    EXPECT_LT(wide->image()->bitmap()->pixelWidth(), 20);
    EXPECT_GE(wide->image()->bitmap()->pixelWidth(), 4);
    EXPECT_TRUE(wide->isPlaying());
    wide->stop();
    ASSERT_EQ(log.errors().size(), 1u);

    const std::string parents = layer(R"("ty":3,"ind":1)", "", "") + "," +
                                layer(R"("ty":3,"ind":2,"parent":1)", "", "") + "," +
                                triangle.substr(0, triangle.size() - 1) + R"(,"parent":2})";
    ASSERT_TRUE(wide->loadAnimationData(animation(parents), "wider"));
    wide->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return log.errors().size() == 2; }));
    platform::MainLoop::main()->runFor(0.2);
    EXPECT_FALSE(wide->isPlaying());
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_EQ(log.errors()[1].rfind("Stopped the vector animation wider: frame 0 costs too much to draw: its paths "
                                    "span ",
                                    0),
              0u)
        << log.errors()[1];

    // 99 copies of a group of 66 copies of a square and its fill: 6,534
    // fills, drawn at a tenth of 2048 pixels a side (in time: a frame asked
    // for directly has four times the frame time).
    player->setFrameTimeLimit(5);
    ASSERT_TRUE(player->loadAnimationData(
        animation(shapeLayer(group(redSquare() + "," + repeater("66")) + "," + repeater("99"))), "many"));
    auto [w, h] = player->drawnSize({2048, 2048});
    EXPECT_LE(double(w) * h * 6534, ORVOVectorAnimationPlayerView::kMaxDrawnPixels);
    EXPECT_GE(w, 200);
    EXPECT_EQ(w, h);
    auto frame = player->drawFrame(0, {2048, 2048});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->pixelWidth(), w);
    ASSERT_TRUE(player->loadAnimationData(animation(shapeLayer(redSquare())), "one"));
    EXPECT_EQ(player->drawnSize({2048, 2048}), (std::pair<int, int>(2048, 2048)));
}

TEST_F(ServedAnimationTest, AnAnimationPlaysWithAnyJSONContentTypeAndAWrongTypeIsLogged) {
    struct Case {
        std::string type;
        bool plays;
    };
    const std::vector<Case> cases = {
        {"application/json", true}, {"application/json;%20charset=utf-8", true},
        {"text/plain", true},       {"application/octet-stream", true},
        {"text/html", false},       {"image/png", false},
    };
    for (const auto& c : cases) {
        cstest::LogCapture log;
        auto view = show(server.url("/confetti.json?type=" + c.type));
        auto player = view->lottieView();
        ASSERT_TRUE(player);
        ASSERT_TRUE(rendertest::waitFor([&] { return player->isPlaying() || !log.errors().empty(); })) << c.type;
        EXPECT_EQ(player->isPlaying(), c.plays) << c.type;
        if (c.plays) {
            EXPECT_EQ(player->totalFrames(), 10u);
            // The first frame is drawn off the main queue.
            ASSERT_TRUE(rendertest::waitFor([&] { return player->image() != nullptr; })) << c.type;
            EXPECT_EQ(centre(*player->image()), 0xffff0000u) << c.type;
            EXPECT_TRUE(log.errors().empty()) << c.type;
        } else {
            ASSERT_EQ(log.errors().size(), 1u) << c.type;
            EXPECT_NE(log.errors()[0].find("Couldn't fetch the vector animation " + server.url("/confetti.json")),
                      std::string::npos)
                << log.errors()[0];
            EXPECT_NE(log.errors()[0].find("unacceptable content-type"), std::string::npos) << log.errors()[0];
        }
    }
}

TEST_F(ServedAnimationTest, TheBillionCopyRepeaterIsRefusedOffTheMainQueue) {
    cstest::LogCapture log;
    auto view = show(server.url("/billion.json"));
    auto player = view->lottieView();
    ASSERT_TRUE(rendertest::waitFor([&] { return !log.errors().empty(); }));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Refused the vector animation " + server.url("/billion.json") +
                                                     ": a number beyond 1000000 (1000000000)"});
    EXPECT_FALSE(player->isLoaded());
    EXPECT_FALSE(player->isPlaying());

    // A cached animation is decoded off the main queue as well: nothing is
    // loaded while the configuration runs, and a view released before its
    // decoding ends is left alone.
    auto again = show(server.url("/confetti.json"));
    ASSERT_TRUE(rendertest::waitFor([&] { return again->lottieView()->isPlaying(); }));
    auto cached = show(server.url("/confetti.json"));
    EXPECT_FALSE(cached->lottieView()->isLoaded());
    std::weak_ptr<ORVOVectorAnimationPlayerView> released = cached->lottieView();
    cached.reset();
    auto last = show(server.url("/confetti.json"));
    ASSERT_TRUE(rendertest::waitFor([&] { return last->lottieView()->isPlaying(); }));
    EXPECT_TRUE(released.expired());
    EXPECT_EQ(log.errors().size(), 1u);
}

}  // namespace vector_animation_test

// Ten copies of a square, each scaled nine times wider than the last: every
// number is small, but the last copy spans billions of pixels. The player
// measures the frame before drawing it and stops the animation with one
// ERROR; asking for a frame again draws nothing and returns at once.
TEST(VectorAnimationPlayerTest, ARepeaterThatWidensEachCopyIsNeverDrawn) {
    std::ifstream in(std::string(CS_TEST_DIR) + "/fuzz/corpus/vector_animation_fuzz/repeater_scale_compounds.json",
                     std::ios::binary);
    const std::string json{std::istreambuf_iterator<char>(in), {}};
    ASSERT_FALSE(json.empty());
    cstest::LogCapture log;
    auto player = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    player->setFrame({0, 0, 200, 200});
    ASSERT_TRUE(player->loadAnimationData(json, "widening"));
    player->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return !log.errors().empty(); }));
    platform::MainLoop::main()->runFor(0.2);
    EXPECT_FALSE(player->isPlaying());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind("Stopped the vector animation widening: frame 0 costs too much to draw", 0), 0u)
        << log.errors()[0];
    EXPECT_FALSE(player->drawFrame(15, {2048, 2048}));
}
