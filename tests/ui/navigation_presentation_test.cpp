// Presentation pieces: the dim-background transitions on the virtual clock,
// the themed navigation controller's ownership and status bar, finding the
// top controller, presenting after dismissing, back buttons and menu items,
// the layout hook, and the two touch-filtering views.
#include <gtest/gtest.h>

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/SideDrawerView.h"
#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui/navigation/ORVOPartialBlockingView.h"
#include "ui/navigation/ORVOPopup.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace navigation_presentation_test {

using namespace platform::ui;

namespace {

// Puts a root controller in a visible window of 400 by 800 before each test. Time moves when a
// test calls advance, so an animation can be stopped and looked at part of the way through.
class NavigationPresentationTest : public UITest {
protected:
    void SetUp() override {
        // The base fixture goes first, since the window work below relies on the clock and the
        // pump it provides.
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 400, 800));
        root = std::make_shared<ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        pump();
    }
    // Reads what the layer shows at the present virtual time. The view's own frame and alpha are
    // no use for this, because the frame already holds its end value while the animation is
    // running.
    LayerPresentation shown(const View& view) { return view.layer().presentation(clock_->monotonicNow()); }

    std::shared_ptr<Window> window;
    std::shared_ptr<ViewController> root;
};

// An ORVONavigationController with the dim delegate, presented from root.

TEST_F(NavigationPresentationTest, DimBackgroundSlidesUpOverOverlayAndBackDown) {
    auto screen = std::make_shared<ViewController>();
    auto nav = ORVONavigationController::make(screen);
    auto delegate = std::make_shared<ORVOCustomPresentationAnimationDelegate>(0.6, ORVOPresentationStyleDimBackground);
    // The delegate hands out its animation controllers by a general type. The cast gives access to
    // the overlay and the opacity, and also proves which kind was made.
    auto present =
        std::dynamic_pointer_cast<ORVODimBackgroundPresentAnimationController>(delegate->presentAnimationController());
    auto dismiss = std::dynamic_pointer_cast<ORVOUndimBackgroundDismissAnimationController>(
        delegate->dismissAnimationController());
    ASSERT_TRUE(present && dismiss);
    // The two controllers have to share one overlay, because the dismissal fades out the very view
    // that the presentation put in.
    ASSERT_EQ(present->overlayView(), dismiss->overlayView());
    auto overlay = present->overlayView();
    EXPECT_DOUBLE_EQ(present->opacity(), 0.6);

    nav->setModalPresentationStyle(ModalPresentationStyle::Custom);
    nav->setTransitioningDelegateProperty(delegate);
    std::weak_ptr<ORVOCustomPresentationAnimationDelegate> weakDelegate = delegate;
    // Drops the test's own reference, so from here on the delegate lives only if something else
    // holds it. The two animation controllers held above do not, or the last check of this test
    // would fail.
    delegate.reset();
    ASSERT_FALSE(weakDelegate.expired()) << "the navigation controller keeps its delegate";

    int presented = 0;
    root->presentViewController(nav, true, [&] { ++presented; });
    auto view = nav->view();
    // No time has passed yet, but the view already has its final frame. The slide is seen only in
    // what the layer shows.
    EXPECT_EQ(view->frame(), Rect(0, 0, 400, 800));
    EXPECT_EQ(overlay->frame(), Rect(0, 0, 400, 800));
    ASSERT_TRUE(overlay->backgroundColor());
    EXPECT_EQ(*overlay->backgroundColor(), Color::black());
    auto container = view->superview();
    ASSERT_TRUE(container);
    ASSERT_EQ(overlay->superview(), container);
    EXPECT_EQ(container->subviews().back(), view) << "the screen is above the overlay";

    advance(0.2);  // half way (ease in and out: half way there)
    // Half of the overlay's final 0.6.
    EXPECT_NEAR(shown(*overlay).opacity, 0.3, 0.01);
    // The position is the centre of the view, which rests at 400. The slide starts one screen
    // height of 800 lower, so half way there are 400 still to go.
    EXPECT_NEAR(shown(*view).position.y, 400 + 400, 1);
    EXPECT_EQ(presented, 0);
    // Brings the total to 0.41 s, just past the end at 0.4 s, so the completion must have run, and
    // run once.
    advance(0.21);
    EXPECT_EQ(presented, 1);
    EXPECT_DOUBLE_EQ(overlay->alpha(), 0.6);
    EXPECT_EQ(view->frame(), Rect(0, 0, 400, 800));

    int dismissed = 0;
    // The dismissal is sent to the presenting controller and uses the delegate that the presented
    // one still holds.
    root->dismissViewController(true, [&] { ++dismissed; });
    advance(0.2);
    EXPECT_NEAR(shown(*overlay).opacity, 0.3, 0.01) << "fades from the opacity the presentation reached";
    EXPECT_NEAR(shown(*view).position.y, 400 + 400, 1);
    advance(0.21);
    EXPECT_EQ(dismissed, 1);
    EXPECT_DOUBLE_EQ(overlay->alpha(), 0);
    EXPECT_FALSE(root->presentedViewController());

    // This must be the last strong reference to the navigation controller. If the finished
    // transition still held one, the delegate would live on and the next check would fail.
    nav.reset();
    EXPECT_TRUE(weakDelegate.expired()) << "the delegate lives as long as the navigation controller";
}

TEST_F(NavigationPresentationTest, OtherStylesUseTheToolkitAnimation) {
    // Neither value is the dim-background style, so the delegate offers no animation controllers
    // and the toolkit uses its own animation.
    for (unsigned style : {0u, 2u}) {
        auto delegate = std::make_shared<ORVOCustomPresentationAnimationDelegate>(0.5, style);
        EXPECT_FALSE(delegate->presentAnimationController());
        EXPECT_FALSE(delegate->dismissAnimationController());
        auto nav = ORVONavigationController::make(std::make_shared<ViewController>());
        nav->setModalPresentationStyle(ModalPresentationStyle::Custom);
        nav->setTransitioningDelegateProperty(delegate);
        bool done = false;
        root->presentViewController(nav, true, [&] { done = true; });
        // At 0.31 s the toolkit's 0.3 s animation is over, while the dim transition with its 0.4 s
        // would still be running. A completed presentation therefore shows which of the two ran.
        advance(ViewController::kPresentationDuration + 0.01);
        EXPECT_TRUE(done) << "style " << style << " ends with the toolkit's 0.3 s animation";
        // The root must be free again before the next style is presented from it.
        root->dismissViewController(false);
        pump();
    }
}

TEST_F(NavigationPresentationTest, NavigationControllerForwardsTheStatusBar) {
    class Dark : public ViewController {
        StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::DarkContent; }
    };
    // With nothing on the stack there is no controller to forward to, so the navigation controller
    // answers for itself, with light content.
    auto empty = ORVONavigationController::make(nullptr);
    EXPECT_EQ(empty->statusBarAppearanceController(), empty);
    EXPECT_EQ(empty->preferredStatusBarStyle(), StatusBarStyle::LightContent);
    auto top = std::make_shared<Dark>();
    auto nav = ORVONavigationController::make(std::make_shared<ViewController>());
    // The plain controller underneath makes the difference visible: the status bar follows the top
    // of the stack, not its first screen.
    nav->pushViewController(top, false);
    EXPECT_EQ(nav->statusBarAppearanceController(), top);
}

// A container of the host's whose top the test chooses.
class Container : public ViewController, public ORVOContainerViewController {
public:
    std::shared_ptr<ViewController> top;
    // The container returns itself on request and does not store itself in its top pointer, where
    // a strong reference to itself would keep it alive for good.
    bool answersItself = false;
    std::shared_ptr<ViewController> topViewController() const override {
        // In a const method shared_from_this gives a pointer to const, which the interface's
        // return type does not accept without the cast.
        return answersItself ? std::const_pointer_cast<ViewController>(shared_from_this()) : top;
    }
};

TEST_F(NavigationPresentationTest, TopPresentViewControllerDescendsIntoContainers) {
    // A tab bar controller whose selected tab is a navigation controller.
    auto tabs = std::make_shared<TabBarController>();
    auto first = std::make_shared<ViewController>();
    auto pushed = std::make_shared<ViewController>();
    auto tabNav = NavigationController::make(first);
    // Two screens on the stack tell the top from the first: the walk has to go from the tabs to
    // the selected navigation controller and on to the pushed screen.
    tabNav->pushViewController(pushed, false);
    tabs->setViewControllers({tabNav, std::make_shared<ViewController>()});
    tabs->setSelectedIndex(0);
    window->setRootController(tabs);
    pump();
    EXPECT_EQ(orvo_topPresentViewController(tabs), pushed);

    // What the tab bar controller presents: itself, or a navigation controller's top.
    auto modal = std::make_shared<ViewController>();
    tabs->presentViewController(modal, false);
    pump();
    // A presented controller takes precedence over the selected tab, although the tab still has
    // its pushed screen.
    EXPECT_EQ(orvo_topPresentViewController(tabs), modal);
    // The modal has to be gone before the tabs can present the next one.
    tabs->dismissViewController(false);
    pump();
    auto modalTop = std::make_shared<ViewController>();
    tabs->presentViewController(NavigationController::make(modalTop), false);
    pump();
    EXPECT_EQ(orvo_topPresentViewController(tabs), modalTop);
    tabs->dismissViewController(false);
    pump();

    // Host containers: followed to their top, and again from there.
    auto inner = std::make_shared<Container>();
    auto leaf = std::make_shared<ViewController>();
    inner->top = NavigationController::make(leaf);
    auto outer = std::make_shared<Container>();
    outer->top = inner;
    // The walk mixes both kinds of container: outer, inner, the navigation controller, then its
    // top.
    EXPECT_EQ(orvo_topPresentViewController(outer), leaf);

    // An empty container, or one answering itself, is the answer (no endless descent).
    auto empty = std::make_shared<Container>();
    EXPECT_EQ(orvo_topPresentViewController(empty), empty);
    auto selfish = std::make_shared<Container>();
    selfish->answersItself = true;
    EXPECT_EQ(orvo_topPresentViewController(selfish), selfish);
    // Two containers naming each other end after a bounded walk.
    auto a = std::make_shared<Container>();
    auto b = std::make_shared<Container>();
    a->top = b;
    b->top = a;
    // Asks only that the walk ends with some controller; which of the two it is stays open.
    EXPECT_TRUE(orvo_topPresentViewController(a));
    // The two containers hold each other by strong pointers. Clearing one link lets both be freed.
    b->top.reset();
}

TEST_F(NavigationPresentationTest, WindowTopFollowsOnlyThePresentedChain) {
    auto child = std::make_shared<ViewController>();
    auto nav = NavigationController::make(child);
    window->setRootController(nav);
    pump();
    // Unlike orvo_topPresentViewController, this function does not look into the navigation
    // controller: the answer is the controller itself and not its child.
    EXPECT_EQ(orvo_topViewController(*window), nav);
    auto modal = std::make_shared<ViewController>();
    nav->presentViewController(modal, false);
    pump();
    EXPECT_EQ(orvo_topViewController(*window), modal);
}

TEST_F(NavigationPresentationTest, PresentAfterDismissingPresentsFullScreen) {
    auto first = std::make_shared<ViewController>();
    root->presentViewController(first, false);
    pump();
    auto second = std::make_shared<ViewController>();
    // Set to something other than full screen on purpose, so that the style checked at the end can
    // only come from the function.
    second->setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
    bool done = false;
    presentViewControllerAndDismissAnyVCIfPresent(root, second, true, [&] { done = true; });
    // Two transitions run one after the other: the first controller is dismissed, and then the
    // second is presented. Each gets its own step of time.
    advance(1);
    advance(1);
    EXPECT_TRUE(done);
    EXPECT_EQ(root->presentedViewController(), second);
    EXPECT_EQ(second->modalPresentationStyle(), ModalPresentationStyle::FullScreen);
    // Shows that the first controller was really dismissed and not just covered by the second.
    EXPECT_FALSE(first->presentingViewController());
}

TEST_F(NavigationPresentationTest, DefaultBackActionDismissesOrPops) {
    auto first = std::make_shared<ViewController>();
    auto second = std::make_shared<ViewController>();
    auto nav = ORVONavigationController::make(first);
    nav->pushViewController(second, false);
    root->presentViewController(nav, false);
    pump();

    // The same call does different things depending on where the screen is. Here there is a screen
    // below it, so the stack gets shorter and the navigation controller stays presented.
    orvo_onBackButtonTapped(*second);  // deeper: popped
    advance(1);
    EXPECT_EQ(nav->topViewController(), first);
    EXPECT_EQ(root->presentedViewController(), nav);
    orvo_onBackButtonTapped(*first);  // first screen: the navigation controller goes
    advance(1);
    EXPECT_FALSE(root->presentedViewController());

    auto lone = std::make_shared<ViewController>();  // no navigation controller: dismisses itself
    root->presentViewController(lone, false);
    pump();
    orvo_onBackButtonTapped(*lone);
    advance(1);
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(NavigationPresentationTest, BackButtonSitsBelowTheTopGuideAndRunsItsAction) {
    auto screen = std::make_shared<ViewController>();
    auto nav = NavigationController::make(screen);
    window->setRootController(nav);
    window->layoutIfNeeded();
    int taps = 0;
    auto button = orvo_addLightNavigationBackButtonWithSelector(*screen, [&] { ++taps; });
    // Asks for another layout pass, so that the constraints of the button just added are solved
    // before its frame is read.
    screen->view()->setNeedsLayout();
    window->layoutIfNeeded();
    // Read after the layout and not written as a number, because the length belongs to the
    // controller's current surroundings. The button is 44 by 44 and starts right at the guide.
    const double guide = screen->topLayoutGuideLength();
    EXPECT_EQ(button->frame(), Rect(0, guide, 44, 44));
    button->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(taps, 1);

    auto deeper = std::make_shared<ViewController>();
    nav->pushViewController(deeper, false);
    // The 10 is a distance added below the guide. With no action given, the button falls back to
    // the default back action, which pops this screen because another lies below it.
    auto dark = orvo_addNavigationBackButtonWithImageName(*deeper, ORVODarkBackArrowImageName, 10, nullptr);
    window->layoutIfNeeded();
    EXPECT_EQ(dark->frame().origin.y, deeper->topLayoutGuideLength() + 10);
    dark->sendActionsForControlEvents(TouchUpInside);  // the default back action pops
    advance(1);
    EXPECT_EQ(nav->topViewController(), screen);
}

TEST_F(NavigationPresentationTest, MenuItemsAndDrawer) {
    auto screen = std::make_shared<ViewController>();
    auto a = BarButtonItem::withTitle("a", BarButtonItemStyle::Plain);
    auto b = BarButtonItem::withTitle("b", BarButtonItemStyle::Plain);
    orvo_addLeftNavigationMenuItemWithImage(*screen, nullptr, [] {});
    // Kept to follow this item through the second insertion: a new left item goes to the front of
    // the list and pushes this one to index 1.
    auto firstLeft = screen->navigationItem().leftBarButtonItems().front();
    orvo_addLeftNavigationMenuItemWithImage(*screen, nullptr, [] {});
    ASSERT_EQ(screen->navigationItem().leftBarButtonItems().size(), 2u);
    EXPECT_EQ(screen->navigationItem().leftBarButtonItems()[1], firstLeft) << "the second item is left of the first";
    addRightNavigationMenuItem(*screen, a);
    addRightNavigationMenuItem(*screen, b);
    // Right items behave the same way: the one added last comes first in the list.
    EXPECT_EQ(screen->navigationItem().rightBarButtonItems(), (std::vector<BarButtonItemPtr>{b, a}));
    orvo_clearNavigationMenuItems(*screen);
    EXPECT_TRUE(screen->navigationItem().leftBarButtonItems().empty());
    EXPECT_TRUE(screen->navigationItem().rightBarButtonItems().empty());

    // The hamburger item toggles the enclosing drawer's left side; the close item closes it.
    auto drawer = SideDrawerView::make(Rect(0, 0, 400, 800), screen->view(), View::make(), View::make());
    window->addSubview(drawer);
    orvo_addLeftNavigationMenuItem(*screen);
    // Runs the item's action directly with the item as its sender, which takes the place of a tap
    // on the bar.
    screen->navigationItem().leftBarButtonItems().front()->action()(*screen->navigationItem().leftBarButtonItems()[0]);
    advance(1);
    EXPECT_EQ(drawer->openSide(), SideDrawerView::Side::Left);
    orvo_closeDrawerItemTapped(*screen);
    advance(1);
    EXPECT_EQ(drawer->openSide(), SideDrawerView::Side::None);
    orvo_closeDrawerItemTapped(*screen);  // nothing open: nothing happens
    advance(1);
    EXPECT_EQ(drawer->openSide(), SideDrawerView::Side::None);
    // Goes through the right item's handler and opens the opposite side, starting from a closed
    // drawer.
    orvo_inboxRightNavigationMenuItemTapped(*screen);
    advance(1);
    EXPECT_EQ(drawer->openSide(), SideDrawerView::Side::Right);
}

TEST_F(NavigationPresentationTest, LayoutHookRunsAfterEachLayoutPass) {
    std::vector<std::string> order;
    class Noting : public ViewController {
    public:
        std::vector<std::string>* order = nullptr;
        // This override does not call the base class, and the hook must run all the same. A hook
        // that relied on the base method being called would fail here.
        void viewDidLayoutSubviews() override { order->push_back("own"); }
    };
    auto screen = std::make_shared<Noting>();
    screen->order = &order;
    orvo_hookAfterViewDidLayoutSubviewWithBlock(*screen, [&] { order.push_back("hook"); });
    orvo_hookAfterViewDidLayoutSubviewWithBlock(*screen, nullptr);  // does nothing
    window->setRootController(screen);
    window->layoutIfNeeded();
    // A lower bound, because the window may need more than one layout pass. The order is checked
    // on the first pass: the controller's own method, then the hook.
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "own");
    EXPECT_EQ(order[1], "hook");
}

TEST_F(NavigationPresentationTest, PopupLetsTouchesThroughWhenAsked) {
    auto content = View::make(Rect(0, 0, 100, 100));
    auto popup = ORVOPopup::make(content, Popup::ShowType::None, Popup::DismissType::None);
    popup->show();
    advance(1);
    ASSERT_TRUE(popup->isShowing());
    // The popup decides where its content goes, so the content's centre is converted into the
    // popup's coordinates, which its hit test expects.
    Point middle = content->convertPointTo({50, 50}, popup.get());
    EXPECT_EQ(popup->hitTest(middle, nullptr), content);
    // With this set, the hit test finds nothing in the popup, neither its content nor the area
    // around it, so a touch goes on to whatever lies beneath.
    popup->setShouldNotAllowContentTouch(true);
    EXPECT_EQ(popup->hitTest(middle, nullptr), nullptr) << "its content too";
    EXPECT_EQ(popup->hitTest({1, 1}, nullptr), nullptr);
    popup->dismiss(false);
    pump();
}

TEST_F(NavigationPresentationTest, PartialBlockingViewPassesOnlyTheChosenView) {
    auto target = View::make(Rect(100, 100, 50, 50));
    auto inner = View::make(Rect(10, 10, 10, 10));
    target->addSubview(inner);
    window->addSubview(target);
    auto blocker = makeView<ORVOPartialBlockingView>(window->bounds(), target);
    // Added last and as large as the window, the blocker is asked about a touch before the target
    // beneath it.
    window->addSubview(blocker);
    // In window coordinates the inner view covers 110 to 120 on both axes, so (115, 115) is in it,
    // while (101, 101) is in the target alone.
    EXPECT_EQ(window->hitTest({115, 115}, nullptr), inner) << "through to the chosen view's subviews";
    EXPECT_EQ(window->hitTest({101, 101}, nullptr), target);
    // The target starts at x 100, so this point misses it. A swallowed touch does not give null,
    // which would let it fall through to the root; it goes to a view that has no superview.
    auto swallowed = window->hitTest({99, 101}, nullptr);  // one point outside
    ASSERT_TRUE(swallowed);
    EXPECT_FALSE(swallowed->superview());
    EXPECT_NE(swallowed, target);
    blocker->setHidden(true);
    // The same point now reaches the root's view, which shows that it was the blocker that held it
    // back.
    EXPECT_EQ(window->hitTest({99, 101}, nullptr), root->view());
    blocker->setHidden(false);
    target->removeFromSuperview();
    // Once out of the window and released here, the target must be gone, so the blocker may not
    // keep it alive.
    target.reset();
    inner.reset();
    // This point was inside the target while it existed. Without a target there is nothing left to
    // let through, and the touch is swallowed like one outside.
    auto gone = window->hitTest({120, 120}, nullptr);
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->superview()) << "with the chosen view gone every touch is swallowed";
}

}  // namespace

}  // namespace navigation_presentation_test
