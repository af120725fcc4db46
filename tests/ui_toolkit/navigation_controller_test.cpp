/*
 * Runs navigation and tab bar controllers in a 390 by 844 window and checks the stack, the
 * callbacks, the bars and where the content lands. A typical test makes recording controllers that
 * share one log, puts them in a container controller, makes that the window's root and lays the
 * window out before it changes anything. Animated changes finish as the test moves time on with
 * `advance`, so checks placed before and after that call see the start and the end of a slide.
 * Taps go through an injector at window coordinates, which are right only after a layout.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/core/ErrorReporter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/BarItemViews.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "support/ControllerTestFixture.h"

namespace navigation_controller_test {

using namespace platform::ui;
using ::testing::ElementsAre;

namespace {

// The insets stand for a status area of 47 points and a home indicator of 34, and much of the
// arithmetic below rests on them: the navigation bar ends at 47 + 44 = 91, and a toolbar on the
// bottom edge is 44 + 34 = 78 high.
class NavigationTest : public ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        window->setWindowSafeAreaInsets({47, 0, 34, 0});
    }
    // The name serves twice: it begins the controller's entries in the shared log, such as
    // "b.willAppear", and it is the title that back buttons, tabs and delegates report.
    std::shared_ptr<RecordingController> make(const std::string& name) {
        auto c = std::make_shared<RecordingController>(name, log);
        c->setTitle(name);
        return c;
    }
    // The log is cleared after the first layout, so the root's own loading and appearing are gone
    // from it and a test sees just what its later steps cause.
    std::shared_ptr<NavigationController> showNavigation(std::shared_ptr<ViewController> root) {
        auto nav = NavigationController::make(std::move(root));
        window->setRootController(nav);
        window->layoutIfNeeded();
        log->clear();
        return nav;
    }
    // A null target converts to window coordinates, the ones the injector taps in. The result
    // holds for the current layout, so work it out just before the tap.
    Point centerInWindow(const std::shared_ptr<View>& v) { return v->convertPointTo(center(v->bounds()), nullptr); }
};

// A "Pay" button on `v`, centred 8 points above its safe area, 120 by 28
// points; each tap counts in `paid`.
std::shared_ptr<Button> addPayButton(View& v, int& paid) {
    // The tap handler keeps a reference to `paid`, so the caller's counter has to live as long as
    // the button can be tapped.
    auto pay = Button::make();
    pay->setTitle("Pay");
    pay->addTarget(TouchUpInside, [&paid](Control&, unsigned) { ++paid; });
    pay->setTranslatesAutoresizingMaskIntoConstraints(false);
    v.addSubview(pay);
    // y grows downwards, so the constant -8 lifts the button's bottom above the safe area's end.
    // With a bottom inset of 127 in an 844-point window the button covers 844 - 127 - 8 - 28 = 681
    // to 709.
    LayoutConstraint::activate({
        pay->bottomAnchor().constraintEqualTo(v.safeAreaLayoutGuide()->bottomAnchor(), -8),
        pay->centerXAnchor().constraintEqualTo(v.centerXAnchor()),
        pay->widthAnchor().constraintEqualToConstant(120),
        pay->heightAnchor().constraintEqualToConstant(28),
    });
    return pay;
}

}  // namespace

// Follows one animated push from its opening callbacks, through the middle of the slide, to its
// closing callbacks.
TEST_F(NavigationTest, PushSlidesTheNewScreenInAndEndsTheCallbacksWithTheSlide) {
    auto a = make("a");
    auto nav = showNavigation(a);
    EXPECT_EQ(a->view()->frame(), Rect(0, 0, 390, 844)) << "screens extend under the bars by default";
    EXPECT_EQ(nav->navigationBar().frame(), Rect(0, 0, 390, 47 + 44));
    auto b = make("b");
    nav->pushViewController(b, true);
    // The new parent is announced before b's view is loaded, and the arriving screen hears of the
    // change before the leaving one. No closing callback may be in the log yet.
    EXPECT_THAT(withoutLayout(*log), ElementsAre("b.willMoveTo", "b.load", "b.willAppear*", "a.willDisappear*"));
    EXPECT_TRUE(b->isMovingToParentViewController());
    EXPECT_EQ(b->navigationController(), nav);
    EXPECT_EQ(nav->topViewController(), b);
    EXPECT_TRUE(nav->isTransitioning());
    advance(0.2);
    // The presentation layer gives the position on screen at the clock's time. The centre travels
    // from 195 + 390 = 585, one screen to the right, to its rest at 195, so halfway through it
    // must lie strictly between the two.
    double x = b->view()->layer().presentation(clock_->monotonicNow()).position.x;
    EXPECT_GT(x, 195);
    EXPECT_LT(x, 195 + 390);
    advance(0.2);
    // By 0.4 seconds the slide is over and the closing callbacks have come, with b.didMoveTo after
    // both appearance callbacks.
    EXPECT_THAT(withoutLayout(*log), ElementsAre("b.willMoveTo", "b.load", "b.willAppear*", "a.willDisappear*",
                                                 "b.didAppear*", "a.didDisappear*", "b.didMoveTo"));
    EXPECT_FALSE(b->isMovingToParentViewController());
    EXPECT_FALSE(nav->isTransitioning());
    // The covered screen stays in the stack, but its view leaves the view tree once the slide is
    // done.
    EXPECT_EQ(a->view()->superview(), nullptr);
    EXPECT_EQ(b->view()->frame(), Rect(0, 0, 390, 844));
    // The bar is compared by pointer: it shows the controllers' own navigation items, so a later
    // change to an item reaches the bar.
    EXPECT_EQ(nav->navigationBar().topItem(), b->navigationItemPtr());
    EXPECT_EQ(nav->navigationBar().backItem(), a->navigationItemPtr());
}

// Pops two screens at once inside a transaction, and checks that its completion block runs one
// time, after the slide and after the controllers' closing callbacks.
TEST_F(NavigationTest, PopsWithATransactionCompleteAfterTheSlideOnce) {
    auto a = make("a"), b = make("b"), c = make("c");
    auto nav = showNavigation(a);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    log->clear();
    int completions = 0;
    // The block is set before the pop and both sit between begin and commit, which ties the block
    // to the slide. Commit does not run it: the count is still 0 after 0.3 seconds and is 1 after
    // 0.4.
    Transaction::begin();
    Transaction::setCompletionBlock([&] {
        ++completions;
        log->push_back("completion");
    });
    auto popped = nav->popToRootViewController(true);
    Transaction::commit();
    // The removed controllers come back in stack order, the lower one first, rather than in the
    // order they would be popped one by one. The size is asserted because the next lines index the
    // result.
    ASSERT_EQ(popped.size(), 2u);
    EXPECT_EQ(popped[0], b);
    EXPECT_EQ(popped[1], c);
    EXPECT_TRUE(c->isMovingFromParentViewController());
    advance(0.3);
    EXPECT_EQ(completions, 0);
    advance(0.1);
    EXPECT_EQ(completions, 1);
    // Both removed controllers hear the move callbacks, but b has no appearance entries: it was
    // covered by c throughout, so nothing about its visibility changed.
    EXPECT_THAT(withoutLayout(*log),
                ElementsAre("b.willMoveToNone", "c.willMoveToNone", "a.willAppear*", "c.willDisappear*", "a.didAppear*",
                            "c.didDisappear*", "b.didMoveToNone", "c.didMoveToNone", "completion"));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(c->view()->superview(), nullptr);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Disappeared) << "b never showed";

    // Pops that do nothing, and one to a stranger.
    EXPECT_EQ(nav->popViewController(true), nullptr);
    EXPECT_TRUE(nav->popToViewController(a, true).empty());
    EXPECT_TRUE(nav->popToViewController(b, true).empty());
    // Three calls popped nothing, yet there is a single report, so two of them passed quietly.
    EXPECT_EQ(reportedErrors().size(), 1u);
}

// Starts a push 0.1 seconds into another one's slide and checks that no controller is left in a
// halfway state.
TEST_F(NavigationTest, ASecondPushDuringASlideFinishesTheFirst) {
    auto a = make("a"), b = make("b"), c = make("c");
    auto nav = showNavigation(a);
    nav->pushViewController(b, true);
    advance(0.1);
    nav->pushViewController(c, true);
    // b can be disappearing only if its own arrival was closed off first, so the second push ends
    // the running slide at once and does not wait for it.
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Disappearing);
    advance(0.5);
    EXPECT_EQ(a->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(c->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(b->view()->superview(), nullptr);
    // Each comparison adds 0 or 1, so the sum is 2 when each push sent its closing move callback
    // once, the interrupted one included.
    int didMove = 0;
    for (auto& e : *log) didMove += e == "b.didMoveTo" || e == "c.didMoveTo";
    EXPECT_EQ(didMove, 2);
}

// Four pushes are refused, each with one report: a controller already in the stack, a null one,
// another navigation controller, and one that is being presented. The stack keeps its single root.
TEST_F(NavigationTest, RefusedPushesChangeNothing) {
    auto a = make("a");
    auto nav = showNavigation(a);
    nav->pushViewController(a, false);
    nav->pushViewController(nullptr, false);
    nav->pushViewController(NavigationController::make(make("x")), false);
    auto presented = make("p");
    a->presentViewController(presented, false);
    // Lets the presentation go through before the push, so that the push meets a controller that
    // is already presented.
    pump();
    nav->pushViewController(presented, false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(reportedErrors().size(), 4u);
}

TEST_F(NavigationTest, BackButtonTappedInTheWindowPops) {
    auto a = make("a"), b = make("b");
    auto nav = showNavigation(a);
    nav->pushViewController(b, false);
    // The button needs its final place before its centre is used for the tap.
    window->layoutIfNeeded();
    auto back = nav->navigationBar().backButton();
    ASSERT_NE(back, nullptr);
    // The button shows an arrow, a space and the title of the screen beneath, here the root's "a".
    EXPECT_EQ(back->title(), "\u2039 a");
    EXPECT_EQ(back->accessibilityIdentifier(), NavigationBar::kBackButtonIdentifier);
    EventInjector injector(window, clock_);
    injector.tap(centerInWindow(back));
    // Half a second is longer than the slide, so the pop has ended and the bar already shows the
    // root's item.
    advance(0.5);
    EXPECT_EQ(nav->topViewController(), a);
    EXPECT_EQ(nav->navigationBar().backButton(), nullptr) << "the root has no back button";
}

// Gives a screen bar items on both sides, taps them in the window, then changes one item and the
// title while they are shown.
TEST_F(NavigationTest, BarShowsTheTopItemsButtonsAndTheyRunTheirActions) {
    auto a = make("a");
    int added = 0, closed = 0;
    // The actions hold references to the local counters, so these must outlive the taps below.
    // Each item's identifier is how its view is found in the bar.
    auto add = BarButtonItem::withSystemItem(BarButtonSystemItem::Add, [&](BarButtonItem&) { ++added; });
    add->setAccessibilityIdentifier("add");
    auto close = BarButtonItem::withTitle("Close", BarButtonItemStyle::Plain, [&](BarButtonItem&) { ++closed; });
    close->setAccessibilityIdentifier("close");
    a->navigationItem().setRightBarButtonItems({add});
    a->navigationItem().setLeftBarButtonItem(close);
    auto nav = showNavigation(a);
    auto bar = nav->navigationBarPtr();
    auto addView = bar->viewWithAccessibilityIdentifier("add");
    auto closeView = bar->viewWithAccessibilityIdentifier("close");
    ASSERT_NE(addView, nullptr);
    ASSERT_NE(closeView, nullptr);
    EXPECT_GT(addView->frame().origin.x, 300) << "right items at the right edge";
    EXPECT_LT(closeView->frame().origin.x, 20);
    EventInjector injector(window, clock_);
    injector.tap(centerInWindow(addView));
    injector.tap(centerInWindow(closeView));
    EXPECT_EQ(added, 1);
    EXPECT_EQ(closed, 1);
    // A disabled item does nothing; changes to an item show at once.
    add->setEnabled(false);
    // The view is looked up again after the layout and `addView` is not reused, so the test does
    // not depend on the bar keeping the same view when an item changes.
    window->layoutIfNeeded();
    injector.tap(centerInWindow(bar->viewWithAccessibilityIdentifier("add")));
    EXPECT_EQ(added, 1);
    a->setTitle("Renamed");
    // No layout is run between the new title and this check: the text must change as soon as the
    // controller's title does. The cast gives null if the bar shows some other kind of title view.
    auto title = std::dynamic_pointer_cast<ChromeTextView>(bar->titleViewShown());
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Renamed");
}

TEST_F(NavigationTest, BarsHideAndShowAndScreensThatDoNotExtendSitBetweenThem) {
    auto a = make("a");
    // With no extended edges the screen's view lies between the bars instead of under them, so its
    // frame changes as bars come and go.
    a->setEdgesForExtendedLayout(RectEdgeNone);
    int shares = 0;
    a->setToolbarItems({BarButtonItem::withSystemItem(BarButtonSystemItem::Action, [&](BarButtonItem&) { ++shares; }),
                        BarButtonItem::flexibleSpace(), BarButtonItem::withTitle("Reply", BarButtonItemStyle::Plain)});
    auto nav = showNavigation(a);
    nav->setToolbarHidden(false, false);
    window->layoutIfNeeded();
    // The toolbar's 44 points of content sit above the home indicator and its background runs on
    // to the bottom edge: top 844 - 34 - 44 = 766, height 78. The screen gets the 675 points from
    // 91 to 766.
    EXPECT_EQ(nav->toolbar().frame(), Rect(0, 844 - 34 - 44, 390, 78));
    EXPECT_EQ(a->view()->frame(), Rect(0, 91, 390, 844 - 91 - 78));
    auto& views = nav->toolbar().itemViews();
    // There is one entry per item, in order, and the flexible space has a null one because it
    // draws nothing. Code that walks these views must allow for that.
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[1], nullptr);
    EXPECT_GT(views[2]->frame().origin.x, 250) << "the flexible space pushes the last item right";
    EventInjector injector(window, clock_);
    injector.tap(centerInWindow(views[0]));
    EXPECT_EQ(shares, 1);

    // An animated hide keeps the bar visible while it slides away; the hidden flag is set when the
    // animation is over, here within 0.25 seconds. Without animation, showing it again takes
    // effect at once.
    nav->setNavigationBarHidden(true, true);
    EXPECT_FALSE(nav->navigationBar().isHidden());
    advance(0.25);
    EXPECT_TRUE(nav->navigationBar().isHidden());
    window->layoutIfNeeded();
    // With the bar gone the screen starts at 0, not at 47, so it reaches up under the status area.
    EXPECT_EQ(a->view()->frame().origin.y, 0);
    nav->setNavigationBarHidden(false, false);
    EXPECT_FALSE(nav->navigationBar().isHidden());
}

TEST_F(NavigationTest, SetViewControllersReplacesTheStackAsAPushOrAPop) {
    auto a = make("a"), b = make("b"), c = make("c");
    auto nav = showNavigation(a);
    // c is new on top, so this runs as a push. b joins the stack beneath it and gets its parent,
    // but it is never shown and ends as disappeared.
    nav->setViewControllers({a, b, c}, true);
    EXPECT_EQ(b->parentViewController(), nav);
    advance(0.5);
    EXPECT_EQ(c->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Disappeared);
    // b is already in the stack, so going to it runs as a pop. Both others lose their parent, a as
    // well, although it lay below b.
    nav->setViewControllers({b}, true);
    advance(0.5);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(a->parentViewController(), nullptr);
    EXPECT_EQ(c->parentViewController(), nullptr);
    // A list that names one controller twice is refused as a whole: the old stack of one stays and
    // one error is reported.
    nav->setViewControllers({b, b}, false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(reportedErrors().size(), 1u);
}

// The log holds the controllers' own callbacks; this delegate records what the navigation
// controller tells others, in the order it does so.
TEST_F(NavigationTest, DelegateHearsEachScreenShown) {
    struct Delegate : NavigationControllerDelegate {
        std::vector<std::string> seen;
        void willShowViewController(NavigationController&, ViewController& c, bool) override {
            seen.push_back("will " + c.title());
        }
        void didShowViewController(NavigationController&, ViewController& c, bool) override {
            seen.push_back("did " + c.title());
        }
    };
    auto delegate = std::make_shared<Delegate>();
    auto a = make("a");
    auto nav = showNavigation(a);
    nav->setDelegate(delegate);
    nav->pushViewController(make("b"), true);
    // While the slide runs the delegate has heard only the announcement; "did b" follows when it
    // ends. The later pop is not animated, so both of its calls have come by the time it returns.
    EXPECT_THAT(delegate->seen, ElementsAre("will b"));
    advance(0.5);
    nav->popViewController(false);
    EXPECT_THAT(delegate->seen, ElementsAre("will b", "did b", "will a", "did a"));
}

TEST_F(NavigationTest, TabsSelectByTapAskingTheDelegate) {
    struct Delegate : TabBarControllerDelegate {
        bool allow = true;
        std::vector<std::string> selected;
        // The answer is read from `allow` at each tap, so the test can refuse one tap and accept
        // the next with the same delegate.
        std::optional<bool> shouldSelectViewController(TabBarController&, ViewController&) override { return allow; }
        void didSelectViewController(TabBarController&, ViewController& c) override { selected.push_back(c.title()); }
    };
    auto a = make("a"), b = make("b");
    // The screen may run under a bar at the top but not at the bottom, so in the tab controller
    // its view stops at the tab bar: 844 - 49 - 34 = 761 points high.
    a->setEdgesForExtendedLayout(RectEdgeTop);
    auto nav = NavigationController::make(b);
    // The tab takes its label from the navigation controller's title, not from that of b inside
    // it.
    nav->setTitle("nav");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({a, nav});
    auto delegate = std::make_shared<Delegate>();
    tabs->setDelegate(delegate);
    window->setRootController(tabs);
    window->layoutIfNeeded();
    EXPECT_EQ(tabs->selectedViewController(), a);
    EXPECT_EQ(a->appearanceState(), ViewController::AppearanceState::Appeared);
    EXPECT_EQ(a->tabBarController(), tabs);
    EXPECT_EQ(a->view()->frame(), Rect(0, 0, 390, 844 - 49 - 34));
    ASSERT_EQ(tabs->tabBar().itemButtons().size(), 2u);
    EXPECT_EQ(tabs->tabBar().itemButtons()[1]->title(), "nav");

    EventInjector injector(window, clock_);
    // A refused tap leaves the selected index alone and sends no "did select" call, so after the
    // second, accepted tap the list holds a single "nav".
    delegate->allow = false;
    injector.tap(centerInWindow(tabs->tabBar().itemButtons()[1]));
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    delegate->allow = true;
    injector.tap(centerInWindow(tabs->tabBar().itemButtons()[1]));
    EXPECT_EQ(tabs->selectedViewController(), nav);
    EXPECT_THAT(delegate->selected, ElementsAre("nav"));
    EXPECT_EQ(a->appearanceState(), ViewController::AppearanceState::Disappeared);
    EXPECT_EQ(b->appearanceState(), ViewController::AppearanceState::Appeared) << "through the navigation controller";
    // There are two tabs, so index 5 is out of range and the selection stays where it was, at 1.
    tabs->setSelectedIndex(5);
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    tabs->setSelectedIndex(0);
    EXPECT_THAT(delegate->selected, ElementsAre("nav")) << "selection in code tells no one";
}

// Pins a header and a footer to a screen's two layout guides and checks that they keep clear of
// the bars, first with a navigation bar and then with a toolbar.
TEST_F(NavigationTest, BarLayoutGuidesPlaceConstrainedContentBetweenTheBars) {
    auto a = make("a");
    auto nav = showNavigation(a);
    auto header = View::make();
    auto footer = View::make();
    auto v = a->view();
    v->addSubview(header);
    v->addSubview(footer);
    for (auto& sub : {header, footer}) sub->setTranslatesAutoresizingMaskIntoConstraints(false);
    LayoutConstraint::activate({
        header->topAnchor().constraintEqualTo(a->topLayoutGuide()->bottomAnchor(), 8),
        header->leftAnchor().constraintEqualTo(v->leftAnchor()),
        header->widthAnchor().constraintEqualToConstant(100),
        header->heightAnchor().constraintEqualToConstant(20),
        footer->bottomAnchor().constraintEqualTo(a->bottomLayoutGuide()->topAnchor()),
        footer->leftAnchor().constraintEqualTo(v->leftAnchor()),
        footer->widthAnchor().constraintEqualToConstant(100),
        footer->heightAnchor().constraintEqualToConstant(20),
    });
    window->layoutIfNeeded();
    // The top guide ends at 91, so the header starts at 99. With no toolbar the bottom guide
    // covers the home indicator alone, and the footer starts at 844 - 34 - 20 = 790.
    EXPECT_EQ(header->frame(), Rect(0, 91 + 8, 100, 20));
    EXPECT_EQ(footer->frame(), Rect(0, 844 - 34 - 20, 100, 20));

    nav->setToolbarHidden(false, false);
    nav->setNavigationBarHidden(true, false);
    // Both guides have changed length, the top one from 91 to 47 and the bottom one from 34 to 78.
    // After this layout the header starts at 55 and the footer at 844 - 78 - 20 = 746.
    v->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(a->topLayoutGuideLength(), 47);
    EXPECT_DOUBLE_EQ(a->bottomLayoutGuideLength(), 78);
    EXPECT_EQ(header->frame(), Rect(0, 47 + 8, 100, 20));
    EXPECT_EQ(footer->frame(), Rect(0, 844 - 78 - 20, 100, 20));
}

// A screen's safe area leaves out the bars shown over it, as its layout
// guides do: content pinned to the safe-area guide starts below the
// navigation bar and ends above a toolbar or tab bar, for the screen's view
// and every view inside it, and follows the bars as they hide and show. The
// navigation controller's own view keeps the window's insets only.
TEST_F(NavigationTest, TheSafeAreaOfAScreenLeavesOutTheBarsShownOverIt) {
    auto a = make("a");
    auto nav = showNavigation(a);
    auto v = a->view();
    // This view covers 60 to 840 of the screen. A subview's insets count only its own overlap: the
    // bar ends 91 - 60 = 31 points into it, and the safe area's end at 844 - 34 = 810 lies 30
    // points above its bottom.
    auto inner = View::make(Rect(0, 60, 390, 780));
    v->addSubview(inner);
    auto content = View::make();
    content->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->addSubview(content);
    auto guide = v->safeAreaLayoutGuide();
    LayoutConstraint::activate({
        content->topAnchor().constraintEqualTo(guide->topAnchor()),
        content->bottomAnchor().constraintEqualTo(guide->bottomAnchor()),
        content->leftAnchor().constraintEqualTo(guide->leftAnchor()),
        content->rightAnchor().constraintEqualTo(guide->rightAnchor()),
    });
    window->layoutIfNeeded();
    EXPECT_EQ(v->safeAreaInsets(), (EdgeInsets{91, 0, 34, 0}));
    EXPECT_EQ(inner->safeAreaInsets(), (EdgeInsets{31, 0, 30, 0}));
    EXPECT_EQ(content->frame(), Rect(0, 91, 390, 844 - 91 - 34));
    EXPECT_EQ(nav->view()->safeAreaInsets(), (EdgeInsets{47, 0, 34, 0}));

    nav->setToolbarHidden(false, false);
    window->layoutIfNeeded();
    // The toolbar's 78 points already contain the home indicator, so they replace the 34 and are
    // not added to them.
    EXPECT_EQ(v->safeAreaInsets(), (EdgeInsets{91, 0, 78, 0}));
    EXPECT_EQ(content->frame(), Rect(0, 91, 390, 844 - 91 - 78));
    nav->setNavigationBarHidden(true, false);
    nav->setToolbarHidden(true, false);
    window->layoutIfNeeded();
    EXPECT_EQ(v->safeAreaInsets(), (EdgeInsets{47, 0, 34, 0}));
    EXPECT_EQ(content->frame(), Rect(0, 47, 390, 844 - 47 - 34));

    // In a tab bar controller: the tab bar, over the navigation controller's
    // view and so over every screen in it.
    nav->setNavigationBarHidden(false, false);
    auto tabs = std::make_shared<TabBarController>();
    // The navigation controller is taken out of the window first, so it is never the window's root
    // and a child of the tab controller at the same time.
    window->setRootController(nullptr);
    tabs->setViewControllers({nav});
    window->setRootController(tabs);
    window->layoutIfNeeded();
    const double tabBar = TabBar::kContentHeight + 34;
    // Insets build up from the outside in. The tab bar lies over the navigation controller's view,
    // so that view has the larger bottom inset but still 47 at the top; its own navigation bar
    // counts only for the screen inside, which gets 91.
    EXPECT_EQ(nav->view()->safeAreaInsets(), (EdgeInsets{47, 0, tabBar, 0}));
    EXPECT_EQ(v->safeAreaInsets(), (EdgeInsets{91, 0, tabBar, 0}));
    EXPECT_EQ(content->frame(), Rect(0, 91, 390, 844 - 91 - tabBar));
    EXPECT_DOUBLE_EQ(a->topLayoutGuideLength(), 91);
    EXPECT_DOUBLE_EQ(a->bottomLayoutGuideLength(), tabBar);
}

TEST_F(NavigationTest, ToolbarOfANavigationControllerInTabsSitsOnTheTabBar) {
    auto a = make("a");
    a->setEdgesForExtendedLayout(RectEdgeNone);
    auto nav = NavigationController::make(a);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav});
    window->setRootController(tabs);
    nav->setToolbarHidden(false, false);
    window->layoutIfNeeded();
    // The tab bar starts at 844 - 34 - 49 = 761, so the toolbar covers 717 to 761. It is 44 high
    // and not 78, because the tab bar below it already covers the home indicator.
    const double tabTop = 844 - 34 - TabBar::kContentHeight;
    EXPECT_EQ(tabs->tabBar().frame().origin.y, tabTop);
    EXPECT_EQ(nav->toolbar().frame(), Rect(0, tabTop - 44, 390, 44));
    EXPECT_EQ(a->view()->frame(), Rect(0, 91, 390, tabTop - 44 - 91));
    EXPECT_DOUBLE_EQ(a->bottomLayoutGuideLength(), 0) << "the screen ends where the toolbar starts";
}

namespace {
// A back button's title as the reader sees it, without the direction marks
// that keep the arrow on its side.
std::string withoutDirectionMarks(std::string text) {
    // Each of these marks takes three bytes in UTF-8, hence the erase of 3. The search runs again
    // after each removal until none is left; `text` is a copy, so the caller's title is unchanged.
    for (const char* mark : {"\u200E", "\u2068", "\u2069"}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, 3);
    }
    return text;
}
}  // namespace

// A back title too long for the room beside the pushed screen's whole title
// is shortened, or replaced by "Back", or by the arrow alone (the title is
// the screen's own and gives way last): on a 375-point
// bar the back button, the title and a right item "Edit" lie side by side on
// the bar, the back button and the title each as wide as what they show (so
// neither draws beyond its frame), in left-to-right and right-to-left
// scripts alike.
TEST_F(NavigationTest, ABackTitleThatDoesNotFitGivesWayToTheTitleAndItems) {
    const std::string longTitle = "Transactions of the main account this month";
    const std::string arabic =
        "\u0645\u0639\u0627\u0645\u0644\u0627\u062A \u0627\u0644\u062D\u0633\u0627\u0628 "
        "\u0627\u0644\u0631\u0626\u064A\u0633\u064A \u0644\u0647\u0630\u0627 "
        "\u0627\u0644\u0634\u0647\u0631 \u0645\u0639 \u062C\u0645\u064A\u0639 "
        "\u0627\u0644\u062A\u0641\u0627\u0635\u064A\u0644";  // 50 characters
    // Shorter: any form but the whole back title.
    enum Form { Whole, Shortened, Back, Arrow, Shorter, Any };
    // A case names the form expected of the back title. The checks on position and width run
    // whatever the form, so even `Any` demands that nothing overlaps.
    struct Case {
        std::string root, pushed;
        std::string right;  // the right item's title; none when empty
        Form form;
    };
    const Case cases[] = {
        {"Home", "Transaction details", "Edit", Whole},
        {longTitle, "Card", "", Shortened},
        {arabic, "Card", "", Shortened},
        {"WORLDWIDE MERCHANT ACCOUNTS", "Transaction details", "Edit", Back},
        {longTitle, "Transaction details for the card ending 4242 of the main account", "Edit", Arrow},
        {longTitle, "Transaction details", "Edit", Any},
        {arabic, "Transaction details", "Edit", Any},
        // A wide right item leaves the title no room at the centre: the title
        // moves aside whole, and the back title gives way.
        {"Transactions of the main account", "Transaction details", "Mark all as read", Shorter},
        {arabic, "Transaction details", "Mark all as read", Shorter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root + " / " + c.pushed + " / " + c.right);
        // Each case gets its own window, 375 wide, and a new stack, so no width or title carries
        // over from the case before. The fixture's 390-point window takes no part.
        auto narrow = Window::make(Rect(0, 0, 375, 667));
        narrow->setWindowSafeAreaInsets({20, 0, 0, 0});
        auto root = make("root");
        root->setTitle(c.root);
        auto pushed = make("pushed");
        pushed->setTitle(c.pushed);
        const bool edit = !c.right.empty();
        if (edit) {
            auto item = BarButtonItem::withTitle(c.right, BarButtonItemStyle::Plain);
            item->setAccessibilityIdentifier("edit");
            pushed->navigationItem().setRightBarButtonItem(item);
        }
        auto nav = NavigationController::make(root);
        narrow->setRootController(nav);
        nav->pushViewController(pushed, false);
        narrow->layoutIfNeeded();

        auto& bar = nav->navigationBar();
        auto back = bar.backButton();
        auto title = std::dynamic_pointer_cast<ChromeTextView>(bar.titleViewShown());
        ASSERT_TRUE(back);
        ASSERT_TRUE(title);
        const Rect b = back->frame(), t = title->frame();
        // Without a right item the bar's right edge stands in for the place where the items start,
        // and the same comparisons serve both kinds of case.
        const double itemsStart = edit ? bar.viewWithAccessibilityIdentifier("edit")->frame().origin.x : 375;
        EXPECT_GE(minX(b), 0);
        // The width asked for on its own must equal the width given, which shows that the button
        // is neither squeezed nor stretched. Together with the next lines this puts back button,
        // title and right item in a row without overlap.
        EXPECT_EQ(b.size.width, back->sizeThatFits({0, 0}).width) << "the back title fits its button";
        EXPECT_LT(maxX(b), minX(t));
        EXPECT_LT(maxX(t), itemsStart);
        EXPECT_LE(itemsStart, 375);
        EXPECT_GT(t.size.width, 0);
        EXPECT_FALSE(title->isHidden());
        // When just the arrow is left there is nothing more to take from the back button, so that
        // is the one form where the title itself may be shortened.
        if (c.form != Arrow) {
            EXPECT_EQ(t.size.width, title->sizeThatFits({0, 0}).width) << "the title is whole";
        }

        const std::string shown = withoutDirectionMarks(back->title());
        const bool whole = shown == "\u2039 " + c.root;
        const bool backWord = shown == "\u2039 Back";
        const bool arrow = shown == "\u2039";
        const std::string ellipsis = "\u2026";
        bool shortened = false;
        if (shown.size() > 2 + ellipsis.size() && shown.ends_with(ellipsis)) {
            // Positions are in bytes: the arrow takes three and the space one, hence 4, and the
            // ellipsis takes three. "‹ Transactions…" is 19 bytes long, and 19 - 4 - 3 = 12 of
            // them are kept, the word "Transactions".
            std::string kept = shown.substr(4, shown.size() - 4 - ellipsis.size());  // after the arrow and space
            // What is kept must be a true beginning of the root's title and leave part of it out.
            // The minimum of 6 is in bytes too, which is six Latin letters or three Arabic ones.
            shortened = c.root.starts_with(kept) && kept.size() < c.root.size() && kept.size() >= 6;
        }
        switch (c.form) {
            case Whole:
                EXPECT_TRUE(whole) << shown;
                // The centre of the bar is at 187.5; the title leaves it only when its neighbours
                // need the room.
                EXPECT_DOUBLE_EQ(midX(t), 375.0 / 2) << "the title stays centred where it fits";
                break;
            case Shortened:
                EXPECT_TRUE(shortened) << shown;
                break;
            case Back:
                EXPECT_TRUE(backWord) << shown;
                break;
            case Arrow:
                EXPECT_TRUE(arrow) << shown;
                break;
            case Shorter:
                EXPECT_TRUE(shortened || backWord || arrow) << shown;
                break;
            case Any:
                EXPECT_TRUE(whole || shortened || backWord || arrow) << shown;
                break;
        }
        narrow->setRootController(nullptr);
    }
}

// A toolbar standing on a tab bar covers a screen that extends under both
// together with the tab bar: the screen's safe area, its bottom guide and the
// inset of a table that fills a screen all end at the toolbar's top, so a
// button pinned to the safe area shows above the toolbar and takes taps;
// with the toolbar hidden the tab bar alone counts again.
TEST_F(NavigationTest, AToolbarStandingOnATabBarCountsWithIt) {
    auto a = make("a");
    a->setToolbarItems({BarButtonItem::withTitle("Share", BarButtonItemStyle::Plain)});
    auto nav = NavigationController::make(a);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav});
    window->setRootController(tabs);
    nav->setToolbarHidden(false, false);
    auto v = a->view();
    int paid = 0;
    auto pay = addPayButton(*v, paid);
    window->layoutIfNeeded();

    // The tab bar takes 49 + 34 = 83 points and the toolbar 44 more, so the bars cover 127 and the
    // free area ends at 844 - 127 = 717. The home indicator is counted once, in the tab bar.
    const double tabBar = TabBar::kContentHeight + 34;
    const double bars = tabBar + Toolbar::kContentHeight;
    EXPECT_EQ(v->frame(), Rect(0, 0, 390, 844)) << "the screen extends under the bars";
    EXPECT_EQ(tabs->tabBar().frame(), Rect(0, 844 - tabBar, 390, tabBar));
    EXPECT_EQ(nav->toolbar().frame(), Rect(0, 844 - bars, 390, 44));
    EXPECT_EQ(v->safeAreaInsets(), (EdgeInsets{91, 0, bars, 0}));
    EXPECT_DOUBLE_EQ(a->bottomLayoutGuideLength(), bars);
    // The button is centred at (390 - 120) / 2 = 135 and starts at 717 - 8 - 28 = 681. The tap
    // that follows shows that neither bar takes the touch there.
    EXPECT_EQ(pay->convertRectTo(pay->bounds(), nullptr), Rect(135, 844 - bars - 8 - 28, 120, 28));
    EventInjector injector(window, clock_);
    injector.tap(centerInWindow(pay));
    EXPECT_EQ(paid, 1);

    // A table filling the next screen scrolls its last row out above the toolbar.
    struct Rows : TableViewDataSource {
        // Forty rows are more than the screen can hold, so the table has to scroll to reach the
        // last one.
        std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 40; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
            return t.dequeueReusableCell("row", ip);
        }
    };
    auto rows = std::make_shared<Rows>();
    auto table = TableView::make();
    table->registerCell("row", [](const std::string& id) { return std::make_shared<TableViewCell>(id); });
    table->setDataSource(rows);
    auto list = std::make_shared<ViewController>();
    // The table itself becomes the controller's view, so it fills the screen and runs under the
    // bars; its automatic inset then has to keep the rows clear of them.
    list->setView(table);
    nav->pushViewController(list, false);
    window->layoutIfNeeded();
    EXPECT_EQ(table->automaticContentInset(), (EdgeInsets{91, 0, bars, 0}));
    // The furthest offset counts the insets in. The layout that follows brings in the cells for
    // the new position, and without it the last row, number 39 counted from 0, might have no cell
    // to measure.
    table->setContentOffset(table->maximumContentOffset());
    table->layoutIfNeeded();
    auto last = table->cellForRowAtIndexPath({0, 39});
    ASSERT_TRUE(last);
    EXPECT_EQ(maxY(last->convertRectTo(last->bounds(), nullptr)), 844 - bars);
    // Goes back to the first screen, whose safe area and button are checked next. Without the
    // toolbar the inset falls to 83 and the button starts at 844 - 83 - 8 - 28 = 725.
    nav->popViewController(false);

    nav->setToolbarHidden(true, false);
    window->layoutIfNeeded();
    EXPECT_EQ(v->safeAreaInsets().bottom, tabBar);
    EXPECT_EQ(pay->convertRectTo(pay->bounds(), nullptr).origin.y, 844 - tabBar - 8 - 28);
}

// A toolbar standing on a tab bar follows it when the host hides the tab
// bar, shows it again or moves it: with the tab bar gone the toolbar rests on
// the bottom edge over the home indicator. The screen's safe area, its bottom
// guide and a button pinned above the toolbar follow, and a tap there reaches
// the button. A tab not shown while the tab bar changes follows it when it
// is shown again.
TEST_F(NavigationTest, AToolbarFollowsTheTabBarAsItHidesShowsAndMoves) {
    // The toolbar is switched on before the navigation controller has a window or a tab bar, so
    // its place has to be worked out later, when it is shown.
    auto withToolbar = [&](const std::string& name) {
        auto c = make(name);
        c->setToolbarItems({BarButtonItem::withTitle("Share", BarButtonItemStyle::Plain)});
        auto nav = NavigationController::make(c);
        nav->setToolbarHidden(false, false);
        return nav;
    };
    auto nav = withToolbar("a");
    auto other = withToolbar("b");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({nav, other});
    window->setRootController(tabs);
    auto a = nav->topViewController();
    auto v = a->view();
    int paid = 0;
    auto pay = addPayButton(*v, paid);
    auto footer = View::make();
    footer->setTranslatesAutoresizingMaskIntoConstraints(false);
    v->addSubview(footer);
    LayoutConstraint::activate({
        footer->bottomAnchor().constraintEqualTo(a->bottomLayoutGuide()->topAnchor()),
        footer->leftAnchor().constraintEqualTo(v->leftAnchor()),
        footer->widthAnchor().constraintEqualToConstant(100),
        footer->heightAnchor().constraintEqualToConstant(20),
    });
    window->layoutIfNeeded();
    EventInjector injector(window, clock_);

    const double tabBar = TabBar::kContentHeight + 34;
    // In numbers, the tab bar covers 761 to 844. The toolbar starts at 717 while it stands on it,
    // and at 766 when it rests on the bottom edge, where it grows from 44 to 78 points to cover
    // the home indicator.
    const Rect inPlace(0, 844 - tabBar, 390, tabBar);
    const Rect onTabBar(0, 844 - tabBar - 44, 390, 44);
    const Rect atBottom(0, 844 - 34 - 44, 390, 34 + 44);
    // The steps run in order on one tab bar, each from the state the last one left, so their order
    // matters; the final step puts the bar back for the checks after the loop.
    struct Step {
        const char* what;
        std::function<void(TabBar&)> change;
        Rect toolbar;
    };
    const Step steps[] = {
        {"hidden", [](TabBar& t) { t.setHidden(true); }, atBottom},
        {"shown again", [](TabBar& t) { t.setHidden(false); }, onTabBar},
        {"moved down by 40", [&](TabBar& t) { t.setFrame(offset(inPlace, 0, 40)); }, offset(onTabBar, 0, 40)},
        {"moved off the screen", [&](TabBar& t) { t.setFrame(offset(inPlace, 0, tabBar)); }, atBottom},
        {"back in place", [&](TabBar& t) { t.setFrame(inPlace); }, onTabBar},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change(tabs->tabBar());
        window->layoutIfNeeded();
        EXPECT_EQ(nav->toolbar().frame(), step.toolbar);
        // The covered height is measured from the toolbar's top to the bottom edge: 127 on the tab
        // bar, 78 at the bottom, and 87 when both have moved down by 40, since the toolbar then
        // starts at 757.
        const double covered = 844 - minY(step.toolbar);
        EXPECT_EQ(v->safeAreaInsets().bottom, covered);
        EXPECT_EQ(maxY(footer->frame()), minY(step.toolbar)) << "the bottom guide ends at the toolbar";
        const Rect button(135, minY(step.toolbar) - 8 - 28, 120, 28);
        EXPECT_EQ(pay->convertRectTo(pay->bounds(), nullptr), button);
        const int before = paid;
        // The tap goes to the place the button is expected at, not to one read from the view.
        // `paid` keeps growing through the loop, so it is compared with its value just before the
        // tap.
        injector.tap(center(button));
        EXPECT_EQ(paid, before + 1) << "a tap just above the toolbar reaches the button";
    }

    // The other tab, shown once, then away while the tab bar hides.
    tabs->setSelectedIndex(1);
    // This first showing gives the second tab a toolbar placed on the tab bar. That place is out
    // of date once the tab bar hides while the first tab is selected, so showing the tab again
    // must work it out anew.
    window->layoutIfNeeded();
    EXPECT_EQ(other->toolbar().frame(), onTabBar);
    tabs->setSelectedIndex(0);
    window->layoutIfNeeded();
    tabs->tabBar().setHidden(true);
    window->layoutIfNeeded();
    tabs->setSelectedIndex(1);
    window->layoutIfNeeded();
    EXPECT_EQ(other->toolbar().frame(), atBottom);
    EXPECT_EQ(other->topViewController()->view()->safeAreaInsets().bottom, 34 + 44);
}

// A table that fills a screen under a translucent navigation bar starts below
// the bar: its automatic inset is the bar plus the status area, its content
// rests at that inset, and both the controller and the table can turn it off.
TEST_F(NavigationTest, ScrollViewsUnderTheBarGetAnAutomaticInset) {
    struct Rows : TableViewDataSource {
        std::size_t numberOfRowsInSection(TableView&, std::size_t) override { return 40; }
        std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, const IndexPath& ip) override {
            return t.dequeueReusableCell("row", ip);
        }
    };
    auto rows = std::make_shared<Rows>();
    auto table = TableView::make();
    table->registerCell("row", [](const std::string& id) { return std::make_shared<TableViewCell>(id); });
    table->setDataSource(rows);
    // The table's own bottom inset of 10 is there to show that the automatic inset is added to it
    // and does not replace it: 34 + 10 = 44.
    table->setContentInset({0, 0, 10, 0});
    auto screen = std::make_shared<ViewController>();
    screen->setView(table);
    auto nav = showNavigation(screen);
    const double bar = 47 + NavigationBar::kContentHeight;
    EXPECT_EQ(table->automaticContentInset(), (EdgeInsets{bar, 0, 34, 0}));
    EXPECT_EQ(table->adjustedContentInset(), (EdgeInsets{bar, 0, 44, 0}));
    // At rest the offset is minus the top inset, 47 + 44 = 91, which puts the content's start just
    // below the bar.
    EXPECT_EQ(table->contentOffset().y, -bar);
    // The first row shows just below the bar.
    auto first = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->convertRectTo(first->bounds(), nullptr).origin.y, bar);
    // Scrolled to the end, the last row sits above the home indicator and the content inset.
    table->setContentOffset(table->maximumContentOffset());
    // The furthest offset is where the content's end plus the 44 points of bottom inset meets the
    // end of the 844-point view.
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height + 44 - 844);

    // Refused by the table: the plain insets alone, the content back at the top.
    table->setContentOffset({0, -bar});
    // The table was put back at rest first, so the offset can be seen to follow the inset: it goes
    // from -91 to 0 when the table refuses the adjustment, and back to -91 when it allows it.
    table->setContentInsetAdjustmentBehavior(ScrollView::ContentInsetAdjustment::Never);
    EXPECT_EQ(table->adjustedContentInset(), (EdgeInsets{0, 0, 10, 0}));
    EXPECT_EQ(table->contentOffset().y, 0);
    table->setContentInsetAdjustmentBehavior(ScrollView::ContentInsetAdjustment::Automatic);
    EXPECT_EQ(table->contentOffset().y, -bar);
    // Refused by the controller.
    screen->setAutomaticallyAdjustsScrollViewInsets(false);
    // The controller's switch sets the automatic part itself to zero, while the table's own
    // setting is Automatic again. Either one is enough to bring the content to the top of the
    // view.
    EXPECT_EQ(table->automaticContentInset(), EdgeInsets{});
    EXPECT_EQ(table->contentOffset().y, 0);

    // A scroll view as the first subview below a hidden bar gets only the status area.
    screen->setAutomaticallyAdjustsScrollViewInsets(true);
    nav->setNavigationBarHidden(true, false);
    window->layoutIfNeeded();
    EXPECT_EQ(table->automaticContentInset().top, 47);
}

}  // namespace navigation_controller_test
