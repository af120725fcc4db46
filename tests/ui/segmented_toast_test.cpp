// The segmented pager driven by injected taps and swipes on the virtual
// clock (control and pages stay in step), its data source contract, the
// page view's two-step animated change, and the progress toast's one-second
// minimum.
#include <gtest/gtest.h>

#include "platform/ui/EventInjector.h"
#include "platform/ui/Window.h"
#include "support/LogCapture.h"
#include "ui/controls/ORVOPageViewController.h"
#include "ui/controls/ORVOSegmentedViewController.h"
#include "ui/controls/ORVOToast.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace segmented_toast_test {

using namespace platform::ui;

namespace {

// Answers with fixed or test-set values and notes each question in asked, so a test can check both
// the order and the number of calls. Tests change its members before build(), since that is when
// the questions come.
class Source : public ORVOSegmentedViewControllerDataSource {
public:
    std::vector<std::string> asked;
    std::vector<std::string> titles{"One", "Two", "Three"};
    std::vector<std::shared_ptr<ViewController>> pages;
    // When false, the title attributes, indicator colour and indicator height answer nullopt. The
    // selected title attributes and selected images do so either way.
    bool answersOptional = true;
    std::optional<std::vector<ImagePtr>> images;

    // The pages are created once and kept, so shownPage() can recognise them by pointer.
    Source() {
        for (int i = 0; i < 3; ++i) pages.push_back(std::make_shared<ViewController>());
    }
    std::optional<std::vector<ImagePtr>> segmentedViewControllerSectionImages(ORVOSegmentedViewController&) override {
        asked.push_back("images");
        return images;
    }
    std::optional<std::vector<ImagePtr>> segmentedViewControllerSectionSelectedImages(
        ORVOSegmentedViewController&) override {
        asked.push_back("selectedImages");
        return std::nullopt;
    }
    std::vector<std::string> segmentedViewControllerSectionTitles(ORVOSegmentedViewController&) override {
        asked.push_back("titles");
        return titles;
    }
    // The first test expects this 1 to arrive in the control as IndicatorLocation::Down.
    int segmentedViewControllerSelectionIndicatorLocation(ORVOSegmentedViewController&) override {
        asked.push_back("location");
        return 1;
    }
    int segmentedViewControllerSegmentControlType(ORVOSegmentedViewController&) override {
        asked.push_back("type");
        return 0;
    }
    std::optional<Attributes> segmentedViewControllerTitleAttributes(ORVOSegmentedViewController&) override {
        asked.push_back("titleAttributes");
        if (!answersOptional) return std::nullopt;
        return Attributes{{std::string(attr::kForegroundColor), Color::white(0.5)}};
    }
    std::optional<Attributes> segmentedViewControllerSelectedTitleAttributes(ORVOSegmentedViewController&) override {
        asked.push_back("selectedTitleAttributes");
        return std::nullopt;
    }
    std::optional<Color> segmentedViewControllerIndicatorColor(ORVOSegmentedViewController&) override {
        asked.push_back("indicatorColor");
        if (!answersOptional) return std::nullopt;
        return Color::rgba(1, 0, 0);
    }
    std::optional<double> segmentedViewControllerIndicatorHeight(ORVOSegmentedViewController&) override {
        asked.push_back("indicatorHeight");
        if (!answersOptional) return std::nullopt;
        return 3;
    }
    // Position ties a page to its title: page i belongs to segment i. A shorter list leaves the
    // last segments without a page.
    std::vector<std::shared_ptr<ViewController>> segmentedViewControllerViewControllers(
        ORVOSegmentedViewController&) override {
        asked.push_back("pages");
        return pages;
    }
};

// Counts change notifications, so tests can tell a real change of segment from a tap or swipe that
// ends where it began.
class Counting : public ORVOSegmentedViewController {
public:
    int changes = 0;
    void segmentDidChange() override { ++changes; }
};

class SegmentedTest : public UITest {
protected:
    // The data source and border colour are set before the controller enters the window, so they
    // are in place when its view is built and laid out. Tests must adjust source before calling
    // this. The injector comes last because it needs the window.
    void build() {
        window = Window::make(Rect(0, 0, 300, 500));
        window->makeKeyAndVisible();
        segmented = std::make_shared<Counting>();
        segmented->setDataSource(source);
        segmented->setBottomBorderBackgroundColor(Color::rgba(0, 0, 1));
        window->setRootController(segmented);
        window->layoutIfNeeded();
        advance(1);
        window->layoutIfNeeded();
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    // Index of the page on show.
    int shownPage() {
        // Compares the first controller on show with the source's pages by pointer, and gives -1
        // when nothing is shown or it is not one of them.
        auto shown = segmented->pageViewController()->viewControllers();
        for (std::size_t i = 0; i < source->pages.size(); ++i)
            if (!shown.empty() && shown[0] == source->pages[i]) return static_cast<int>(i);
        return -1;
    }
    void tapSegment(int i) {
        auto control = segmented->segmentedControl();
        Rect r = control->segmentRect(static_cast<std::size_t>(i));
        // The segment rectangle is in the control's own coordinates, so its centre is converted
        // with a null target before the tap is injected into the window.
        inject->tap(control->convertPointTo({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2}, nullptr));
        advance(1);
    }
    // The drag runs at y 300, inside the page area that begins at y 73 and clear of the control.
    // Moving from 250 to 50 asks for the next page, and the reverse for the previous one.
    void swipe(double from, double to) {
        inject->pan({from, 300}, {to, 300}, 5);
        advance(1);
    }
    // Three records have to agree: the page on show, the control's selection and the index the
    // controller remembers. Checking one alone would miss a swipe that moves the page but not the
    // control.
    bool inStep(int i) {
        return shownPage() == i && segmented->segmentedControl()->selectedSegmentIndex() == i &&
               segmented->lastSelectedSegmentedIndex() == static_cast<std::size_t>(i);
    }

    // Created with the fixture, before build(), so a test can change the answers first.
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<Window> window;
    std::shared_ptr<Counting> segmented;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(SegmentedTest, BuildsFromTheDataSourceAskedOnceInOrder) {
    build();
    EXPECT_EQ(source->asked,
              (std::vector<std::string>{"images", "selectedImages", "titles", "location", "type", "titleAttributes",
                                        "selectedTitleAttributes", "indicatorColor", "indicatorHeight", "pages"}));
    auto control = segmented->segmentedControl();
    EXPECT_EQ(control->frame(), Rect(0, 0, 300, 72));
    // The 72-point control and the 1-point line push the pages down to y 73, which leaves 500 - 73
    // = 427 points of height.
    EXPECT_EQ(segmented->containerView()->frame(), Rect(0, 73, 300, 427));
    EXPECT_EQ(control->numberOfSegments(), 3u);
    EXPECT_EQ(control->selectionIndicatorLocation(), SegmentedControl::IndicatorLocation::Down);
    EXPECT_EQ(control->selectionIndicatorColor(), Color::rgba(1, 0, 0));
    EXPECT_EQ(control->selectionIndicatorHeight(), 3);
    EXPECT_EQ(control->selectionStyle(), SegmentedControl::SelectionStyle::FullWidthStripe);
    EXPECT_EQ(control->textImageSpacing(), 4);
    EXPECT_TRUE(inStep(0));
    // The 1-point line under the control.
    bool line = false;
    // The line is found among the subviews by its exact frame and by the border colour that
    // build() set.
    for (auto& v : segmented->view()->subviews())
        line |= v->frame() == Rect(0, 72, 300, 1) && v->backgroundColor() == Color::rgba(0, 0, 1);
    EXPECT_TRUE(line);
    segmented->view()->layoutIfNeeded();
    // The ten entries match the list above. A further layout pass must not ask again.
    EXPECT_EQ(source->asked.size(), 10u) << "asked once";
}

TEST_F(SegmentedTest, OnlyRequiredAnswersKeepTheControlDefaults) {
    source->answersOptional = false;
    build();
    // A fresh control supplies the expected values, so the test holds even if the defaults change.
    SegmentedControl defaults;
    EXPECT_EQ(segmented->segmentedControl()->selectionIndicatorColor(), defaults.selectionIndicatorColor());
    EXPECT_EQ(segmented->segmentedControl()->selectionIndicatorHeight(), defaults.selectionIndicatorHeight());
    EXPECT_TRUE(attributesEqual(segmented->segmentedControl()->titleTextAttributes(), defaults.titleTextAttributes()));
}

TEST_F(SegmentedTest, TapsAndSwipesStayInStep) {
    build();
    tapSegment(2);
    EXPECT_TRUE(inStep(2));
    // Taps and swipes both add one: the two taps bring the count to 2, and the two swipes that
    // turn a page bring it to 4. Repeating a tap or swiping past the end adds nothing.
    EXPECT_EQ(segmented->changes, 1);
    tapSegment(0);
    EXPECT_TRUE(inStep(0));
    EXPECT_EQ(segmented->changes, 2);
    tapSegment(0);  // already selected: no change
    EXPECT_EQ(segmented->changes, 2);

    swipe(250, 50);  // to page 1
    EXPECT_TRUE(inStep(1));
    EXPECT_EQ(segmented->changes, 3);
    swipe(250, 50);
    EXPECT_TRUE(inStep(2));
    swipe(250, 50);  // nothing after the last page
    EXPECT_TRUE(inStep(2));
    EXPECT_EQ(segmented->changes, 4);
    tapSegment(1);  // a tap after swipes goes back (reverse) to page 1
    EXPECT_TRUE(inStep(1));
    swipe(50, 250);
    EXPECT_TRUE(inStep(0));
    swipe(50, 250);  // nothing before the first
    EXPECT_TRUE(inStep(0));
    EXPECT_TRUE(segmented->segmentedControl()->isEnabled());
}

TEST_F(SegmentedTest, TapsDuringASwipeAndAbandonedSwipes) {
    build();
    // While a swipe is under way the control takes no taps.
    inject->touchDown({250, 300});
    // Four steps of 45 points take the finger from 250 to 205, 160, 115 and 70. It stays down, so
    // the swipe is still under way at the next check.
    for (int i = 1; i <= 4; ++i) inject->touchMove({250.0 - 45 * i, 300});
    EXPECT_FALSE(segmented->segmentedControl()->isEnabled());
    auto control = segmented->segmentedControl();
    Rect third = control->segmentRect(2);
    Point onThird = control->convertPointTo({third.origin.x + 10, third.origin.y + 10}, nullptr);
    // The separate touch number keeps the first finger's swipe going while this one taps.
    inject->touchDown(onThird, 2);  // a second finger taps segment 3 meanwhile
    inject->touchUp(onThird, 2);
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    // Released at the last position, 180 points from the start on a 300-point page, which is
    // enough to turn to page 1.
    inject->touchUp({70, 300});
    advance(1);
    EXPECT_TRUE(inStep(1));
    // An abandoned swipe changes nothing but the enabling.
    const int changes = segmented->changes;
    inject->touchDown({200, 300});
    // Ten slow steps of 6 points cover only 60 of the 300 points, from 200 to 140, over half a
    // second.
    for (int i = 1; i <= 10; ++i) {
        inject->wait(0.05);
        inject->touchMove({200.0 - 6 * i, 300});
    }
    // Resting before the release keeps the last movement from counting as a flick, so the short
    // distance alone leaves the page where it was.
    inject->wait(0.2);
    inject->touchUp({140, 300});
    advance(1);
    EXPECT_TRUE(inStep(1));
    EXPECT_EQ(segmented->changes, changes);
    EXPECT_TRUE(segmented->segmentedControl()->isEnabled());
}

TEST_F(SegmentedTest, ShortPageListIsReportedAndItsSegmentsIgnored) {
    source->pages.pop_back();
    // Capture has to begin before build(), because the mismatch is reported while the controller
    // is being built.
    cstest::LogCapture log;
    build();
    ASSERT_FALSE(log.errors().empty());
    EXPECT_EQ(log.errors()[0], "The data source gave 2 pages for 3 segments");
    tapSegment(2);
    // The tap on segment 2 must not stay selected in the control, since no page could follow it.
    EXPECT_TRUE(inStep(0)) << "the segment without a page is ignored, the control kept in step";
    EXPECT_EQ(log.errors().back(), "No page for segment 2 of 2 pages; the segment change is ignored");
    EXPECT_EQ(segmented->changes, 0);
    // The segments that do have a page go on working after the ignored one.
    tapSegment(1);
    EXPECT_TRUE(inStep(1));
}

TEST_F(SegmentedTest, MismatchedImagesAreReported) {
    // One entry for three titles is enough to set off the count check, even though the image
    // itself is null.
    source->images = std::vector<ImagePtr>{nullptr};
    cstest::LogCapture log;
    build();
    EXPECT_TRUE(log.hasMessage("ERROR", "The data source gave 1 segment images for 3 titles"));
}

TEST_F(SegmentedTest, AnimatedPageChangeCompletesOnceAfterItsSecondStep) {
    build();
    auto pager = segmented->pageViewController();
    std::vector<std::string> calls;
    pager->setViewControllers({source->pages[2]}, PageViewControllerNavigationDirection::Forward, true,
                              [&](bool f) { calls.push_back(f ? "finished" : "interrupted"); });
    // Stops partway through the first change, so the second call finds it unfinished.
    advance(0.1);
    pager->setViewControllers({source->pages[1]}, PageViewControllerNavigationDirection::Reverse, true,
                              [&](bool f) { calls.push_back(f ? "second finished" : "second interrupted"); });
    // Pumps without moving the clock, which shows that the first block hears false right away and
    // does not wait for the second change to end.
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{"interrupted"}) << "at once, with NO";
    advance(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"interrupted", "second finished"}));
    // Another second would bring out a block that runs twice or a late call from the interrupted
    // change.
    advance(1);
    EXPECT_EQ(calls.size(), 2u);
}

// --- toasts

class ToastTest : public UITest {
protected:
    // The base fixture is set up before a window is made. Overlays go on a separate host view, so
    // a test can drop that view while the window stays.
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 300, 500));
        window->makeKeyAndVisible();
        host = View::make(Rect(0, 0, 300, 500));
        window->addSubview(host);
    }
    std::shared_ptr<ProgressHUD> hudOnHost() { return ProgressHUD::HUDForView(*host); }
    std::shared_ptr<Window> window;
    std::shared_ptr<View> host;
};

TEST_F(ToastTest, ProgressBarToastStaysAtLeastOneSecond) {
    auto toast = ORVOToast::toastWithProgressBarOverView(host);
    auto hud = toast->HUD();
    // This pointer keeps the overlay alive after it leaves the view, so its superview can still be
    // checked at the end.
    ASSERT_TRUE(hud);
    EXPECT_EQ(hud->superview(), host);
    EXPECT_EQ(hud->mode(), ProgressHUD::Mode::HorizontalBar);
    EXPECT_TRUE(hud->isHidden()) << "not visible until shown";
    toast->show();
    toast->setProgress(0.4);
    toast->setLabelText("Uploading");
    EXPECT_EQ(hud->progress(), 0.4);
    EXPECT_EQ(hud->labelText(), "Uploading");
    advance(0.5);
    int done = 0;
    // Asked for at 0.5 s, before the one-second minimum is up, so the hide is held back and the
    // completion waits with it.
    toast->hideWithCompletionBlock([&] { ++done; });
    advance(0.4);  // 0.9 s after it appeared
    EXPECT_EQ(hud->superview(), host);
    EXPECT_EQ(hud->alpha(), 1) << "still shown";
    EXPECT_EQ(done, 0);
    advance(0.2);  // the second has passed: the zoom-out runs
    EXPECT_EQ(done, 0);
    // The completion runs after the zoom-out has ended, not when it begins at about one second.
    advance(ProgressHUD::kAnimationDuration);
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(hud->superview()) << "it leaves the view once hidden";
    toast->show();  // a second show displays nothing
    advance(1);
    EXPECT_FALSE(hudOnHost());
}

TEST_F(ToastTest, HidingOneToastHidesEveryOverlayOfTheView) {
    auto first = ORVOToast::toastWithText("Loading", host);
    auto second = ORVOToast::toastWithActivityIndicatorOverView(host);
    first->show();
    second->show();
    ASSERT_EQ(ProgressHUD::allHUDsForView(*host).size(), 2u);
    EXPECT_EQ(ProgressHUD::allHUDsForView(*host)[0]->labelText(), "Loading");
    // More than a second has passed since both were shown, so a minimum display time cannot hold
    // back the hide.
    advance(1.1);
    first->hide();
    advance(1);
    EXPECT_TRUE(ProgressHUD::allHUDsForView(*host).empty());
    first->show();  // a spinner toast can be shown again
    advance(0.1);
    EXPECT_EQ(ProgressHUD::allHUDsForView(*host).size(), 1u);

    // From another thread, on the main queue; a toast gone by then does nothing.
    int done = 0;
    // The thread is joined before the clock moves, and the hide runs when advance() pumps the main
    // queue. The counter is therefore changed on the test's own thread.
    std::thread([&] { first->hideOnMainThreadWithCompletionBlock([&] { ++done; }); }).join();
    for (int i = 0; i < 4; ++i) advance(1);
    EXPECT_EQ(done, 1);
    auto gone = ORVOToast::toastWithText(std::nullopt, host);
    gone->show();
    gone->hideOnMainThreadWithCompletionBlock([&] { ++done; });
    // Drops the test's reference before the queue is pumped. The count stays at 1, so the queued
    // hide neither keeps the toast alive nor runs its completion.
    gone.reset();
    for (int i = 0; i < 4; ++i) advance(1);
    EXPECT_EQ(done, 1);
}

TEST_F(ToastTest, WithoutViewOrOverlayNothingHappens) {
    auto toast = ORVOToast::toastWithText("x", host);
    int done = 0;
    // The toast was never shown, so there is no overlay to hide and the completion is dropped, not
    // called. Callers cannot count on it running.
    toast->hideWithCompletionBlock([&] { ++done; });  // no overlay
    host->removeFromSuperview();
    // The window's reference went with the removal above and this drops the fixture's, while the
    // toast lives on and is used without its view.
    host.reset();
    toast->show();
    toast->hideWithCompletionBlock([&] { ++done; });
    toast->setProgress(0.5);  // no stored overlay
    advance(2);
    EXPECT_EQ(done, 0);
}

}  // namespace

}  // namespace segmented_toast_test
