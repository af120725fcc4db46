// The slide-to-confirm control driven by injected drags on the virtual
// clock, its release threshold and spring-back, a track with no room to
// slide, and the two fixed-geometry buttons.
#include <gtest/gtest.h>

#include "platform/ui/Bitmap.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "ui/controls/ORVOSwipeActionButton.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace slide_shaped_buttons_test {

using namespace platform::ui;

namespace {

class CountingDelegate : public ORVOSwipeActionButtonDelegate {
public:
    bool swipeActionButtonDidSwipe(ORVOSwipeActionButton&) override {
        ++swipes;
        return true;
    }
    int swipes = 0;
};

// A delegate that does not take the message.
class DeafDelegate : public ORVOSwipeActionButtonDelegate {
public:
    bool swipeActionButtonDidSwipe(ORVOSwipeActionButton&) override { return false; }
};

class SlideTest : public UITest {
protected:
    // A 300 × 60 track with a 50-point knob (60 less 2 × 5 padding): travel 240.
    void build(double width = 300) {
        window = std::make_shared<Window>(Rect(0, 0, 400, 200));
        auto root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        slide = ORVOSwipeActionButton::make(Rect(20, 50, width, 60));
        slide->setHolderPadding(5);
        slide->setDelegate(delegate);
        root->view()->addSubview(slide);
        window->layoutIfNeeded();
    }
    // Drags the knob from its centre by `dx` and releases; `then` runs before the release.
    void drag(double dx, const std::function<void()>& then = {}) {
        EventInjector inject(window, clock_);
        Point start = slide->holder()->convertPointTo({25, 25}, nullptr);
        Point end{start.x + dx, start.y};
        inject.touchDown(start);
        for (int i = 1; i <= 10; ++i) inject.touchMove({start.x + dx * i / 10, start.y});
        if (then) then();
        inject.touchUp(end);
        pump();
    }
    double knobX() const { return slide->holderXConstraint()->constant(); }

    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<Window> window;
    std::shared_ptr<ORVOSwipeActionButton> slide;
};

TEST_F(SlideTest, ConfirmsPastSevenTenthsOfTheTravel) {
    build();
    ASSERT_EQ(slide->holder()->frame(), Rect(5, 5, 50, 50));
    struct Case {
        double dx;
        double knobWhileHeld;
        int swipes;
    };
    const Case cases[] = {
        {160, 160, 0},  // ratio 0.67
        {180, 180, 1},  // ratio 0.75
        {-60, 5, 0},    // left: the knob stays at 5 points
        {400, 240, 1},  // beyond the end: held at the end of the travel
    };
    for (const auto& c : cases) {
        delegate->swipes = 0;
        drag(c.dx, [&] { EXPECT_EQ(knobX(), c.knobWhileHeld) << c.dx; });
        EXPECT_EQ(delegate->swipes, c.swipes) << c.dx;
        advance(1);
        EXPECT_EQ(knobX(), 5) << c.dx;
        EXPECT_EQ(slide->titleLabel()->alpha(), 1);
    }
}

TEST_F(SlideTest, FadesAndSpringsBackAfterAConfirmation) {
    build();
    drag(120, [&] {
        EXPECT_NEAR(slide->titleLabel()->alpha(), 0, 1e-9);
        EXPECT_NEAR(slide->holder()->alpha(), 0.5, 1e-9);
    });
    EXPECT_EQ(delegate->swipes, 0);
    advance(1);
    drag(200);
    advance(1);  // touches wait for the spring-back to end
    drag(200);
    EXPECT_EQ(delegate->swipes, 2);  // the control keeps no state: the user slides again
    advance(1);
    EXPECT_EQ(slide->holder()->frame().origin.x, 5);
    EXPECT_EQ(slide->holder()->alpha(), 1);
}

TEST_F(SlideTest, DelegateThatDoesNotAnswerGetsNothingAndKnobReturns) {
    auto deaf = std::make_shared<DeafDelegate>();
    build();
    slide->setDelegate(deaf);
    drag(200);
    advance(1);
    EXPECT_EQ(knobX(), 5);
    slide->setDelegate({});
    drag(200);  // no delegate at all: nothing to tell
    advance(1);
    EXPECT_EQ(knobX(), 5);
}

TEST_F(SlideTest, TrackWithoutRoomMovesNothingAndNeverConfirms) {
    build(60);  // the knob fills the track: travel 0
    drag(100, [&] {
        EXPECT_EQ(knobX(), 5);
        EXPECT_EQ(slide->titleLabel()->alpha(), 1);
    });
    EXPECT_EQ(delegate->swipes, 0);
    // Narrower than the knob and its padding: a negative travel.
    slide->holderPanned(GestureRecognizer::State::Changed, -30);
    slide->holderPanned(GestureRecognizer::State::Ended, -30);
    EXPECT_EQ(delegate->swipes, 0);
    EXPECT_EQ(slide->titleLabel()->alpha(), 1);
}

TEST(ShapedButtonsTest, TabOutlineAndTopLabelPlacement) {
    Path tab = ORVOTabShapedButton::tabPath({100, 40});
    struct Probe {
        Point p;
        bool inside;
    };
    const Probe probes[] = {
        {{50, 0.8}, true},   {{50, 0.2}, false},   // the top edge at y 0.5
        {{17, 0.8}, true},   {{9, 1}, false},      // between x 16 and 84; the top-left corner is rounded
        {{8.5, 20}, true},   {{7.5, 20}, false},   // the left side at x 8
        {{91.5, 20}, true},  {{92.5, 20}, false},  // the right side at x 92
        {{4, 39.5}, true},   {{96, 39.5}, true},   // the flares widen the bottom to the full width
        {{1, 33}, false},    {{99, 33}, false},    // above the flares, outside
        {{50, 40.5}, false},
    };
    for (const auto& probe : probes) {
        EXPECT_EQ(tab.contains(probe.p), probe.inside) << toString(probe.p);
    }
    Rect b = tab.bounds();
    EXPECT_NEAR(b.origin.y, 0.5, 1e-9);
    EXPECT_NEAR(b.origin.y + b.size.height, 40, 1e-9);

    ORVOTabShapedButton button(Rect(0, 0, 100, 40));
    button.layoutIfNeeded();
    ASSERT_TRUE(button.layer().mask());

    // Image centred at the top edge, title centred at the bottom edge.
    ORVOTopLabelButton top(Rect(0, 0, 80, 80));
    top.setImage(Image::withBitmap(Bitmap::make(24, 24)), ControlStateNormal);
    top.setTitle("Title", ControlStateNormal);
    top.layoutIfNeeded();
    Rect image = top.imageView()->frame(), title = top.titleLabel()->frame();
    EXPECT_EQ(image, Rect(28, 0, 24, 24));
    EXPECT_GT(title.size.width, 0);
    EXPECT_DOUBLE_EQ(title.origin.x, (80 - title.size.width) / 2);
    EXPECT_DOUBLE_EQ(title.origin.y, 80 - title.size.height);
}

}  // namespace

}  // namespace slide_shaped_buttons_test
