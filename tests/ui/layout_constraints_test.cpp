// The constraint operations and the geometry functions: the frames their
// constraint sets solve to, what they add and switch off, the child check,
// and heightForContainerWidth.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "platform/ui/layout/VisualFormat.h"
#include "support/LogCapture.h"
#include "ui/additions/RectFunctions.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/theme/ORVOFont.h"

namespace layout_constraints_test {

using platform::ui::EdgeInsets;
using platform::ui::LayoutAttribute;
using platform::ui::Rect;
using platform::ui::View;

namespace {

// The expected frames in these tests are worked out from this container of 200 by 100 points and
// given in the coordinates of the view's own superview. A view's constraints to its siblings or
// parent are kept by the container, its own size constraints by the view itself.
class ConstraintTest : public ::testing::Test {
protected:
    // Table-driven tests also call this by hand before a row. Replacing the container drops the
    // constraints of the row before, which would otherwise mix with the next row's.
    void SetUp() override { container = View::make(Rect(0, 0, 200, 100)); }
    // Makes the view but does not add it to the container. That is left to the operation under
    // test, or to the test where the helper expects a child that is already there.
    std::shared_ptr<View> subview(Rect frame = Rect(0, 0, 30, 20)) { return View::make(frame); }
    // Runs a layout pass before reading the frame, so the view must already be in the container's
    // tree. Calling it again after a constraint has changed gives the newly solved frame.
    Rect solved(const std::shared_ptr<View>& view) {
        container->layoutIfNeeded();
        return view->frame();
    }
    std::shared_ptr<View> container;
};

}  // namespace

TEST_F(ConstraintTest, PinningToTheEdges) {
    struct Case {
        const char* what;
        std::function<void(View&, const std::shared_ptr<View>&)> pin;
        Rect frame;
    };
    const std::vector<Case> cases = {
        {"edge insets",
         [](View& c, auto& v) {
             // The insets run top, left, bottom, right. So x is 10, y is 5, the width is 200 - 10
             // - 20 = 170 and the height 100 - 5 - 15 = 80.
             orvo_addSubView(c, v, EdgeInsets{5, 10, 15, 20});
         },
         Rect(10, 5, 170, 80)},
        {"same size", [](View& c, auto& v) { orvo_addSameSizedSubView(c, v); }, Rect(0, 0, 200, 100)},
        {"centrally aligned", [](View& c, auto& v) { orvo_placeCentrallyAlignedSubView(c, v, 10, 30); },
         Rect(30, 10, 140, 80)},
        {"negative insets",
         [](View& c, auto& v) {
             // Negative insets push the edges outside the container: 200 + 8 + 8 = 216 wide and
             // 100 + 4 + 4 = 108 high, starting at (-8, -4).
             orvo_addSubView(c, v, EdgeInsets{-4, -8, -4, -8});
         },
         Rect(-8, -4, 216, 108)},
        {"optional insets", [](View& c, auto& v) { orvo_addSubView(c, v, 5.0, 10.0, 15.0, 20.0); },
         Rect(10, 5, 170, 80)},
        {"centred",
         [](View& c, auto& v) {
             // Centring settles the position but not the size, so the row adds a width and a
             // height. The origin is then (200 - 40) / 2 = 80 and (100 - 20) / 2 = 40.
             orvo_addCentralizedSubView(c, v);
             orvo_addWidthConstraint(*v, 40);
             orvo_addHeightConstraint(*v, 20);
         },
         Rect(80, 40, 40, 20)},
        {"equally wide, centred",
         [](View& c, auto& v) {
             // The width comes from the container here, so a height is the one thing still open: y
             // is (100 - 20) / 2 = 40.
             orvo_addEquallyWideCentralizedSubView(c, v);
             orvo_addHeightConstraint(*v, 20);
         },
         Rect(0, 40, 200, 20)},
        {"equally wide, top",
         [](View& c, auto& v) {
             // This row and the next switch translation off themselves, so the check of that flag
             // in the loop below does not show whether these two helpers do it.
             v->setTranslatesAutoresizingMaskIntoConstraints(false);
             orvo_addEquallyWideTopAlignedSubView(c, v);
             orvo_addHeightConstraint(*v, 30);
         },
         Rect(0, 0, 200, 30)},
        {"equally wide, bottom",
         [](View& c, auto& v) {
             // With the bottom edges together and a height of 30, the top lands at 100 - 30 = 70.
             v->setTranslatesAutoresizingMaskIntoConstraints(false);
             orvo_addEquallyWideBottomAlignedSubView(c, v);
             orvo_addHeightConstraint(*v, 30);
         },
         Rect(0, 70, 200, 30)},
        {"aspect ratio 2",
         [](View& c, auto& v) {
             // Bottom and right are left out so that the size stays free. The ratio is width over
             // height, so a height of 25 gives a width of 50.
             orvo_addSubView(c, v, 0.0, 0.0, std::nullopt, std::nullopt);
             orvo_addHeightConstraint(*v, 25);
             orvo_addAspectRatioConstraint(*v, 2);
         },
         Rect(0, 0, 50, 25)},
        {"right inset 8",
         [](View& c, auto& v) {
             // No left inset is given, so the width and the right edge decide x: 200 - 8 - 40 =
             // 152. Top and bottom at 0 give the full height of 100.
             orvo_addSubView(c, v, 0.0, std::nullopt, 0.0, 8.0);
             orvo_addWidthConstraint(*v, 40);
         },
         Rect(152, 0, 40, 100)},
        {"right inset -8",
         [](View& c, auto& v) {
             // A negative right inset moves the right edge past the container's, to 208, and so x
             // to 208 - 40 = 168.
             orvo_addSubView(c, v, 0.0, std::nullopt, 0.0, -8.0);
             orvo_addWidthConstraint(*v, 40);
         },
         Rect(168, 0, 40, 100)},
    };
    for (const auto& c : cases) {
        SetUp();
        auto v = subview();
        c.pin(*container, v);
        EXPECT_EQ(v->superview(), container) << c.what;
        EXPECT_FALSE(v->translatesAutoresizingMaskIntoConstraints()) << c.what;
        EXPECT_EQ(solved(v), c.frame) << c.what;
        // A constraint of lower priority could solve to the same frame here and still give way in
        // a fuller layout, so the frame check alone would not be enough.
        for (const auto& constraint : container->constraints())
            EXPECT_EQ(constraint->priority(), platform::ui::kLayoutPriorityRequired) << c.what;
        EXPECT_TRUE(v->constraints().size() <= 3) << c.what;  // only its own width/height/ratio
    }
}

TEST_F(ConstraintTest, OptionalInsets) {
    // None given: added, translation off, no constraint.
    auto v = subview();
    // An inset that is not given makes no constraint, and the returned list holds just the
    // constraints that were made. The view is added even so.
    EXPECT_TRUE(orvo_addSubView(*container, v, std::nullopt, std::nullopt, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(v->superview(), container);
    EXPECT_FALSE(v->translatesAutoresizingMaskIntoConstraints());
    EXPECT_TRUE(container->constraints().empty());

    // A subview already there keeps its place among its siblings.
    auto a = subview();
    auto b = subview();
    container->addSubview(a);
    container->addSubview(b);
    auto list = orvo_addSubView(*container, a, 1.0, 2.0, 3.0, 4.0);
    // The view from the first part is still at index 0, which puts this one at 1. Had the call
    // added it again, it would have moved behind its sibling to index 2.
    EXPECT_EQ(container->subviews()[1], a);
    // The arguments run top, left, bottom, right but the list runs left, right, top, bottom, so 1,
    // 2, 3, 4 come back as 2, 4, 1, 3. Right and bottom keep the sign of the inset: the
    // container's edge is the child's plus the constant.
    ASSERT_EQ(list.size(), 4u);  // horizontal first, then vertical
    EXPECT_EQ(list[0]->firstAttribute(), LayoutAttribute::Leading);
    EXPECT_EQ(list[0]->constant(), 2);
    EXPECT_EQ(list[1]->constant(), 4);
    EXPECT_EQ(list[2]->firstAttribute(), LayoutAttribute::Top);
    EXPECT_EQ(list[3]->constant(), 3);
    // The other members send the add again: the subview moves to the front.
    orvo_addSubView(*container, a, EdgeInsets{});
    EXPECT_EQ(container->subviews().back(), a);

    // Each single-edge form gives its one constraint, which the caller may change.
    SetUp();
    auto top = subview();
    // The returned pointer is the installed constraint itself, not a copy. That is why changing
    // its constant further down moves the view from y 12 to y 40 without a new constraint.
    auto constraint = orvo_addSubViewTopInset(*container, top, 12);
    ASSERT_TRUE(constraint);
    EXPECT_EQ(container->constraints().size(), 1u);
    orvo_addSubViewLeftInset(*container, top, 6);
    orvo_addWidthConstraint(*top, 10);
    orvo_addHeightConstraint(*top, 10);
    EXPECT_EQ(solved(top), Rect(6, 12, 10, 10));
    constraint->setConstant(40);
    EXPECT_EQ(solved(top), Rect(6, 40, 10, 10));
    auto bottom = subview();
    // Measured from the far edges: x is 200 - 9 - 10 = 181 and y is 100 - 7 - 10 = 83.
    ASSERT_TRUE(orvo_addSubViewBottomInset(*container, bottom, 7));
    ASSERT_TRUE(orvo_addSubViewRightInset(*container, bottom, 9));
    orvo_addWidthConstraint(*bottom, 10);
    orvo_addHeightConstraint(*bottom, 10);
    EXPECT_EQ(solved(bottom), Rect(181, 83, 10, 10));
}

TEST_F(ConstraintTest, ChildrenAlignAndStack) {
    auto a = subview();
    auto b = subview();
    // Unlike the functions that add a subview, the align and place helpers expect a child that is
    // already in the tree. The test therefore adds the views, switches translation off and fixes
    // their sizes first.
    for (auto& v : {a, b}) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(v);
        orvo_addWidthConstraint(*v, 30);
        orvo_addHeightConstraint(*v, 20);
    }
    orvo_alignChildToLeft(*container, a, 4);
    orvo_alignChildToTop(*container, a, 6);
    // The gaps run from the far edge of the first child to the near edge of the second: x is 4 +
    // 30 + 10 = 44, and with the vertical gap below y is 6 + 20 + 3 = 29.
    orvo_placeHorizontallyChild1(*container, a, b, 10);
    orvo_placeVerticallyChild1(*container, a, b, 3);
    EXPECT_EQ(solved(a), Rect(4, 6, 30, 20));
    EXPECT_EQ(solved(b), Rect(44, 29, 30, 20));

    SetUp();
    // New views are needed as well as a new container, because the old ones still carry their own
    // width and height constraints.
    a = subview();
    b = subview();
    for (auto& v : {a, b}) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(v);
        orvo_addWidthConstraint(*v, 30);
        orvo_addHeightConstraint(*v, 20);
    }
    // With an offset of 5 from the right and the bottom, the origin is 200 - 5 - 30 = 165 and 100
    // - 5 - 20 = 75.
    orvo_alignChildToRight(*container, a, 5);
    orvo_alignChildToBottom(*container, a, 5);
    orvo_centerChildHorizontally(*container, b);
    // The first child named is the one that is offset from the second: its top is 75 - 30 = 45.
    // Centring gives it x (200 - 30) / 2 = 85.
    orvo_alignTopChild1(*container, b, a, -30);
    EXPECT_EQ(solved(a), Rect(165, 75, 30, 20));
    EXPECT_EQ(solved(b), Rect(85, 45, 30, 20));
}

// The edge and spacing helpers make exactly what their visual formats make;
// a child without a superview still gets the format's error line.
TEST_F(ConstraintTest, EdgeAndSpacingHelpersMakeTheirFormatsConstraints) {
    using platform::ui::LayoutItem;
    auto a = subview();
    auto b = subview();
    // The edge formats tie a child to its superview, so both children need one before any
    // constraint is made. The orphan at the end shows what happens without it.
    container->addSubview(a);
    container->addSubview(b);
    struct Case {
        const char* format;
        std::function<void(View&)> helper;
    };
    const std::vector<Case> cases = {
        {"|-offset-[child1]", [&](View& c) { orvo_alignChildToLeft(c, a, 7.5); }},
        {"[child1]-offset-|", [&](View& c) { orvo_alignChildToRight(c, a, 7.5); }},
        {"V:|-offset-[child1]", [&](View& c) { orvo_alignChildToTop(c, a, 7.5); }},
        {"V:[child1]-offset-|", [&](View& c) { orvo_alignChildToBottom(c, a, 7.5); }},
        {"[child1]-offset-[child2]", [&](View& c) { orvo_placeHorizontallyChild1(c, a, b, 7.5); }},
        {"V:[child1]-offset-[child2]", [&](View& c) { orvo_placeVerticallyChild1(c, a, b, 7.5); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        // An empty holder for each row leaves just the helper's own constraint in its list. The
        // holder is never laid out; the constraint is compared, not solved.
        auto holder = View::make();
        c.helper(*holder);
        auto expected = platform::ui::constraintsWithVisualFormat(
            c.format, {{"offset", 7.5}}, {{"child1", LayoutItem(a)}, {"child2", LayoutItem(b)}});
        const auto& made = holder->constraints();
        ASSERT_EQ(made.size(), 1u);
        ASSERT_EQ(expected.size(), 1u);
        // The comparison goes field by field, so the order of the items counts too. A constraint
        // with the items swapped and the constant negated would solve to the same frame but fail
        // here.
        EXPECT_TRUE(made[0]->firstItem() == expected[0]->firstItem());
        EXPECT_TRUE(made[0]->secondItem() == expected[0]->secondItem());
        EXPECT_EQ(made[0]->firstAttribute(), expected[0]->firstAttribute());
        EXPECT_EQ(made[0]->secondAttribute(), expected[0]->secondAttribute());
        EXPECT_EQ(made[0]->relation(), expected[0]->relation());
        EXPECT_EQ(made[0]->multiplier(), expected[0]->multiplier());
        EXPECT_EQ(made[0]->constant(), expected[0]->constant());
        EXPECT_EQ(made[0]->priority(), expected[0]->priority());
    }
    cstest::LogCapture log;
    auto orphan = subview();
    // The failure is soft: one error line that names the format, no constraint added, and the
    // caller goes on.
    orvo_alignChildToLeft(*container, orphan, 3);
    EXPECT_TRUE(container->constraints().empty());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Could not make constraints of format |-offset-[child]"), std::string::npos);
}

TEST_F(ConstraintTest, TwoChildAlignment) {
    struct Case {
        const char* what;
        void (*align)(View&, const std::shared_ptr<View>&, const std::shared_ptr<View>&, double);
        Rect frame;  // of child1, child2 sitting at (100, 40, 40, 20)
    };
    // Child2 covers x 100 to 140 and y 40 to 60, and the offset is 5. For the bottom row, child1's
    // lower edge goes to 65 and y to 55; for the centre x row, its centre goes to 120 + 5 = 125
    // and x to 120.
    const Case cases[] = {
        {"top", orvo_alignTopChild1, Rect(0, 45, 10, 10)},
        {"bottom", orvo_alignBottomChild1, Rect(0, 55, 10, 10)},
        {"left", orvo_alignLeftChild1, Rect(105, 0, 10, 10)},
        {"right", orvo_alightRightChild1, Rect(135, 0, 10, 10)},
        {"centre x", orvo_alignHorizontalCenterChild1, Rect(120, 0, 10, 10)},
        {"centre y", orvo_alignVerticalCenterChild1, Rect(0, 50, 10, 10)},
    };
    for (const auto& c : cases) {
        SetUp();
        auto one = subview(Rect(0, 0, 10, 10));
        // Translation stays on for this view, so its frame is what holds it in place. The other
        // view has it switched off and is placed by constraints.
        auto two = subview(Rect(100, 40, 40, 20));
        container->addSubview(two);
        container->addSubview(one);
        one->setTranslatesAutoresizingMaskIntoConstraints(false);
        orvo_addWidthConstraint(*one, 10);
        orvo_addHeightConstraint(*one, 10);
        // Each row aligns one axis, and the other must be pinned at 0 or the layout would be
        // ambiguous. An expected y of 0 marks the rows that align in x; a new row aligned in y
        // must therefore not expect y 0.
        bool horizontal = c.frame.origin.y == 0;
        if (horizontal)
            orvo_alignChildToTop(*container, one, 0);
        else
            orvo_alignChildToLeft(*container, one, 0);
        platform::ScopedAssertionRecorder assertions;
        // Both views are direct children of the container, so the child check must stay silent.
        c.align(*container, one, two, 5);
        EXPECT_EQ(assertions.count(), 0u) << c.what;
        EXPECT_EQ(solved(one), c.frame) << c.what;
    }
}

TEST_F(ConstraintTest, ChildCheckReportsAndGoesOn) {
    auto inner = View::make(Rect(0, 0, 100, 100));
    container->addSubview(inner);
    auto deep = subview(Rect(0, 0, 10, 10));
    inner->addSubview(deep);
    deep->setTranslatesAutoresizingMaskIntoConstraints(false);
    orvo_addWidthConstraint(*deep, 10);
    orvo_addHeightConstraint(*deep, 10);
    // Fixes x inside the inner view, which leaves y to the call under test.
    orvo_alignChildToLeft(*inner, deep, 0);
    auto sibling = subview(Rect(50, 60, 10, 10));
    container->addSubview(sibling);
    platform::ScopedAssertionRecorder assertions;
    cstest::LogCapture log;
    orvo_alignTopChild1(*container, deep, sibling, 0);  // deep is no direct child
    // One message in each list: the check complains about the nested view and not about the
    // sibling, which is a direct child.
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>{"Child must be a child in the hierarchy"});
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Child must be a child in the hierarchy"});
    // The inner view sits at the container's origin, so the sibling's top of 60 is also 60 in the
    // nested view's coordinates.
    EXPECT_EQ(solved(deep), Rect(0, 60, 10, 10));  // made all the same; it works deeper in the tree
}

TEST_F(ConstraintTest, LeftAndRightFollowTheLayoutDirection) {
    container->setSemanticContentAttribute(platform::ui::SemanticContentAttribute::ForceRightToLeft);
    auto a = subview();
    auto b = subview();
    for (auto& v : {a, b}) {
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        // The direction is set on the children as well as on the container, so that it does not
        // matter here whether a child takes it over from its parent.
        v->setSemanticContentAttribute(platform::ui::SemanticContentAttribute::ForceRightToLeft);
        container->addSubview(v);
        orvo_addWidthConstraint(*v, 30);
        orvo_addHeightConstraint(*v, 20);
        orvo_alignChildToTop(*container, v, 0);
    }
    orvo_alignChildToLeft(*container, a, 10);  // the right-hand edge in right-to-left
    // Offsets run inwards from the right as well: the first view ends at 190 and is at x 160, the
    // second ends 5 further left at 185 and is at x 155.
    orvo_alignLeftChild1(*container, b, a, 5);
    EXPECT_EQ(solved(a), Rect(160, 0, 30, 20));
    EXPECT_EQ(solved(b), Rect(155, 0, 30, 20));
}

TEST(HeightForContainerWidthTest, MultiLineLabelAgreesWithItsOwnMeasure) {
    for (double width : {120.0, 200.0, 375.0}) {
        auto label = std::make_shared<platform::ui::Label>();
        label->setNumberOfLines(0);
        label->setFont(orvo_themedRegularFontWithSize(16));
        label->setText(
            "The theme gradient runs from the primary top colour to the primary bottom colour, "
            "behind every screen of the flow.");
        // The huge height stands for no limit, so the label's own measure depends on the width
        // alone.
        double direct = label->sizeThatFits({width, 1e9}).height;
        double measured = heightForContainerWidth(label, width);
        // Comparing the two measures would also pass if both were 0. A height above the font size
        // rules that out.
        EXPECT_GT(measured, 16) << width;
        EXPECT_NEAR(measured, direct, 1e-6) << width;
        EXPECT_FALSE(label->superview());
    }
}

TEST(HeightForContainerWidthTest, TakesTheViewOutOfItsHierarchy) {
    auto parent = View::make(Rect(0, 0, 300, 300));
    auto view = View::make(Rect(0, 0, 10, 10));
    parent->addSubview(view);
    orvo_addHeightConstraint(*view, 42);
    // Measuring changes the view: it ends up without a superview, with translation off and with
    // its bounds at the measured width. A caller that wants it back in its old parent has to add
    // it again.
    EXPECT_EQ(heightForContainerWidth(view, 250), 42);
    EXPECT_FALSE(view->superview());
    EXPECT_TRUE(parent->subviews().empty());
    EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints());
    EXPECT_EQ(view->bounds().size.width, 250);
}

TEST(HeightForContainerWidthTest, RemovesTheContainerWhenLayoutFails) {
    auto view = View::make();
    orvo_addHeightConstraint(*view, 40);
    orvo_addHeightConstraint(*view, 60);  // cannot both hold
    auto child = View::make();
    orvo_addSameSizedSubView(*view, child);
    // The child is as large as the view, so its width of 500 clashes with the 100 asked for. This
    // conflict is separate from the one between the two heights.
    orvo_addWidthConstraint(*child, 500);           // wider than the container allows
    double h = heightForContainerWidth(view, 100);  // the engine reports both conflicts
    EXPECT_EQ(h, 40);                               // the first required constraint wins
    EXPECT_FALSE(view->superview());
}

TEST(RectFunctionsTest, InsetAndReplace) {
    EXPECT_EQ(ORVOCGRectEdgeInset(Rect(0, 0, 100, 50), EdgeInsets{5, 10, 15, 20}), Rect(10, 5, 70, 30));
    // 20 - 15 - 15 gives a width of -10. It is passed on as it is, not cut off at 0.
    EXPECT_EQ(ORVOCGRectEdgeInset(Rect(0, 0, 20, 50), EdgeInsets{0, 15, 0, 15}), Rect(15, 0, -10, 50));
    // A negative width counts by its size, 100 - 10 = 90, while x simply moves from 10 to 20. The
    // rectangle is not first turned round to start at its left edge of -90.
    EXPECT_EQ(ORVOCGRectEdgeInset(Rect(10, 10, -100, 50), EdgeInsets{0, 10, 0, 0}), Rect(20, 10, 90, 50));
    EXPECT_EQ(ORVOCGRectWithNewHeight(Rect(1, 2, 3, 4), 9), Rect(1, 2, 3, 9));
    EXPECT_EQ(ORVOCGRectWithNewWidth(Rect(1, 2, 3, 4), 9), Rect(1, 2, 9, 4));
    EXPECT_EQ(ORVOCGRectWithNewX(Rect(1, 2, 3, 4), 9), Rect(9, 2, 3, 4));
    EXPECT_EQ(ORVOCGRectWithNewY(Rect(1, 2, 3, 4), 9), Rect(1, 9, 3, 4));
}

}  // namespace layout_constraints_test
