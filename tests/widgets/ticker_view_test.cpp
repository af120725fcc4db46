// The ticker's layout (content width, button at the right, text beside the
// icon, one centred block with a subtitle, wrapping without one), its
// argument checks, and the invite banner's two layouts and their switch at
// 320 points.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
#include "ui_toolkit/support/UITestFixture.h"
#include "widgets/notices/WDXTickerView.h"

namespace ticker_view_test {

using namespace platform::ui;

namespace {

class TickerViewTest : public UITest {
protected:
    // At scale 1 a pixel is a point, so icon(30) measures 30 × 30 points.
    static ImagePtr icon(double side) { return Image::withBitmap(Bitmap::make(int(side), int(side)), 1); }
};

// Compares the four numbers one by one, so that a failure shows which of them is off, along with
// both rectangles.
void expectNear(const Rect& a, const Rect& b, double tolerance) {
    EXPECT_NEAR(a.origin.x, b.origin.x, tolerance) << toString(a) << " vs " << toString(b);
    EXPECT_NEAR(a.origin.y, b.origin.y, tolerance) << toString(a) << " vs " << toString(b);
    EXPECT_NEAR(a.size.width, b.size.width, tolerance) << toString(a) << " vs " << toString(b);
    EXPECT_NEAR(a.size.height, b.size.height, tolerance) << toString(a) << " vs " << toString(b);
}

// Serves as delegate of both views and counts each kind of press separately.
struct Presses : WDXTickerViewDelegate, WDXInviteTickerViewDelegate {
    int ticker = 0, invite = 0, later = 0;
    void tickerViewDidPressButton(WDXTickerView&) override { ++ticker; }
    void inviteTickerViewDidPressInviteButton(WDXInviteTickerView&) override { ++invite; }
    void inviteTickerViewDidPressLaterButton(WDXInviteTickerView&) override { ++later; }
};

TEST_F(TickerViewTest, TickerPlacesButtonAtTheRightAndTextBesideTheIcon) {
    for (double height : {55.0, 90.0}) {
        auto t = WDXTickerView::make(Rect(0, 0, 320, height), icon(30), Color::white(1), "Title", "Sub", "Go");
        ASSERT_TRUE(t);
        t->layoutIfNeeded();
        // The content is inset by 14 on both sides: 320 - 28 = 292. The frames below are relative
        // to this container.
        EXPECT_EQ(t->containerView()->frame(), Rect(14, 0, 292, height));
        // The button's width depends on the font, so the expected value is measured, with 20
        // points added around the fitted title.
        double Wb = t->button()->sizeThatFits(Size{}).width + 20;
        expectNear(t->button()->frame(), Rect(292 - Wb, 12, Wb, 29), 1e-9);  // 29 high at 12 whatever the height
        // At height 55 the icon would start at 12.5 and end at 42.5; integral() widens that to 12
        // and 43, so it is 31 high. At height 90 it falls on whole points and stays 30.
        EXPECT_EQ(t->iconView()->frame(), integral(Rect(0, (height - 30) / 2, 30, 30)));
        double Wt = 292 - 30 - Wb - 16;
        auto title = t->label()->frame(), sub = t->sublabel()->frame();
        // The icon's 30 points and a gap of 8.
        EXPECT_EQ(title.origin.x, 38);
        EXPECT_NEAR(title.size.width, Wt, 1.0);  // snapped outward
        EXPECT_NEAR(sub.origin.y, maxY(title), 1.0);
        // One block centred vertically (within the outward rounding).
        EXPECT_NEAR(title.origin.y - (height - maxY(sub)), 0, 1.0);
    }
    // Text width = content width - icon - button - two 8-point gaps.
    auto t = WDXTickerView::make(Rect(0, 0, 320, 55), icon(30), Color::white(1), "Title", std::nullopt, "Go");
    t->layoutIfNeeded();
    double Wb = t->button()->frame().size.width;
    EXPECT_NEAR(t->label()->frame().size.width, 292 - 30 - Wb - 16, 1.0);
}

TEST_F(TickerViewTest, EmptySubtitleGivesOneWrappingTitleCentredVertically) {
    auto t = WDXTickerView::make(Rect(0, 0, 320, 100), icon(30), Color::white(1),
                                 "A title long enough to need a second line in the ticker", "", "Go");
    t->layoutIfNeeded();
    // An empty subtitle counts as none: no label is made for it, and the title may take as many
    // lines as it needs.
    EXPECT_FALSE(t->sublabel());
    EXPECT_EQ(t->label()->numberOfLines(), 0);
    auto f = t->label()->frame();
    // More than one and a half line heights proves a second line without relying on the font's
    // exact measures.
    EXPECT_GT(f.size.height, t->label()->font()->lineHeight() * 1.5);
    EXPECT_NEAR(f.origin.y, (100 - f.size.height) / 2, 0.5);

    auto presses = std::make_shared<Presses>();
    t->setDelegate(presses);
    t->button()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(presses->ticker, 1);
}

TEST_F(TickerViewTest, MissingArgumentsAreReportedInOrder) {
    struct Case {
        std::optional<std::string> buttonTitle, title;
        bool icon;
        const char* report;
    };
    // The first case lacks all three arguments yet expects one report, so checking stops at the
    // first that is missing. Each further case supplies one more argument and reaches the next
    // check.
    for (Case c : {Case{std::nullopt, std::nullopt, false, "Invalid parameter not satisfying: buttonTitle"},
                   Case{"Go", std::nullopt, false, "Invalid parameter not satisfying: title"},
                   Case{"Go", "T", false, "Invalid parameter not satisfying: iconImage"}}) {
        // A new recorder for each case keeps the reports of one out of the next.
        platform::ScopedAssertionRecorder recorder;
        EXPECT_FALSE(WDXTickerView::make(Rect(0, 0, 320, 55), c.icon ? icon(30) : nullptr, Color::white(1), c.title,
                                         std::nullopt, c.buttonTitle));
        // The whole list is compared, so an additional report would fail the test too.
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{c.report});
    }
}

TEST_F(TickerViewTest, InviteBannerSwitchesToOneLineAbove320Points) {
    auto banner = WDXInviteTickerView::make("Ann");
    EXPECT_EQ(WDXInviteTickerView::preferredHeightForSingleLineLayout(), 58);
    EXPECT_EQ(WDXInviteTickerView::preferredHeightForDoubleLineLayout(), 79);
    EXPECT_EQ(banner->subviews().size(), 4u);
    // The order of subviews matters: the background is at 0, behind the label at 1.
    EXPECT_EQ(banner->subviews().at(1), banner->inviteLabel());

    banner->setFrame(Rect(0, 0, 320, 79));
    banner->layoutIfNeeded();
    // At exactly 320 the two-line layout still holds. The buttons stand in a row below the label
    // with 5 points between them: 11 + 126 + 5 = 142.
    EXPECT_EQ(banner->inviteButton()->frame(), Rect(11, 38, 126, 29));
    EXPECT_EQ(banner->laterButton()->frame(), Rect(142, 38, 71, 29));
    EXPECT_EQ(banner->inviteLabel()->frame().origin, (Point{11, 13}));
    // The label has a line to itself and spans the banner less 11 points on either side: 320 - 22
    // = 298.
    EXPECT_EQ(banner->inviteLabel()->frame().size.width, 298);
    EXPECT_EQ(banner->subviews().at(0)->frame(), Rect(0, 0, 320, 79));  // background grows with the banner

    // 321 is the first whole width past the switch.
    for (double width : {321.0, 375.0}) {
        banner->setFrame(Rect(0, 0, width, 58));
        banner->layoutIfNeeded();
        // In one line the buttons keep to the right edge: the later button ends at width - 82 +
        // 71, 11 points short of it, and the invite button ends 5 points before the later one
        // starts.
        EXPECT_EQ(banner->inviteButton()->frame(), Rect(width - 213, 14, 126, 29));
        EXPECT_EQ(banner->laterButton()->frame(), Rect(width - 82, 14, 71, 29));
        // What remains left of the invite button, less 22 points: width - 213 - 22.
        EXPECT_EQ(banner->inviteLabel()->frame().size.width, width - 235);
    }
    // The banner is still 375 wide from the last pass, so these are the formulas above in plain
    // numbers: 375 - 213 = 162, 375 - 82 = 293 and 375 - 235 = 140.
    EXPECT_EQ(banner->inviteButton()->frame().origin.x, 162);
    EXPECT_EQ(banner->laterButton()->frame().origin.x, 293);
    EXPECT_EQ(banner->inviteLabel()->frame().size.width, 140);

    auto presses = std::make_shared<Presses>();
    banner->setDelegate(presses);
    banner->inviteButton()->sendActionsForControlEvents(TouchUpInside);
    banner->laterButton()->sendActionsForControlEvents(TouchUpInside);
    // The second press makes the two counts differ, so buttons wired to each other's callbacks
    // would be noticed.
    banner->laterButton()->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(presses->invite, 1);
    EXPECT_EQ(presses->later, 2);
}

}  // namespace

}  // namespace ticker_view_test
