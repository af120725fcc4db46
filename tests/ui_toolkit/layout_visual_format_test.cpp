// Visual format strings: the constraints they make (items, attributes,
// relations, constants, priorities, order), laid out, and the errors.
#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/VisualFormat.h"
#include "support/DecimalCommaLocale.h"
#include "support/Skip.h"
#include "support/UITestFixture.h"

namespace layout_visual_format_test {

using namespace platform::ui;

namespace {

// Several names stand for just two views: "subView", "child" and "child1" are `a`, while "child2"
// and "other" are `b`. Expected strings therefore speak of a, b and super, whatever name the
// format used.
class VisualFormatTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        container = View::make(Rect(0, 0, 300, 200));
        a = View::make();
        b = View::make();
        // With the mask translation off, the views are placed by the constraints a test makes.
        // Both are subviews of the container because "|" in a format needs a superview to refer
        // to.
        for (auto& v : {a, b}) {
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
            container->addSubview(v);
        }
        views = {{"subView", LayoutItem(a)},
                 {"child", LayoutItem(a)},
                 {"child1", LayoutItem(a)},
                 {"child2", LayoutItem(b)},
                 {"other", LayoutItem(b)}};
    }
    // "first.attr rel second.attr + constant @priority" with items named.
    std::string text(const LayoutConstraint& c) {
        // An item without a view prints as "-". That is the second item of a plain size
        // constraint, so a fixed height reads "b.height == -.notAnAttribute + 44 @1000".
        auto itemName = [&](const LayoutItem& i) -> std::string {
            auto v = i.view();
            if (!v) return "-";
            return v == container ? "super" : v == a ? "a" : v == b ? "b" : "?";
        };
        std::string rel = c.relation() == LayoutRelation::Equal             ? "=="
                          : c.relation() == LayoutRelation::LessThanOrEqual ? "<="
                                                                            : ">=";
        // The %g form drops trailing zeros, so 4.0 prints as "4" and 1000.0 as "1000". The strings
        // from itemName live until the call ends, which keeps their c_str() pointers valid while
        // snprintf reads them.
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s.%s %s %s.%s + %g @%g", itemName(c.firstItem()).c_str(),
                      layoutAttributeName(c.firstAttribute()), rel.c_str(), itemName(c.secondItem()).c_str(),
                      layoutAttributeName(c.secondAttribute()), c.constant(), c.priority());
        return buf;
    }
    // Turns a well-formed format into one line of text per constraint, in the order made. A parse
    // error fails the test here but does not stop it, so the caller's comparison still shows what
    // came back.
    std::vector<std::string> texts(const std::string& format, const std::map<std::string, double>& metrics = {}) {
        platform::ErrorPtr error;
        auto made = constraintsWithVisualFormat(format, metrics, views, &error);
        EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
        std::vector<std::string> out;
        for (auto& c : made) out.push_back(text(*c));
        return out;
    }
    std::shared_ptr<View> container, a, b;
    std::map<std::string, LayoutItem> views;
};

}  // namespace

TEST_F(VisualFormatTest, FormatsMakeTheirConstraintsInOrder) {
    using V = std::vector<std::string>;
    std::map<std::string, double> m = {{"horizontalLeftPadding", 4},
                                       {"horizontalRightPadding", 6},
                                       {"topVerticalPadding", 1},
                                       {"bottomVerticalPadding", 2},
                                       {"offset", 9},
                                       {"h", 44}};
    // On the right the superview comes first, so a positive constant is an inset at both ends:
    // super.trailing == a.trailing + 6 leaves 6 points after the view.
    EXPECT_EQ(texts("|-horizontalLeftPadding-[subView]-horizontalRightPadding-|", m),
              (V{"a.leading == super.leading + 4 @1000", "super.trailing == a.trailing + 6 @1000"}));
    EXPECT_EQ(texts("V:|-topVerticalPadding-[subView]-bottomVerticalPadding-|", m),
              (V{"a.top == super.top + 1 @1000", "super.bottom == a.bottom + 2 @1000"}));
    EXPECT_EQ(texts("V:[subView]-(>=0)-|"), (V{"super.bottom >= a.bottom + 0 @1000"}));
    EXPECT_EQ(texts("V:|-(>=0)-[subView]"), (V{"a.top >= super.top + 0 @1000"}));
    EXPECT_EQ(texts("|-offset-[child]", m), (V{"a.leading == super.leading + 9 @1000"}));
    EXPECT_EQ(texts("[child]-offset-|", m), (V{"super.trailing == a.trailing + 9 @1000"}));
    EXPECT_EQ(texts("[child1]-offset-[child2]", m), (V{"b.leading == a.trailing + 9 @1000"}));
    EXPECT_EQ(texts("V:[child1]-offset-[child2]", m), (V{"b.top == a.bottom + 9 @1000"}));
    // A view with no connections and no size predicate is valid and makes no constraints; unlike
    // the malformed formats below, it gives no error.
    EXPECT_EQ(texts("H:[subView]"), V{});
    EXPECT_EQ(texts("V:[child1]-(8)-[child2(h)]", m),
              (V{"b.top == a.bottom + 8 @1000", "b.height == -.notAnAttribute + 44 @1000"}));
    // A bare "-" means 20 points next to the superview and 8 between two views. Each predicate in
    // the list makes its own constraint, and "@750" belongs to the first alone, so the second
    // keeps 1000. A view's size constraints follow the connection that leads to it.
    EXPECT_EQ(texts("|-[child1(>=50@750,<=120)]-[child2(==child1)]-|"),
              (V{"a.leading == super.leading + 20 @1000", "a.width >= -.notAnAttribute + 50 @750",
                 "a.width <= -.notAnAttribute + 120 @1000", "b.leading == a.trailing + 8 @1000",
                 "b.width == a.width + 0 @1000", "super.trailing == b.trailing + 20 @1000"}));
    // Views that touch without a "-" get a gap of 0. Nothing ties `a` to the leading edge, since
    // the format has no "|" at its start.
    EXPECT_EQ(texts("[child1][child2]|"),
              (V{"b.leading == a.trailing + 0 @1000", "super.trailing == b.trailing + 0 @1000"}));
    EXPECT_EQ(texts("|-(-8)-[child]"), (V{"a.leading == super.leading + -8 @1000"}));
}

TEST_F(VisualFormatTest, LaidOutWithInsets) {
    std::map<std::string, double> m = {{"l", 10}, {"r", 20}, {"t", 5}, {"b", 15}};
    platform::ErrorPtr error;
    container->addConstraints(constraintsWithVisualFormat("|-l-[subView]-r-|", m, views, &error));
    container->addConstraints(constraintsWithVisualFormat("V:|-t-[subView]-b-|", m, views, &error));
    container->layoutIfNeeded();
    // The width is 300 - 10 - 20 = 270 and the height 200 - 5 - 15 = 180.
    EXPECT_EQ(a->frame(), Rect(10, 5, 270, 180));
    // Leading becomes the right-hand edge, so the view ends at 300 - 10 = 290 and starts at 290 -
    // 270 = 20, without new constraints.
    setApplicationLayoutDirection(LayoutDirection::RightToLeft);
    container->layoutIfNeeded();
    EXPECT_EQ(a->frame(), Rect(20, 5, 270, 180));  // left inset on the right-hand edge
    // The direction belongs to the application and outlasts this container, so it is put back
    // before the test ends.
    setApplicationLayoutDirection(LayoutDirection::LeftToRight);
}

TEST_F(VisualFormatTest, MalformedFormatsGiveNothingAndAnError) {
    const char* bad[] = {
        "",                      // no view
        "|-8-",                  // no view
        "[missing]",             // unknown view
        "[child1]-x-[child2]",   // unknown metric
        "[child1]-8-",           // dangling connection
        "[child1(==nobody)]",    // unknown view in a predicate
        "[child1(>50)]",         // relation without '='
        "[child1]-(8-[child2]",  // unclosed predicate list
        "V:[child1]]",           // trailing text
        "|[child1]|x",
    };
    // The error is new on each round, so one left by an earlier format cannot satisfy the check.
    // The ASSERT stops the test before a null error would be read.
    for (const char* f : bad) {
        platform::ErrorPtr error;
        auto made = constraintsWithVisualFormat(f, {}, views, &error);
        EXPECT_TRUE(made.empty()) << f;
        ASSERT_TRUE(error) << f;
        EXPECT_NE(error->localizedDescription().find("Unable to parse constraint format"), std::string::npos);
    }
    // The format itself is well formed, but `lone` has no superview for "|" to name, so this too
    // gives no constraints and an error.
    auto lone = View::make();
    platform::ErrorPtr error;
    EXPECT_TRUE(constraintsWithVisualFormat("|-[lone]", {}, {{"lone", LayoutItem(lone)}}, &error).empty());
    EXPECT_TRUE(error);
}

// A decimal metric reads the same under a decimal-comma locale (a host and
// GTK set the locale from the environment).
TEST_F(VisualFormatTest, DecimalConstantsReadTheSameUnderADecimalCommaLocale) {
    // Under such a locale a number reader that follows the locale would stop at the point and give
    // 12. The test is skipped where the locale cannot be set, since it would then prove nothing.
    cstest::DecimalCommaLocale locale;
    if (!locale.active()) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    platform::ErrorPtr error;
    auto made = constraintsWithVisualFormat("H:|-12.5-[subView]", {}, views, &error);
    EXPECT_FALSE(error) << (error ? error->localizedDescription() : "");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->constant(), 12.5);
}

}  // namespace layout_visual_format_test
