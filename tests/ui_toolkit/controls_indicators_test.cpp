// Activity indicator and page control: stepping on the clock, hiding when
// stopped, page dots, taps on either half and the shared appearance.
#include "platform/ui/EventInjector.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/PageControl.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_indicators_test {

using namespace platform::ui;
using namespace controls_test;

class IndicatorTest : public UITest {};

TEST_F(IndicatorTest, SpinnerStepsOnTheClockAndHidesWhenStopped) {
    auto spinner = makeView<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(spinner->intrinsicContentSize(), (Size{37, 37}));
    EXPECT_EQ(makeView<ActivityIndicatorView>(ActivityIndicatorStyle::White)->frame(), Rect(0, 0, 20, 20));
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    EXPECT_EQ(spinner->currentStep(), 0);
    advance(ActivityIndicatorView::kStepInterval * 5);
    EXPECT_EQ(spinner->currentStep(), 5);
    advance(ActivityIndicatorView::kStepInterval * 7);
    EXPECT_EQ(spinner->currentStep(), 0);  // twelve steps: a full turn

    // The brightest spoke is the current one: at step 0 the top, at step 6 the bottom.
    spinner->setColor(Color::rgba(1, 0, 0));
    auto redAt = [&](int x, int y) { return int(Renderer::render(*spinner)->pixelAt(x, y).a); };
    EXPECT_GT(redAt(18, 4), redAt(18, 32) + 100);
    advance(ActivityIndicatorView::kStepInterval * 6);
    EXPECT_GT(redAt(18, 32), redAt(18, 4) + 100);

    // Turning hiding off while running changes nothing until it stops.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->isHidden());
    advance(1);
    EXPECT_EQ(spinner->currentStep(), 6);  // rests at its last step
    spinner->setHidesWhenStopped(true);
    EXPECT_TRUE(spinner->isHidden());
}

TEST_F(IndicatorTest, PageControlDotsTapsAndAppearance) {
    auto window = Window::make(Rect(0, 0, 320, 200));
    window->makeKeyAndVisible();
    auto pages = makeView<PageControl>(Rect(60, 100, 200, 37));
    window->addSubview(pages);
    pages->setNumberOfPages(3);
    EXPECT_EQ(pages->intrinsicContentSize(), (Size{3 * 7 + 2 * 9, 37}));
    pages->setCurrentPage(7);
    EXPECT_EQ(pages->currentPage(), 2);
    pages->setCurrentPage(0);

    int changes = 0;
    pages->addTarget(ValueChanged, [&](Control&, unsigned) { ++changes; });
    EventInjector inject(window, clock_);
    inject.tap({100, 118});  // left half at the first page: nothing
    EXPECT_EQ(pages->currentPage(), 0);
    inject.tap({250, 118});
    inject.tap({250, 118});
    inject.tap({250, 118});  // already at the last page
    EXPECT_EQ(pages->currentPage(), 2);
    EXPECT_EQ(changes, 2);
    inject.tap({70, 118});
    EXPECT_EQ(pages->currentPage(), 1);
    EXPECT_EQ(changes, 3);

    // Dots: the current one in its colour, at its place.
    pages->setPageIndicatorTintColor(Color::rgba(0, 0, 1));
    pages->setCurrentPageIndicatorTintColor(Color::rgba(1, 0, 0));
    auto bitmap = Renderer::render(*pages);
    double left = 100 - (3 * 7 + 2 * 9) / 2.0;
    EXPECT_EQ(bitmap->pixelAt(int(left + 3.5), 18), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(bitmap->pixelAt(int(left + 16 + 3.5), 18), (Pixel{255, 0, 0, 255}));

    // The shared appearance reaches controls without colours of their own.
    auto plain = makeView<PageControl>();
    PageControl::appearance().currentPageIndicatorTintColor = Color::rgba(0, 1, 0);
    EXPECT_EQ(plain->currentPageIndicatorTintColor(), Color::rgba(0, 1, 0));
    EXPECT_EQ(pages->currentPageIndicatorTintColor(), Color::rgba(1, 0, 0));
    PageControl::appearance() = {};

    pages->setHidesForSinglePage(true);
    pages->setNumberOfPages(1);
    EXPECT_TRUE(pages->isHidden());
    pages->setNumberOfPages(2);
    EXPECT_FALSE(pages->isHidden());
}

}  // namespace controls_indicators_test
