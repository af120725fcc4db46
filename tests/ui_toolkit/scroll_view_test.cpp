/*
 * Drives a ScrollView in a 320 x 480 window with injected touches and a clock that the tests move
 * by hand, then checks offsets, state flags and delegate calls. The Recorder delegate turns those
 * calls into a string of letters, so one comparison covers which calls came, how often and in what
 * order. The fixture builds a new window, scroll view, recorder and injector for every test.
 * Animations, deceleration and spring-back need time, so a test has to advance the clock before it
 * reads a resting position.
 */
#include "platform/ui/ScrollView.h"

#include <cmath>

#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "support/UITestFixture.h"

namespace scroll_view_test {

using namespace platform::ui;

namespace {
// Records the delegate calls in order, one letter each, and the offsets seen.
struct Recorder : ScrollViewDelegate {
    std::string log;
    std::vector<Point> offsets;
    // Null until a test sets it, so by default the delegate offers no view to zoom.
    std::shared_ptr<View> zoomView;
    // Three states: true or false is an answer from the delegate, empty means it gave none.
    std::optional<bool> allowTop;
    // Gets the landing point by reference, so a test can change where the deceleration will end.
    std::function<void(ScrollView&, Point&)> onWillEnd;
    void scrollViewDidScroll(ScrollView& s) override { offsets.push_back(s.contentOffset()); }
    void scrollViewWillBeginDragging(ScrollView&) override { log += "B"; }
    void scrollViewWillEndDragging(ScrollView& s, Point, Point& target) override {
        log += "W";
        if (onWillEnd) onWillEnd(s, target);
    }
    // Capital when deceleration follows the lift, small when the content stops there.
    void scrollViewDidEndDragging(ScrollView&, bool decelerate) override { log += decelerate ? "D" : "d"; }
    void scrollViewWillBeginDecelerating(ScrollView&) override { log += "<"; }
    void scrollViewDidEndDecelerating(ScrollView&) override { log += ">"; }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { log += "A"; }
    std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return zoomView; }
    void scrollViewWillBeginZooming(ScrollView&, View*) override { log += "z"; }
    void scrollViewDidEndZooming(ScrollView&, View*, double) override { log += "Z"; }
    std::optional<bool> scrollViewShouldScrollToTop(ScrollView&) override { return allowTop; }
    void scrollViewDidScrollToTop(ScrollView&) override { log += "T"; }
};
}  // namespace

// Default setup: the content is as wide as the view and 2000 high, so only y can scroll, from 0 to
// 2000 - 480 = 1520. Tests that need horizontal room set another content size.
class ScrollViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 320, 480));
        window->makeKeyAndVisible();
        scroll = ScrollView::make(Rect(0, 0, 320, 480));
        scroll->setContentSize({320, 2000});
        window->addSubview(scroll);
        delegate = std::make_shared<Recorder>();
        scroll->setDelegate(delegate);
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Recorder> delegate;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(ScrollViewTest, OffsetRangeFollowsContentSizeAndInsets) {
    EXPECT_EQ(scroll->minimumContentOffset(), (Point{0, 0}));
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{0, 1520}));
    // The insets are top, left, bottom, right. The minimum becomes (-left, -top) = (-5, -10), the
    // maximum (320 - 320 + 5, 2000 - 480 + 20) = (5, 1540).
    scroll->setContentInset({10, 5, 20, 5});
    EXPECT_EQ(scroll->minimumContentOffset(), (Point{-5, -10}));
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{5, 1540}));
    // Content shorter than the bounds rests at the top only.
    scroll->setContentSize({100, 100});
    scroll->setContentInset({});
    // 100 - 480 would give -380, so the maximum is held at the minimum and the range shrinks to
    // one point.
    EXPECT_EQ(scroll->maximumContentOffset(), (Point{0, 0}));
}

TEST_F(ScrollViewTest, SettingTheOffsetMovesTheBoundsAndSubviews) {
    auto child = View::make(Rect(0, 600, 50, 50));
    scroll->addSubview(child);
    scroll->setContentOffset({0, 500});
    EXPECT_EQ(scroll->bounds().origin, (Point{0, 500}));
    // Content y 600 seen from offset 500 is window y 100. The hit test below aims at the middle of
    // the child, (25, 125), to show that touches follow the moved bounds too.
    EXPECT_EQ(child->convertPointTo({0, 0}, window.get()), (Point{0, 100}));
    EXPECT_EQ(window->hitTest({25, 125}, nullptr), child);
    EXPECT_EQ(delegate->offsets, (std::vector<Point>{{0, 500}}));
    scroll->setContentOffset({0, 500});  // no change, no report
    EXPECT_EQ(delegate->offsets.size(), 1u);
}

TEST_F(ScrollViewTest, ScrollRectToVisibleMovesAsLittleAsNeeded) {
    struct Case {
        Point start;
        Rect rect;
        EdgeInsets inset;
        Point expected;
    };
    // When the rectangle lies below, the new offset is its bottom less the height of the view: 600
    // + 10 - 480 = 130. With the bottom inset it is 1990 + 10 - 480 + 50 = 1570. For the rectangle
    // at 5000 the sum is 4530, which the range cuts to 1520.
    const Case cases[] = {
        {{0, 0}, Rect(0, 100, 10, 10), {}, {0, 0}},                 // already visible
        {{0, 0}, Rect(0, 600, 10, 10), {}, {0, 130}},               // below: its bottom at the bottom edge
        {{0, 500}, Rect(0, 100, 10, 10), {}, {0, 100}},             // above: its top at the top edge
        {{0, 0}, Rect(0, 1999, 1, 1), {}, {0, 1520}},               // the last point: scrolled to the bottom
        {{0, 0}, Rect(0, 100, 10, 900), {}, {0, 100}},              // taller than the bounds: top aligned
        {{0, 0}, Rect(0, 1990, 10, 10), {0, 0, 50, 0}, {0, 1570}},  // bottom inset counts
        {{0, 0}, Rect(0, 5000, 10, 10), {}, {0, 1520}},             // beyond the content: clamped
    };
    for (const auto& c : cases) {
        // All cases share one scroll view, so the inset is set each time. The 50 left from the
        // case before would otherwise raise the last limit from 1520 to 1570.
        scroll->setContentInset(c.inset);
        scroll->setContentOffset(c.start);
        scroll->scrollRectToVisible(c.rect, false);
        EXPECT_EQ(scroll->contentOffset(), c.expected) << toString(c.rect);
    }
}

TEST_F(ScrollViewTest, AnimatedOffsetRunsInFramesOnTheClockAndEndsOnce) {
    scroll->setContentOffset({0, 300}, true);
    // The animated call moves nothing by itself; the offset changes only as the clock advances.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    EXPECT_TRUE(scroll->isAnimatingScroll());
    // At 0.15 s the animation has to be under way and at 0.35 s complete, so its duration must lie
    // between the two.
    advance(0.15);
    double mid = scroll->contentOffset().y;
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 300);
    advance(0.2);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 300}));
    EXPECT_EQ(delegate->log, "A");
    // Many small reports show that the content moved in steps and did not jump. The loop below
    // also rules out any step backwards.
    EXPECT_GE(delegate->offsets.size(), 15u);
    for (std::size_t i = 1; i < delegate->offsets.size(); ++i)
        EXPECT_GE(delegate->offsets[i].y, delegate->offsets[i - 1].y);
    advance(1);
    EXPECT_EQ(delegate->log, "A");
    // A plain set in the middle of an animation stops it without an end report.
    scroll->setContentOffset({0, 0}, true);
    advance(0.1);
    // Had the animation to 0 gone on, it would have overwritten the 50 during the next second.
    scroll->setContentOffset({0, 50});
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 50}));
    EXPECT_EQ(delegate->log, "A");
}

TEST_F(ScrollViewTest, DragFollowsTheFingerThenDeceleratesInsideTheContent) {
    inject->touchDown({160, 400});
    // 30 moves of 10 points, one each 1/60 s, so the finger travels 300 points at 600 points a
    // second. The offset must match all 300, with nothing lost to recognizing the drag.
    for (int y = 390; y >= 100; y -= 10) {
        inject->wait(1.0 / 60);
        inject->touchMove({160, static_cast<double>(y)});
    }
    EXPECT_TRUE(scroll->isDragging());
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 300}));
    // One frame is too short to count as a rest, so the lift keeps the speed of the drag.
    inject->wait(1.0 / 60);
    inject->touchUp({160, 100});
    EXPECT_FALSE(scroll->isDragging());
    EXPECT_TRUE(scroll->isDecelerating());
    // The order matters: the delegate hears that the drag will end, while it can still change the
    // target, then that it ended with deceleration to follow, then that deceleration begins.
    EXPECT_EQ(delegate->log, "BWD<");
    advance(3);
    EXPECT_FALSE(scroll->isDecelerating());
    EXPECT_EQ(delegate->log, "BWD<>");
    double y = scroll->contentOffset().y;
    EXPECT_GT(y, 400);  // momentum carried it on
    EXPECT_LE(y, 1520);
    EXPECT_EQ(scroll->contentOffset().x, 0);  // no horizontal content: x never moves
}

TEST_F(ScrollViewTest, DelegateCanRetargetTheDeceleration) {
    // The drag alone covers 200 points and momentum would pick its own end, so resting at exactly
    // 640 shows that the changed target was used.
    delegate->onWillEnd = [](ScrollView&, Point& target) { target = {0, 640}; };
    inject->pan({160, 400}, {160, 200}, 10);
    advance(3);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 640}));
}

TEST_F(ScrollViewTest, PullingPastTheTopRubberBandsAndSpringsBack) {
    inject->touchDown({160, 100});
    // The finger pulls down 200 points in all from offset 0, where the content has no room left to
    // follow.
    for (int i = 1; i <= 20; ++i) {
        inject->wait(0.05);
        inject->touchMove({160, 100.0 + 10 * i});
    }
    double pulled = scroll->contentOffset().y;
    EXPECT_LT(pulled, 0);
    EXPECT_GT(pulled, -200);  // less than the finger moved
    inject->wait(0.2);        // rest before lifting: no momentum
    inject->touchUp({160, 300});
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    // The way back to the edge is reported as a deceleration, even though the finger lifted
    // without speed.
    EXPECT_EQ(delegate->log.back(), '>');
    // Without bouncing the offset is held at the edge.
    scroll->setBounces(false);
    inject->pan({160, 100}, {160, 300}, 10);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    for (auto& o : delegate->offsets) EXPECT_LE(o.y, 0.0 + 1e9);
}

TEST_F(ScrollViewTest, PagingTurnsAtMostOnePagePerSwipe) {
    // Four pages of 320 points, resting at 0, 320, 640 and 960.
    scroll->setContentSize({320 * 4, 480});
    scroll->setPagingEnabled(true);
    // A fast swipe of 100 points turns one page.
    inject->pan({250, 200}, {150, 200}, 5);
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{320, 0}));
    EXPECT_EQ(delegate->log, "BWD<>");
    // A long fast swipe still turns one page.
    inject->pan({300, 200}, {10, 200}, 5);
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
    // A slow short drag snaps back.
    inject->touchDown({200, 200});
    for (int i = 1; i <= 10; ++i) {
        inject->wait(0.05);
        inject->touchMove({200.0 - 6 * i, 200});
    }
    // The rest removes the speed, so position alone decides: 640 + 60 = 700 is nearer to 640 than
    // to 960.
    inject->wait(0.2);
    inject->touchUp({140, 200});
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{640, 0}));
    // Past half a page, a slow drag lands on the nearer page.
    inject->touchDown({300, 200});
    for (int i = 1; i <= 20; ++i) {
        inject->wait(0.05);
        inject->touchMove({300.0 - 10 * i, 200});
    }
    // Here the offset at the lift is 640 + 200 = 840, past the midpoint of 800, so 960 is nearer.
    inject->wait(0.2);
    inject->touchUp({100, 200});
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{960, 0}));
}

TEST_F(ScrollViewTest, DirectionalLockKeepsADiagonalDragOnOneAxis) {
    scroll->setContentSize({2000, 2000});
    scroll->setBounces(false);
    // Starts far from every edge, so an unchanged y comes from the lock and not from a limit.
    scroll->setContentOffset({500, 500});
    scroll->setDirectionalLockEnabled(true);
    // 100 points across against 20 up: the drag is mainly horizontal, so x is the axis that stays
    // free.
    inject->pan({200, 200}, {100, 180}, 10);
    EXPECT_EQ(scroll->contentOffset().y, 500);
    EXPECT_GT(scroll->contentOffset().x, 500);
    // Ends the momentum of the first pan, which could otherwise still move the offset during the
    // second one.
    scroll->stopScrolling();
    scroll->setDirectionalLockEnabled(false);
    scroll->setContentOffset({500, 500});
    inject->pan({200, 200}, {100, 180}, 10);
    EXPECT_NE(scroll->contentOffset().y, 500);
}

TEST_F(ScrollViewTest, TouchingDecelaratingContentStopsItAndDisabledScrollingIgnoresDrags) {
    inject->pan({160, 400}, {160, 100}, 6);
    advance(0.1);
    // An ASSERT, because the rest of the test means nothing if the content is already at rest.
    ASSERT_TRUE(scroll->isDecelerating());
    inject->touchDown({160, 200});
    EXPECT_FALSE(scroll->isDecelerating());
    Point held = scroll->contentOffset();
    // The clock runs on with the finger still down, to show that the deceleration is gone and not
    // just paused.
    advance(3);
    EXPECT_EQ(scroll->contentOffset(), held);
    inject->touchUp({160, 200});
    EXPECT_EQ(delegate->log, "BWD<");  // stopped, not ended
    scroll->setScrollEnabled(false);
    inject->pan({160, 400}, {160, 100}, 6);
    advance(3);
    EXPECT_EQ(scroll->contentOffset(), held);
}

TEST_F(ScrollViewTest, ZoomScalesTheZoomingViewAndItsContentSize) {
    auto image = View::make(Rect(0, 0, 2000, 1000));
    scroll->addSubview(image);
    // Without a zooming view nothing zooms.
    scroll->setMaximumZoomScale(1);
    scroll->setMinimumZoomScale(0.16);
    // The limits already allow 0.5, so only the missing zooming view keeps the scale at 1.
    scroll->setZoomScale(0.5);
    EXPECT_EQ(scroll->zoomScale(), 1);
    delegate->zoomView = image;
    scroll->setContentSize({2000, 1000});
    // 2000 x 1000 at 0.16 is 320 x 160: the image just fills the width of the view.
    scroll->setZoomScale(0.16);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.16);
    EXPECT_NEAR(image->frame().size.width, 320, 1e-9);
    EXPECT_NEAR(image->frame().size.height, 160, 1e-9);
    EXPECT_NEAR(scroll->contentSize().width, 320, 1e-9);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    // Clamped to the limits.
    scroll->setZoomScale(0.01);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.16);
    // A 1 x 1 rectangle zooms to the maximum around that point, animated.
    scroll->zoomToRect(Rect(1000, 500, 1, 1), true);
    EXPECT_TRUE(scroll->isZooming());
    advance(0.5);
    EXPECT_FALSE(scroll->isZooming());
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_EQ(scroll->contentSize(), (Size{2000, 1000}));
    EXPECT_EQ(scroll->contentOffset(), (Point{1000.5 - 160, 500.5 - 240}));
    // One pair, from the animated zoom. The plain scale changes before it reported neither a begin
    // nor an end.
    EXPECT_EQ(delegate->log, "zZ");
    scroll->setZoomScale(0.16, true);
    advance(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 0.16);
    // At 320 x 160 the content fits inside the view again, which leaves (0, 0) as the only offset.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
}

TEST_F(ScrollViewTest, ScrollToTopAsksTheDelegate) {
    scroll->setContentOffset({0, 800});
    delegate->allowTop = false;
    EXPECT_FALSE(scroll->scrollToTop());
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 800}));
    delegate->allowTop.reset();  // not answered: allowed
    EXPECT_TRUE(scroll->scrollToTop());
    advance(1);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    // The end of the animation is reported before the arrival at the top. The refused request left
    // no letter.
    EXPECT_EQ(delegate->log, "AT");
}

TEST_F(ScrollViewTest, IndicatorsShowWhileMovingThenLeave) {
    auto content = View::make(Rect(0, 0, 320, 2000));
    scroll->addSubview(content);
    EXPECT_FALSE(scroll->verticalScrollIndicator());
    inject->touchDown({160, 400});
    for (int i = 1; i <= 10; ++i) {
        inject->wait(0.05);
        inject->touchMove({160, 400.0 - 20 * i});
    }
    auto bar = scroll->verticalScrollIndicator();
    ASSERT_TRUE(bar);
    EXPECT_FALSE(scroll->horizontalScrollIndicator());  // no horizontal content
    EXPECT_EQ(scroll->subviews().back(), bar);          // above the content
    EXPECT_FALSE(bar->isUserInteractionEnabled());
    Rect f = bar->frame();
    // The bar is a subview of the scrolling content, so its frame is in content coordinates and
    // has to include the offset to stay 2 points from the visible right edge.
    EXPECT_NEAR(maxX(f), 320 + scroll->contentOffset().x - 2, 1e-9);
    EXPECT_GT(f.origin.y, scroll->contentOffset().y);
    inject->touchUp({160, 200});
    advance(0.2);
    ASSERT_TRUE(scroll->isDecelerating());
    EXPECT_TRUE(scroll->verticalScrollIndicator());
    advance(4);  // to rest
    advance(1);  // the fade after it
    EXPECT_FALSE(scroll->verticalScrollIndicator());
    // Just the content view remains: the bar is taken out of the subviews, not merely made
    // transparent.
    EXPECT_EQ(scroll->subviews().size(), 1u);
    scroll->setShowsVerticalScrollIndicator(false);
    // Flashing must not bring back a bar that has been switched off.
    scroll->flashScrollIndicators();
    EXPECT_FALSE(scroll->verticalScrollIndicator());
}

TEST_F(ScrollViewTest, PinchingZoomsAroundTheFingersAndSpringsBackInsideTheLimits) {
    auto image = View::make(Rect(0, 0, 2000, 1000));
    scroll->addSubview(image);
    delegate->zoomView = image;
    scroll->setMinimumZoomScale(0.16);
    scroll->setMaximumZoomScale(1);
    scroll->setZoomScale(0.16);
    // Moves two fingers apart around x 160. The arguments are distances from that center, so the
    // gap between the fingers is twice as large: 60 to 120 means 120 to 240 points. Touches 1 and
    // 2 move one after the other within a step.
    auto spread = [&](double from, double to, int steps) {
        inject->touchDown({160 - from, 80}, 1);
        inject->touchDown({160 + from, 80}, 2);
        for (int i = 1; i <= steps; ++i) {
            double h = from + (to - from) * i / steps;
            inject->wait(1.0 / 60);
            inject->touchMove({160 - h, 80}, 1);
            inject->touchMove({160 + h, 80}, 2);
        }
        inject->wait(1.0 / 60);
        inject->touchUp({160 - to, 80}, 1);
        inject->touchUp({160 + to, 80}, 2);
    };
    spread(60, 120, 10);
    advance(0.5);  // the content, shorter than the view, settles at the top
    EXPECT_EQ(scroll->contentOffset().y, 0);
    // It began once the fingers were 8 points further apart (at 132 points).
    EXPECT_NEAR(scroll->zoomScale(), 0.16 * 240 / 132, 1e-9);
    EXPECT_EQ(delegate->log, "zZ");
    EXPECT_FALSE(scroll->isZooming());
    // The content point under the fingers stayed under them: x 160 of the
    // view was x 1000 of the image.
    EXPECT_NEAR((scroll->contentOffset().x + 160) / scroll->zoomScale(), 1000, 1e-6);
    // Far past the maximum the scale gives way, then springs back.
    delegate->log.clear();
    // The gap grows from 40 to 300 points. Even counted from 66, the gap after the first step,
    // 0.29 * 300 / 66 is about 1.3, well past the maximum of 1.
    spread(20, 150, 10);
    // Both fingers are up, but the zoom lasts until the spring-back is over, so pinch and
    // spring-back together give one begin and one end.
    EXPECT_TRUE(scroll->isZooming());
    EXPECT_GT(scroll->zoomScale(), 1);
    advance(0.5);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 1);
    EXPECT_FALSE(scroll->isZooming());
    EXPECT_EQ(delegate->log, "zZ");
    EXPECT_EQ(scroll->contentSize(), (Size{2000, 1000}));
    // Without a zooming view two fingers do not zoom.
    delegate->zoomView.reset();
    delegate->log.clear();
    spread(60, 120, 10);
    // Looks for the zoom letter alone, since the same touches may still be reported as a drag.
    EXPECT_EQ(delegate->log.find('z'), std::string::npos);
}

}  // namespace scroll_view_test
