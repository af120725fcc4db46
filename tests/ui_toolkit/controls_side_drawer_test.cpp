// Side drawer: opening and closing each side on the clock with one
// completion, toggling, a tap on the centre closing it, and finding the
// drawer from inside.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/SideDrawerView.h"
#include "support/UITestFixture.h"

namespace controls_side_drawer_test {

using namespace platform::ui;
using Side = SideDrawerView::Side;

// A drawer fills a 375 by 600 window with a centre view and two sides, and the tests open and
// close the sides on the test clock or without animation. Progress is measured by how far the
// centre has moved, while the open side is reported as soon as a change is accepted. Completions
// append to a log, which shows that each request is answered once and whether it was carried out.
class SideDrawerTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 375, 600));
        window->makeKeyAndVisible();
        center = View::make();
        left = View::make();
        right = View::make();
        drawer = SideDrawerView::make(window->bounds(), center, left, right);
        window->addSubview(drawer);
        drawer->layoutIfNeeded();
    }
    double centerX() {
        // The centre's parent is what moves, and a layer's position is its middle, so half the
        // width is taken off. The result is 0 when closed, 280 with the left side open and -280
        // with the right.
        return center->superview()->layer().presentation(clock_->monotonicNow()).position.x - 375.0 / 2;
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> center, left, right;
    std::shared_ptr<SideDrawerView> drawer;
};

TEST_F(SideDrawerTest, OpensAndClosesOnTheClock) {
    EXPECT_TRUE(left->isHidden());
    EXPECT_TRUE(right->isHidden());
    std::string log;
    drawer->toggleDrawerSide(Side::Left, true, [&](bool f) { log += f ? "opened;" : "no;"; });
    EXPECT_EQ(drawer->openSide(), Side::Left);
    EXPECT_FALSE(left->isHidden());
    EXPECT_EQ(left->frame(), Rect(0, 0, 280, 600));
    // The time follows from the distance: a side 280 wide at a fixed speed.
    double duration = 280 / SideDrawerView::kAnimationVelocity;
    advance(duration / 2);
    EXPECT_GT(centerX(), 50);
    EXPECT_LT(centerX(), 230);
    EXPECT_EQ(log, "");
    // The extra 0.001 keeps rounding in the two halves from leaving the clock just short of the
    // end.
    advance(duration / 2 + 0.001);
    EXPECT_DOUBLE_EQ(centerX(), 280);
    EXPECT_EQ(log, "opened;");

    // The other side's toggle does nothing while this one is open.
    drawer->toggleDrawerSide(Side::Right, true, [&](bool f) { log += f ? "right;" : "no;"; });
    EXPECT_EQ(drawer->openSide(), Side::Left);
    drawer->toggleDrawerSide(Side::Left, true, [&](bool f) { log += f ? "closed;" : "no;"; });
    advance(duration + 0.001);
    EXPECT_EQ(log, "opened;no;closed;");
    EXPECT_EQ(drawer->openSide(), Side::None);
    EXPECT_DOUBLE_EQ(centerX(), 0);
    EXPECT_TRUE(left->isHidden());

    drawer->openDrawerSide(Side::Right, false);
    EXPECT_DOUBLE_EQ(centerX(), -280);
    EXPECT_FALSE(right->isHidden());
    // The right side ends at the window's edge: 375 - 280 = 95.
    EXPECT_EQ(right->frame(), Rect(95, 0, 280, 600));
}

TEST_F(SideDrawerTest, ATapOnTheCentreClosesAnOpenSide) {
    EventInjector inject(window, clock_);
    drawer->openDrawerSide(Side::Left, false);
    // With the left side open, the centre still shows from x = 280 to the right edge, and 350 lies
    // in that strip.
    inject.tap({350, 300});
    inject.wait(1);
    EXPECT_EQ(drawer->openSide(), Side::None);
    EXPECT_DOUBLE_EQ(centerX(), 0);
    // Closed, taps reach the centre's own views.
    auto button = View::make(Rect(300, 280, 60, 40));
    center->addSubview(button);
    // The point is inside the button. The test would fail if whatever catches taps on an open
    // drawer's centre stayed in place after closing.
    auto hit = window->hitTest({320, 300}, nullptr);
    EXPECT_EQ(hit, button);
}

TEST_F(SideDrawerTest, MissingSidesAndEnclosingLookup) {
    auto lone = SideDrawerView::make(Rect(0, 0, 100, 100), View::make(), View::make());
    // Starts as true so that a false afterwards proves the completion ran, even though there is no
    // right side to open.
    bool answered = true;
    lone->openDrawerSide(Side::Right, true, [&](bool f) { answered = f; });
    EXPECT_FALSE(answered);
    EXPECT_EQ(lone->openSide(), Side::None);

    auto deep = View::make();
    center->addSubview(deep);
    // The search goes upwards from the given view, so it works from deep inside the centre and
    // from a side. The window lies above the drawer and finds nothing.
    EXPECT_EQ(SideDrawerView::enclosing(*deep), drawer);
    EXPECT_EQ(SideDrawerView::enclosing(*left), drawer);
    EXPECT_FALSE(SideDrawerView::enclosing(*window));
}

}  // namespace controls_side_drawer_test
