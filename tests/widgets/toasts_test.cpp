// The window toast: the component toast's stacking and box sizes, the
// compact text and spinner toasts' sizes, the reported precondition
// failures, and the timings of fade-in, stay and fade-out on the virtual
// clock, with one toast at a time and a toast shown again keeping its new
// time on screen.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/image/Image.h"
#include "ui/additions/StringSizeHelpers.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/notices/WDXToastView.h"

namespace toasts_test {

using namespace platform::ui;

namespace {

const char* const kLongText =
    "A message long enough to wrap over several lines of the toast, and then some more words so that it runs on "
    "well past the height limit of the box: one, two, three, four, five, six, seven, eight, nine, ten, eleven, "
    "twelve, thirteen, fourteen, fifteen, sixteen, seventeen, eighteen, nineteen, twenty.";

ImagePtr picture() { return Image::withBitmap(Bitmap::make(130, 94, 2, true), 2); }

class ToastTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        Screen screen = Application::shared().screen();
        screen.size = {390, 844};
        Application::shared().setScreen(screen);
        window = Window::make({0, 0, 390, 844});
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        run(10);
        window.reset();
        UITest::TearDown();
    }
    // Small steps, so that work the main queue takes over from a timer runs
    // at its own time rather than at the end of one long step.
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.01) advance(std::min(0.01, seconds - t));
    }
    bool onScreen(const std::shared_ptr<WDXToastView>& t) const { return t->superview() == window; }
    std::shared_ptr<Window> window;
};

TEST_F(ToastTest, ComponentToastStacksItsPartsInABoxOfAtLeast157) {
    auto empty = WDXToastView::makeWithImage(nullptr, std::nullopt, std::nullopt, 0, WDXToastViewWidthNormal);
    EXPECT_EQ(empty->frame(), Rect(0, 0, 157, 157));
    EXPECT_TRUE(empty->subviews().empty());

    // One line of message: centred in the minimum box.
    auto one = WDXToastView::makeWithMessage(std::string("Saved"), nullptr);
    ASSERT_EQ(one->subviews().size(), 1u);
    Rect label = one->subviews()[0]->frame();
    double h =
        WDXToastView::sizeForText("Saved", Font::withName("HelveticaNeue", 15), 0, LineBreakMode::WordWrapping, 157)
            .height;
    EXPECT_EQ(one->frame(), Rect(0, 0, 157, 157));
    EXPECT_EQ(label.origin.y, std::floor(36 + (157 - (36 + h + 30)) / 2));
    EXPECT_EQ(label.origin.x, std::floor(78.5 - label.size.width / 2));

    // Picture, subject, message: 15 below the picture, then touching.
    auto both = WDXToastView::makeWithImage(picture(), std::string("Some message"), std::string("Subject"),
                                            WDXToastViewDisplayOrderSubjectFirst, WDXToastViewWidthNormal);
    ASSERT_EQ(both->subviews().size(), 3u);
    Rect pic = both->subviews()[0]->frame(), subject = both->subviews()[1]->frame(),
         message = both->subviews()[2]->frame();
    EXPECT_EQ(pic.size, Size(65, 47));
    EXPECT_EQ(subject.origin.y - (pic.origin.y + pic.size.height), 15);
    EXPECT_EQ(message.origin.y, subject.origin.y + subject.size.height);
    auto subjectLabel = std::dynamic_pointer_cast<Label>(both->subviews()[1]);
    ASSERT_TRUE(subjectLabel);
    EXPECT_EQ(subjectLabel->text(), "Subject");

    // A long message is cut at 157 points; wide toasts wrap at 247.
    auto tall = WDXToastView::makeWithMessage(std::string(kLongText), nullptr);
    EXPECT_LE(tall->subviews()[0]->frame().size.height, 157);
    EXPECT_EQ(tall->frame().size.height, 36 + tall->subviews()[0]->frame().size.height + 30);
    auto wide = WDXToastView::makeWithImage(nullptr, std::string(kLongText), std::nullopt, 0, WDXToastViewWidthWide);
    EXPECT_LE(wide->subviews()[0]->frame().size.width, 247);
    EXPECT_GT(wide->subviews()[0]->frame().size.width, 137);
    EXPECT_LE(wide->frame().size.width, 267);
}

TEST_F(ToastTest, PreconditionFailuresAreReported) {
    platform::ScopedAssertionRecorder recorder;
    auto bad = WDXToastView::makeWithImage(picture(), std::string("m"), std::string("s"), 7, 157);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.descriptions()[0], "unexpected WDXToastViewDisplayOrder 7");
    EXPECT_EQ(bad->subviews().size(), 1u);  // the picture alone
    recorder.clear();
    WDXToastView::labelWithMessage("narrow", 100);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.descriptions()[0], "Width given: 100.000000 should be >= WDXToastViewMinWidth: 157.000000");
}

TEST_F(ToastTest, CompactAndSpinnerToastSizes) {
    auto compact = WDXToastView::makeWithMessageForAddingGroupMember(std::string("Ann joined"));
    ASSERT_EQ(compact->subviews().size(), 1u);
    Rect text = compact->subviews()[0]->frame();
    // The label's frame is snapped outward; the box follows the fitted text.
    EXPECT_NEAR(compact->frame().size.width - text.size.width, 20, 1);
    EXPECT_NEAR(compact->frame().size.height - text.size.height, 20, 1);
    EXPECT_EQ(text.origin.y, 10);
    auto long_ = WDXToastView::makeWithMessageForAddingGroupMember(std::string(kLongText));
    EXPECT_LE(long_->subviews()[0]->frame().size.width, 300);
    EXPECT_GT(long_->subviews()[0]->frame().size.height, 40);
    EXPECT_EQ(WDXToastView::makeWithMessageForAddingGroupMember(std::nullopt)->frame().size, Size(20, 20));

    auto bare = WDXToastView::make();
    bare->showSpinnerToastWithTitle(std::nullopt);
    EXPECT_EQ(bare->frame().size, Size(120, 78));
    EXPECT_EQ(bare->frame().origin, Point(135, 383));
    EXPECT_EQ(bare->tag(), WDXToastView::kSpinnerToastTag);
    std::string title = "Loading the receipts of last month";
    double titleWidth = wdx_supersededSizeWithFont(title, Font::withName("HelveticaNeue", 15)).width;
    ASSERT_GT(titleWidth, 100);
    auto titled = WDXToastView::make();
    titled->showSpinnerToastWithTitle(title);
    EXPECT_EQ(titled->frame().size.width, titleWidth + 20);
    EXPECT_FALSE(onScreen(bare));  // replaced at once
}

TEST_F(ToastTest, FadeInStayFadeOutOnTheClock) {
    auto toast = WDXToastView::makeWithMessage(std::string("Saved"), nullptr);
    toast->show();
    EXPECT_EQ(toast->duration(), 3.0);
    EXPECT_TRUE(onScreen(toast));
    EXPECT_EQ(toast->frame().origin, Point(std::floor((390 - 157) / 2.0), std::floor((844 - 157) / 2.0)));
    EXPECT_EQ(WDXToastView::previouslyShownToastView(), toast);
    run(0.1);
    EXPECT_NEAR(toast->layer().presentation(clock_->monotonicNow()).opacity, 0.5, 0.45);
    run(3.25);  // 3.35: fading out
    EXPECT_TRUE(onScreen(toast));
    EXPECT_LT(toast->layer().presentation(clock_->monotonicNow()).opacity, 1.0);
    run(0.1);  // 3.45: 0.2 + 3 + 0.2 have passed
    EXPECT_FALSE(onScreen(toast));
    EXPECT_EQ(WDXToastView::previouslyShownToastView(), toast);  // kept until the next one
}

TEST_F(ToastTest, AnotherToastReplacesTheShownOneAtOnce) {
    auto first = WDXToastView::makeWithMessage(std::string("One"), nullptr);
    auto second = WDXToastView::makeWithMessageForAddingGroupMember(std::string("Two"));
    first->showForDuration(5);
    run(1);
    second->showForDuration(1);
    EXPECT_FALSE(onScreen(first));
    EXPECT_TRUE(onScreen(second));
    run(1.35);
    EXPECT_TRUE(onScreen(second));
    run(0.1);
    EXPECT_FALSE(onScreen(second));
    // The first toast's own fades still run and bring nothing back.
    run(6);
    EXPECT_FALSE(onScreen(first));
}

TEST_F(ToastTest, ShownAgainTheToastKeepsItsNewTime) {
    auto toast = WDXToastView::makeWithMessage(std::string("Again"), nullptr);
    toast->showForDuration(1);
    run(1.1);  // visible; its fade-out is due at 1.2
    toast->showForDuration(1);
    run(0.5);  // 1.6: the first show's fade-out has stopped meanwhile
    EXPECT_TRUE(onScreen(toast));
    run(0.85);  // 2.45: 1.1 + 1.35
    EXPECT_TRUE(onScreen(toast));
    run(0.1);
    EXPECT_FALSE(onScreen(toast));
}

TEST_F(ToastTest, SpinnerToastStaysUntilHidden) {
    auto toast = WDXToastView::make();
    toast->showSpinnerToastWithTitle(std::string("Wait"));
    EXPECT_EQ(toast->subviews().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<ActivityIndicatorView>(toast->subviews()[0])->isAnimating());
    run(30);
    EXPECT_TRUE(onScreen(toast));
    toast->hideSpinnerToast();
    EXPECT_TRUE(toast->subviews().empty());
    EXPECT_TRUE(onScreen(toast));
    run(0.25);
    EXPECT_FALSE(onScreen(toast));
    // A toast that never showed a spinner: nothing happens.
    auto plain = WDXToastView::makeWithMessage(std::string("Plain"), nullptr);
    plain->showForDuration(5);
    plain->hideSpinnerToast();
    EXPECT_EQ(plain->subviews().size(), 1u);
    run(1);
    EXPECT_TRUE(onScreen(plain));
}

}  // namespace

}  // namespace toasts_test
