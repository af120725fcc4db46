// Buttons, labels and the image spinner: the spinner on the virtual clock
// (and not keeping its view alive), the busy group, the attached closures,
// the factories' preconditions, the fixed insets, and the padded label.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/text/Font.h"
#include "ui/controls/ButtonAdditions.h"
#include "ui/controls/ORVOButton.h"
#include "ui/controls/ORVOLabel.h"
#include "ui/controls/WDXActivityIndicatorView.h"
#include "ui/controls/WDXButtonWithSpinner.h"
#include "ui/theme/ColorAdditions.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace buttons_labels_spinner_test {

using namespace platform::ui;

namespace {

ImagePtr spinnerImage() { return wdx_imageWithColor(Color::black()); }

// Compares the four rotation and scale terms only, so a translation would go unnoticed. The 1e-9
// tolerance absorbs the rounding of computed sines and cosines.
bool isIdentityTurn(const AffineTransform& t) {
    AffineTransform i = AffineTransform::identity();
    return std::abs(t.a - i.a) < 1e-9 && std::abs(t.b - i.b) < 1e-9 && std::abs(t.c - i.c) < 1e-9 &&
           std::abs(t.d - i.d) < 1e-9;
}

class ControlsTest : public UITest {};

// Steps the spinner one tick interval at a time on the test clock, then checks how stopping,
// hiding and restarting act on the turn counter and the image.
TEST_F(ControlsTest, SpinnerTurnsOnceRoundInTwelveTicksAndStops) {
    auto spinner = WDXActivityIndicatorView::make(Rect(0, 0, 20, 20), spinnerImage());
    EXPECT_TRUE(spinner->imageView()->isHidden());
    spinner->startAnimating();
    EXPECT_FALSE(spinner->imageView()->isHidden());
    for (int tick = 1; tick <= 12; ++tick) {
        advance(WDXActivityIndicatorView::kTickInterval);
        // The counter wraps: ticks 1 to 11 read as themselves and tick 12 reads 0, which is why
        // the transform is the identity again after the loop.
        EXPECT_EQ(spinner->turn(), tick % 12) << "tick " << tick;
        if (tick == 3) {
            // A quarter turn after three ticks.
            AffineTransform t = spinner->imageView()->transform();
            // Three ticks of twelve are 90 degrees, so the cosine term is 0 and the sine term is 1
            // in size. Taking the absolute value accepts either direction of turning.
            EXPECT_NEAR(t.a, 0, 1e-9);
            EXPECT_NEAR(std::abs(t.b), 1, 1e-9);
        }
    }
    EXPECT_TRUE(isIdentityTurn(spinner->imageView()->transform()));

    // Not hiding when stopped: the flag alone changes nothing while running,
    // and the image stays visible at its last angle once stopped.
    advance(WDXActivityIndicatorView::kTickInterval);
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->imageView()->isHidden());
    spinner->stopAnimating();
    EXPECT_FALSE(spinner->imageView()->isHidden());
    // The extra tick after the full round left the turn at 1. Stopping must keep that value, and a
    // further second on the clock must not move it.
    EXPECT_EQ(spinner->turn(), 1);
    advance(1);
    EXPECT_EQ(spinner->turn(), 1);
    // Setting the flag on a spinner that has already stopped hides the image at once, without
    // another stop.
    spinner->setHidesWhenStopped(true);
    EXPECT_TRUE(spinner->imageView()->isHidden());

    // Starting again restarts at turn 0.
    spinner->startAnimating();
    // The turn stood at 1 before this start, so reading 0 shows a reset and not a continuation.
    EXPECT_EQ(spinner->turn(), 0);
    EXPECT_TRUE(isIdentityTurn(spinner->imageView()->transform()));
}

// Drops the test's only strong reference while the animation runs. The weak pointer can expire
// only if nothing else, the running timer included, owns the view.
TEST_F(ControlsTest, RunningSpinnerDoesNotKeepItsViewAlive) {
    auto spinner = WDXActivityIndicatorView::make(Rect(0, 0, 20, 20), spinnerImage());
    std::weak_ptr<WDXActivityIndicatorView> weak = spinner;
    spinner->startAnimating();
    advance(0.2);
    spinner.reset();
    EXPECT_TRUE(weak.expired());
    advance(1);  // the timer is gone with the view: nothing fires into it
}

TEST_F(ControlsTest, BusyGroupIsPlacedOnceAndRemoved) {
    auto button = std::make_shared<WDXButtonWithSpinner>(Rect(0, 0, 200, 44));
    button->setTitle("Pay", ControlStateNormal);
    button->switchToSpinnerStateWithTitle("Paying");
    // The repeated call is the point of the test: a second switch to the busy state must not stack
    // another group, so the loop below has to count exactly one tagged subview.
    button->switchToSpinnerStateWithTitle("Paying");
    int groups = 0;
    std::shared_ptr<View> group;
    for (const auto& v : button->subviews()) {
        if (v->tag() == ButtonViewTag) {
            ++groups;
            group = v;
        }
    }
    ASSERT_EQ(groups, 1);
    // The button's own title is cleared while busy, as the group's label shows the text instead.
    EXPECT_FALSE(button->titleForState(ControlStateNormal));
    ASSERT_EQ(group->subviews().size(), 2u);
    auto label = std::dynamic_pointer_cast<Label>(group->subviews()[0]);
    auto indicator = std::dynamic_pointer_cast<ActivityIndicatorView>(group->subviews()[1]);
    ASSERT_TRUE(label && indicator);
    // The 10-point indicator is centred in the 44-point height: (44 - 10) / 2 = 17. The label
    // starts at 20, which leaves a 10-point gap after the indicator.
    EXPECT_EQ(indicator->frame(), Rect(0, 17, 10, 10));
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_EQ(label->frame().origin.x, 20);
    EXPECT_EQ(label->frame().size.height, 44);
    Rect g = group->frame();
    EXPECT_EQ(g.size.width, 20 + label->frame().size.width);
    // The group is centred but sits on a whole point, so up to 1 point of difference is allowed.
    // With a label 51 wide the group is 71 wide, the exact origin would be 64.5, and 64 or 65
    // would pass.
    EXPECT_NEAR(g.origin.x, (200 - g.size.width) / 2, 1);
    EXPECT_EQ(g.origin.x, std::floor(g.origin.x));

    button->switchToNormalStateWithTitle("Done");
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Done");
    // Passes when the tag finds nothing or finds only the button itself; any other view found
    // would be a leftover busy group.
    EXPECT_FALSE(button->viewWithTag(ButtonViewTag) && button->viewWithTag(ButtonViewTag) != button);
}

// Shows two alerts, one answered by a tap and one cancelled through its attached wrapper, then
// checks that a button holds a single closure.
TEST_F(ControlsTest, AttachedClosuresHearTheirEvents) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    window->setRootController(std::make_shared<ViewController>());
    window->makeKeyAndVisible();
    auto alert = std::make_shared<AlertView>("Title", "Message", "Cancel", std::vector<std::string>{"OK"});
    std::vector<long> answers;
    wdx_showWithCompletion(alert, [&](AlertView&, long index) { answers.push_back(index); });
    advance(1);
    ASSERT_TRUE(wdx_attachedWrapper(*alert));
    EXPECT_TRUE(alert->tapButton(1));
    advance(1);
    // A second alert cancelled by the system reports its cancel button.
    auto second = std::make_shared<AlertView>("Title", "Message", "Cancel", std::vector<std::string>{"OK"});
    // The closure adds 10 only when the alert it receives is the second one, so the recorded
    // number proves both the index and the identity of the sender.
    wdx_showWithCompletion(second,
                           [&](AlertView& a, long index) { answers.push_back(index + 10 * (&a == second.get())); });
    ASSERT_TRUE(wdx_attachedWrapper(*second));
    // Calls the wrapper's cancel method directly. This reports an answer but leaves the alert on
    // screen, hence the explicit dismissal further down.
    wdx_attachedWrapper(*second)->alertViewCancel(*second);
    EXPECT_EQ(answers, (std::vector<long>{1, 10 + second->cancelButtonIndex()}));
    // A shown alert keeps itself until it is dismissed.
    advance(1);
    // The closure refers to locals of this test, so the alert is dismissed while they still exist.
    // The answers were compared earlier, so whatever the dismissal reports is not checked.
    second->dismissWithClickedButtonIndex(second->cancelButtonIndex(), false);
    advance(1);

    // A button keeps one closure: the newest replaces the first.
    auto button = Button::make(ButtonType::Custom, Rect(0, 0, 50, 30));
    std::vector<int> pressed;
    wdx_buttonPressedWithCompletion(*button, [&](Button&) { pressed.push_back(1); });
    wdx_buttonPressedWithCompletion(*button, [&](Button&) { pressed.push_back(2); });
    button->sendActionsForControlEvents(TouchUpInside);
    // One event yields one entry, the 2; a list holding 1 as well would mean the closures had
    // piled up.
    EXPECT_EQ(pressed, std::vector<int>{2});
}

// Passes null pointers for missing parameters and expects no button and exactly one report for
// each, then makes a valid button with the same strings.
TEST_F(ControlsTest, FactoriesCheckTheirParametersInOrder) {
    const std::string title = "Go", image = "missing-image", active = "missing-image-active";
    struct Case {
        const std::string *title, *image, *active;
        const char* report;
    };
    // The first case lacks all three values yet expects only the title's report, which shows that
    // checking stops at the first failure. The later cases each lack one value, so each reaches
    // its own check.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "Invalid parameter not satisfying: title"},
        {&title, nullptr, &active, "Invalid parameter not satisfying: imageName"},
        {&title, &image, nullptr, "Invalid parameter not satisfying: activeImageName"},
    };
    for (const auto& c : cases) {
        // A new recorder for each case keeps reports of earlier cases out of the comparison.
        platform::ScopedAssertionRecorder recorder;
        EXPECT_FALSE(wdx_buttonWithFrame(Rect(0, 0, 10, 10), c.title, 0xFFFFFF, c.image, c.active));
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{c.report});
    }
    platform::ScopedAssertionRecorder recorder;
    auto button = wdx_buttonWithFrame(Rect(0, 0, 10, 10), &title, 0x102030, &image, &active);
    ASSERT_TRUE(button);
    // Names of images that cannot be found are not a broken precondition: nothing is reported and
    // the button is still made.
    EXPECT_EQ(recorder.count(), 0u);
    EXPECT_EQ(button->titleForState(ControlStateNormal), "Go");
    EXPECT_EQ(button->titleColorForState(ControlStateNormal), Color::fromRGB(0x102030));
    EXPECT_EQ(button->titleLabel()->font()->pointSize(), 19);
    EXPECT_FALSE(button->backgroundImageForState(ControlStateNormal));  // missing images: no background
}

TEST_F(ControlsTest, ButtonInsetsAndRoundedDoneButton) {
    ORVOButton button;
    button.setContentEdgeInsets(EdgeInsets{1, 2, 3, 4});
    // The insets are fixed: the 1, 2, 3, 4 just set are ignored and 5, 10, 5, 10 is read back.
    EXPECT_EQ(button.contentEdgeInsets(), (EdgeInsets{5, 10, 5, 10}));
    button.setBorderWidth(2);
    EXPECT_EQ(button.layer().borderWidth(), 2);

    ORVODoneButton done(Rect(0, 0, 100, 40));
    EXPECT_EQ(done.cornerRadius(), 0);
    done.setCornerRadius(8);
    EXPECT_EQ(done.cornerRadius(), 8);
    // The radius has to reach the layer too, and clipping has to be on, or the background would
    // still be drawn with square corners.
    EXPECT_EQ(done.layer().cornerRadius(), 8);
    EXPECT_TRUE(done.clipsToBounds());
    EXPECT_EQ(done.titleColorForState(ControlStateNormal), Color::white(1));
    ASSERT_TRUE(done.backgroundImageForState(ControlStateDisabled));
}

TEST_F(ControlsTest, BorderedLabelPadsItsSizeAndItsText) {
    auto plain = std::make_shared<Label>();
    auto padded = std::make_shared<ORVOLabelWithBorder>();
    // Both labels get the same font and text, so the padding alone can account for a difference in
    // size. The cast gives the list a single element type.
    for (Label* l : {plain.get(), static_cast<Label*>(padded.get())}) {
        l->setFont(Font::systemFont(20));
        l->setText("MMMM");
        l->setTextColor(Color::black());
    }
    padded->topPadding = 4;
    padded->leftPadding = 8;
    padded->bottomPadding = 4;
    padded->rightPadding = 8;
    Size a = plain->intrinsicContentSize(), b = padded->intrinsicContentSize();
    // Left and right padding add 8 + 8 = 16 to the width, top and bottom 4 + 4 = 8 to the height.
    EXPECT_EQ(b.width, a.width + 16);
    EXPECT_EQ(b.height, a.height + 8);

    // The text is drawn inside the padding: no ink in the left and right 8 points.
    padded->setFrame(Rect(0, 0, b.width, b.height));
    padded->setBackgroundColor(Color::white(1));
    auto picture = Renderer::render(*padded);
    ASSERT_TRUE(picture);
    int inkInPadding = 0, inkInside = 0;
    for (int y = 0; y < picture->pixelHeight(); ++y) {
        for (int x = 0; x < picture->pixelWidth(); ++x) {
            // Black text on white makes one channel enough; pixels darker than mid-grey count,
            // while faint smoothed edges do not.
            bool ink = picture->pixelAt(x, y).r < 0x80;
            // Tests 7 columns on each side although the padding is 8, so a glyph edge that touches
            // the boundary does not fail the test.
            if (x < 7 || x >= picture->pixelWidth() - 7)
                inkInPadding += ink;
            else
                inkInside += ink;
        }
    }
    EXPECT_EQ(inkInPadding, 0);
    // Guards against an empty picture, which would pass the padding check without any text drawn.
    EXPECT_GT(inkInside, 20);
}

// The wrapping width is taken from the label's frame during layout, so each frame is followed by a
// layout pass before the value is read. The second, wider frame shows that the width is updated
// and not fixed by the first pass.
TEST_F(ControlsTest, LabelWrapsAtItsOwnWidth) {
    auto container = View::make(Rect(0, 0, 400, 400));
    auto label = std::make_shared<ORVOLabel>(Rect(0, 0, 100, 50));
    label->setNumberOfLines(0);
    label->setText("several words that wrap over more than one line");
    container->addSubview(label);
    container->layoutIfNeeded();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 100);
    label->setFrame(Rect(0, 0, 200, 50));
    container->layoutIfNeeded();
    EXPECT_EQ(label->preferredMaxLayoutWidth(), 200);
    EXPECT_LE(label->intrinsicContentSize().width, 200);
}

}  // namespace

}  // namespace buttons_labels_spinner_test
