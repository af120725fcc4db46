// The tour element: pages from "listItems", the last page's button title,
// skip button and character, page control following the snapping, the two
// buttons' tap actions, and a new configuration starting again at page 0.
#include <gtest/gtest.h>

#include "platform/core/JSON.h"
#include "support/FixedHeightVizlet.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVizletTour.h"

namespace tour_view_test {

namespace {

// Notes the URLs of tap actions in order of arrival; the tour's buttons are checked against this
// list. YouTube taps and swipes leave no trace in it.
struct Receiver : ORVOVizletActionsReceiver {
    std::vector<std::string> urls;
    std::string actionsReceiverName() const override { return "TourTestReceiver"; }
    void vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) override {
        // The data is looked up for this target and selector and may hold another type, a null
        // action or an action without URL. Such a tap adds nothing, so it shows up in a test as a
        // missing entry.
        auto data = recognizer.actionDataForTarget(*this, ORVOVizletSelector::TapAction);
        if (auto* action = std::get_if<ORVOVizletActionPtr>(&data); action && *action && (*action)->URL)
            urls.push_back((*action)->URL->text);
    }
    void vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer&) override {}
    bool vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr&) override { return false; }
};

// Writes the element's data as JSON text with `pages` identical items. `attrs` is pasted in
// unquoted and must itself be a JSON object: 2 pages with "{}" end in ],"attrs":{}}.
std::string tourData(int pages, const std::string& attrs) {
    std::string out = R"({"listItems":[)";
    for (int i = 0; i < pages; ++i)
        out += std::string(i ? "," : "") + R"({"templateID":"page","templateData":{"t":{"label":"x"}}})";
    return out + R"(],"attrs":)" + attrs + "}";
}

// Holds a tour whose pages are stubs of fixed height, so the tests depend on paging and buttons,
// not on page content. Each test gets its own fixture, so the receiver's list starts empty.
class TourViewTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        // The factory is shared state and must be replaced before configure() creates pages; the
        // tour itself is given no vizlet manager to build them with.
        ORVONestedVizletFactory::setShared([](const ORVONestedVizletArguments&) -> ORVONestedVizletPtr {
            return std::make_shared<rendertest::FixedHeightVizlet>(300);
        });
        tour = ORVOVizletTourView::initWithVizletManager(nullptr, {}, nullptr, nullptr);
        // The snapping positions in the tests belong to this width: page 1 rests at 327, which is
        // 48 less than 375. Change the frame and those numbers change too.
        tour->setFrame(platform::ui::Rect(0, 0, 375, 667));
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the tour goes first, while the factory and the toolkit fixture
        // are still in place.
        tour.reset();
        ORVONestedVizletFactory::setShared(nullptr);
        UITest::TearDown();
    }
    void configure(int pages, const std::string& attrs) {
        tour->configureWithElementData(
            orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(tourData(pages, attrs))),
            receiver);
        // Laid out at once, so tests can read the controls and start dragging straight after
        // configuring.
        tour->layoutIfNeeded();
    }
    // A drag released at `x` towards `target`, as the scroll view reports it.
    void drag(double x, double target) {
        // Fetched on every drag because a new configuration brings a new controller, and with it
        // another collection view.
        auto collection = tour->tourViewController()->collectionView();
        // The offset is set before the callback, which has to find the collection view where the
        // finger left it.
        collection->setContentOffset(platform::ui::Point(x, 0));
        platform::ui::Point proposed(target, 0);
        // The velocity is zero, so the direction of the drag cannot come from it. The callback may
        // change `proposed`; here the outcome is read from the collection view instead.
        tour->vizletTourManager()->scrollViewWillEndDragging(*collection, platform::ui::Point(0, 0), proposed);
        // Gives the move to the page time to finish before the caller reads the offset.
        advance(1);
    }
    std::shared_ptr<ORVOVizletTourView> tour;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

}  // namespace

TEST_F(TourViewTest, OnePageTourIsItsLastPage) {
    configure(1, "{}");
    auto controller = tour->tourViewController();
    EXPECT_TRUE(controller->isLastViewControllerIndex(0));
    EXPECT_TRUE(controller->pageControl()->isHidden());
    // The title used when the attributes carry no LastTourPageButtonString. The only page is also
    // the last, so it shows without any drag.
    EXPECT_EQ(controller->genericButton()->titleForState(platform::ui::ControlStateNormal), "OK, LETS SEE");
    EXPECT_TRUE(controller->skipButton()->isHidden());
}

TEST_F(TourViewTest, ThreePagesWithLastPageSwitchesAndSnapping) {
    // The skip button value of 0 goes with a visible skip button on the last page, checked after
    // the second drag; the one-page test, which lacks the key, expects it hidden.
    configure(3, R"({"LastTourPageButtonString":"Start now","LastTourPageSkipButton":0,)"
                 R"("LastTourPageCharacterAnimation":false})");
    auto controller = tour->tourViewController();
    auto button = controller->genericButton();
    // No title at all, not an empty one: the configured text belongs to the last page only.
    EXPECT_FALSE(button->titleForState(platform::ui::ControlStateNormal));
    EXPECT_TRUE(controller->skipButton()->isHidden());
    EXPECT_FALSE(controller->pageControl()->isHidden());

    // A forward drag released at 10 snaps to 327, page 1.
    drag(10, 200);
    EXPECT_DOUBLE_EQ(controller->collectionView()->contentOffset().x, 327);
    EXPECT_EQ(controller->pageControl()->currentPage(), 1);
    EXPECT_FALSE(button->titleForState(platform::ui::ControlStateNormal));
    // Forward again: the last page, with its title, skip button and character up.
    drag(400, 600);
    EXPECT_EQ(controller->pageControl()->currentPage(), 2);
    // The configured "Start now" is shown in capitals.
    EXPECT_EQ(button->titleForState(platform::ui::ControlStateNormal), "START NOW");
    EXPECT_FALSE(controller->skipButton()->isHidden());
    EXPECT_TRUE(controller->pageControl()->isHidden());
    // With the character animation switched off the constraint is expected at its final value, 0.
    EXPECT_DOUBLE_EQ(controller->characterImageViewBottomConstraint()->constant(), 0);
    // Past the last page the page stays the last one.
    drag(700, 900);
    // There is no page 3 to move to, so the index must stop at 2.
    EXPECT_EQ(controller->pageControl()->currentPage(), 2);
    // Backwards from 330 settles on 327; bouncing at -5 settles on 0.
    drag(330, 100);
    EXPECT_DOUBLE_EQ(controller->collectionView()->contentOffset().x, 327);
    EXPECT_EQ(controller->pageControl()->currentPage(), 1);
    // Leaving the last page has to undo its changes, not just move the page index.
    EXPECT_TRUE(controller->skipButton()->isHidden());
    drag(-5, -40);
    EXPECT_DOUBLE_EQ(controller->collectionView()->contentOffset().x, 0);

    // The buttons send their URLs to the actions receiver.
    button->sendActionsForControlEvents(platform::ui::TouchUpInside);
    // The event is sent to the button directly, without a touch, so it works although the skip
    // button is hidden away from the last page.
    controller->skipButton()->sendActionsForControlEvents(platform::ui::TouchUpInside);
    EXPECT_EQ(receiver->urls, (std::vector<std::string>{"orvo://next", "orvo://dismiss"}));

    // A new configuration starts again at page 0.
    configure(3, "{}");
    EXPECT_EQ(tour->tourViewController()->pageControl()->currentPage(), 0);
    // The restart comes from a new controller, not from rewinding the old one, so pointers fetched
    // before configuring must be fetched again.
    EXPECT_NE(tour->tourViewController(), controller);
}

TEST_F(TourViewTest, NoSnappingOnANarrowFrame) {
    // Two pages, so there is a page 1 to go to: at the normal width a forward drag released at 10
    // does reach it.
    configure(2, "{}");
    auto collection = tour->tourViewController()->collectionView();
    // Only 40 points wide, less than the 48 by which a page step falls short of the normal frame's
    // width.
    collection->setFrame(platform::ui::Rect(0, 0, 40, 600));
    collection->setContentOffset(platform::ui::Point(10, 0));
    platform::ui::Point proposed(30, 0);
    // Called directly instead of through drag(), because the test needs `proposed` afterwards: an
    // untouched 30 means the scroll view keeps its own target.
    tour->vizletTourManager()->scrollViewWillEndDragging(*collection, platform::ui::Point(0, 0), proposed);
    EXPECT_DOUBLE_EQ(proposed.x, 30);
    EXPECT_EQ(tour->tourViewController()->pageControl()->currentPage(), 0);
}

// The controller asks its data source, whatever object that is: page count,
// button text and colour, skip button and the last-page switches.
TEST_F(TourViewTest, TheControllerTakesItsAnswersFromAnyDataSource) {
    // Fixed answers that differ from what a plain tour gives, such as a visible skip button on
    // page 0, so the checks show that the controller asked this object. Page data and background
    // image are null, which the controller has to accept.
    struct Source : ORVOVizletTourViewControllerDataSource {
        // Weak, so the source does not keep the controller alive.
        std::weak_ptr<ORVOVizletTourManagerDelegate> delegate;
        std::shared_ptr<ORVOVizletData> vizletDataForVizletTourViewController(ORVOVizletTourViewController&,
                                                                              std::size_t) override {
            return nullptr;
        }
        std::size_t numberOfPagesForVizletTourViewController(ORVOVizletTourViewController&) override { return 2; }
        platform::ui::ImagePtr backgroundImageForVizletTourViewController(ORVOVizletTourViewController&) override {
            return nullptr;
        }
        bool isPageControlVisibleForVizletTourViewController(ORVOVizletTourViewController&) override { return true; }
        bool isSkipButtonVisibleForVizletTourViewController(ORVOVizletTourViewController&) override { return true; }
        std::optional<std::string> genericButtonTextForVizletTourViewController(ORVOVizletTourViewController&,
                                                                                std::size_t index) override {
            // Carries the index, so the title tells which page the controller asked about.
            return "Page " + std::to_string(index);
        }
        platform::ui::Point genericButtonRightAndBottomMarginForVizletTourViewController(
            ORVOVizletTourViewController&) override {
            return {10, 10};
        }
        std::optional<platform::ui::Color> genericButtonTitleColorForVizletTourViewController(
            ORVOVizletTourViewController&) override {
            return platform::ui::Color::fromHex("#DB4436");
        }
        bool shouldApplyThemeGradientBackgroundForVizletTourViewController(ORVOVizletTourViewController&) override {
            return false;
        }
        bool shouldShowCharacterAnimationOnLastTourPageForVizletTourViewController(
            ORVOVizletTourViewController&) override {
            return false;
        }
        bool shouldShowSkipButtonOnLastTourPageForVizletTourViewController(ORVOVizletTourViewController&) override {
            return false;
        }
        void setDelegate(std::weak_ptr<ORVOVizletTourManagerDelegate> d) override { delegate = std::move(d); }
    };
    auto source = std::make_shared<Source>();
    auto controller = std::make_shared<ORVOVizletTourViewController>();
    controller->setDataSource(source);
    // Called for its effect: it loads the view and its controls. The data source must be set
    // before it, or the controls would be filled without these answers.
    controller->view();
    EXPECT_EQ(controller->pageControl()->numberOfPages(), 2);
    EXPECT_FALSE(controller->skipButton()->isHidden());
    EXPECT_EQ(controller->genericButton()->titleForState(platform::ui::ControlStateNormal), "Page 0");
    EXPECT_EQ(controller->genericButton()->titleColorForState(platform::ui::ControlStateNormal),
              platform::ui::Color::fromHex("#DB4436"));
    EXPECT_FALSE(controller->isLastViewControllerIndex(0));
    // With 2 pages the last index is 1; the controller derives it from the source's count.
    EXPECT_TRUE(controller->isLastViewControllerIndex(1));
    // The test never calls setDelegate itself, so the controller must have registered with its
    // source.
    EXPECT_EQ(source->delegate.lock().get(), controller.get());
}

}  // namespace tour_view_test
