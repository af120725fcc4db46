// Notices under the navigation bar (priority order, container height, the
// lengthened hit area, the refused preconditions, the centre drift) and the
// card overlay (its place, taps inside and outside, a repeated show).
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/notices/WDXCardViewManager.h"
#include "widgets/notices/WDXNavigationBar.h"

namespace notices_test {

using namespace platform::ui;

namespace {

// Checks notices that a navigation bar stacks in a container below itself, and a card shown on an
// overlay over the window. The notice tests compare the bar's records with the container's
// subviews, which must agree in order, and use the container's height to tell where touches land.
// The card tests share a window and a manager: show() makes an overlay and puts the card in it,
// and hide() takes that overlay off the window. Injected taps are given a second of virtual time
// before their effect is checked.
class NoticesTest : public UITest {};

// Keeps the drifts in a list rather than the last value, so a test also sees how often one was
// reported.
struct AdaptableView : View, WDXViewAdaptable {
    using View::View;
    std::vector<double> drifts;
    void setHorizontalCenterDrift(double drift) override { drifts.push_back(drift); }
};

TEST_F(NoticesTest, NoticesStandInPriorityOrderAndWidenTheHitArea) {
    auto bar = makeView<WDXNavigationBar>(Rect(0, 0, 320, 44));
    std::vector<std::shared_ptr<View>> views;
    // The heights are 40, 60, 40 and 40, so the notice at the back, with priority 1, decides how
    // tall the container is.
    for (unsigned long priority : {5ul, 1ul, 5ul, 3ul}) {
        views.push_back(makeView<View>());
        bar->showNotificationView(views.back(), priority == 1 ? 60 : 40, priority);
    }
    // Back to front: 1, 3, 5 (first), 5 (second), in the list and the container.
    std::vector<std::shared_ptr<View>> expected{views[1], views[3], views[0], views[2]};
    auto container = bar->notificationsContainer();
    ASSERT_EQ(bar->notificationViewDictionaries().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bar->notificationViewDictionaries()[i].view, expected[i]);
        EXPECT_EQ(container->subviews().at(i), expected[i]);
    }
    EXPECT_EQ(views[0]->frame(), Rect(0, 0, 320, 40));
    // The container begins at the bar's lower edge and is as tall as the tallest notice, 60, not
    // the sum of 180. Touches therefore count down to y = 104: 94 is inside and 114 is not.
    EXPECT_EQ(container->frame(), Rect(0, 44, 320, 60));
    EXPECT_TRUE(bar->pointInside(Point{10, 44 + 50}, nullptr));
    EXPECT_FALSE(bar->pointInside(Point{10, 44 + 70}, nullptr));

    // A view the bar does not hold only leaves its superview.
    auto stranger = makeView<View>();
    container->addSubview(stranger);
    bar->hideNotificationView(stranger);
    EXPECT_FALSE(stranger->superview());
    EXPECT_EQ(bar->notificationViewDictionaries().size(), 4u);

    bar->hideNotificationView(views[1]);
    EXPECT_EQ(container->frame().size.height, 40);
    // views[1] is hidden already, so this also repeats a hide, which must do no harm.
    for (auto& v : views) bar->hideNotificationView(v);
    EXPECT_EQ(container->frame().size.height, 0);
    EXPECT_FALSE(bar->pointInside(Point{10, 44 + 1}, nullptr));
    EXPECT_TRUE(bar->pointInside(Point{10, 43}, nullptr));
}

// A notice shown twice (priority 2, then 4) is one notice: hidden once, it
// leaves no record behind, the container takes the other notice's height
// and a tap below that reaches what lies under the bar; the window's
// picture shows the red notice gone and the green one in place.
TEST_F(NoticesTest, ANoticeShownTwiceIsGoneAfterOneHide) {
    auto window = Window::make(Rect(0, 0, 320, 200));
    window->setBackgroundColor(Color::white(1));
    window->makeKeyAndVisible();
    auto below = Button::make(ButtonType::Custom, Rect(0, 44, 320, 100));
    int taps = 0;
    below->addTarget(TouchUpInside, [&](Control&, unsigned) { ++taps; });
    window->addSubview(below);
    auto bar = makeView<WDXNavigationBar>(Rect(0, 0, 320, 44));
    window->addSubview(bar);
    auto red = makeView<View>(), green = makeView<View>();
    red->setBackgroundColor(Color::fromHex("#DB4436"));
    green->setBackgroundColor(Color::fromHex("#00B898"));
    // Green has priority 3; red first goes behind it with 2 and then in front with 4, which must
    // move its one record rather than add another.
    bar->showNotificationView(green, 10, 3);
    bar->showNotificationView(red, 30, 2);
    bar->showNotificationView(red, 30, 4);
    ASSERT_EQ(bar->notificationViewDictionaries().size(), 2u);
    EXPECT_EQ(bar->notificationViewDictionaries()[1].view, red);  // moved in front of the green one
    EXPECT_EQ(bar->notificationsContainer()->subviews(), (std::vector<std::shared_ptr<View>>{green, red}));
    bar->hideNotificationView(red);
    ASSERT_EQ(bar->notificationViewDictionaries().size(), 1u);
    EXPECT_EQ(bar->notificationsContainer()->frame(), Rect(0, 44, 320, 10));

    EventInjector inject(window, clock_);
    // The container now ends at 54, ten below the bar, so a touch at 64 falls through to the
    // button, which spans 44 to 144.
    inject.tap(Point{160, 64});  // 20 points below the bar: under the red notice once
    advance(1);
    EXPECT_EQ(taps, 1);
    auto picture = Renderer::render(*window);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixelAt(160, 48), (Pixel{0x00, 0xB8, 0x98, 0xFF}));
    EXPECT_NE(picture->pixelAt(160, 64), (Pixel{0xDB, 0x44, 0x36, 0xFF}));
}

TEST_F(NoticesTest, ZeroPriorityZeroHeightAndNoViewAreRefused) {
    auto bar = makeView<WDXNavigationBar>(Rect(0, 0, 320, 44));
    platform::ScopedAssertionRecorder recorder;
    bar->showNotificationView(nullptr, 40, 1);
    bar->showNotificationView(makeView<View>(), 40, 0);
    bar->showNotificationView(makeView<View>(), 0, 1);
    bar->hideNotificationView(nullptr);
    EXPECT_EQ(recorder.descriptions(),
              (std::vector<std::string>{
                  "Invalid parameter not satisfying: notificationView", "Invalid parameter not satisfying: priority",
                  "Invalid parameter not satisfying: height", "Invalid parameter not satisfying: notificationView"}));
    EXPECT_TRUE(bar->notificationViewDictionaries().empty());
    // The check is for zero, so a fraction of a point is a valid height and is kept unrounded.
    bar->showNotificationView(makeView<View>(), 0.5, 1);
    EXPECT_EQ(bar->notificationsContainer()->frame().size.height, 0.5);
}

TEST_F(NoticesTest, LayoutTellsAdaptableViewsTheirCentreDrift) {
    auto bar = makeView<WDXNavigationBar>(Rect(0, 0, 320, 44));
    auto off = makeView<AdaptableView>(Rect(20, 0, 100, 30));
    auto centred = makeView<AdaptableView>(Rect(110, 0, 100, 30));
    auto holder = makeView<View>(Rect(0, 0, 320, 44));
    holder->addSubview(off);
    bar->addSubview(holder);
    auto notice = makeView<View>();
    notice->addSubview(centred);
    bar->showNotificationView(notice, 40, 1);
    bar->setNeedsLayout();
    bar->layoutIfNeeded();
    // The drift is the view's centre less the bar's: 20 + 50 - 160 is -90, and 110 + 50 - 160 is
    // 0. One view sits in a plain subview and the other in a notice, so the search has to go below
    // the bar's direct children.
    EXPECT_EQ(off->drifts, std::vector<double>{-90});
    EXPECT_EQ(centred->drifts, std::vector<double>{0});
}

class CardTest : public UITest {
protected:
    // The window is made key before a test calls show(), since the overlay goes into it. The odd
    // screen size, 375 by 667, puts even-sized cards on half points.
    void SetUp() override {
        UITest::SetUp();
        Screen screen = Application::shared().screen();
        screen.size = Size{375, 667};
        Application::shared().setScreen(screen);
        window = Window::make(Rect(0, 0, 375, 667));
        window->makeKeyAndVisible();
        card = makeView<View>();
        manager = WDXCardViewManager::make(card, Size{280, 300});
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> card;
    std::shared_ptr<WDXCardViewManager> manager;
};

TEST_F(CardTest, CardIsCentredSnappedOutwardAndTapsOutsideHideItWhenAllowed) {
    manager->show();
    auto overlay = manager->translucentView();
    ASSERT_EQ(overlay->superview().get(), window.get());
    // Centring gives 47.5 and 183.5, and the far edges 327.5 and 483.5. These are rounded outward
    // to 47, 183, 328 and 484, which makes the card one point larger each way.
    EXPECT_EQ(card->frame(), Rect(47, 183, 281, 301));
    EXPECT_EQ(card->superview(), overlay);

    manager->setContentSize(Size{280, 300});  // the same size moves nothing
    // A marker frame: if setting an equal size laid the card out again, it would be overwritten.
    card->setFrame(Rect(1, 1, 1, 1));
    manager->setContentSize(Size{280, 300});
    EXPECT_EQ(card->frame(), Rect(1, 1, 1, 1));
    manager->setContentSize(Size{200, 100});
    EXPECT_EQ(card->frame(), Rect(87.0, 283, 201, 101));
    manager->setContentSize(Size{280, 300});

    EventInjector inject(window, clock_);
    inject.tap(Point{10, 10});  // outside, but tapping may not dismiss
    advance(1);
    EXPECT_TRUE(overlay->superview());
    manager->setDismissOnTappingTranslucentView(true);
    // The card lies within the overlay, so a tap on it must be told apart from one beside it even
    // when dismissal is on.
    inject.tap(Point{187, 333});  // on the card
    advance(1);
    EXPECT_TRUE(overlay->superview());
    inject.tap(Point{10, 10});
    advance(1);
    EXPECT_FALSE(overlay->superview());
    EXPECT_EQ(card->superview(), overlay);  // the card stays with the old overlay
}

// One hide() must leave the window clear, so a second show() has to take the first overlay off
// itself and move the card to the new one.
TEST_F(CardTest, SecondShowReplacesTheFirstOverlaySoOneHideClearsTheWindow) {
    manager->show();
    auto first = manager->translucentView();
    manager->show();
    EXPECT_NE(manager->translucentView(), first);
    EXPECT_FALSE(first->superview());
    EXPECT_EQ(card->superview(), manager->translucentView());
    manager->hide();
    EXPECT_FALSE(manager->translucentView()->superview());
}

}  // namespace

}  // namespace notices_test
