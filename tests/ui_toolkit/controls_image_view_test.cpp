// Image views: placement per content mode, natural size, drawing, and
// animated images played frame by frame on the clock.
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/AnimatedImageView.h"
#include "platform/ui/controls/ImageView.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_image_view_test {

using namespace platform::ui;
using namespace controls_test;

// Checks where images are placed, how large their views become and how animated images play.
// Placement is tested on the contentRect function alone, then confirmed on rendered pixels.
// Playback is stepped with advance, in amounts that land slightly past a frame boundary so
// rounding cannot decide the result. Animated views are tried both with an image set later and
// with one given at creation, because the two start playing at different moments.
class ImageViewTest : public UITest {};

TEST_F(ImageViewTest, ContentModesPlaceTheImage) {
    // A 40 x 20 image in a 100 x 100 box at (10, 10).
    Rect box(10, 10, 100, 100);
    Size img{40, 20};
    // Aspect fit takes the smaller ratio, min(100/40, 100/20) = 2.5, giving 100 x 50 at y = 10 +
    // 25 = 35. Aspect fill takes the larger, 5, giving 200 x 100, which overhangs to x = 60 - 100
    // = -40. The positional modes keep 40 x 20.
    struct Case {
        ContentMode mode;
        Rect expected;
    } cases[] = {
        {ContentMode::ScaleToFill, Rect(10, 10, 100, 100)},   {ContentMode::Redraw, Rect(10, 10, 100, 100)},
        {ContentMode::ScaleAspectFit, Rect(10, 35, 100, 50)}, {ContentMode::ScaleAspectFill, Rect(-40, 10, 200, 100)},
        {ContentMode::Center, Rect(40, 50, 40, 20)},          {ContentMode::Top, Rect(40, 10, 40, 20)},
        {ContentMode::Bottom, Rect(40, 90, 40, 20)},          {ContentMode::Left, Rect(10, 50, 40, 20)},
        {ContentMode::Right, Rect(70, 50, 40, 20)},           {ContentMode::TopLeft, Rect(10, 10, 40, 20)},
        {ContentMode::TopRight, Rect(70, 10, 40, 20)},        {ContentMode::BottomLeft, Rect(10, 90, 40, 20)},
        {ContentMode::BottomRight, Rect(70, 90, 40, 20)},
    };
    for (auto& c : cases) EXPECT_EQ(contentRect(c.mode, img, box), c.expected) << int(c.mode);
}

TEST_F(ImageViewTest, NaturalSizeAndDrawing) {
    auto view = makeView<ImageView>(Rect(0, 0, 60, 60));
    EXPECT_EQ(view->intrinsicContentSize(), (Size{kNoIntrinsicMetric, kNoIntrinsicMetric}));
    // A 2x image of 20 x 10 points.
    view->setImage(solidImage(Color::rgba(1, 0, 0), {20, 10}, 2));
    EXPECT_EQ(view->intrinsicContentSize(), (Size{20, 10}));
    view->sizeToFit();
    EXPECT_EQ(view->frame(), Rect(0, 0, 20, 10));

    // Undoes sizeToFit so there is room to scale: min(60/20, 60/10) = 3 makes the image 60 x 30,
    // with (60 - 30) / 2 = 15 empty rows above it.
    view->setFrame(Rect(0, 0, 60, 60));
    view->setContentMode(ContentMode::ScaleAspectFit);
    auto bitmap = Renderer::render(*view);
    Box ink = inkBox(*bitmap, {0, 0, 0, 0});
    EXPECT_EQ(ink.minX, 0);
    EXPECT_EQ(ink.width(), 60);
    EXPECT_EQ(ink.minY, 15);
    EXPECT_EQ(ink.height(), 30);
    EXPECT_EQ(bitmap->pixelAt(30, 30), (Pixel{255, 0, 0, 255}));
}

TEST_F(ImageViewTest, AnimatedImagePlaysItsFramesOnTheClock) {
    auto image = framesImage({Color::rgba(1, 0, 0), Color::rgba(0, 1, 0), Color::rgba(0, 0, 1)}, {0.1, 0.3, 0.0}, 2);
    auto view = makeView<AnimatedImageView>(Rect(0, 0, 4, 4));
    int ended = 0;
    view->setLoopCompletion([&] { ++ended; });
    view->setImage(image);
    // Setting the image starts playback at once, even though the view has no superview.
    EXPECT_TRUE(view->isAnimating());
    auto colorNow = [&] { return Renderer::render(*view)->pixelAt(1, 1); };
    EXPECT_EQ(colorNow(), (Pixel{255, 0, 0, 255}));
    advance(0.09);
    EXPECT_EQ(view->currentFrameIndex(), 0u);
    // The total is now 0.11, just past the first frame's 0.1. The later step of 0.3 reaches 0.41,
    // past the second frame's end at 0.4.
    advance(0.02);
    EXPECT_EQ(view->currentFrameIndex(), 1u);
    EXPECT_EQ(colorNow(), (Pixel{0, 255, 0, 255}));
    advance(0.3);
    // A zero delay plays at the default frame delay.
    EXPECT_EQ(view->currentFrameIndex(), 2u);
    advance(AnimatedImageView::kDefaultFrameDelay);
    EXPECT_EQ(view->currentFrameIndex(), 0u);
    EXPECT_EQ(view->completedLoops(), 1);
    // The second play is the last: it rests on the last frame.
    advance(0.1 + 0.3 + AnimatedImageView::kDefaultFrameDelay);
    EXPECT_FALSE(view->isAnimating());
    EXPECT_EQ(view->currentFrameIndex(), 2u);
    // Two plays have finished but the callback ran once: it marks the end of the whole animation,
    // not of each loop.
    EXPECT_EQ(ended, 1);
    advance(5);
    EXPECT_EQ(view->currentFrameIndex(), 2u);

    // Stopping holds the frame; a new image starts over.
    view->startAnimating();
    EXPECT_EQ(view->currentFrameIndex(), 0u);
    // Lands in the second frame, which lasts from 0.1 to 0.4. Without the stop, the following 2
    // seconds would move on from it.
    advance(0.15);
    view->stopAnimating();
    advance(2);
    EXPECT_EQ(view->currentFrameIndex(), 1u);
    view->setImage(solidImage(Color::white(1), {4, 4}));
    EXPECT_FALSE(view->isAnimating());
}

TEST_F(ImageViewTest, AnimatedImageGivenAtCreationStartsInASuperview) {
    auto image = framesImage({Color::rgba(1, 0, 0), Color::rgba(0, 1, 0)}, {0.1, 0.1}, 0);
    auto view = makeView<AnimatedImageView>(Rect(), image);
    // An empty frame takes the image's size.
    EXPECT_EQ(view->frame(), Rect(0, 0, 4, 4));
    EXPECT_FALSE(view->isAnimating());
    auto parent = View::make(Rect(0, 0, 10, 10));
    parent->addSubview(view);
    EXPECT_TRUE(view->isAnimating());
    advance(1.05);  // forever: 10 frames later it is still going
    EXPECT_TRUE(view->isAnimating());
    // Ten frames of 0.1 at two frames a loop make five loops; the extra 0.05 keeps clear of the
    // boundary.
    EXPECT_EQ(view->completedLoops(), 5);
    // Released while playing: nothing fires afterwards.
    parent.reset();
    // The parent is already gone, so view holds the last strong reference the test knows of.
    // Expiry then shows that the running animation does not keep its view alive.
    std::weak_ptr<AnimatedImageView> weak = view;
    view.reset();
    advance(1);
    EXPECT_TRUE(weak.expired());
}

}  // namespace controls_image_view_test
