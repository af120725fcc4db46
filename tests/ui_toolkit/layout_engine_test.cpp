// The layout engine's own behaviour: checked constraint making, conflicts,
// autoresizing translation, the update-constraints pass, activation and
// tree moves, guides, wrapping views that never settle, and the dump.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/ErrorReporter.h"
#include "platform/ui/Window.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutDump.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "support/LayoutScenario.h"
#include "support/UITestFixture.h"

namespace layout_engine_test {

using namespace platform::ui;

namespace {

// The tests build small view trees, run layoutIfNeeded on the root and compare frames in superview
// coordinates. The engine is fetched from the tree after a layout to read its rebuild and pass
// counts, and conflicts are checked through the errors the base fixture records.
class LayoutEngineTest : public ErrorRecordingUITest {
protected:
    void TearDown() override {
        // The direction is set for the whole application, not for one tree, so it is put back
        // before the base fixture cleans up and cannot reach the next test.
        setApplicationLayoutDirection(LayoutDirection::LeftToRight);
        ErrorRecordingUITest::TearDown();
    }
    // Adds a view whose frame is left to constraints. Translation is switched off before the view
    // joins the tree, so its empty starting frame does not take part in the layout as constraints
    // of its own.
    static std::shared_ptr<View> constrained(const std::shared_ptr<View>& parent) {
        auto v = View::make();
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        parent->addSubview(v);
        return v;
    }
    // The trailing and bottom constraints are written from the outer view to the inner one, so a
    // positive inset moves all four edges inwards. An inset of 16 in a 320 x 480 view leaves 288 x
    // 448. Both views must already share a tree, since activation needs a common ancestor.
    static void pinEdges(const std::shared_ptr<View>& v, const std::shared_ptr<View>& to, double inset) {
        LayoutConstraint::activate({v->leadingAnchor().constraintEqualTo(to->leadingAnchor(), inset),
                                    to->trailingAnchor().constraintEqualTo(v->trailingAnchor(), inset),
                                    v->topAnchor().constraintEqualTo(to->topAnchor(), inset),
                                    to->bottomAnchor().constraintEqualTo(v->bottomAnchor(), inset)});
    }
};

// Searches everything recorded so far, so a match can come from an earlier step of the same test
// and says nothing about how often the error was reported.
bool anyLineContains(const std::string& text) {
    for (auto& l : reportedErrors())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

TEST_F(LayoutEngineTest, MakeRefusesInvalidCombinations) {
    auto a = View::make(), b = View::make();
    auto guide = std::make_shared<LayoutGuide>();
    using A = LayoutAttribute;
    // One call to make and whether it should give a constraint. A default LayoutItem stands for no
    // item, and it goes with NotAnAttribute in the valid rows.
    struct Case {
        LayoutItem first;
        A a1;
        LayoutItem second;
        A a2;
        double multiplier;
        double constant;
        bool valid;
    } cases[] = {
        {a, A::Leading, b, A::Leading, 1, 8, true},
        {a, A::Width, LayoutItem(), A::NotAnAttribute, 0, 40, true},
        {a, A::Width, b, A::Height, 0.5, 0, true},
        {a, A::CenterX, b, A::Trailing, 1, 0, true},
        {a, A::Top, guide, A::Bottom, 1, 0, true},
        {LayoutItem(), A::Width, LayoutItem(), A::NotAnAttribute, 0, 40, false},  // no first item
        {a, A::Top, LayoutItem(), A::NotAnAttribute, 0, 10, false},               // a location needs a second item
        {a, A::Top, b, A::NotAnAttribute, 1, 0, false},                           // item without attribute
        {a, A::Top, b, A::Leading, 1, 0, false},                                  // y against x
        {a, A::Width, b, A::Left, 1, 0, false},                                   // size against location
        {a, A::Leading, b, A::Left, 1, 0, false},                                 // leading against left
        {a, A::Right, b, A::Trailing, 1, 0, false},                               // right against trailing
        {a, A::Left, b, A::Left, 0, 0, false},                                    // zero multiplier on a location
        {a, A::Width, b, A::Width, std::nan(""), 0, false},                       // multiplier not finite
        {a, A::Width, LayoutItem(), A::NotAnAttribute, 0, INFINITY, false},       // constant not finite
    };
    // The rows come in near pairs that isolate one rule. A multiplier of 0 is accepted for a width
    // with no second item, where there is nothing to multiply, but refused between two Left
    // attributes.
    for (auto& c : cases) {
        platform::ErrorPtr error;
        auto made = LayoutConstraint::make(c.first, c.a1, LayoutRelation::Equal, c.second, c.a2, c.multiplier,
                                           c.constant, &error);
        // The attribute names in the message identify the row that failed.
        EXPECT_EQ(static_cast<bool>(made), c.valid) << layoutAttributeName(c.a1) << " " << layoutAttributeName(c.a2);
        if (!c.valid) {
            // Stops before the error is dereferenced if a refusal came without one.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain(), "platform.ui.layout");
        }
    }
}

TEST_F(LayoutEngineTest, ConflictingRequiredConstraintIsReportedAndBrokenTheSameWayEveryTime) {
    // Builds the whole tree from nothing, so that two calls share no engine or solver state and
    // equal results mean the choice follows from the constraints themselves.
    auto build = [] {
        auto root = View::make(Rect(0, 0, 200, 100));
        auto v = constrained(root);
        auto w1 = v->widthAnchor().constraintEqualToConstant(50);
        // Both widths are required by default and cannot both hold. The identifier lets the test
        // recognise in the report which of the two was given up.
        auto w2 = v->widthAnchor().constraintEqualToConstant(80);
        w2->setIdentifier("second-width");
        LayoutConstraint::activate({w1, w2, v->heightAnchor().constraintEqualToConstant(10),
                                    v->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                    v->topAnchor().constraintEqualTo(root->topAnchor())});
        root->layoutIfNeeded();
        // The root is returned along with the view so that the tree is still there when the frames
        // are compared.
        return std::make_pair(root, v);
    };
    auto [root1, v1] = build();
    EXPECT_TRUE(anyLineContains("Unable to simultaneously satisfy constraints: 'second-width'"))
        << reportedErrors().size();
    auto [root2, v2] = build();
    // The second tree has to give up the same constraint as the first, not just any one of the
    // pair.
    EXPECT_EQ(v1->frame(), v2->frame());
    EXPECT_EQ(v1->frame(), Rect(0, 0, 50, 10));  // the first one added holds
}

TEST_F(LayoutEngineTest, ConstantChangedIntoAConflictRebuildsAndStaysDeterministic) {
    auto root = View::make(Rect(0, 0, 300, 100));
    auto v = constrained(root);
    // These bounds agree at first: a width of 60 lies between 10 and 100. Raising the minimum
    // later is what makes them clash.
    auto minWidth = v->widthAnchor().constraintGreaterThanOrEqualToConstant(10);
    auto maxWidth = v->widthAnchor().constraintLessThanOrEqualToConstant(100);
    auto leading = v->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 5);
    LayoutConstraint::activate(
        {minWidth, maxWidth, leading, v->trailingAnchor().constraintLessThanOrEqualTo(root->trailingAnchor()),
         v->widthAnchor().constraintEqualToConstant(60), v->heightAnchor().constraintEqualToConstant(20)});
    root->layoutIfNeeded();
    auto engine = LayoutEngine::engineOfTree(*root);
    int rebuilds = engine->rebuildCount();
    // Nothing constrains the vertical position here, and the view is expected at y = 0.
    EXPECT_EQ(v->frame(), Rect(5, 0, 60, 20));
    minWidth->setConstant(150);  // now min > max: one of them must give
    root->layoutIfNeeded();
    // A constant is normally changed in place; one that makes required constraints contradict each
    // other must instead cause a rebuild, so the outcome does not depend on the solver's earlier
    // state.
    EXPECT_GT(engine->rebuildCount(), rebuilds);
    EXPECT_TRUE(anyLineContains("Unable to simultaneously satisfy constraints"));
    // The test does not fix which width wins. It keeps the result to compare with a tree that had
    // the conflict from the start.
    Rect first = v->frame();
    // The same constraints built afresh give the same frame.
    auto root2 = View::make(Rect(0, 0, 300, 100));
    auto v2 = constrained(root2);
    // The order matches the first tree's activation, because the order of adding can decide which
    // of two conflicting required constraints holds.
    LayoutConstraint::activate({v2->widthAnchor().constraintGreaterThanOrEqualToConstant(150),
                                v2->widthAnchor().constraintLessThanOrEqualToConstant(100),
                                v2->leadingAnchor().constraintEqualTo(root2->leadingAnchor(), 5),
                                v2->trailingAnchor().constraintLessThanOrEqualTo(root2->trailingAnchor()),
                                v2->widthAnchor().constraintEqualToConstant(60),
                                v2->heightAnchor().constraintEqualToConstant(20)});
    root2->layoutIfNeeded();
    EXPECT_EQ(v2->frame(), first);
}

TEST_F(LayoutEngineTest, ConstantChangesAndRootResizesAreAppliedWithoutRebuilding) {
    auto root = View::make(Rect(0, 0, 320, 480));
    auto card = constrained(root);
    // With 16 on each side the card is 320 - 32 = 288 wide and 480 - 32 = 448 high.
    pinEdges(card, root, 16);
    auto label = constrained(card);
    auto top = label->topAnchor().constraintEqualTo(card->topAnchor(), 8);
    // The second argument is a constant for an edge anchor but a multiplier for a width anchor:
    // the label starts 8 points in and takes half the card's width, 144 of 288.
    LayoutConstraint::activate({top, label->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 8),
                                label->widthAnchor().constraintEqualTo(card->widthAnchor(), 0.5),
                                label->heightAnchor().constraintEqualToConstant(20)});
    root->layoutIfNeeded();
    auto engine = LayoutEngine::engineOfTree(*root);
    // Taken after the first layout, so the building of the engine itself is not counted.
    int rebuilds = engine->rebuildCount();
    EXPECT_EQ(card->frame(), Rect(16, 16, 288, 448));
    EXPECT_EQ(label->frame(), Rect(8, 8, 144, 20));
    // The constant and the root's size change together before a single layout, which has to apply
    // both.
    top->setConstant(30);
    root->setFrame(Rect(0, 0, 400, 480));
    root->layoutIfNeeded();
    EXPECT_EQ(card->frame(), Rect(16, 16, 368, 448));
    // The new card is 400 - 32 = 368 wide, so the label gets 184, and its top moves from 8 to 30.
    EXPECT_EQ(label->frame(), Rect(8, 30, 184, 20));
    // An unchanged count shows that both edits went into the existing solver.
    EXPECT_EQ(engine->rebuildCount(), rebuilds);
}

TEST_F(LayoutEngineTest, TranslatingViewsFollowTheirMaskInsideConstrainedSuperviews) {
    auto root = View::make(Rect(0, 0, 300, 200));
    auto panel = constrained(root);
    auto width = panel->widthAnchor().constraintEqualToConstant(200);
    LayoutConstraint::activate({width, panel->heightAnchor().constraintEqualToConstant(100),
                                panel->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                panel->topAnchor().constraintEqualTo(root->topAnchor())});
    // Gives the panel its width of 200 before the child arrives, so the child's right margin has a
    // size to be measured against.
    root->layoutIfNeeded();
    // A frame-based child: 10 from the left, flexible width, 30 from the right.
    auto child = View::make(Rect(10, 5, 160, 20));
    // With just the width flexible, both side margins are fixed: 10 on the left and 200 - 10 - 160
    // = 30 on the right.
    child->setAutoresizingMask(FlexibleWidth);
    panel->addSubview(child);
    // The badge is in the root and the child in the panel, so these constraints cross a level of
    // the tree. The panel sits at the root's origin, which makes their x values directly
    // comparable.
    auto badge = constrained(root);  // pinned to the frame-based child
    LayoutConstraint::activate({badge->leadingAnchor().constraintEqualTo(child->trailingAnchor(), 4),
                                badge->topAnchor().constraintEqualTo(child->topAnchor()),
                                badge->widthAnchor().constraintEqualToConstant(8),
                                badge->heightAnchor().constraintEqualToConstant(8)});
    root->layoutIfNeeded();
    EXPECT_EQ(child->frame(), Rect(10, 5, 160, 20));
    // The child's right edge is at 10 + 160 = 170, and 4 more gives 174.
    EXPECT_EQ(badge->frame(), Rect(174, 5, 8, 8));
    width->setConstant(260);
    root->layoutIfNeeded();
    // The 60 points the panel gained all go to the child: 260 - 10 - 30 = 220. The badge follows
    // to 10 + 220 + 4 = 234.
    EXPECT_EQ(child->frame(), Rect(10, 5, 220, 20));
    EXPECT_EQ(badge->frame(), Rect(234, 5, 8, 8));
    // Moving the child by hand moves what is pinned to it.
    child->setFrame(Rect(20, 15, 100, 20));
    root->layoutIfNeeded();
    // The new frame replaces the old one as the source of the child's position: 20 + 100 + 4 =
    // 124, at its new top of 15.
    EXPECT_EQ(badge->frame(), Rect(124, 15, 8, 8));
}

// A frame-based view given a new frame while it is out of the tree (set
// there by hand, or after it was laid out in another tree, as views are
// measured) has that frame when it comes back, as does what is pinned to it.
TEST_F(LayoutEngineTest, ATranslatingViewKeepsTheFrameItWasGivenOutOfTheTree) {
    auto root = View::make(Rect(0, 0, 300, 600));
    auto content = View::make(Rect(0, 0, 300, 400));
    root->addSubview(content);
    auto badge = constrained(root);
    // The badge hangs from the content's bottom edge, so its y shows which height the engine holds
    // for the content, apart from what the content's own frame says.
    LayoutConstraint::activate({badge->topAnchor().constraintEqualTo(content->bottomAnchor()),
                                badge->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                badge->widthAnchor().constraintEqualToConstant(8),
                                badge->heightAnchor().constraintEqualToConstant(8)});
    root->layoutIfNeeded();
    EXPECT_EQ(content->frame(), Rect(0, 0, 300, 400));
    // The second round starts from the tree the first one left, with the content 900 high.
    for (bool measuredElsewhere : {false, true}) {
        SCOPED_TRACE(measuredElsewhere ? "measured in another tree" : "set by hand");
        // 1200 differs from the earlier 900 and from the 50 measured in the other tree, so a stale
        // height from either would be noticed.
        const double height = measuredElsewhere ? 1200 : 900;
        content->removeFromSuperview();
        if (measuredElsewhere) {
            auto other = View::make(Rect(0, 0, 300, 100));
            // Translation is off while measuring so that the height constraint of 50 decides, not
            // the view's old frame. It is switched on again below, which makes the frame count
            // once more.
            content->setTranslatesAutoresizingMaskIntoConstraints(false);
            other->addSubview(content);
            auto measured = content->heightAnchor().constraintEqualToConstant(50);
            measured->setActive(true);
            other->layoutIfNeeded();
            // Makes sure that the other tree really laid the content out, or the round would
            // repeat the first.
            ASSERT_EQ(content->bounds().size.height, 50);
            // The measuring constraint has to go before the view returns, or its height of 50
            // would compete with the new frame.
            measured->setActive(false);
            content->removeFromSuperview();
            content->setTranslatesAutoresizingMaskIntoConstraints(true);
        }
        // The frame is set while the view has no superview, so the root's engine can learn of it
        // just from the view's return.
        content->setFrame(Rect(0, 0, 300, height));
        root->addSubview(content);
        root->layoutIfNeeded();
        EXPECT_EQ(content->frame(), Rect(0, 0, 300, height));
        // The content's own frame could be right while the engine still used the old height; the
        // badge at the new bottom edge rules that out.
        EXPECT_EQ(badge->frame(), Rect(0, height, 8, 8));
    }
}

namespace {
// Logs each updateConstraints call and, if it has a pinned view, keeps that view's constraints up
// to date from there. The pinned view must already be a subview, since the constraints join it to
// this one.
class UpdatingView : public View {
public:
    using View::View;
    // Borrowed and used without a check: it must be set before the first update pass, and the
    // vector must outlive the layouts. The test declares the vector before the views for that
    // reason.
    std::vector<std::string>* log = nullptr;
    std::string name;
    std::shared_ptr<View> pinned;
    // Read in updateConstraints, so a new value has no effect until the view is asked to update
    // again.
    double height = 30;
    std::shared_ptr<LayoutConstraint> heightConstraint;

protected:
    void updateConstraints() override {
        log->push_back(name);
        if (!pinned) return;
        // The constraints are made on the first call and kept. Making them each time would add
        // another set, and an old height would then contradict the new one.
        if (!heightConstraint) {
            heightConstraint = pinned->heightAnchor().constraintEqualToConstant(height);
            LayoutConstraint::activate({heightConstraint, pinned->topAnchor().constraintEqualTo(topAnchor()),
                                        pinned->leadingAnchor().constraintEqualTo(leadingAnchor()),
                                        pinned->widthAnchor().constraintEqualToConstant(10)});
        }
        // Later calls change the existing constraint's constant. On the first call this repeats
        // the value it was just made with.
        heightConstraint->setConstant(height);
    }
};
}  // namespace

TEST_F(LayoutEngineTest, UpdateConstraintsRunsOnceBeforeLayoutSubviewsFirst) {
    std::vector<std::string> log;
    auto root = makeView<UpdatingView>(Rect(0, 0, 100, 100));
    root->log = &log;
    root->name = "root";
    auto child = makeView<UpdatingView>(Rect(0, 0, 50, 50));
    child->log = &log;
    child->name = "child";
    child->pinned = View::make();
    child->pinned->setTranslatesAutoresizingMaskIntoConstraints(false);
    child->addSubview(child->pinned);
    root->addSubview(child);
    // Both views ask for an update, so the order in the log comes from the pass: the child's
    // constraints are settled before its superview's.
    child->setNeedsUpdateConstraints();
    root->setNeedsUpdateConstraints();
    root->layoutIfNeeded();
    EXPECT_EQ(log, (std::vector<std::string>{"child", "root"}));
    // The constraints made during the pass already count in the same layout, with no second call
    // needed.
    EXPECT_EQ(child->pinned->frame(), Rect(0, 0, 10, 30));
    root->layoutIfNeeded();
    EXPECT_EQ(log.size(), 2u);  // nothing asked again
    child->height = 45;
    child->setNeedsUpdateConstraints();
    root->layoutIfNeeded();
    // Had the root been updated again too, it would come after the child and be last in the log.
    EXPECT_EQ(log.back(), "child");
    EXPECT_EQ(child->pinned->frame(), Rect(0, 0, 10, 45));
}

TEST_F(LayoutEngineTest, ActivationUsesTheClosestCommonAncestorAndRefusesSeparateTrees) {
    auto root = View::make(Rect(0, 0, 100, 100));
    auto a = constrained(root);
    auto inner = constrained(a);
    auto b = constrained(root);
    // b is a child of the root and inner a grandchild through a, so the root is the closest view
    // above both.
    auto c = b->topAnchor().constraintEqualTo(inner->bottomAnchor(), 3);
    c->setActive(true);
    EXPECT_EQ(c->owningView(), root);
    // A constraint on a single view is owned by that view itself.
    auto w = inner->widthAnchor().constraintEqualToConstant(5);
    w->setActive(true);
    EXPECT_EQ(w->owningView(), inner);

    auto elsewhere = View::make();
    // This view was never added to the tree, so the two share no ancestor. Activation reports that
    // and leaves the constraint inactive.
    auto apart = elsewhere->topAnchor().constraintEqualTo(a->topAnchor());
    apart->setActive(true);
    EXPECT_FALSE(apart->isActive());
    EXPECT_TRUE(anyLineContains("no common ancestor"));

    c->setActive(false);
    EXPECT_FALSE(c->isActive());
    // Deactivating takes the constraint off its owner's list. The width constraint does not show
    // here because inner holds it.
    EXPECT_TRUE(root->constraints().empty());
}

TEST_F(LayoutEngineTest, ConstraintsMoveWithTheirSubtreeAndGoneViewsDropOut) {
    auto first = View::make(Rect(0, 0, 100, 100));
    auto second = View::make(Rect(0, 0, 300, 300));
    auto holder = View::make(Rect(0, 0, 50, 50));
    // The holder is placed by its frame; the content inside follows it through constraints that
    // belong to the moved subtree.
    holder->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    auto content = constrained(holder);
    pinEdges(content, holder, 5);
    first->addSubview(holder);
    first->layoutIfNeeded();
    // The holder's 50 less 5 on each side leaves 40.
    EXPECT_EQ(content->frame(), Rect(5, 5, 40, 40));
    // The holder is added to the second tree without being removed from the first, so this call is
    // itself the move.
    second->addSubview(holder);
    holder->setFrame(Rect(0, 0, 200, 100));
    second->layoutIfNeeded();
    // The new frame of 200 x 100 less the insets gives 190 x 90, so the constraints work in the
    // new tree without being activated again.
    EXPECT_EQ(content->frame(), Rect(5, 5, 190, 90));
    first->layoutIfNeeded();  // the old tree forgets the moved constraints
    // The first tree keeps its engine after the move. Its next layout must leave no constraint of
    // the moved views in the solver.
    EXPECT_EQ(LayoutEngine::engineOfTree(*first)->solverConstraintCount(), 0u);
    {
        auto temporary = constrained(holder);
        LayoutConstraint::activate({temporary->topAnchor().constraintEqualTo(content->bottomAnchor())});
        second->layoutIfNeeded();
        // The view leaves while its constraint to the content is active, and the end of the block
        // drops the test's reference to it before the next layout.
        temporary->removeFromSuperview();
    }
    second->layoutIfNeeded();
    // The neighbour the constraint was tied to must keep its frame.
    EXPECT_EQ(content->frame(), Rect(5, 5, 190, 90));
}

TEST_F(LayoutEngineTest, GuidesFollowTheSafeAreaAndCustomGuidesGetFrames) {
    auto window = Window::make(Rect(0, 0, 390, 844));
    // The insets are top, left, bottom, right: 47 above and 34 below.
    window->setWindowSafeAreaInsets({47, 0, 34, 0});
    auto content = constrained(window);
    auto guide = std::make_shared<LayoutGuide>();
    window->addLayoutGuide(guide);
    auto safe = window->safeAreaLayoutGuide();
    // The trailing constant is negative because this constraint starts from the content, unlike
    // the one in pinEdges, where the outer view comes first.
    LayoutConstraint::activate({content->topAnchor().constraintEqualTo(safe->topAnchor()),
                                content->bottomAnchor().constraintEqualTo(safe->bottomAnchor()),
                                content->leadingAnchor().constraintEqualTo(safe->leadingAnchor(), 20),
                                content->trailingAnchor().constraintEqualTo(safe->trailingAnchor(), -20),
                                guide->topAnchor().constraintEqualTo(content->topAnchor()),
                                guide->leadingAnchor().constraintEqualTo(content->leadingAnchor()),
                                guide->widthAnchor().constraintEqualTo(content->widthAnchor(), 0.5),
                                guide->heightAnchor().constraintEqualToConstant(44)});
    window->layoutIfNeeded();
    // The height is 844 - 47 - 34 = 763 and the width 390 - 20 - 20 = 350.
    EXPECT_EQ(content->frame(), Rect(20, 47, 350, 763));
    // A guide is not a view but gets a frame all the same, in the coordinates of the window that
    // owns it. Its width is half the content's 350.
    EXPECT_EQ(guide->layoutFrame(), Rect(20, 47, 175, 44));
    window->setWindowSafeAreaInsets({20, 0, 0, 0});
    window->layoutIfNeeded();
    // Just the insets changed, and the safe area's guide carries that to the content: the top
    // moves to 20 and the height becomes 844 - 20 = 824.
    EXPECT_EQ(content->frame(), Rect(20, 20, 350, 824));
}

namespace {
// Its height is large for narrow widths and small for wide ones; pinned
// square, the two passes never settle.
class FlappingView : public View {
public:
    using View::View;
    // Without an intrinsic width, the width is left to the constraints; 50 is the height before a
    // width is known.
    Size intrinsicContentSize() const override { return {kNoIntrinsicMetric, 50}; }
    bool intrinsicHeightDependsOnWidth() const override { return true; }
    // With the width tied to the height, 50 is below 100 and asks for 200, while 200 is not and
    // asks for 50 again, so each answer undoes the one before.
    Size intrinsicContentSizeForWidth(double width) const override {
        return {kNoIntrinsicMetric, width < 100 ? 200.0 : 50.0};
    }
};
}  // namespace

TEST_F(LayoutEngineTest, WrappingPassesAreBoundedWhenTheyNeverSettle) {
    auto root = View::make(Rect(0, 0, 400, 400));
    auto v = makeView<FlappingView>();
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(v);
    // High priorities against both shrinking and growing make the frame follow the measured height
    // closely, which keeps the alternation going.
    v->setContentCompressionResistancePriority(900, LayoutAxis::Vertical);
    v->setContentHuggingPriority(900, LayoutAxis::Vertical);
    LayoutConstraint::activate({v->widthAnchor().constraintEqualTo(v->heightAnchor()),
                                v->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                v->topAnchor().constraintEqualTo(root->topAnchor())});
    root->layoutIfNeeded();
    auto engine = LayoutEngine::engineOfTree(*root);
    // Reaching the limit exactly shows that the bound ended the layout, not an early match of two
    // passes.
    EXPECT_EQ(engine->lastPassCount(), LayoutEngine::kMaxWidthPasses);
    EXPECT_TRUE(anyLineContains("did not settle"));
    Rect first = v->frame();
    // Which of the two heights remains depends on where the limit falls in the alternation, so
    // either is accepted but nothing in between.
    EXPECT_TRUE(first.size.height == 50 || first.size.height == 200) << toString(first);
}

TEST_F(LayoutEngineTest, MeasuresAViewAtAContainerWidth) {
    // A view measured the way the screens size their popups and rows: put
    // in a plain container of the given width, centred and leading-aligned.
    auto measure = [](const std::shared_ptr<View>& v, double width) {
        // The container's height of 100 does not limit the result: vertically the view is just
        // centred, so its own content decides its height.
        auto container = View::make(Rect(0, 0, width, 100));
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        container->addSubview(v);
        // Equal centres and equal leading edges together force equal widths, without a trailing or
        // width constraint.
        LayoutConstraint::activate({container->centerXAnchor().constraintEqualTo(v->centerXAnchor()),
                                    container->centerYAnchor().constraintEqualTo(v->centerYAnchor()),
                                    container->leadingAnchor().constraintEqualTo(v->leadingAnchor())});
        container->layoutIfNeeded();
        // The height is read before the view is removed, and the removal leaves the view free for
        // the next container.
        double h = v->bounds().size.height;
        v->removeFromSuperview();
        return h;
    };
    auto card = View::make();
    auto text = makeView<layout_test::ScenarioView>();
    // Six words of 50 with gaps of 10 need 350 on one line. Lines are 20 high, and the card adds
    // 10 on each side, so a card of two lines is 2 * 20 + 20 = 60 high.
    text->words = {50, 50, 50, 50, 50, 50};
    text->space = 10;
    text->lineHeight = 20;
    text->setTranslatesAutoresizingMaskIntoConstraints(false);
    card->addSubview(text);
    pinEdges(text, card, 10);
    EXPECT_EQ(measure(card, 360), 60.0);  // 340 wide: 5 words (290) a line, 2 lines + insets
    // Two words need 50 + 10 + 50 = 110, exactly the width there is, so a line that just fits must
    // not wrap.
    EXPECT_EQ(measure(card, 130), 80.0);  // 110 wide: 2 words a line, 3 lines
    EXPECT_EQ(measure(card, 400), 40.0);  // 380 wide: all 6 (350) on one line
    // Measuring leaves the card without a superview but with translation still off, so a caller
    // that wants to place it by its frame has to switch that on again.
    EXPECT_FALSE(card->superview());
    EXPECT_FALSE(card->translatesAutoresizingMaskIntoConstraints());
}

TEST_F(LayoutEngineTest, PriorityChangesTakeEffectButNotAcrossRequired) {
    auto root = View::make(Rect(0, 0, 200, 200));
    auto v = constrained(root);
    auto wide = v->widthAnchor().constraintEqualToConstant(150);
    auto narrow = v->widthAnchor().constraintEqualToConstant(50);
    // The priorities are set before activation. Both are optional, so the two widths can be active
    // together and the stronger one wins.
    wide->setPriority(500);
    narrow->setPriority(400);
    LayoutConstraint::activate({wide, narrow, v->heightAnchor().constraintEqualToConstant(10),
                                v->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                v->topAnchor().constraintEqualTo(root->topAnchor())});
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size.width, 150);
    // 600 now beats the other width's 500. The change is made on an active constraint and takes
    // effect at the next layout.
    narrow->setPriority(600);
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame().size.width, 50);
    // Going from optional to required is refused while the constraint is active: the priority
    // stays at 600 and an error is reported.
    narrow->setPriority(kLayoutPriorityRequired);
    EXPECT_EQ(narrow->priority(), 600);
    EXPECT_TRUE(anyLineContains("between required and optional"));
}

TEST_F(LayoutEngineTest, IntrinsicSizeChangesReachTheLayout) {
    auto root = View::make(Rect(0, 0, 200, 200));
    auto v = makeView<layout_test::ScenarioView>();
    v->intrinsic = {40, 20};
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(v);
    // Just the position is constrained, so the width and height have to come from the view's
    // intrinsic size.
    LayoutConstraint::activate({v->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 10),
                                v->topAnchor().constraintEqualTo(root->topAnchor(), 10)});
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame(), Rect(10, 10, 40, 20));
    v->intrinsic = {70, 25};
    // The new size has to be announced, so that the next layout asks the view for it again instead
    // of using 40 x 20.
    v->invalidateIntrinsicContentSize();
    root->layoutIfNeeded();
    EXPECT_EQ(v->frame(), Rect(10, 10, 70, 25));
}

TEST_F(LayoutEngineTest, LayoutDumpIsStableJSON) {
    auto root = View::make(Rect(0, 0, 100, 50));
    root->setAccessibilityIdentifier("root");
    auto v = constrained(root);
    v->setAccessibilityIdentifier("third");
    // A third and -0.0001 test the rounding to three decimals: 0.333 for x, 33.333 for the width,
    // and a plain 0 rather than -0 for y.
    LayoutConstraint::activate({v->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 1.0 / 3),
                                v->topAnchor().constraintEqualTo(root->topAnchor(), -0.0001),
                                v->widthAnchor().constraintEqualTo(root->widthAnchor(), 1.0 / 3),
                                v->heightAnchor().constraintEqualToConstant(10)});
    root->layoutIfNeeded();
    // The text is compared character by character, so the order of the keys, the indentation and
    // the absence of a subviews entry on a leaf are all fixed by this test.
    EXPECT_EQ(layoutDumpText(*root), R"({
  "type" : "View",
  "id" : "root",
  "frame" : [
    0,
    0,
    100,
    50
  ],
  "subviews" : [
    {
      "type" : "View",
      "id" : "third",
      "frame" : [
        0.333,
        0,
        33.333,
        10
      ]
    }
  ]
})");
}

TEST_F(LayoutEngineTest, MultiLineLabelWrapsAtItsLaidOutWidth) {
    auto root = View::make(Rect(0, 0, 200, 400));
    auto label = makeView<Label>();
    label->setFont(Font::systemFont(14));
    label->setText("The quick brown fox jumps over the lazy dog while the cat watches from the garden wall");
    // Measured before the line limit is lifted, to give the height of the label as a single line.
    double oneLine = label->intrinsicContentSize().height;
    label->setNumberOfLines(0);
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(label);
    auto below = constrained(root);
    LayoutConstraint::activate({label->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16),
                                root->trailingAnchor().constraintEqualTo(label->trailingAnchor(), 16),
                                label->topAnchor().constraintEqualTo(root->topAnchor(), 10),
                                below->topAnchor().constraintEqualTo(label->bottomAnchor(), 8),
                                below->leadingAnchor().constraintEqualTo(label->leadingAnchor()),
                                below->widthAnchor().constraintEqualToConstant(10),
                                below->heightAnchor().constraintEqualToConstant(10)});
    root->layoutIfNeeded();
    auto engine = LayoutEngine::engineOfTree(*root);
    // The label is 200 - 16 - 16 = 168 wide, and the expected height is what the label itself
    // reports for that width.
    double wrapped = label->sizeThatFits({168, 0}).height;
    EXPECT_GT(wrapped, 2 * oneLine);
    EXPECT_EQ(label->frame(), Rect(16, 10, 168, wrapped));
    // The view below must follow the wrapped height, not the height of one line that the label had
    // before its width was known.
    EXPECT_EQ(below->frame().origin.y, 10 + wrapped + 8);
    // The first pass finds the width and the second uses the height measured at that width. The
    // result then agrees with itself, so no third pass is needed.
    EXPECT_EQ(engine->lastPassCount(), 2);

    root->setFrame(Rect(0, 0, 400, 400));
    root->layoutIfNeeded();
    // The wider root leaves 400 - 32 = 368, where the text needs fewer lines. The height has to be
    // measured again, not kept from the narrower layout.
    double wider = label->sizeThatFits({368, 0}).height;
    EXPECT_LT(wider, wrapped);
    EXPECT_EQ(label->frame(), Rect(16, 10, 368, wider));

    // With a preferred width the label measures there, in one pass.
    label->setPreferredMaxLayoutWidth(100);
    root->layoutIfNeeded();
    // The label is still 368 wide, but its height is the one for 100, so the height no longer
    // depends on the laid-out width.
    EXPECT_EQ(label->frame().size.height, label->sizeThatFits({100, 0}).height);
    EXPECT_EQ(engine->lastPassCount(), 1);
}

}  // namespace layout_engine_test
