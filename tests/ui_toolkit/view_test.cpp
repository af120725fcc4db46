/*
 * Exercises the view tree and what hangs on it: the order of subviews and their layers, window
 * membership, geometry, hit testing, coordinate conversion, autoresizing, layout passes, safe
 * areas and the main-thread check. The tests build a small tree by hand, change it through one
 * call and read the effect somewhere else, such as a layer list, a child's frame or a rendered
 * pixel. Views and layers must stay in step, and frame, bounds, centre and transform must describe
 * one state. The death tests switch on a process-wide check and put its former setting back at the
 * end.
 */
#include "platform/ui/View.h"

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "support/UITestFixture.h"

namespace view_test {

using namespace platform::ui;

namespace {
// A view that counts its layout passes and gives its first subview half its own width. The count
// shows whether a pass ran, and the child's frame shows which bounds that pass used.
class CountingView : public View {
public:
    using View::View;
    int layouts = 0;
    // Answer to both size queries, whatever size is offered. It is public so that a test can
    // change the natural size midway.
    Size fits{40, 20};
    Size sizeThatFits(Size) const override { return fits; }
    Size intrinsicContentSize() const override { return fits; }

protected:
    void layoutSubviews() override {
        ++layouts;
        // With bounds 100 wide the first subview gets Rect(0, 0, 50, 10). The test on the list
        // matters because front() on an empty one is undefined, and the nested child has no
        // subviews.
        if (!subviews().empty()) subviews().front()->setFrame(Rect(0, 0, bounds().size.width / 2, 10));
    }
};
}  // namespace

using ViewTest = UITest;

TEST_F(ViewTest, SubviewOrderFollowsInsertionsAndLayersFollowViews) {
    auto root = View::make(Rect(0, 0, 100, 100));
    auto a = View::make(), b = View::make(), c = View::make(), d = View::make();
    root->addSubview(a);
    root->addSubview(b);
    root->insertSubview(c, 0);             // c a b
    root->insertSubviewAbove(d, a.get());  // c a d b
    // Spells the subviews from back to front, so the last letter is the view on top.
    auto names = [&] {
        std::string s;
        for (auto& v : root->subviews()) s += v == a ? "a" : v == b ? "b" : v == c ? "c" : "d";
        return s;
    };
    EXPECT_EQ(names(), "cadb");
    root->bringSubviewToFront(c.get());
    EXPECT_EQ(names(), "adbc");
    root->sendSubviewToBack(b.get());
    EXPECT_EQ(names(), "badc");
    // A view already in the tree is moved, not added twice: a leaves its place and goes in just
    // behind b, which turns badc into abdc.
    root->insertSubviewBelow(a, b.get());
    EXPECT_EQ(names(), "abdc");
    ASSERT_EQ(root->layer().sublayers().size(), 4u);
    // After all these moves the layer list must match the view list place by place, compared by
    // identity and not by look.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(root->layer().sublayers()[i], root->subviews()[i]->layerPtr());
    d->removeFromSuperview();
    EXPECT_EQ(names(), "abc");
    EXPECT_FALSE(d->superview());
    // Moving a view to another superview takes it from the first.
    auto other = View::make();
    other->addSubview(a);
    EXPECT_EQ(names(), "bc");
    EXPECT_EQ(a->superview(), other);
    // No cycles.
    a->addSubview(other);
    // The view other already holds a, so taking it as a subview would close a loop; a must stay
    // without subviews.
    EXPECT_TRUE(a->subviews().empty());
}

// Exchanging two subviews trades the places of their two layers only: a
// layer that is no view's (a background gradient at the bottom, an overlay
// on top) and the layers of the other subviews keep theirs.
TEST_F(ViewTest, ExchangingSubviewsSwapsOnlyTheirTwoLayers) {
    // The layer strings carry a leading g for the gradient, so layer indexes run one ahead of
    // subview indexes: exchanging views 0 and 1 has to swap layers 1 and 2. Exchanging a view with
    // itself, or with index 3 when there are only three, changes nothing.
    struct Case {
        std::size_t i, j;
        const char* views;   // the subview order after the exchange
        const char* layers;  // the sublayer order after the exchange
    } cases[] = {
        {0, 1, "bac", "gbac"}, {1, 0, "bac", "gbac"}, {0, 2, "cba", "gcba"},
        {1, 2, "acb", "gacb"}, {2, 2, "abc", "gabc"}, {0, 3, "abc", "gabc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.i) + " " + std::to_string(c.j));
        auto root = View::make(Rect(0, 0, 100, 100));
        auto a = View::make(), b = View::make(), v3 = View::make();
        for (auto& v : {a, b, v3}) root->addSubview(v);
        auto gradient = GradientLayer::make();
        root->layer().insertSublayer(gradient, 0);
        root->exchangeSubviews(c.i, c.j);
        // Tells layers apart by address. Whatever is not the gradient, a or b counts as c, so the
        // one lambda serves both the views and the raw layer list.
        auto name = [&](const Layer* l) {
            return l == gradient.get() ? 'g' : l == &a->layer() ? 'a' : l == &b->layer() ? 'b' : 'c';
        };
        std::string views, layers;
        for (auto& v : root->subviews()) views += name(&v->layer());
        for (auto& l : root->layer().sublayers()) layers += name(l.get());
        EXPECT_EQ(views, c.views);
        EXPECT_EQ(layers, c.layers);
    }
    // With a layer between and above the views, the gradient still under both.
    auto root = View::make(Rect(0, 0, 100, 100));
    auto a = View::make(), b = View::make();
    root->addSubview(a);
    root->addSubview(b);
    std::shared_ptr<Layer> gradient = GradientLayer::make(), between = Layer::make(), overlay = Layer::make();
    root->layer().insertSublayer(gradient, 0);
    root->layer().insertSublayerAbove(between, &a->layer());
    root->layer().addSublayer(overlay);
    root->exchangeSubviews(0, 1);
    // Before the exchange the order is gradient, a, between, b, overlay. Only a and b trade
    // places, so a swap that moved whole runs of layers would show here.
    std::vector<std::shared_ptr<Layer>> expected{gradient, b->layerPtr(), between, a->layerPtr(), overlay};
    EXPECT_EQ(root->layer().sublayers(), expected);
}

// A view that outlives its window forgets it: moving it later, or a
// subview's teardown removing views while the window goes, reaches no part
// of the window that is gone (ASan and UBSan builds see any such reach).
TEST_F(ViewTest, AViewThatOutlivesItsWindowForgetsIt) {
    auto kept = View::make(Rect(0, 0, 10, 10));
    auto inner = View::make(Rect(0, 0, 5, 5));
    kept->addSubview(inner);
    {
        // The window lives only inside this block, while the test holds kept and inner from
        // outside, so both views are still there when the window goes.
        auto window = Window::make(Rect(0, 0, 100, 100));
        window->addSubview(kept);
        EXPECT_EQ(kept->window(), window);
        EXPECT_EQ(inner->window(), window);
    }
    EXPECT_EQ(kept->window(), nullptr);
    EXPECT_EQ(inner->window(), nullptr);
    // Changing parents makes the views leave their old place in the tree, which is where a
    // leftover link to the window would be followed.
    auto other = View::make(Rect(0, 0, 50, 50));
    other->addSubview(kept);
    inner->removeFromSuperview();
    EXPECT_EQ(kept->superview(), other);
}

TEST_F(ViewTest, FrameBoundsCenterAndTransform) {
    auto v = View::make(Rect(10, 20, 100, 50));
    // The centre is the origin plus half the size: 10 + 50 = 60 and 20 + 25 = 45.
    EXPECT_EQ(v->center(), (Point{60, 45}));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    v->setCenter({0, 0});
    // Moving the centre keeps the size, so the origin becomes 0 - 50 and 0 - 25.
    EXPECT_EQ(v->frame(), Rect(-50, -25, 100, 50));
    v->setTransform(AffineTransform::scale(2, 2));
    // The frame is the box after the transform: 200 x 100 about the centre (0, 0) starts at (-100,
    // -50). The bounds stay in the view's own coordinates and do not grow.
    EXPECT_EQ(v->frame(), Rect(-100, -50, 200, 100));
    EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
    v->setBounds(Rect(5, 5, 10, 10));
    // New bounds resize the view about its centre and leave the centre where it was.
    EXPECT_EQ(v->center(), (Point{0, 0}));
}

TEST_F(ViewTest, TagsIdentifiersAndHitTesting) {
    auto root = View::make(Rect(0, 0, 200, 200));
    auto left = View::make(Rect(0, 0, 100, 200));
    auto right = View::make(Rect(100, 0, 100, 200));
    auto inner = View::make(Rect(10, 10, 50, 50));
    auto overhang = View::make(Rect(80, 0, 40, 40));  // sticks out of `right`
    right->addSubview(inner);
    right->addSubview(overhang);
    root->addSubview(left);
    root->addSubview(right);
    inner->setTag(7);
    overhang->setAccessibilityIdentifier("overhang");
    // Both lookups have to go below the direct subviews: inner and overhang are children of right,
    // not of root.
    EXPECT_EQ(root->viewWithTag(7), inner);
    EXPECT_EQ(root->viewWithTag(99), nullptr);
    EXPECT_EQ(root->viewWithAccessibilityIdentifier("overhang"), overhang);

    // The point (120, 20) is (20, 20) inside right, which falls within inner. With x at 50 the
    // point belongs to left, and (190, 190) meets no child of right, so right itself answers.
    EXPECT_EQ(root->hitTest({120, 20}, nullptr), inner);
    EXPECT_EQ(root->hitTest({50, 50}, nullptr), left);
    EXPECT_EQ(root->hitTest({190, 190}, nullptr), right);
    EXPECT_EQ(root->hitTest({250, 10}, nullptr), nullptr);
    // Outside its superview's bounds a subview is not hit.
    EXPECT_EQ(root->hitTest({205, 10}, nullptr), nullptr);
    // A hidden view is passed over and the point goes to what lies behind it, here its own
    // superview.
    inner->setHidden(true);
    EXPECT_EQ(root->hitTest({120, 20}, nullptr), right);
    // With interaction off, and later with alpha 0, right drops out of the search although it
    // covers the point. Its sibling left ends at x = 100, so only root remains.
    right->setUserInteractionEnabled(false);
    EXPECT_EQ(root->hitTest({120, 20}, nullptr), root);
    right->setUserInteractionEnabled(true);
    right->setAlpha(0);
    EXPECT_EQ(root->hitTest({120, 20}, nullptr), root);
}

// Siblings overlapping at one point: the highest z position is drawn and hit
// there; equal positions keep the subview order (the later one on top).
TEST_F(ViewTest, ZPositionOrdersDrawingAndHitTestingStably) {
    auto root = View::make(Rect(0, 0, 40, 40));
    root->setBackgroundColor(Color::white(1));
    struct Sibling {
        std::shared_ptr<View> view;
        std::uint32_t rgb;
    };
    std::vector<Sibling> siblings = {{View::make(Rect(0, 0, 30, 30)), 0xFF0000},
                                     {View::make(Rect(10, 10, 30, 30)), 0x00FF00},
                                     {View::make(Rect(5, 5, 30, 30)), 0x0000FF},
                                     {View::make(Rect(8, 8, 20, 20)), 0xFFFF00}};
    for (auto& s : siblings) {
        s.view->setBackgroundColor(Color::fromRGB(s.rgb));
        root->addSubview(s.view);
    }
    // Renders anew on each call because the z positions change between steps. The point is
    // multiplied by the bitmap's scale to find its pixel, and the channels are packed without
    // alpha to compare with the colour of a sibling.
    auto topAt = [&](Point p) {
        auto bitmap = Renderer::render(*root);
        Pixel px = bitmap->pixelAt(static_cast<int>(p.x * bitmap->scale()), static_cast<int>(p.y * bitmap->scale()));
        return (std::uint32_t(px.r) << 16) | (std::uint32_t(px.g) << 8) | px.b;
    };
    // This point lies inside all four siblings; the smallest runs from 8 to 28 on both axes. That
    // way only the stacking order decides which one is seen.
    const Point shared{15, 15};
    // One z value for each sibling in the order of insertion, and the index of the sibling
    // expected on top.
    struct Step {
        std::vector<double> z;
        int top;
    };
    // With {-1, -1, 0, 0} the last two share the highest z, and index 3 wins as the later one.
    // With {1, 1, 0, 0} the first two share it, so index 1 wins although two later siblings exist.
    std::vector<Step> steps = {
        {{0, 0, 0, 0}, 3},                       // subview order
        {{2, 1, 0, 0}, 0},                       // highest first
        {{2, 3, 0, 0}, 1}, {{-1, -1, 0, 0}, 3},  // equal z: the later subview
        {{0, 0, 5, 0}, 2}, {{1, 1, 0, 0}, 1},    // equal highest: the later one
    };
    for (const Step& step : steps) {
        // Every step sets all the z positions, so nothing carries over from the step before.
        for (std::size_t i = 0; i < siblings.size(); ++i) siblings[i].view->layer().setZPosition(step.z[i]);
        const Sibling& expected = siblings[static_cast<std::size_t>(step.top)];
        // Hit testing and drawing are checked against the same sibling, since a touch must reach
        // the view that is seen.
        EXPECT_EQ(root->hitTest(shared, nullptr), expected.view) << step.top;
        EXPECT_EQ(topAt(shared), expected.rgb) << step.top;
    }
    // The order of the subviews themselves does not change.
    for (std::size_t i = 0; i < siblings.size(); ++i) EXPECT_EQ(root->subviews()[i], siblings[i].view);
}

TEST_F(ViewTest, ConversionThroughTransformsAndBoundsOrigins) {
    auto window = Window::make(Rect(0, 0, 300, 300));
    auto a = View::make(Rect(100, 100, 100, 100));
    auto b = View::make(Rect(10, 10, 20, 20));
    window->addSubview(a);
    a->addSubview(b);
    // Without a target view the result is in the window's coordinates: 100 + 10 on each axis. The
    // next line goes the other way, 115 - 100 - 10 = 5.
    EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), (Point{110, 110}));
    EXPECT_EQ(window->convertPointTo({115, 115}, b.get()), (Point{5, 5}));
    a->setBounds(Rect(50, 0, 100, 100));  // scrolled right by 50
    // The bounds origin is taken off the positions of the subviews: x is 100 + 10 - 50 = 60, while
    // y stays at 110.
    EXPECT_EQ(b->convertPointTo({0, 0}, nullptr), (Point{60, 110}));
    a->setTransform(AffineTransform::scale(2, 2));  // about a's centre (150, 150)
    Point p = b->convertPointTo({0, 0}, window.get());
    // Scaling doubles the distance from the centre of a: x = 60 is 90 to the left and lands at 150
    // - 180 = -30, y = 110 is 40 above and lands at 150 - 80 = 70.
    EXPECT_NEAR(p.x, 150 + 2 * (60 - 150), 1e-9);
    EXPECT_NEAR(p.y, 150 + 2 * (110 - 150), 1e-9);
    // Converting back must undo the scale and the scroll together and return to the origin of b,
    // within rounding.
    Point back = b->convertPointFrom(p, window.get());
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    Rect r = b->convertRectTo(b->bounds(), window.get());
    // The 20 wide bounds of b come out as 40, because the scale of a also applies to what is
    // inside it.
    EXPECT_NEAR(r.size.width, 40, 1e-9);
    // A view in no tree converts to its own root's coordinates.
    auto lone = View::make(Rect(5, 5, 10, 10));
    auto child = View::make(Rect(1, 1, 2, 2));
    lone->addSubview(child);
    // The origin (5, 5) of lone is not added: it is a place in a superview, and lone has none.
    EXPECT_EQ(child->convertPointTo({0, 0}, nullptr), (Point{1, 1}));
}

TEST_F(ViewTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    auto parent = View::make(Rect(0, 0, 100, 100));
    // The parent grows by 100 x 50, and the flexible parts along an axis share the change by their
    // old sizes. With margins of 20 and 60 the left one gets 100 * 20 / 80 = 25, so x goes from 20
    // to 45. In the row with flexible top and bottom both margins are 0, which gives no
    // proportion, and the 50 is split evenly to put y at 25.
    struct Case {
        unsigned mask;
        Rect before;
        Rect after;  // parent grows to 200 x 150
    } cases[] = {
        {AutoresizingNone, Rect(10, 10, 20, 20), Rect(10, 10, 20, 20)},
        {FlexibleWidth | FlexibleHeight, Rect(10, 10, 80, 80), Rect(10, 10, 180, 130)},
        {FlexibleLeftMargin, Rect(10, 10, 20, 20), Rect(110, 10, 20, 20)},
        {FlexibleLeftMargin | FlexibleRightMargin, Rect(20, 0, 20, 20), Rect(45, 0, 20, 20)},
        {FlexibleTopMargin | FlexibleBottomMargin, Rect(0, 0, 10, 100), Rect(0, 25, 10, 100)},
        {FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin, Rect(25, 0, 50, 10), Rect(50, 0, 100, 10)},
    };
    std::vector<std::shared_ptr<View>> subs;
    for (auto& c : cases) {
        auto v = View::make(c.before);
        v->setAutoresizingMask(c.mask);
        parent->addSubview(v);
        subs.push_back(v);
    }
    parent->setFrame(Rect(0, 0, 200, 150));
    for (std::size_t i = 0; i < subs.size(); ++i) EXPECT_EQ(subs[i]->frame(), cases[i].after) << i;
    // With sharing switched off even the subview that is flexible in width and height keeps its
    // frame while the parent shrinks.
    parent->setAutoresizesSubviews(false);
    parent->setFrame(Rect(0, 0, 50, 50));
    EXPECT_EQ(subs[1]->frame(), Rect(10, 10, 180, 130));
}

TEST_F(ViewTest, LayoutPassRunsOncePerInvalidation) {
    auto root = makeView<CountingView>(Rect(0, 0, 100, 100));
    auto child = makeView<CountingView>();
    root->addSubview(child);
    // One call on the root lays out the whole tree, so the child's count rises too. The second
    // call finds nothing marked and must leave the count at 1.
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 1);
    EXPECT_EQ(child->frame(), Rect(0, 0, 50, 10));
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 1);
    root->setFrame(Rect(0, 0, 60, 60));  // a size change asks for layout
    EXPECT_TRUE(root->needsLayout());
    root->layoutIfNeeded();
    EXPECT_EQ(root->layouts, 2);
    // Half of the new width, 60 / 2, shows that the pass worked with the bounds set just before
    // it.
    EXPECT_EQ(child->frame(), Rect(0, 0, 30, 10));
    root->setFrame(Rect(5, 5, 60, 60));  // a move does not
    EXPECT_FALSE(root->needsLayout());
    // The natural size of a child can matter to how its superview places it, so the request for
    // layout has to reach the root.
    child->invalidateIntrinsicContentSize();
    EXPECT_TRUE(root->needsLayout());

    // The view starts at 1 x 1 and takes the 33 x 44 that sizeThatFits returns, with its origin
    // kept at (7, 8).
    child->fits = {33, 44};
    child->setFrame(Rect(7, 8, 1, 1));
    child->sizeToFit();
    EXPECT_EQ(child->frame(), Rect(7, 8, 33, 44));
    // A plain view has no natural size on either axis and says so with the marker value instead of
    // zero, which would be a real size.
    EXPECT_EQ(View::make()->intrinsicContentSize(), (Size{kNoIntrinsicMetric, kNoIntrinsicMetric}));
}

TEST_F(ViewTest, SafeAreaInsetsAndGuides) {
    Screen screen;
    screen.size = {390, 844};
    // The order is top, left, bottom, right, as the frames expected further down show.
    screen.safeAreaInsets = {47, 0, 34, 0};
    // The screen is set before the window is made, so the window's size and its insets come from
    // the same screen.
    Application::shared().setScreen(screen);
    auto window = Window::make(screen.bounds());
    window->makeKeyAndVisible();
    EXPECT_TRUE(window->isKeyWindow());
    EXPECT_EQ(Application::shared().keyWindow(), window);
    EXPECT_EQ(window->safeAreaInsets(), (EdgeInsets{47, 0, 34, 0}));
    auto top = View::make(Rect(0, 0, 390, 100));
    auto middle = View::make(Rect(0, 100, 390, 100));
    auto bottom = View::make(Rect(10, 800, 100, 44));
    window->addSubview(top);
    window->addSubview(middle);
    window->addSubview(bottom);
    // A view is given only the part of an inset that it really overlaps. The first one covers the
    // top 47; the middle one starts at 100, well below it; the last one runs from 800 to 844 and
    // so reaches across the whole bottom 34.
    EXPECT_EQ(top->safeAreaInsets(), (EdgeInsets{47, 0, 0, 0}));
    EXPECT_EQ(middle->safeAreaInsets(), (EdgeInsets{}));
    EXPECT_EQ(bottom->safeAreaInsets(), (EdgeInsets{0, 0, 34, 0}));
    // The guide starts below the inset and loses its height: 100 - 47 = 53.
    EXPECT_EQ(top->safeAreaLayoutGuide()->layoutFrame(), Rect(0, 47, 390, 53));
    top->setLayoutMargins({1, 2, 3, 4});
    // Margins are added inside the safe area: x = 2, y = 47 + 1 = 48, width = 390 - 2 - 4 = 384
    // and height = 53 - 1 - 3 = 49.
    EXPECT_EQ(top->layoutMarginsGuide()->layoutFrame(), Rect(2, 48, 384, 49));
    EXPECT_EQ(top->safeAreaLayoutGuide()->owningView(), top);
    auto guide = std::make_shared<LayoutGuide>();
    top->addLayoutGuide(guide);
    guide->setLayoutFrame(Rect(1, 2, 3, 4));
    EXPECT_EQ(guide->owningView(), top);
    top->removeLayoutGuide(guide.get());
    // The test still holds the guide, so removal has to clear the link to its owner and not merely
    // drop it from the view's list.
    EXPECT_FALSE(guide->owningView());
    // Outside a window there is no safe area.
    EXPECT_EQ(View::make(Rect(0, 0, 10, 10))->safeAreaInsets(), (EdgeInsets{}));
}

TEST_F(ViewTest, WindowHoldsItsRootControllersViewAtItsSize) {
    // The smallest controller a window accepts as root here: all it supplies is a view, made
    // without a size so that any size it shows later comes from the window.
    struct Root : RootController {
        std::shared_ptr<View> view = View::make();
        std::shared_ptr<View> rootView() override { return view; }
    };
    auto window = Window::make(Rect(0, 0, 320, 480));
    auto controller = std::make_shared<Root>();
    window->setRootController(controller);
    EXPECT_EQ(controller->view->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(controller->view->window(), window);
    window->setFrame(Rect(0, 0, 400, 500));
    // The pass is run before the frame is read, so the check does not depend on whether the new
    // size is handed on at once or during layout.
    window->layoutIfNeeded();
    EXPECT_EQ(controller->view->frame(), Rect(0, 0, 400, 500));
    window->setRootController(nullptr);
    // The controller still owns the view, so it lives on; it must merely have left the window.
    EXPECT_FALSE(controller->view->window());
}

// Views belong to the main-loop thread: a call from another thread stops the
// process at once, naming the call. The thread that pumps the main loop is
// the main thread from then on.
TEST(ViewMainThreadDeathTest, CallFromAnotherThreadStopsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool checks = platform::mainThreadChecksEnabled();
    platform::setMainThreadChecksEnabled(true);  // on by default in debug and sanitizer builds only
    auto view = View::make(Rect(0, 0, 10, 10));
    // A control call: with the check on, the thread that made the view may still change it.
    view->setFrame(Rect(0, 0, 20, 20));
    auto sub = View::make();
    // A call of addSubview is reported under the name View::insertSubview, so that is the name in
    // the pattern.
    EXPECT_DEATH(std::thread([&] { view->addSubview(sub); }).join(),
                 "Main thread check failed: .*View::insertSubview.* called off the main-loop thread");
    // The whole block runs in the child process. The worker pumps the main loop once, which makes
    // it the main thread, and its setFrame must then pass. The new width of 30 is visible only in
    // that process, so the exit code carries the answer back.
    EXPECT_EXIT(
        {
            std::thread([&] {
                platform::MainLoop::main()->runOnce();
                view->setFrame(Rect(0, 0, 30, 30));
            }).join();
            std::exit(view->frame().size.width == 30 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    platform::setMainThreadChecksEnabled(checks);
}

// Every entry point of views, layers and the containers stops a call from
// another thread, naming the entry point the caller used.
TEST(ViewMainThreadDeathTest, EveryEntryPointIsChecked) {
    // A forked child per row (no new program): the process runs no other
    // thread here, and the rows are many.
    GTEST_FLAG_SET(death_test_style, "fast");
    const bool checks = platform::mainThreadChecksEnabled();
    platform::setMainThreadChecksEnabled(true);
    // Everything the rows touch is built once, here. Each call runs in a forked copy of the
    // process, so hiding the view or removing the sublayer in one row leaves the others
    // unaffected, and the order of the rows does not matter.
    auto view = View::make(Rect(0, 0, 10, 10));
    auto a = View::make(), b = View::make();
    view->addSubview(a);
    view->addSubview(b);
    auto guide = std::make_shared<LayoutGuide>();
    view->addLayoutGuide(guide);
    auto constraint = a->widthAnchor().constraintEqualToConstant(4);
    view->addConstraint(constraint);
    auto tap = TapGestureRecognizer::make();
    view->addGestureRecognizer(tap);
    auto layer = Layer::make();
    auto sublayer = Layer::make();
    layer->addSublayer(sublayer);
    auto gradient = GradientLayer::make();
    auto shape = ShapeLayer::make();
    // The delegate row needs an object to point at; nothing is drawn in this test.
    struct Drawer : LayerDelegate {
        void drawLayer(Layer&, DrawingContext&) override {}
    } drawer;
    // The stack starts with one controller so that the toolbar row has a top controller to call.
    auto nav = NavigationController::make(std::make_shared<ViewController>());
    auto tabs = std::make_shared<TabBarController>();
    // Each name serves as trace text and as the entry point expected in the message. Some rows
    // also make their argument on the other thread. The pattern wants the row's own name, so
    // creating a layer, a layout guide or a view controller there must not trip the check first.
    // Creating a view does trip it, and has a row of its own.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"View::setAlpha", [&] { view->setAlpha(0.5); }},
        {"View::setHidden", [&] { view->setHidden(true); }},
        {"View::setBackgroundColor", [&] { view->setBackgroundColor(Color::white(1)); }},
        {"View::setClipsToBounds", [&] { view->setClipsToBounds(true); }},
        {"View::setUserInteractionEnabled", [&] { view->setUserInteractionEnabled(false); }},
        {"View::setTag", [&] { view->setTag(3); }},
        {"View::setAccessibilityIdentifier", [&] { view->setAccessibilityIdentifier("x"); }},
        {"View::setTransform", [&] { view->setTransform(AffineTransform::scale(2, 2)); }},
        {"View::setNeedsDisplay", [&] { view->setNeedsDisplay(); }},
        {"View::exchangeSubviews", [&] { view->exchangeSubviews(0, 1); }},
        {"View::bringSubviewToFront", [&] { view->bringSubviewToFront(a.get()); }},
        {"View::sendSubviewToBack", [&] { view->sendSubviewToBack(b.get()); }},
        {"View::insertSubviewBelow", [&] { view->insertSubviewBelow(b, a.get()); }},
        {"View::View", [&] { View::make(); }},
        {"View::setAutoresizingMask", [&] { view->setAutoresizingMask(FlexibleWidth); }},
        {"View::setAutoresizesSubviews", [&] { view->setAutoresizesSubviews(false); }},
        {"View::setLayoutMargins",
         [&] {
             view->setLayoutMargins({1, 1, 1, 1});
         }},
        {"View::sizeToFit", [&] { view->sizeToFit(); }},
        {"View::invalidateIntrinsicContentSize", [&] { view->invalidateIntrinsicContentSize(); }},
        {"View::safeAreaLayoutGuide", [&] { view->safeAreaLayoutGuide(); }},
        {"View::layoutMarginsGuide", [&] { view->layoutMarginsGuide(); }},
        {"View::addLayoutGuide", [&] { view->addLayoutGuide(std::make_shared<LayoutGuide>()); }},
        {"View::removeLayoutGuide", [&] { view->removeLayoutGuide(guide.get()); }},
        {"View::removeGestureRecognizer", [&] { view->removeGestureRecognizer(tap.get()); }},
        {"View::addConstraint", [&] { view->addConstraint(b->heightAnchor().constraintEqualToConstant(4)); }},
        {"View::removeConstraint", [&] { view->removeConstraint(constraint.get()); }},
        {"View::setTranslatesAutoresizingMaskIntoConstraints",
         [&] { a->setTranslatesAutoresizingMaskIntoConstraints(false); }},
        {"View::setContentHuggingPriority", [&] { a->setContentHuggingPriority(1, LayoutAxis::Vertical); }},
        {"View::setContentCompressionResistancePriority",
         [&] { a->setContentCompressionResistancePriority(1, LayoutAxis::Vertical); }},
        {"View::setNeedsUpdateConstraints", [&] { a->setNeedsUpdateConstraints(); }},
        {"View::updateConstraintsIfNeeded", [&] { a->updateConstraintsIfNeeded(); }},
        {"View::setSemanticContentAttribute",
         [&] { a->setSemanticContentAttribute(SemanticContentAttribute::ForceRightToLeft); }},
        {"View::setLayoutObserver", [&] { a->setLayoutObserver({}); }},
        {"Layer::setBounds", [&] { layer->setBounds(Rect(0, 0, 5, 5)); }},
        {"Layer::setPosition",
         [&] {
             layer->setPosition({1, 1});
         }},
        {"Layer::setAnchorPoint",
         [&] {
             layer->setAnchorPoint({0, 0});
         }},
        {"Layer::setTransform", [&] { layer->setTransform(AffineTransform::scale(2, 2)); }},
        {"Layer::setFrame", [&] { layer->setFrame(Rect(0, 0, 5, 5)); }},
        {"Layer::setOpacity", [&] { layer->setOpacity(0.5); }},
        {"Layer::setHidden", [&] { layer->setHidden(true); }},
        {"Layer::setZPosition", [&] { layer->setZPosition(1); }},
        {"Layer::setBackgroundColor", [&] { layer->setBackgroundColor(Color::white(1)); }},
        {"Layer::setCornerRadius", [&] { layer->setCornerRadius(2); }},
        {"Layer::setBorderWidth", [&] { layer->setBorderWidth(2); }},
        {"Layer::setBorderColor", [&] { layer->setBorderColor(Color::white(1)); }},
        {"Layer::setMasksToBounds", [&] { layer->setMasksToBounds(true); }},
        {"Layer::setShadowColor", [&] { layer->setShadowColor(Color::white(1)); }},
        {"Layer::setShadowOpacity", [&] { layer->setShadowOpacity(1); }},
        {"Layer::setShadowOffset",
         [&] {
             layer->setShadowOffset({1, 1});
         }},
        {"Layer::setShadowRadius", [&] { layer->setShadowRadius(1); }},
        {"Layer::setShadowPath", [&] { layer->setShadowPath(std::nullopt); }},
        {"Layer::setContents", [&] { layer->setContents(nullptr); }},
        {"Layer::setContentsGravity", [&] { layer->setContentsGravity(ContentsGravity::Center); }},
        {"Layer::setMask", [&] { layer->setMask(Layer::make()); }},
        {"Layer::setName", [&] { layer->setName("n"); }},
        {"Layer::setDelegate", [&] { layer->setDelegate(&drawer); }},
        {"Layer::setChangeCallback", [&] { layer->setChangeCallback([] {}); }},
        {"Layer::setNeedsDisplay", [&] { layer->setNeedsDisplay(); }},
        {"Layer::addSublayer", [&] { layer->addSublayer(Layer::make()); }},
        {"Layer::insertSublayer", [&] { layer->insertSublayer(Layer::make(), 0); }},
        {"Layer::insertSublayerBelow", [&] { layer->insertSublayerBelow(Layer::make(), sublayer.get()); }},
        {"Layer::insertSublayerAbove", [&] { layer->insertSublayerAbove(Layer::make(), sublayer.get()); }},
        {"Layer::removeFromSuperlayer", [&] { sublayer->removeFromSuperlayer(); }},
        {"Layer::removeAllAnimations", [&] { layer->removeAllAnimations(); }},
        {"Layer::removeAnimation", [&] { layer->removeAnimation("opacity"); }},
        {"GradientLayer::setColors", [&] { gradient->setColors({Color::white(1)}); }},
        {"GradientLayer::setLocations", [&] { gradient->setLocations({0}); }},
        {"ShapeLayer::setPath", [&] { shape->setPath(std::nullopt); }},
        {"ShapeLayer::setFillColor", [&] { shape->setFillColor(std::nullopt); }},
        {"ShapeLayer::setLineWidth", [&] { shape->setLineWidth(2); }},
        {"ViewController::setToolbarItems", [&] { nav->topViewController()->setToolbarItems({}); }},
        {"ViewController::beginAppearanceTransition", [&] { nav->beginAppearanceTransition(true, false); }},
        {"NavigationController::pushViewController",
         [&] { nav->pushViewController(std::make_shared<ViewController>(), false); }},
        {"NavigationController::popViewController", [&] { nav->popViewController(false); }},
        {"NavigationController::setNavigationBarHidden", [&] { nav->setNavigationBarHidden(true, false); }},
        {"NavigationController::setToolbarHidden", [&] { nav->setToolbarHidden(false, false); }},
        {"TabBarController::setViewControllers", [&] { tabs->setViewControllers({}); }},
        {"TabBarController::setSelectedIndex", [&] { tabs->setSelectedIndex(0); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // A call stopped under the name of another entry point does not match and fails its row.
        // The process that dies is the child, so the loop goes on with the next row.
        EXPECT_DEATH(std::thread(call).join(),
                     std::string("Main thread check failed: .*") + name + ".* called off the main-loop thread");
    }
    // The setting belongs to the whole process, so tests that run later must find it as it was.
    platform::setMainThreadChecksEnabled(checks);
}

}  // namespace view_test
