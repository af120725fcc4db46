// Segmented control: taps select and report, code selects silently, the
// indicator stripe's place for each location and style, images with titles
// and the title attributes, as rendered.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/SegmentedControl.h"
#include "platform/ui/text/TextLayout.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_segmented_control_test {

using namespace platform::ui;
using namespace controls_test;

// Three equal segments on a 300 by 72 control are driven by injected taps and by direct calls, and
// the results are read from a log, the stripe's frame and rendered pixels. The value target
// appends the selected index to the log, so a string such as "20" is the exact series of reports.
// Layout is forced after each change of settings before the stripe's frame is read. The image test
// builds a control of its own and renders it without a window.
class SegmentedControlTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 300, 200));
        window->makeKeyAndVisible();
        control = makeView<SegmentedControl>(std::vector<std::string>{"One", "Two", "Three"});
        control->setFrame(Rect(0, 0, 300, 72));
        window->addSubview(control);
        // The index is read when the event arrives, so the log also proves that the selection is
        // updated before the report is sent.
        control->addTarget(ValueChanged, [this](Control& c, unsigned) {
            log += std::to_string(static_cast<SegmentedControl&>(c).selectedSegmentIndex());
        });
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<SegmentedControl> control;
    std::unique_ptr<EventInjector> inject;
    std::string log;
};

TEST_F(SegmentedControlTest, TapsSelectAndReportOnlyChanges) {
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    // Each segment is 100 wide, so x = 250 falls in segment 2 and x = 10 in segment 0.
    inject->tap({250, 30});
    inject->tap({250, 30});  // already selected: no report
    inject->tap({10, 30});
    EXPECT_EQ(log, "20");
    control->setSelectedSegmentIndex(1);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(log, "20");
    // An index past the last segment clears the selection; it is not held to the nearest valid
    // one.
    control->setSelectedSegmentIndex(9);
    EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
    control->setEnabled(false);
    // This would select segment 1 and append "1" if the control were enabled.
    inject->tap({150, 30});
    EXPECT_EQ(log, "20");
}

TEST_F(SegmentedControlTest, IndicatorStripeFollowsLocationStyleAndSelection) {
    control->setSelectionStyle(SegmentedControl::SelectionStyle::FullWidthStripe);
    control->setSelectedSegmentIndex(2);
    control->layoutIfNeeded();
    auto& stripe = control->selectionIndicatorView();
    // Segment 2 starts at 2 * 100 = 200. Before any location or height is set, the stripe lies at
    // the top and is 5 high.
    EXPECT_EQ(stripe->frame(), Rect(200, 0, 100, 5));
    control->setSelectionIndicatorLocation(SegmentedControl::IndicatorLocation::Down);
    control->setSelectionIndicatorHeight(3);
    control->layoutIfNeeded();
    // At the bottom, the top edge is the control's height less the stripe's: 72 - 3 = 69.
    EXPECT_EQ(stripe->frame(), Rect(200, 69, 100, 3));
    // A tap moves it, animated on the clock.
    inject->tap({10, 30});
    // The frame holds the target as soon as the tap is handled. Only the presentation still
    // travels, its centre going from 250 to 50.
    EXPECT_EQ(stripe->frame(), Rect(0, 69, 100, 3));
    EXPECT_GT(stripe->layer().presentation(clock_->monotonicNow()).position.x, 50);
    advance(SegmentedControl::kIndicatorAnimationDuration);
    EXPECT_DOUBLE_EQ(stripe->layer().presentation(clock_->monotonicNow()).position.x, 50);
    // Title-wide stripe: as wide as the title, centred on the segment.
    control->setSelectionStyle(SegmentedControl::SelectionStyle::TextWidthStripe);
    control->layoutIfNeeded();
    EXPECT_LT(stripe->frame().size.width, 60);
    EXPECT_NEAR(midX(stripe->frame()), 50, 1e-9);
    // None: no stripe at all, height 0.
    control->setSelectionIndicatorLocation(SegmentedControl::IndicatorLocation::None);
    control->layoutIfNeeded();
    // The height reads 0 although 3 was set earlier: having no stripe overrides the stored height.
    EXPECT_DOUBLE_EQ(control->selectionIndicatorHeight(), 0);
    EXPECT_TRUE(stripe->isHidden());
}

TEST_F(SegmentedControlTest, ImagesAboveTitlesAndSelectedAttributes) {
    auto blue = solidImage(Color::rgba(0, 0, 1), {20, 20});
    auto green = solidImage(Color::rgba(0, 1, 0), {20, 20});
    auto images = makeView<SegmentedControl>(std::vector<ImagePtr>{blue, blue}, std::vector<ImagePtr>{green, green},
                                             std::vector<std::string>{"A", "B"});
    images->setFrame(Rect(0, 0, 200, 72));
    images->setTextImageSpacing(4);
    images->setSelectionIndicatorLocation(SegmentedControl::IndicatorLocation::None);
    images->setTitleTextAttributes({{std::string(attr::kFont), Font::boldSystemFont(16)},
                                    {std::string(attr::kForegroundColor), Color::rgba(0, 0, 0)}});
    // Only the colour is given for the selected title. The check at the end measures the selected
    // "A" in the bold font, so the font is expected to carry over from the ordinary attributes.
    images->setSelectedTitleTextAttributes({{std::string(attr::kForegroundColor), Color::rgba(1, 0, 0)}});
    images->setBackgroundColor(Color::white(1));
    auto bitmap = Renderer::render(*images);
    // Segment 0 is selected: its green image above a red title; segment 1
    // blue above black. The image is centred on its segment.
    EXPECT_EQ(bitmap->pixelAt(50, 30), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(bitmap->pixelAt(150, 30), (Pixel{0, 0, 255, 255}));
    int redTitle = 0, blackTitle = 0;
    // The rows from 45 down cover the titles, clear of the images. Each colour is counted only in
    // its own half, and the narrow limits leave out the blended edges of the letters.
    for (int y = 45; y < 72; ++y)
        for (int x = 0; x < 200; ++x) {
            Pixel p = bitmap->pixelAt(x, y);
            if (p.r > 200 && p.g < 60 && p.b < 60) redTitle += x < 100;
            if (p.r < 60 && p.g < 60 && p.b < 60) blackTitle += x >= 100;
        }
    EXPECT_GT(redTitle, 10);
    EXPECT_GT(blackTitle, 10);
    // Image, spacing and title stack centred in the segment's height.
    Size title = TextLayout(AttributedString("A", {{std::string(attr::kFont), Font::boldSystemFont(16)}})).size();
    // The control is 72 high, so the stack is centred on 36. With a title 20 high, the stack is 44
    // high and the image starts at 36 - 22 = 14.
    double top = 36 - (20 + 4 + title.height) / 2;
    // One row inside and one row outside the edge are checked, because the edge itself may fall
    // between two pixels.
    EXPECT_EQ(bitmap->pixelAt(50, int(top) + 1), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(bitmap->pixelAt(50, int(top) - 1), (Pixel{255, 255, 255, 255}));
}

}  // namespace controls_segmented_control_test
