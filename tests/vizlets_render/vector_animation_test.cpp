// Vector animations from a server: every bound of the check holds at its
// value and refuses just past it; over the loopback HTTPS server, an
// animation plays whichever JSON content type it comes with, a wrong type is
// logged, and the billion-copy repeater is refused off the main queue
// without reaching the player.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/Base64.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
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
        {"bytes past", padded(kLimits.maxBytes + 1), "4194305 bytes (at most 4194304)"},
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
        {"the billion", billionCopies(), "a repeater of 1000000000 copies (at most 1000)"},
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
         "frame numbers beyond 1000000"},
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
        {"image pixels at", animation("", png2048 + "," + png2048), ""},
        {"image pixels past", animation("", png2048 + "," + png2048 + "," + imageAsset("j", encoded(1, 1))),
         "embedded images of more than 8388608 pixels"},
        {"image cut short", animation("", imageAsset("i", encoded(64, 64).substr(0, 60))),
         "an embedded image that does not decode"},
        {"image file", animation("", R"({"id":"i","w":10,"h":10,"u":"/etc/","p":"passwd","e":0})"),
         "an image that is not embedded"},
        {"image of another format", animation("", imageAsset("i", "GIF89a\x01\0\x01\0", "gif")),
         "neither PNG nor JPEG"},
        {"magnitude at", animation(R"({"ty":3,"x":-1e9})"), ""},
        {"magnitude past", animation(R"({"ty":3,"x":1000000001})"), "a number beyond 1000000000 (1000000001)"},
        // The check would see the first list, the player the second.
        {"a key twice", animation(shapeLayer(bareFill() + "," + repeater("1e9")), "", fields(R"("layers":[])")),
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
            ASSERT_TRUE(player->image());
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
                                                     ": a repeater of 1000000000 copies (at most 1000)"});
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
