// The full-screen expandable transition opened by a Vizlet's "fullScreen"
// transition: the stand-ins above and below the tapped view, the expanded
// layout, the collapse that dismisses once, and the screen's handling of
// its Vizlet's transitions. Time is the toolkit's manual clock.
#include <gtest/gtest.h>

#include "platform/ui/Window.h"
#include "support/LiveTestSupport.h"
#include "support/LogCapture.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/live/ORVOFullScreenExpandableViewController.h"

namespace expandable_test {

using livetest::action;
using platform::ui::Rect;

namespace {

class ExpandableTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = platform::ui::Window::make(Rect(0, 0, 390, 844));
        root = std::make_shared<platform::ui::ViewController>();
        window->setRootController(root);
        window->makeKeyAndVisible();
        pump();
        vizlet = fixture.make("row", R"({"name":"Ann"})", root);
        ASSERT_TRUE(vizlet && vizlet->view());
        vizlet->view()->setTranslatesAutoresizingMaskIntoConstraints(true);
        vizlet->view()->setFrame(Rect(0, 200, 390, 120));
        root->view()->addSubview(vizlet->view());
        pump();
    }
    void TearDown() override {
        vizlet.reset();
        window.reset();
        UITest::TearDown();
    }
    void settle() {
        for (int i = 0; i < 6; ++i) advance(0.25);
    }
    std::shared_ptr<ORVOFullScreenExpandableViewController> screen() {
        auto nav = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
        if (!nav) return nullptr;
        return std::dynamic_pointer_cast<ORVOFullScreenExpandableViewController>(nav->topViewController());
    }

    livetest::LiveFixture fixture;
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    ORVOVizletPtr vizlet;
};

}  // namespace

TEST_F(ExpandableTest, ExpandsFromTheTappedPlaceAndCollapsesBackDismissingOnce) {
    auto transition = action(R"({"transition":{"type":"fullScreen","toState":"open"}})");
    vizlet->handleActionIfNeeded(transition, vizlet->view());
    auto nav = std::dynamic_pointer_cast<ORVONavigationController>(root->presentedViewController());
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->modalPresentationStyle(), platform::ui::ModalPresentationStyle::FullScreen);
    auto s = screen();
    ASSERT_TRUE(s);
    // The opening Vizlet keeps its own state.
    EXPECT_EQ(vizlet->currentState(), "closed");
    EXPECT_EQ(s->collapsedState(), "closed");
    EXPECT_EQ(s->expandedState(), "open");
    // Stand-ins: the window's upper 200 points, and everything from y 320 down.
    EXPECT_EQ(s->collapsedStateTopConstraintConstant(), 200);
    const Rect top0 = Rect(0, 0, 390, 200), bottom0 = Rect(0, 320, 390, 524);
    settle();
    window->layoutIfNeeded();
    // Expanded: the stand-ins have left, the Vizlet sits 10 points below the
    // navigation bar (status area and bar: 91 points), shows the expanded
    // state, and the content reaches 12 points below it.
    EXPECT_EQ(s->expandingVizlet()->currentState(), "open");
    EXPECT_EQ(livetest::titleOf(*s->expandingVizlet()), "Open Ann");
    EXPECT_EQ(s->topSlidingView()->frame(), Rect(0, -200, 390, 200));
    EXPECT_EQ(s->bottomSlidingView()->frame(), Rect(0, 844, 390, 524));
    EXPECT_EQ(s->topConstraint()->constant(), 91 + ExpandedViewTopOffset);
    const auto& view = s->expandingVizlet()->view();
    EXPECT_EQ(view->frame().origin.y, 101);
    EXPECT_EQ(view->frame().origin.x, 0);
    EXPECT_EQ(view->frame().size.width, 390);
    EXPECT_EQ(s->scrollView()->contentSize().height, 101 + view->bounds().size.height + 12);
    EXPECT_EQ(s->scrollView()->contentSize().width, 390);

    cstest::LogCapture log;
    std::weak_ptr<ORVOFullScreenExpandableViewController> weak = s;
    int dismissals = 0;
    nav->addHookAfter(platform::ui::ViewControllerEvent::ViewDidDisappear,
                      [&](platform::ui::ViewController&) { ++dismissals; });
    s->orvo_onBackButtonTapped();
    s->orvo_onBackButtonTapped();  // a second tap while collapsing changes nothing
    EXPECT_EQ(log.messages("INFO"),
              std::vector<std::string>{"Ignoring state transition since state is already collapsed"});
    // Still on screen while the 0.3-second animation runs.
    advance(0.1);
    EXPECT_EQ(root->presentedViewController(), nav);
    settle();
    EXPECT_FALSE(root->presentedViewController());
    EXPECT_EQ(dismissals, 1);
    // Each stand-in came back to one point short of where it started.
    EXPECT_EQ(s->topSlidingView()->frame(), Rect(top0.origin.x, top0.origin.y - 1, 390, 200));
    EXPECT_EQ(s->bottomSlidingView()->frame(), Rect(bottom0.origin.x, bottom0.origin.y + 1, 390, 524));
    EXPECT_EQ(s->topConstraint()->constant(), 200);
    EXPECT_EQ(s->expandingVizlet()->currentState(), "closed");
}

TEST_F(ExpandableTest, TheScreensVizletTransitionsGoThroughTheScreen) {
    vizlet->handleActionIfNeeded(action(R"({"transition":{"type":"fullScreen","toState":"open"}})"), vizlet->view());
    auto s = screen();
    ASSERT_TRUE(s);
    settle();
    cstest::LogCapture log;
    // An unknown state is refused and counts as handled.
    auto owner = std::make_shared<livetest::RecordingOwner>(false);
    s->expandingVizlet()->handleActionIfNeeded(action(R"({"transition":{"type":"inline","toState":"elsewhere"}})"),
                                               s->expandingVizlet()->view());
    EXPECT_EQ(log.messages("ERROR"), std::vector<std::string>{"Ignoring Transition to unknown state, elsewhere"});
    EXPECT_EQ(s->expandingVizlet()->currentState(), "open");
    // New data while expanded: the data changes, the layout stays.
    s->reloadVizletData(s->expandingVizlet()->data());
    EXPECT_EQ(log.messages("INFO").back(), "Ignoring state transition since state is already expanded");
    // A tap whose action is an inline transition to the collapsed state closes the screen.
    s->expandingVizlet()->handleActionIfNeeded(action(R"({"transition":{"type":"inline","toState":"closed"}})"),
                                               s->expandingVizlet()->view());
    settle();
    EXPECT_FALSE(root->presentedViewController());
}

TEST_F(ExpandableTest, FullScreenWithoutPresentingControllerShowsNothing) {
    auto lone = fixture.make("row");
    cstest::LogCapture log;
    lone->handleActionIfNeeded(action(R"({"transition":{"type":"fullScreen","toState":"open"}})"), lone->view());
    EXPECT_EQ(log.messages("INFO").back(),
              "Cannot handle fullScreen transition due to nil presentingVC: {type: fullScreen, toState: open}");
    EXPECT_EQ(lone->currentState(), "closed");
    lone->handleActionIfNeeded(action(R"({"transition":{"type":"nothing","toState":"open"}})"), lone->view());
    EXPECT_EQ(log.messages("INFO").back(), "Cannot handle Transition: {type: none, toState: open}");
}

}  // namespace expandable_test
