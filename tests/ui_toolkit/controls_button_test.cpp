// Buttons: per-state content with its fallbacks, placement of image and
// title (alignments and insets), fitting sizes, and taps through the
// window's event path.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_button_test {

using namespace platform::ui;
using namespace controls_test;

// Drives buttons through their setters and reads the outcome back from the state getters, the
// label and image view, rendered pixels and target callbacks. Each case builds its own buttons, so
// no button state passes between them. Cases that check frames run a layout pass first, because
// setters alone are not relied on to place the image and title. Expected positions are worked out
// from the measured title size, which keeps them independent of the font's exact metrics. The tap
// case goes through a window and an injector running on the fixture's clock.
class ButtonTest : public UITest {};

TEST_F(ButtonTest, PerStateContentFallsBackToNormal) {
    auto b = Button::make(ButtonType::Custom, Rect(0, 0, 100, 40));
    b->setTitle("Normal");
    b->setTitle("Selected", ControlStateSelected);
    b->setTitleColor(Color::rgba(1, 0, 0), ControlStateHighlighted);
    auto normalImage = solidImage(Color::rgba(0, 0, 1), {10, 10});
    auto disabledImage = solidImage(Color::white(0.5), {10, 10});
    b->setImage(normalImage);
    b->setImage(disabledImage, ControlStateDisabled);
    // The image field points at the local handles above, so those must outlive the table.
    struct Case {
        unsigned state;
        const char* title;
        Color color;
        const platform::ui::ImagePtr* image;
    } cases[] = {
        {ControlStateNormal, "Normal", Color::white(1), &normalImage},
        {ControlStateHighlighted, "Normal", Color::rgba(1, 0, 0), &normalImage},
        {ControlStateSelected, "Selected", Color::white(1), &normalImage},
        {ControlStateSelected | ControlStateHighlighted, "Selected", Color::rgba(1, 0, 0), &normalImage},
        {ControlStateDisabled, "Normal", Color::white(1), &disabledImage},
        {ControlStateDisabled | ControlStateSelected, "Selected", Color::white(1), &disabledImage},
    };
    // Each property falls back by itself. Selected with Highlighted has no entry of its own, so
    // the title comes from Selected, the colour from Highlighted and the image from Normal.
    // Disabled with Selected likewise pairs the Selected title with the disabled image.
    for (auto& c : cases) {
        EXPECT_EQ(b->titleForState(c.state), c.title) << c.state;
        EXPECT_EQ(b->titleColorForState(c.state), c.color) << c.state;
        EXPECT_EQ(b->imageForState(c.state), *c.image) << c.state;
    }
    // What shows follows the control's state.
    b->setSelected(true);
    b->layoutIfNeeded();
    EXPECT_EQ(b->titleLabel()->text(), "Selected");
    // The button is still selected here, so the state is Disabled with Selected, and the image
    // must come from the Disabled entry.
    b->setEnabled(false);
    b->layoutIfNeeded();
    EXPECT_EQ(b->imageView()->image(), disabledImage);
    // An attributed title wins over the plain one; removing it brings the plain one back.
    b->setSelected(false);
    // Both flags have to be cleared before the attributed title is tested, or the plain title
    // coming back would be "Selected" rather than "Normal".
    b->setEnabled(true);
    b->setAttributedTitle(AttributedString("Fancy"));
    // No layout pass runs between the setter and this read, so the label must already show the new
    // title when it is asked for.
    EXPECT_EQ(b->titleLabel()->text(), "Fancy");
    b->setAttributedTitle(std::nullopt);
    EXPECT_EQ(b->titleLabel()->text(), "Normal");

    // The system type draws in its tint and fades it while highlighted.
    auto s = Button::make(ButtonType::System);
    s->setTitle("Go");
    EXPECT_EQ(s->titleColorForState(ControlStateNormal), s->tintColor());
    EXPECT_NEAR(s->titleColorForState(ControlStateHighlighted).alpha, 0.2, 1e-9);
    s->setTitleColor(Color::rgba(0, 1, 0));
    EXPECT_NEAR(s->titleColorForState(ControlStateHighlighted).alpha, 0.2, 1e-9);
    // A custom normal colour still fades to 0.2 when highlighted; only a colour set for
    // Highlighted itself replaces the fade.
    s->setTitleColor(Color::rgba(1, 0, 0), ControlStateHighlighted);
    EXPECT_EQ(s->titleColorForState(ControlStateHighlighted), Color::rgba(1, 0, 0));
}

TEST_F(ButtonTest, ImageAndTitleSitSideBySideAsAlignedAndInset) {
    auto b = Button::make(ButtonType::Custom, Rect(0, 0, 200, 60));
    b->setImage(solidImage(Color::rgba(0, 0, 1), {20, 20}));
    b->setTitle("Title");
    b->layoutIfNeeded();
    Rect image = b->imageView()->frame();
    Rect title = b->titleLabel()->frame();
    double tw = title.size.width, th = title.size.height;
    // Stops the case if the title measured as nearly empty, since the positions below would then
    // prove little.
    ASSERT_GT(tw, 10);
    // Centred as one group.
    EXPECT_NEAR(image.origin.x, 100 - (20 + tw) / 2, 1e-9);
    EXPECT_NEAR(title.origin.x, image.origin.x + 20, 1e-9);
    // The 20-point image is centred in the height of 60: (60 - 20) / 2 = 20.
    EXPECT_NEAR(image.origin.y, 20, 1e-9);
    EXPECT_NEAR(title.origin.y, 30 - th / 2, 1e-9);

    // Insets run top, left, bottom, right. Aligned left and top, the image starts at (10, 5) and
    // the title at 10 + 20 = 30. Aligned right and bottom, the title ends at 200 - 10 = 190, the
    // image ends where the title begins, and its bottom is 60 - 5 = 55.
    b->setContentEdgeInsets({5, 10, 5, 10});
    b->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
    b->setContentVerticalAlignment(ContentVerticalAlignment::Top);
    b->layoutIfNeeded();
    EXPECT_NEAR(minX(b->imageView()->frame()), 10, 1e-9);
    EXPECT_NEAR(minY(b->imageView()->frame()), 5, 1e-9);
    EXPECT_NEAR(minX(b->titleLabel()->frame()), 30, 1e-9);
    EXPECT_NEAR(minY(b->titleLabel()->frame()), 5, 1e-9);
    b->setContentHorizontalAlignment(ContentHorizontalAlignment::Right);
    b->setContentVerticalAlignment(ContentVerticalAlignment::Bottom);
    b->layoutIfNeeded();
    EXPECT_NEAR(maxX(b->titleLabel()->frame()), 190, 1e-9);
    EXPECT_NEAR(maxX(b->imageView()->frame()), 190 - tw, 1e-9);
    EXPECT_NEAR(maxY(b->imageView()->frame()), 55, 1e-9);

    // Image above the title with a gap g: title insets (0, -iw, -(ih + g), 0)
    // and image insets (-(th + g), 0, 0, -tw) centre both, the gap between.
    const double g = 5;
    b->setContentEdgeInsets({});
    b->setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
    b->setContentVerticalAlignment(ContentVerticalAlignment::Center);
    // With centred content, an inset on one side moves the item by half its amount. The title's
    // centre starts at 110, half the image width right of the middle, and the left inset of -20
    // brings it back by 10. The image starts tw / 2 left of the middle and its right inset of -tw
    // undoes that. Vertically the title drops 12.5 and the image rises (th + 5) / 2, which leaves
    // a gap of 5.
    b->setTitleEdgeInsets({0, -20, -(20 + g), 0});
    b->setImageEdgeInsets({-(th + g), 0, 0, -tw});
    b->layoutIfNeeded();
    image = b->imageView()->frame();
    title = b->titleLabel()->frame();
    EXPECT_NEAR(midX(image), 100, 1e-9);
    EXPECT_NEAR(midX(title), 100, 1e-9);
    EXPECT_NEAR(minY(title) - maxY(image), g, 1e-9);
    EXPECT_NEAR((minY(image) + maxY(title)) / 2, 30, 1e-9);
}

TEST_F(ButtonTest, SizeToFitTakesImageTitleAndContentInsets) {
    auto b = Button::make();
    b->setTitle("Pay");
    Size title = b->titleLabel()->intrinsicContentSize();
    b->setImage(solidImage(Color::rgba(0, 0, 1), {16, 30}));
    b->setContentEdgeInsets({5, 10, 5, 10});
    b->setTitleEdgeInsets({0, 40, 0, 0});  // title and image insets do not count
    b->sizeToFit();
    // Widths add up, with 10 + 10 of content insets. Height takes the taller item, here the
    // 30-point image, plus 5 + 5.
    EXPECT_NEAR(b->frame().size.width, 16 + title.width + 20, 1e-9);
    EXPECT_NEAR(b->frame().size.height, 30 + 10, 1e-9);
    EXPECT_EQ(b->intrinsicContentSize(), b->frame().size);
    // A larger background image sets the minimum.
    b->setBackgroundImage(solidImage(Color::rgba(1, 0, 0), {200, 50}));
    EXPECT_EQ(b->intrinsicContentSize(), (Size{200, 50}));
}

// A button sets its title, colours and image on every layout pass: a second
// pass over an unchanged button changes nothing and asks for no further one,
// or a window that lays out before each paint never gets to paint.
TEST_F(ButtonTest, ASecondLayoutPassChangesNothing) {
    auto window = Window::make(Rect(0, 0, 300, 300));
    window->makeKeyAndVisible();
    auto plain = Button::make(ButtonType::System);
    plain->setTitle("Close");
    plain->setImage(solidImage(Color::rgba(0, 0, 1), {10, 10}));
    auto attributed = Button::make(ButtonType::Custom);
    attributed->setAttributedTitle(AttributedString("Open"));
    attributed->setTitleShadowColor(Color::black());
    for (const auto& b : {plain, attributed}) {
        // The anchors alone must place the button; constraints made from its empty frame would
        // compete with them. No width or height is constrained, so the size comes from the
        // content.
        b->setTranslatesAutoresizingMaskIntoConstraints(false);
        window->addSubview(b);
        b->centerXAnchor().constraintEqualTo(window->centerXAnchor())->setActive(true);
    }
    plain->topAnchor().constraintEqualTo(window->topAnchor(), 20)->setActive(true);
    attributed->topAnchor().constraintEqualTo(plain->bottomAnchor(), 20)->setActive(true);
    window->layoutIfNeeded();
    for (const auto& b : {plain, attributed}) {
        // The revisions are taken after the first pass has settled, so a setter that touches its
        // layer again during the next pass shows up as a changed number.
        const std::uint64_t label = b->titleLabel()->layer().revision(), image = b->imageView()->layer().revision();
        window->layoutIfNeeded();
        EXPECT_FALSE(window->needsLayout());
        EXPECT_FALSE(b->needsLayout()) << b->titleLabel()->text();
        EXPECT_EQ(b->titleLabel()->layer().revision(), label) << b->titleLabel()->text();
        EXPECT_EQ(b->imageView()->layer().revision(), image) << b->titleLabel()->text();
    }
    // Guards against the checks above holding merely because the button was never laid out.
    EXPECT_GT(attributed->frame().size.width, 0);
}

TEST_F(ButtonTest, TapsHighlightAndSendTouchUpInside) {
    auto window = Window::make(Rect(0, 0, 300, 300));
    window->makeKeyAndVisible();
    auto b = Button::make(ButtonType::Custom, Rect(50, 50, 100, 40));
    // A single pixel is enough because the background image is stretched over the button, whose
    // centre (100, 70) is the point sampled below.
    auto red = solidImage(Color::rgba(1, 0, 0), {1, 1});
    auto green = solidImage(Color::rgba(0, 1, 0), {1, 1});
    b->setBackgroundImage(red);
    b->setBackgroundImage(green, ControlStateHighlighted);
    window->addSubview(b);
    std::string log;
    b->addTarget(TouchUpInside, [&](Control&, unsigned) { log += "up-inside;"; });
    b->addTarget(TouchUpOutside, [&](Control&, unsigned) { log += "up-outside;"; });
    EventInjector inject(window, clock_);
    inject.touchDown({100, 70});
    EXPECT_TRUE(b->isHighlighted());
    // The background image of the highlighted state shows while the finger is down.
    EXPECT_EQ(Renderer::render(*window)->pixelAt(100, 70), (Pixel{0, 255, 0, 255}));
    inject.touchUp({100, 70});
    EXPECT_FALSE(b->isHighlighted());
    EXPECT_EQ(Renderer::render(*window)->pixelAt(100, 70), (Pixel{255, 0, 0, 255}));
    inject.touchDown({100, 70});
    // The finger leaves the button but stays inside the 300 x 300 window, so the release is
    // reported as outside instead of as a tap.
    inject.touchMove({290, 290});
    inject.touchUp({290, 290});
    EXPECT_EQ(log, "up-inside;up-outside;");
    b->setEnabled(false);
    // A disabled button must send neither event, so the log stays as it was.
    inject.tap({100, 70});
    EXPECT_EQ(log, "up-inside;up-outside;");
}

}  // namespace controls_button_test
