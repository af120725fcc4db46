// Media element views: bundle images padded and desaturated, no fetch
// without an https or bundle URL, vector animations from the bundle with
// "url" before "lottie" and one player per configuration, and video views
// that keep their placeholder without a video ID.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/ui/Bitmap.h"
#include "support/LogCapture.h"
#include "support/RenderTestSupport.h"
#include "vizlets/render/ORVOVideoServiceClient.h"
#include "vizlets/render/ORVOVizletMediaViews.h"

namespace media_views_test {

using namespace platform::ui;

using rendertest::element;

namespace {

ORVOVizletElementDataPtr data(const std::string& json) { return rendertest::elementData(json); }

// ARGB of the image's pixel.
std::uint32_t pixel(const Image& image, int x, int y) {
    // Rows are stepped by the stride, which can be larger than the width times four bytes. Nothing
    // checks the bounds, so x and y have to lie inside the image.
    auto frame = image.bitmap();
    return *reinterpret_cast<const std::uint32_t*>(frame->data() + y * frame->stride() + x * 4);
}

// The test framework builds a new fixture for each test, so each one gets its own bundle, which
// lasts until that test ends.
class MediaTest : public ::testing::Test {
protected:
    rendertest::TestBundle bundle;
};

// Stands in for the video service: it notes each ID asked for and never calls the completion, so a
// view under test stays as it was before any answer.
struct VideoClientDouble : ORVOVideoServiceClient {
    std::vector<std::string> asked;
    void fetchVideoWithIdentifier(const std::string& id, std::function<void(std::optional<ORVOVideoRecord>)>) override {
        asked.push_back(id);
    }
};

}  // namespace

// Each view is configured once and its image read straight away, without waiting, so bundle images
// have to be in place when configureWithElementData returns.
TEST_F(MediaTest, ImagesArePaddedDesaturatedAndOnlyFetchedFromTheBundleOrHTTPS) {
    struct Case {
        std::string element;
        std::string data;
        std::optional<Size> shown;  // nullopt: no image
        bool grey;
    };
    // Padding becomes part of the image itself: the 40 by 20 box with 8 on each side measures 40 +
    // 16 = 56 by 20 + 16 = 36.
    const std::vector<Case> cases = {
        {R"({"type":"image","id":"i"})", R"({"url":"file://box"})", Size{40, 20}, false},
        {R"({"type":"image","id":"i","layout":{"paddingLeft":8,"paddingRight":8,"paddingTop":8,"paddingBottom":8}})",
         R"({"url":"file://box"})", Size{56, 36}, false},
        {R"({"type":"image","id":"i","style":{"imageDesaturation":true}})", R"({"url":"file://box"})", Size{40, 20},
         true},
        // The placeholder is never desaturated and stays when the image is missing.
        {R"({"type":"image","id":"i","style":{"imageDesaturation":true}})",
         R"({"url":"file://missing","placeholderUrl":"file://box"})", Size{40, 20}, false},
        {R"({"type":"image","id":"i"})", R"({"url":"http://127.0.0.1:9/box.png"})", std::nullopt, false},
        {R"({"type":"image","id":"i"})", R"({"url":" "})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto view = ORVOVizletImageView::initWithVizletElement(element(c.element));
        view->configureWithElementData(data(c.data), nullptr);
        auto image = view->image();
        ASSERT_EQ(image != nullptr, c.shown.has_value()) << c.element << c.data;
        if (!image) continue;
        EXPECT_EQ(image->size(), *c.shown) << c.element << c.data;
        // The centre pixel lies within the picture even when padding surrounds it: (28, 18) in the
        // padded case.
        std::uint32_t p =
            pixel(*image, static_cast<int>(image->size().width / 2), static_cast<int>(image->size().height / 2));
        int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        // Equal red, green and blue mean grey. The comparison works both ways, so a picture that
        // should keep its colour fails if it was desaturated.
        EXPECT_EQ(r == g && g == b, c.grey) << c.element << c.data << " " << r << "," << g << "," << b;
    }
    // The capture has to exist before the view is configured. The whole list is compared, so a
    // second INFO message or a different spelling fails.
    cstest::LogCapture log;
    ORVOVizletImageView::initWithVizletElement(element(R"({"type":"image","id":"i"})"))
        ->configureWithElementData(data("{}"), nullptr);
    EXPECT_EQ(log.messages("INFO"), std::vector<std::string>{"Recieved an element with no image data"});
}

// One view goes through all the cases in turn, so each configuration also has to clear away the
// player left by the one before.
TEST_F(MediaTest, AnimationsPlayFromTheBundleAndEachConfigurationReplacesThePlayer) {
    auto view = ORVOVizletLottieAnimationView::initWithVizletElement(
        element(R"({"type":"lottie","id":"l","style":{"loopLottieAnimation":false}})"));
    view->setFrame(Rect{0, 0, 20, 20});
    struct Case {
        std::string data;
        bool plays;
    };
    // The fourth case shows that "url" is final when present: if its file is missing, the view
    // does not fall back to a good "lottie" value.
    const std::vector<Case> cases = {
        {R"({"url":"file://confetti"})", true},
        {R"({"lottie":"file://confetti"})", true},
        {R"({"url":"file://confetti","lottie":"file://missing"})", true},
        {R"({"url":"file://missing","lottie":"file://confetti"})", false},
        {R"({"label":"neither"})", false},
    };
    for (const auto& c : cases) {
        view->configureWithElementData(data(c.data), nullptr);
        // Counted among the subviews and not only read from lottieView(), because an old player
        // left in the view would otherwise go unnoticed.
        std::size_t players = 0;
        for (const auto& sub : view->subviews())
            players += std::dynamic_pointer_cast<ORVOVectorAnimationPlayerView>(sub) ? 1 : 0;
        auto player = view->lottieView();
        EXPECT_EQ(players, player ? 1u : 0u) << c.data;
        EXPECT_EQ(player && player->isPlaying(), c.plays) << c.data;
        if (!c.plays || !player) continue;
        EXPECT_FALSE(player->loops());
        EXPECT_EQ(player->totalFrames(), 10u);
        // Frames are drawn off the main queue.
        ASSERT_TRUE(rendertest::waitFor([&] { return player->image() != nullptr; })) << c.data;
        // The view is 20 by 20, so (10, 10) is its middle. The expected value is opaque red in
        // ARGB order.
        std::uint32_t p = pixel(*player->image(), 10, 10);
        EXPECT_EQ(p, 0xffff0000u) << std::hex << p;
    }
}

// The same view is configured without an ID, then with one, then without a URL, so the last step
// shows that the tap set up by the second is taken away again.
TEST_F(MediaTest, VideoViewsWithoutAVideoIDKeepThePlaceholder) {
    auto client = std::make_shared<VideoClientDouble>();
    ORVOVideoServiceClient::setSharedClient(client);
    auto view = ORVOVizletYouTubeView::initWithVizletElement(element(R"({"type":"youtubeVideo","id":"v"})"));
    view->configureWithElementData(data(R"({"url":"https://example.com/watch?list=1"})"), nullptr);
    EXPECT_TRUE(view->playButton()->isHidden());
    EXPECT_EQ(view->placeholderImageView()->superview(), view);
    EXPECT_TRUE(client->asked.empty());
    view->configureWithElementData(data(R"({"url":"https://www.youtube.com/watch?v=abc_DEF-1"})"), nullptr);
    // Comparing the whole list shows that the service was asked exactly once, and not for the
    // earlier URL without an ID.
    EXPECT_EQ(client->asked, std::vector<std::string>{"abc_DEF-1"});
    EXPECT_EQ(view->playButton()->gestureRecognizers().size(), 1u);
    view->configureWithElementData(data(R"({"label":"no url"})"), nullptr);
    EXPECT_TRUE(view->playButton()->gestureRecognizers().empty());
    // The client is shared by the whole process, so the double is removed for later tests. The
    // checks above use EXPECT, which lets a failing test still reach this line.
    ORVOVideoServiceClient::setSharedClient(nullptr);
}

}  // namespace media_views_test
