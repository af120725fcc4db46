// The small composite views: the date-time block's heights and layout, the
// menu bar's geometry and presses, the feature-tour page from a registered
// layout and its preconditions, and the Show/Hide secure field.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "ui/controls/WDXCompositeViews.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace composite_views_test {

using namespace platform::ui;

namespace {

class CompositeViewsTest : public UITest {};

// Checks the height arithmetic and the frames together. The date takes 16 points and the time 20.
// The separator adds 25 above the date: 18 before its 1-point line and 6 after it. With everything
// shown that is 25 + 16 + 20 = 61.
TEST_F(CompositeViewsTest, DateTimeHeightsFollowTheShownParts) {
    struct Case {
        bool separator, date, time;
        double height;
        Rect separatorFrame, dateFrame, timeFrame;
    };
    // The heights 0, 16, 20, 36, 41 and 61 all differ, so the height printed with a failed frame
    // check is enough to tell which row it came from.
    const Case cases[] = {
        {true, false, false, 0, {}, {}, {}},  // the separator counts only with the date
        {false, true, false, 16, {}, {0, 0, 200, 16}, {}},
        {false, false, true, 20, {}, {}, {0, 0, 200, 20}},
        {false, true, true, 36, {}, {0, 0, 200, 16}, {0, 16, 200, 20}},
        {true, true, false, 41, {0, 18, 200, 1}, {0, 25, 200, 16}, {}},
        {true, true, true, 61, {0, 18, 200, 1}, {0, 25, 200, 16}, {0, 41, 200, 20}},
    };
    for (const auto& c : cases) {
        // The starting height of 5 matches no row's total, so a view that failed to resize would
        // be noticed. The y of 10 and the width of 200 must come through the layout unchanged.
        auto view = WDXDateTimeView::make(Rect(0, 10, 200, 5));
        view->shouldDisplayDateSeparator = c.separator;
        view->shouldDisplayDate = c.date;
        view->shouldDisplayTime = c.time;
        EXPECT_EQ(WDXDateTimeView::heightWithDateSeparatorVisible(c.separator, c.date, c.time), c.height);
        EXPECT_EQ(view->height(), c.height);
        // The flags are assigned as plain members, so the test requests the layout pass itself
        // before it reads any frame.
        view->setNeedsLayout();
        view->layoutIfNeeded();
        EXPECT_EQ(view->dateSeparatorView()->frame(), c.separatorFrame) << c.height;
        EXPECT_EQ(view->dateLabel()->frame(), c.dateFrame) << c.height;
        EXPECT_EQ(view->timeLabel()->frame(), c.timeFrame) << c.height;
        // The view takes the height of its parts (unchanged when nothing shows).
        EXPECT_EQ(view->frame(), Rect(0, 10, 200, c.height == 0 ? 5 : c.height)) << c.height;
    }
}

// Adds one letter per press to a single string, so one comparison checks which button reported,
// how often and in which order.
class MenuOwner : public WDXChatScreenMenuViewDelegate {
public:
    void chatScreenMenuViewDidPressLeftButton(WDXChatScreenMenuView&) override { presses += "L"; }
    void chatScreenMenuViewDidPressRightButton(WDXChatScreenMenuView&) override { presses += "R"; }
    std::string presses;
};

// The menu is made without a frame and takes its width from the screen, so the screen must be set
// before make() is called. The 844 points split into two buttons of 422, and the 1-point separator
// is centred on their border at 422 - 0.5 = 421.5, with 5 points free above and below: 90 - 10 =
// 80.
TEST_F(CompositeViewsTest, MenuBarSplitsItsWidthAndReportsPresses) {
    Screen landscape;
    landscape.size = {844, 390};
    Application::shared().setScreen(landscape);
    auto menu = WDXChatScreenMenuView::make();
    EXPECT_EQ(menu->frame(), Rect(0, 0, 844, 90));
    EXPECT_EQ(menu->leftButton()->frame(), Rect(0, 0, 422, 90));
    EXPECT_EQ(menu->rightButton()->frame(), Rect(422, 0, 422, 90));
    EXPECT_EQ(menu->separator()->frame(), Rect(421.5, 5, 1, 80));
    // The separator overlaps both buttons by half a point, so it has to be the last subview to lie
    // above them.
    EXPECT_EQ(menu->subviews().back(), menu->separator());

    auto owner = std::make_shared<MenuOwner>();
    menu->setDelegate(owner);
    menu->setLeftButtonTitle("Photos");
    menu->setRightButtonTitle("Files");
    EXPECT_EQ(menu->leftButtonTitle(), "Photos");
    // Setting a title leaves the image name without a value.
    EXPECT_FALSE(menu->rightButtonImageName());
    // The events are sent straight to the controls, so this checks the wiring from button to
    // delegate without hit testing.
    menu->leftButton()->sendActionsForControlEvents(TouchUpInside);
    menu->rightButton()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(owner->presses, "LR");
    // A disabled button shows its title at half alpha.
    menu->updateRightButtonStateIsEnabled(false);
    EXPECT_FALSE(menu->rightButton()->isEnabled());
    // The dimming belongs to the disabled state's title colour. The normal colour keeps its full
    // alpha, so enabling the button again needs no colour to be restored.
    EXPECT_NEAR(menu->rightButton()->titleColorForState(ControlStateDisabled).alpha, 0.5, 1e-9);
    EXPECT_NEAR(menu->rightButton()->titleColorForState(ControlStateNormal).alpha, 1, 1e-9);
}

TEST_F(CompositeViewsTest, FeatureTourPageFromItsLayout) {
    const std::string title = "Pay", subtitle = "with your phone";
    auto image = Image::withBitmap(Bitmap::make(4, 4));
    // Title and subtitle are pointers so that a row can pass null for a missing one, which is
    // different from an empty string.
    struct Case {
        const std::string* title;
        const std::string* subTitle;
        ImagePtr image;
        const char* report;
    };
    // The first row lacks all three arguments yet expects a single report, about the title. The
    // checks therefore run in the order title, subtitle, image, and the first failure ends the
    // call.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "Invalid parameter not satisfying: title"},
        {&title, nullptr, image, "Invalid parameter not satisfying: subTitle"},
        {&title, &subtitle, nullptr, "Invalid parameter not satisfying: image"},
    };
    for (const auto& c : cases) {
        // A new recorder for each row starts with an empty list, so a report from one row cannot
        // satisfy the next.
        platform::ScopedAssertionRecorder recorder;
        EXPECT_FALSE(WDXFeatureTourPageView::pageViewWithTitle(c.title, c.subTitle, c.image));
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{c.report});
    }

    // A layout whose last view is no tour page gives nothing.
    LayoutResources::shared().registerLayout(
        "WDXFeatureTourPageView", [](LayoutBuildContext&) { return std::vector<std::shared_ptr<View>>{View::make()}; });
    EXPECT_FALSE(WDXFeatureTourPageView::pageViewWithTitle(&title, &subtitle, image));

    // Registering under the same name again takes the place of the layout above. The plain view
    // comes first and the page last, so the page is found only if the last view is the one picked.
    LayoutResources::shared().registerLayout("WDXFeatureTourPageView", [](LayoutBuildContext&) {
        auto page = std::make_shared<WDXFeatureTourPageView>();
        // The layout creates the labels and the image view, and the factory then fills them with
        // the title, subtitle and image it was given.
        page->titleLabel = std::make_shared<Label>();
        page->subtitleLabel = std::make_shared<Label>();
        page->imageView = std::make_shared<ImageView>();
        return std::vector<std::shared_ptr<View>>{View::make(), page};
    });
    auto page = WDXFeatureTourPageView::pageViewWithTitle(&title, &subtitle, image);
    // The registry is shared by the whole process, so the layout is removed before the assertion
    // below, which would leave the test early on failure.
    LayoutResources::shared().unregisterLayout("WDXFeatureTourPageView");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->titleLabel->text(), "Pay");
    EXPECT_EQ(page->subtitleLabel->text(), "with your phone");
    EXPECT_EQ(page->imageView->image(), image);
}

TEST_F(CompositeViewsTest, SecureFieldShowsAndHidesWhileEditing) {
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto root = std::make_shared<ViewController>();
    window->setRootController(root);
    window->makeKeyAndVisible();
    auto field = WDXTextFieldWithButton::make();
    EXPECT_EQ(field->textFieldButton()->titleForState(ControlStateNormal), "Show");  // no translations
    EXPECT_EQ(field->textFieldButtonAlternateTitle(), "Hide");
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_EQ(field->rightViewMode(), TextFieldViewMode::Always);
    EXPECT_EQ(field->rightView(), field->textFieldButton());
    // Kept to compare at the end: the title changes between "Show" and "Hide", but the button must
    // not resize with it.
    double width = field->textFieldButton()->frame().size.width;
    EXPECT_EQ(field->textFieldButton()->frame().size.height, 43);

    // The field joins the key window's view tree before it is asked to become first responder.
    root->view()->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    // The press flips secure entry and swaps the two titles, and the field must stay first
    // responder so that typing can go on. The second press has to restore the starting state
    // exactly.
    field->textFieldButton()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_FALSE(field->isSecureTextEntry());
    EXPECT_EQ(field->textFieldButton()->titleForState(ControlStateNormal), "Hide");
    field->textFieldButton()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_TRUE(field->isSecureTextEntry());
    EXPECT_EQ(field->textFieldButton()->titleForState(ControlStateNormal), "Show");
    EXPECT_EQ(field->textFieldButton()->frame().size.width, width);  // the width set up stays
}

}  // namespace

}  // namespace composite_views_test
