// Popups: shown on a later turn of the main queue in the key window,
// placed by layout or at a point, animated on the clock, dismissed by
// background or content touches, by a duration or by code, with their
// callbacks in order.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Popup.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_popup_test {

using namespace platform::ui;
using namespace controls_test;

// The tests here drive one popup against a 375 by 600 key window, using a queued turn, a test
// clock and injected taps. The shared setup makes a red 200 by 100 content view and hooks three
// callbacks that append to one log, so a log string proves both which callbacks ran and in what
// order. A show takes effect after pump(), and its animation ends after a matching advance(), so
// the tests keep to the order show, pump, advance before they expect a settled popup. Places are
// read by converting the content's coordinates out to the window.
class PopupTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 375, 600));
        window->setBackgroundColor(Color::white(1));
        window->makeKeyAndVisible();
        content = View::make(Rect(0, 0, 200, 100));
        content->setBackgroundColor(Color::rgba(1, 0, 0));
        popup = Popup::make(content);
        popup->setDidFinishShowingCompletion([this] { log += "shown;"; });
        popup->setWillStartDismissingCompletion([this] { log += "will-dismiss;"; });
        popup->setDidFinishDismissingCompletion([this] { log += "dismissed;"; });
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> content;
    std::shared_ptr<Popup> popup;
    std::unique_ptr<EventInjector> inject;
    std::string log;
};

TEST_F(PopupTest, ShowsLaterCentredOverADimmedMask) {
    popup->show();
    EXPECT_FALSE(popup->superview());  // settings made now still apply
    popup->setDimmedMaskAlpha(0.4);
    pump();
    EXPECT_EQ(popup->superview(), window);
    EXPECT_TRUE(popup->isBeingShown());
    // Centred means x = (375 - 200) / 2 = 87.5 and y = (600 - 100) / 2 = 250. The place is already
    // final here, before the fade has run.
    EXPECT_EQ(content->convertRectTo(content->bounds(), nullptr), Rect(87.5, 250, 200, 100));
    advance(Popup::kFadeDuration);
    EXPECT_TRUE(popup->isShowing());
    EXPECT_EQ(log, "shown;");
    auto bitmap = Renderer::render(*window);
    // The point lies outside the content, so it shows the mask over the window: 255 * (1 - 0.4) =
    // 153.
    EXPECT_EQ(bitmap->pixelAt(10, 10), (Pixel{153, 153, 153, 255}));  // white under 40 % black
    // The content sits above the mask and keeps its full red.
    EXPECT_EQ(bitmap->pixelAt(187, 300), (Pixel{255, 0, 0, 255}));
}

TEST_F(PopupTest, LayoutsAndPointsPlaceTheContent) {
    struct Case {
        Popup::Layout layout;
        // Expected top left corner in the window. The off-centre layouts put the content's centre
        // on a third of the window: LeftOfCenter has its centre at 375 / 3 = 125, so x = 25, and
        // AboveCenter has its centre at 600 / 3 = 200, so y = 150.
        Point origin;
    } cases[] = {
        {{Popup::HorizontalLayout::Center, Popup::VerticalLayout::Bottom}, {87.5, 500}},
        {{Popup::HorizontalLayout::Left, Popup::VerticalLayout::Top}, {0, 0}},
        {{Popup::HorizontalLayout::Right, Popup::VerticalLayout::AboveCenter}, {175, 150}},
        {{Popup::HorizontalLayout::LeftOfCenter, Popup::VerticalLayout::BelowCenter}, {25, 350}},
    };
    // With neither animation, a single pump settles the popup, and it can be shown again in the
    // next round without moving the clock.
    popup->setShowType(Popup::ShowType::None);
    popup->setDismissType(Popup::DismissType::None);
    for (auto& c : cases) {
        popup->showWithLayout(c.layout);
        pump();
        EXPECT_EQ(content->convertPointTo({0, 0}, nullptr), c.origin);
        popup->dismiss(false);
    }
    auto anchor = View::make(Rect(20, 100, 300, 300));
    window->addSubview(anchor);
    // The point is in the anchor's coordinates: (150, 400) plus the anchor's origin (20, 100) is
    // (170, 500) in the window. Taking off half the content's size gives the corner (70, 450).
    popup->showAtCenter({150, 400}, anchor);
    pump();
    EXPECT_EQ(content->convertRectTo(content->bounds(), nullptr), Rect(70, 450, 200, 100));
}

TEST_F(PopupTest, SlideInFromBottomStartsBelowTheScreen) {
    popup->setShowType(Popup::ShowType::SlideInFromBottom);
    popup->showWithLayout({Popup::HorizontalLayout::Center, Popup::VerticalLayout::Bottom});
    pump();
    // The slide moves the view that holds the content, so the animated position must be read from
    // that layer.
    auto container = content->superview();
    auto at = [&] { return container->layer().presentation(clock_->monotonicNow()).position.y; };
    EXPECT_DOUBLE_EQ(at(), 650);  // centre of a 100-high box just below 600
    advance(Popup::kSlideDuration);
    EXPECT_DOUBLE_EQ(at(), 550);
    EXPECT_EQ(log, "shown;");
}

TEST_F(PopupTest, BackgroundAndContentTouches) {
    popup->show();
    pump();
    advance(Popup::kFadeDuration);
    inject->tap({187, 300});  // on the content: stays
    EXPECT_TRUE(popup->isShowing());
    inject->tap({10, 10});  // on the background: goes
    // The dismissal starts at once, but the popup stays in the window until its fade has run.
    EXPECT_TRUE(popup->isBeingDismissed());
    advance(Popup::kFadeDuration);
    EXPECT_FALSE(popup->superview());
    EXPECT_EQ(log, "shown;will-dismiss;dismissed;");

    // Content touches dismiss when asked; background ones then need not.
    log.clear();
    popup->setShouldDismissOnContentTouch(true);
    popup->setShouldDismissOnBackgroundTouch(false);
    popup->show();
    pump();
    advance(Popup::kFadeDuration);
    // The same background tap that dismissed the popup above must now leave it showing.
    inject->tap({10, 10});
    EXPECT_TRUE(popup->isShowing());
    inject->tap({187, 300});
    advance(Popup::kFadeDuration);
    EXPECT_EQ(log, "shown;will-dismiss;dismissed;");
}

TEST_F(PopupTest, WithoutAMaskTouchesReachTheViewsBeneath) {
    // The button covers the top left corner, clear of the content, which starts at x = 87.5, so a
    // tap at (30, 30) can be stopped only by the mask.
    auto button = Button::make(ButtonType::Custom, Rect(0, 0, 60, 60));
    window->addSubview(button);
    int taps = 0;
    button->addTarget(TouchUpInside, [&](Control&, unsigned) { ++taps; });
    popup->setMaskType(Popup::MaskType::None);
    popup->setShouldDismissOnBackgroundTouch(false);
    popup->show();
    pump();
    advance(Popup::kFadeDuration);
    inject->tap({30, 30});
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(popup->isShowing());
    // A clear mask swallows them.
    popup->dismiss(false);
    popup->setMaskType(Popup::MaskType::Clear);
    popup->show();
    pump();
    advance(Popup::kFadeDuration);
    inject->tap({30, 30});
    // Still one: the second tap was not passed through.
    EXPECT_EQ(taps, 1);
}

TEST_F(PopupTest, DurationAndEarlyDismissal) {
    popup->showWithDuration(2);
    pump();
    advance(Popup::kFadeDuration);
    // The two seconds count from the end of the fade in: 1.9 after it the popup still shows, and
    // the next 0.1 starts the dismissal.
    advance(1.9);
    EXPECT_TRUE(popup->isShowing());
    advance(0.1);
    EXPECT_TRUE(popup->isBeingDismissed());
    advance(Popup::kFadeDuration);
    EXPECT_EQ(log, "shown;will-dismiss;dismissed;");

    // Dismissed before its turn came: it never appears.
    log.clear();
    popup->show();
    popup->dismiss(true);
    advance(1);
    EXPECT_FALSE(popup->superview());
    // No callback runs at all, not even the dismissal pair, because the show was withdrawn before
    // it took effect.
    EXPECT_EQ(log, "");

    // Dismissed while it animates in: gone without waiting, no "shown".
    popup->show();
    pump();
    popup->dismiss(false);
    advance(1);
    EXPECT_FALSE(popup->superview());
    // Unlike the case above, the popup was already in the window, so the dismissal callbacks run.
    // The second on the clock shows that the interrupted fade does not report "shown" later.
    EXPECT_EQ(log, "will-dismiss;dismissed;");
}

}  // namespace controls_popup_test
