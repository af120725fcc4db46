// Progress overlay: showing and finding it on a view, the zoom and fade
// animations on the clock, the minimum display time, hiding all overlays of
// a view with one completion, the progress bar and the main-thread rule.
#include <thread>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/ProgressHUD.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_progress_hud_test {

using namespace platform::ui;
using namespace controls_test;

// These tests put overlays on a plain 300 by 400 view that is in no window and step a test clock
// through their showing and hiding. Lookup and hiding in bulk go through static functions that
// search the host's overlays, while single overlays are driven directly. Animated values are read
// from the layer's presentation at the current clock time, and completions are counted to show
// that each hide reports once. An overlay counts as hidden for lookup as soon as the hide is asked
// for, well before it has left the screen.
class ProgressHUDTest : public UITest {
protected:
    std::shared_ptr<View> host = View::make(Rect(0, 0, 300, 400));
    // The matrix entry a is the horizontal scale, as long as the transform has no rotation.
    double scaleNow(const View& v) { return v.layer().presentation(clock_->monotonicNow()).transform.a; }
    double alphaNow(const View& v) { return v.layer().presentation(clock_->monotonicNow()).opacity; }
};

TEST_F(ProgressHUDTest, ShowsOverTheViewAndZoomsInAndOut) {
    EXPECT_FALSE(ProgressHUD::HUDForView(*host));
    auto hud = ProgressHUD::make(*host);
    hud->setAnimationType(ProgressHUD::AnimationType::ZoomIn);
    hud->setLabelText("Loading");
    host->addSubview(hud);
    EXPECT_EQ(hud->frame(), host->bounds());
    hud->show(true);
    EXPECT_EQ(ProgressHUD::HUDForView(*host), hud);
    // Zoom in: from half size, fading in, to full size.
    EXPECT_DOUBLE_EQ(scaleNow(*hud->bezelView()), 0.5);
    EXPECT_DOUBLE_EQ(alphaNow(*hud), 0);
    advance(ProgressHUD::kAnimationDuration);
    EXPECT_DOUBLE_EQ(scaleNow(*hud->bezelView()), 1);
    EXPECT_DOUBLE_EQ(alphaNow(*hud), 1);
    // The box sits in the middle with the spinner turning above the label.
    EXPECT_NEAR(midX(hud->bezelView()->frame()), 150, 1e-9);
    EXPECT_NEAR(midY(hud->bezelView()->frame()), 200, 1e-9);
    // The spinner is expected to be the box's first subview; the assertion below stops the test
    // before a failed cast is used.
    auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(hud->bezelView()->subviews()[0]);
    ASSERT_TRUE(spinner);
    EXPECT_TRUE(spinner->isAnimating());

    // Zoom out leaves small; a kept overlay stays in the view, hidden.
    hud->setAnimationType(ProgressHUD::AnimationType::ZoomOut);
    bool done = false;
    hud->setCompletionBlock([&] { done = true; });
    hud->hide(true);
    // The state flips when the hide is asked for, so the overlay can no longer be found although
    // it is still animating.
    EXPECT_FALSE(hud->isShowing());
    EXPECT_FALSE(ProgressHUD::HUDForView(*host));
    // Halfway through, the scale lies between 1 and 0.5, which shows a gradual shrink, and the
    // completion has not run yet.
    advance(ProgressHUD::kAnimationDuration / 2);
    EXPECT_LT(scaleNow(*hud->bezelView()), 1);
    EXPECT_GT(scaleNow(*hud->bezelView()), 0.5);
    EXPECT_FALSE(done);
    advance(ProgressHUD::kAnimationDuration / 2);
    EXPECT_TRUE(done);
    EXPECT_TRUE(hud->isHidden());
    EXPECT_EQ(hud->superview(), host);
    // The spinner must stop too, or a kept but hidden overlay would go on animating.
    EXPECT_FALSE(spinner->isAnimating());
}

TEST_F(ProgressHUDTest, AnEarlyHideWaitsForTheMinimumShowTime) {
    auto hud = ProgressHUD::make(*host);
    hud->setMode(ProgressHUD::Mode::HorizontalBar);
    // Shown at 0 and asked to hide at 0.4, the overlay must stay until 1.0.
    hud->setMinShowTime(1.0);
    hud->setRemoveFromSuperViewOnHide(true);
    host->addSubview(hud);
    hud->show(true);
    advance(0.4);
    int completions = 0;
    hud->setCompletionBlock([&] { ++completions; });
    hud->hide(true);
    hud->hide(true);  // a second request changes nothing
    // Now at 0.95, still inside the minimum time, so it is neither hidden nor fading.
    advance(0.55);
    EXPECT_FALSE(hud->isHidden());
    EXPECT_DOUBLE_EQ(alphaNow(*hud), 1);
    advance(0.05);  // one second after it appeared the hide begins
    // A separate step, so that the hide begins at 1.0 and is then seen a little way into its fade.
    advance(0.1);
    EXPECT_LT(alphaNow(*hud), 1);
    EXPECT_EQ(completions, 0);
    advance(ProgressHUD::kAnimationDuration);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(hud->superview());
    // A long wait shows that the second hide request left no timer behind that would run the
    // completion again.
    advance(5);
    EXPECT_EQ(completions, 1);
}

TEST_F(ProgressHUDTest, ShowingAgainCancelsAPendingHide) {
    auto hud = ProgressHUD::showHUDAddedTo(host, false);
    hud->setMinShowTime(1.0);
    // Shown once more so that the new minimum time applies from this moment and the hide below has
    // to wait.
    hud->show(false);
    hud->hide(false);
    advance(0.5);
    hud->show(false);
    // The clock is now at 2.5, past the 1.0 at which the first hide was due, yet the overlay is
    // still there.
    advance(2);
    EXPECT_FALSE(hud->isHidden());
    EXPECT_EQ(hud->superview(), host);
}

TEST_F(ProgressHUDTest, HideAllHidesEveryOverlayOfTheView) {
    auto first = ProgressHUD::showHUDAddedTo(host, false);
    auto second = ProgressHUD::showHUDAddedTo(host, false);
    // With two overlays on the view, lookup returns the one added last.
    EXPECT_EQ(ProgressHUD::HUDForView(*host), second);
    EXPECT_EQ(ProgressHUD::allHUDsForView(*host).size(), 2u);
    int done = 0;
    // The completion is set on the top overlay only, so one call is expected although two overlays
    // hide.
    ProgressHUD::HUDForView(*host)->setCompletionBlock([&] { ++done; });
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(*host, true), 2u);
    advance(ProgressHUD::kAnimationDuration);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(host->subviews().empty());
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(*host, true), 0u);
}

TEST_F(ProgressHUDTest, ProgressBarFillsAsTheProgressGrows) {
    auto hud = ProgressHUD::showHUDAddedTo(host, false);
    hud->setMode(ProgressHUD::Mode::HorizontalBar);
    hud->layoutIfNeeded();
    // Sets the progress, renders the box off screen and counts its nearly white pixels. The counts
    // are compared with each other, so other white parts of the box do not matter.
    auto whiteIn = [&](double progress) {
        hud->setProgress(progress);
        return countNear(*Renderer::render(*hud->bezelView()), {255, 255, 255, 255}, 10);
    };
    // The calls must run in this order, because each changes the same overlay and the last one
    // leaves the progress to be checked. The 7 is held to 1, a full bar.
    int quarter = whiteIn(0.25), most = whiteIn(0.75), over = whiteIn(7);
    EXPECT_GT(most, quarter + 100);
    EXPECT_DOUBLE_EQ(hud->progress(), 1);
    EXPECT_GT(over, most);
}

TEST_F(ProgressHUDTest, OtherThreadsAreRefused) {
    auto hud = ProgressHUD::showHUDAddedTo(host, false);
    // The recorder must be in place before the thread starts, so that the refusals are collected
    // for the checks after the join.
    platform::ScopedAssertionRecorder recorder;
    std::thread([&] {
        hud->setLabelText("from elsewhere");
        hud->hide(false);
    }).join();
    // One record for each call made on the other thread; the checks below show that neither call
    // had any effect.
    ASSERT_EQ(recorder.records().size(), 2u);
    EXPECT_EQ(recorder.records()[0].description, "ProgressHUD needs to be accessed on the main thread.");
    EXPECT_EQ(hud->labelText(), "");
    EXPECT_TRUE(hud->isShowing());
}

TEST_F(ProgressHUDTest, AnOverlayNeverShownLeavesWhenAllAreHidden) {
    auto waiting = ProgressHUD::make(*host);  // a progress-bar toast's overlay before its show
    host->addSubview(waiting);
    EXPECT_FALSE(ProgressHUD::HUDForView(*host));
    // Lookup skips an overlay that was never shown, but hiding all still counts it and removes it
    // at once, with no step of the clock.
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(*host, true), 1u);
    EXPECT_FALSE(waiting->superview());
}

}  // namespace controls_progress_hud_test
