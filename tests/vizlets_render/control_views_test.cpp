// Segment and swipe element views: segments only for URLs the router makes
// flows for, titles and pages in order, icons with the placeholder for the
// missing ones and older batches dropped; swipes send every action in order.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "support/LogCapture.h"
#include "support/RenderTestSupport.h"
#include "ui/controls/ORVOSwipeActionButton.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "vizlets/render/ORVOVizletControlViews.h"

namespace control_views_test {

using namespace platform::ui;

using rendertest::element;

namespace {

// JSON text becomes element data, a view is configured with it, and the tests read the result from
// the control that the view drives. For segments the shared URL opener asks the router double for
// a flow per URL, and each flow's page becomes a page of the pager, while icons arrive later
// through the main loop. For swipes the control reports to the view, which passes the configured
// actions to the receiver. The opener and the swipe control factory are shared by the whole
// process, so tests set them before making a view and clear them afterwards.
ORVOVizletElementDataPtr data(const std::string& json) { return rendertest::elementData(json); }

struct Flow : ORVOFlowManagerProtocol {
    // Made with the flow and returned unchanged, so a test can check by identity that the pager
    // shows this very page.
    std::shared_ptr<ViewController> page = std::make_shared<ViewController>();
    void start() override {}
    std::shared_ptr<ViewController> startViewController() override { return page; }
};

struct Router : ORVODeeplinkURLOpenerDelegate {
    std::vector<std::shared_ptr<Flow>> made;
    void deeplinkURLOpenerHandleActionForURL(ORVODeeplinkURLOpener&, const platform::Url&, const std::string&,
                                             ORVODeeplinkCompletion) override {}
    std::shared_ptr<ORVOFlowManagerProtocol> deeplinkURLOpenerFlowManagerForURL(ORVODeeplinkURLOpener&,
                                                                                const platform::Url&,
                                                                                const std::string&,
                                                                                ORVODeeplinkCompletion) override {
        // Flows are kept in the order they were asked for, so made[0] belongs to the first segment
        // that got one. No URL is refused here, so any filtering has to happen before the router
        // is reached.
        made.push_back(std::make_shared<Flow>());
        return made.back();
    }
};

class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ORVODeeplinkURLOpener::setupSharedInstanceWithDeeplinkScheme("orvo", {}, {"pay", "cards"});
        ORVODeeplinkURLOpener::sharedInstance()->setDelegate(router);
    }
    // The shared instance outlives the fixture, so it is dropped here to keep the router setup out
    // of other tests.
    void TearDown() override { ORVODeeplinkURLOpener::reset(); }
    rendertest::TestBundle bundle;
    std::shared_ptr<Router> router = std::make_shared<Router>();
};

// Stands in for the slide control: it stores what the view sets and lets a test finish a slide
// without any touch events.
struct SlideDouble : ORVOSwipeActionControl {
    std::shared_ptr<View> view = View::make();
    std::weak_ptr<ORVOSwipeActionControlDelegate> delegate;
    // Optional, so that a colour the view never set differs from any colour it did set.
    std::optional<Color> track, holder, titleColor;
    std::optional<std::string> title;
    std::shared_ptr<View> controlView() override { return view; }
    void setSwipeDelegate(std::weak_ptr<ORVOSwipeActionControlDelegate> d) override { delegate = d; }
    void setTrackColor(const Color& c) override { track = c; }
    void setHolderColor(const Color& c) override { holder = c; }
    void setTitleColor(const Color& c) override { titleColor = c; }
    void setTitleFont(const FontPtr&) override {}
    void setTitle(const std::optional<std::string>& t) override { title = t; }
    // The delegate is used without a null check, so a view must have registered itself and still
    // be alive.
    void slide() { delegate.lock()->swipeActionButtonDidSwipe(*view); }
};

struct SwipeReceiver : ORVOVizletActionsReceiver {
    std::vector<ORVOVizletActionPtr> swipes;
    bool takes = true;
    std::string actionsReceiverName() const override { return "SwipeReceiver"; }
    void vizletDidReceiveTapAction(ORVOTapGestureRecognizer&) override {}
    void vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer&) override {}
    bool vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr& action) override {
        // A refused action is not recorded, and the false result is what leads the view to log its
        // error.
        if (takes) swipes.push_back(action);
        return takes;
    }
};

}  // namespace

TEST_F(SegmentTest, SegmentsForFlowURLsWithTitlesPagesAndIcons) {
    auto view = ORVOVizletSegmentView::initWithVizletElement(element(
        R"({"type":"segment","id":"s","style":{"segmentType":"images","selectionIndicatorLocation":"bottom"}})"));
    view->setFrame(Rect{0, 0, 300, 400});
    // The three items cover the cases: a complete one, one whose URL is not registered, and one
    // without a label, whose selected icon can't be found and whose deselected icon is absent.
    view->configureWithElementData(data(R"({"placeholderUrl":"file://box","listItems":[
        {"url":"orvo://pay","label":"Pay","icon":{"selected":"file://box","deselected":"file://box"}},
        {"url":"orvo://elsewhere","label":"Dropped"},
        {"url":"orvo://cards","icon":{"selected":"file://missing"}}]})"),
                                   nullptr);
    auto pager = view->segmentViewController();
    ASSERT_TRUE(pager);
    EXPECT_EQ(view->listItems().size(), 2u);
    // A missing label becomes an empty title instead of being skipped, so titles keep the same
    // indexes as pages.
    EXPECT_EQ(pager->segmentedControl()->sectionTitles(), (std::vector<std::string>{"Pay", ""}));
    ASSERT_EQ(pager->viewControllers().size(), 2u);
    EXPECT_EQ(pager->viewControllers()[0], router->made[0]->page);
    EXPECT_EQ(view->flowManagers().size(), 2u);
    // Icons are not there when configuring returns, so the test has to let the main loop run until
    // both sets are complete.
    ASSERT_TRUE(rendertest::waitFor([&] { return pager->segmentedControl()->sectionImages().size() == 2; }, 10));
    ASSERT_TRUE(
        rendertest::waitFor([&] { return pager->segmentedControl()->sectionSelectedImages().size() == 2; }, 10));
    auto control = pager->segmentedControl();
    EXPECT_EQ(control->type(), SegmentedControl::Type::Images);
    // The missing icon and the absent one show the placeholder (the box).
    for (const auto& image : control->sectionImages()) EXPECT_EQ(image->size(), (Size{40, 20}));
    for (const auto& image : control->sectionSelectedImages()) EXPECT_EQ(image->size(), (Size{40, 20}));

    // Icons asked for by an older configuration are dropped: a probe queued
    // behind the older batches sees the newer pager without their icons.
    view->configureWithElementData(
        data(
            R"({"listItems":[{"url":"orvo://pay","label":"A"},{"url":"orvo://pay","label":"B"},{"url":"orvo://pay","label":"C"}]})"),
        nullptr);
    // Empty until the probe has run, which tells "not run yet" apart from "ran and saw no icons".
    std::optional<std::size_t> seen;
    // The pager is looked up when the probe runs, not when it is queued, so the probe sees the
    // pager of the second configuration. Had the older batch been applied to it, the count would
    // be 3 instead of 0.
    platform::MainLoop::main()->async(
        [&] { seen = view->segmentViewController()->segmentedControl()->sectionImages().size(); });
    view->configureWithElementData(data(R"({"listItems":[{"url":"orvo://pay","label":"Only"}]})"), nullptr);
    auto latest = view->segmentViewController()->segmentedControl();
    // This item has neither an icon nor a placeholder, yet one image per segment is still
    // expected.
    ASSERT_TRUE(rendertest::waitFor([&] { return seen && latest->sectionImages().size() == 1; }, 10));
    EXPECT_EQ(*seen, 0u);
    EXPECT_EQ(latest->sectionSelectedImages().size(), 1u);
}

TEST(SwipeView, ASlideSendsEveryActionInOrderOnce) {
    auto slide = std::make_shared<SlideDouble>();
    // Must be set before the view is made, because the view creates and embeds its control during
    // initialisation. The lambda holds a reference to the double, so the double lives at least
    // until the factory is replaced.
    ORVOVizletSwipeActionView::setControlFactory([slide](double padding) {
        EXPECT_EQ(padding, DefaultHolderPadding);
        return slide;
    });
    auto view = ORVOVizletSwipeActionView::initWithVizletElement(element(R"({"type":"swipe","id":"w"})"));
    EXPECT_EQ(slide->view->superview(), view);
    // White is the title colour before any style has been applied.
    EXPECT_EQ(slide->titleColor, Color::white(1));
    auto receiver = std::make_shared<SwipeReceiver>();
    view->configureWithElementData(
        data(
            R"({"label":"Slide to pay","actions":[{"type":"tap","url":"orvo://one"},{"type":"swipe","url":"orvo://two"}],
                 "style":{"backgroundColor":"#0000FF","sliderBackgroundColor":"#00FF00","textColor":"#FF0000"}})"),
        receiver);
    EXPECT_EQ(slide->title, "Slide to pay");
    // The element's background colours the track and the slider background colours the holder:
    // #0000FF arrives as (0, 0, 1) and #00FF00 as (0, 1, 0).
    EXPECT_EQ(slide->track, Color::rgba(0, 0, 1));
    EXPECT_EQ(slide->holder, Color::rgba(0, 1, 0));
    EXPECT_EQ(slide->titleColor, Color::rgba(1, 0, 0));
    // One slide delivers both actions through the swipe callback, including the first, whose own
    // type is "tap".
    slide->slide();
    ASSERT_EQ(receiver->swipes.size(), 2u);
    EXPECT_EQ(receiver->swipes[0]->URL->text, "orvo://one");
    EXPECT_EQ(receiver->swipes[1]->URL->text, "orvo://two");

    cstest::LogCapture log;
    receiver->takes = false;
    slide->slide();
    // The slide has two actions but a refusing receiver yields a single message, not one per
    // action.
    EXPECT_EQ(log.messages("ERROR"),
              std::vector<std::string>{"actionsReceiver for ORVOVizletSwipeActionView does not handle swipe action"});
    receiver.reset();
    slide->slide();  // a released receiver: nothing
    // Restores the default control for later tests and releases the reference to the double.
    ORVOVizletSwipeActionView::setControlFactory(nullptr);
}

TEST(SwipeView, WithoutAFactoryTheSlideControlOfTheUIFoundationIsUsed) {
    // Cleared here as well, because a failed ASSERT in another test returns before that test's own
    // clearing line.
    ORVOVizletSwipeActionView::setControlFactory(nullptr);
    auto view = ORVOVizletSwipeActionView::initWithVizletElement(element(R"({"type":"swipe","id":"w"})"));
    ASSERT_TRUE(view->swipeActionButton());
    // The view exposes its control only through the interface, so the cast shows which class was
    // really made.
    auto button = std::dynamic_pointer_cast<ORVOSwipeActionButton>(view->swipeActionButton()->controlView());
    ASSERT_TRUE(button);
    EXPECT_EQ(button->superview(), view);
    EXPECT_EQ(button->holderPadding(), DefaultHolderPadding);
    auto receiver = std::make_shared<SwipeReceiver>();
    view->configureWithElementData(data(R"({"label":"Slide to pay","actions":[{"type":"swipe","url":"orvo://two"}],
                 "style":{"sliderBackgroundColor":"#00FF00","textColor":"#FF0000"}})"),
                                   receiver);
    ASSERT_TRUE(button->titleLabel());
    EXPECT_EQ(button->titleLabel()->text(), "Slide to pay");
    EXPECT_EQ(button->titleLabel()->textColor(), Color::rgba(1, 0, 0));
    EXPECT_EQ(button->holderFillColor(), Color::rgba(0, 1, 0));
    // The control confirming is the view's swipe: its actions go out once.
    button->handleHolderSwipe();
    ASSERT_EQ(receiver->swipes.size(), 1u);
    EXPECT_EQ(receiver->swipes[0]->URL->text, "orvo://two");
}

}  // namespace control_views_test
