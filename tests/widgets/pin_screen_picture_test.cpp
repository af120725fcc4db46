// The set-PIN screen of the example's PIN page as it is drawn: two digits
// typed, checked at chosen points and against the golden picture
// (tests/ui/golden/pin_set_screen.png, scale 2).
#include <gtest/gtest.h>

#include "PinScreen.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "support/PictureChecks.h"
#include "support/PinTestSupport.h"
#include "support/TempDir.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace pin_screen_picture_test {

using namespace platform::ui;
using ui_test::near;
using ui_test::rgb;
using ui_test::show;

namespace {

// Draws the set-PIN screen with a half-typed PIN into a bitmap and reads single pixels out of it.
// The page is built and its screen opened, the clock is run on until it rests, and two digits are
// tapped before the window is rendered. View positions are then turned into window points and from
// there into pixels, so the point checks depend on the render scale.
class PinPictureTest : public UITest {
protected:
    // The page goes first, while the base fixture it was built under is still set up.
    void TearDown() override {
        page.reset();
        UITest::TearDown();
    }
    // Runs the clock for one second in four steps, then lays out the window so that frames are
    // current before a tap or a render uses them.
    void settle() {
        for (int i = 0; i < 4; ++i) advance(0.25);
        page->window->layoutIfNeeded();
    }
    cstest::TempDir dir;
    std::shared_ptr<theme_example::PinPage> page;
};

TEST_F(PinPictureTest, SetScreenWithTwoDigitsTyped) {
    page = theme_example::PinPage::build(dir / "Keychains", 2);
    page->setPin();
    settle();
    auto screen = std::dynamic_pointer_cast<widgets::ORVOSetPinViewController>(
        orvo_topPresentViewController(orvo_topViewController(*page->window)));
    ASSERT_TRUE(screen);
    EventInjector inject(page->window, clock_);
    // Two of four digits leave the entry incomplete, so one picture shows both filled and empty
    // dots.
    pintest::tapDigits(inject, *screen->keyboardView(), "12");
    settle();

    RenderOptions options;
    options.scale = 2;
    auto picture = Renderer::render(*page->window, options);
    ASSERT_TRUE(picture);
    // Written before the checks, so the picture is there to look at even when one of them fails.
    picture->writePNG(::testing::TempDir() + "pin_set_screen.png");

    auto centre = [](const View& v) {
        Rect r = v.convertRectTo(v.bounds(), nullptr);
        return Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    };
    // The factor 2 must equal options.scale; with another scale the lookups would hit the wrong
    // pixels.
    auto at = [&](Point p) { return picture->pixelAt(static_cast<int>(p.x * 2), static_cast<int>(p.y * 2)); };
    const auto& dots = screen->pinView()->dots();
    // Typed dots white; the others white at 0.2 over the gradient (darker than white).
    EXPECT_TRUE(near(at(centre(*dots[0])), rgb(0xFFFFFF), 0)) << show(at(centre(*dots[0])));
    EXPECT_TRUE(near(at(centre(*dots[1])), rgb(0xFFFFFF), 0)) << show(at(centre(*dots[1])));
    // White at 0.2 lifts whatever lies beneath it: a channel of 100 becomes 0.2 × 255 + 0.8 × 100
    // = 131. The gradient has no single colour to compare with, so the dot is measured against a
    // point 14 points above its centre.
    for (int i : {2, 3}) {
        Pixel p = at(centre(*dots[i]));
        Pixel beside = at({centre(*dots[i]).x, centre(*dots[i]).y - 14});  // the gradient just above the dot
        EXPECT_LT(p.r, 0xF0) << show(p);
        EXPECT_GT(p.r, beside.r) << show(p) << " over " << show(beside);
    }
    // The pad: white keys, dark digits.
    Rect pad = screen->keyboardView()->convertRectTo(screen->keyboardView()->bounds(), nullptr);
    EXPECT_TRUE(near(at({pad.origin.x + 6, pad.origin.y + 6}), rgb(0xFFFFFF), 0));
    int ink = 0;
    Point five = pintest::keyCentre(*screen->keyboardView(), "5");
    // Samples 25 × 21 points around the key's centre; each comparison adds 0 or 1, so ink counts
    // the dark samples of the digit.
    for (int dy = -12; dy <= 12; ++dy)
        for (int dx = -10; dx <= 10; ++dx) ink += at({five.x + dx, five.y + dy}).r < 0x60;
    EXPECT_GT(ink, 10);
    // The white title above the dots.
    int white = 0;
    // Half-point steps at scale 2 visit each pixel of the label once. Only pure white counts, so
    // blended glyph edges are left out.
    Rect title = screen->titleLabel()->convertRectTo(screen->titleLabel()->bounds(), nullptr);
    for (double y = title.origin.y; y < title.origin.y + title.size.height; y += 0.5)
        for (double x = title.origin.x; x < title.origin.x + title.size.width; x += 0.5)
            white += at({x, y}) == rgb(0xFFFFFF);
    EXPECT_GT(white, 40);

    ui_test::expectMatchesGolden(*picture, "pin_set_screen.png");
}

}  // namespace

}  // namespace pin_screen_picture_test
