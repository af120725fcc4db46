// Constraint systems of the kinds the screens build, laid out by the
// toolkit and by Debian's python3-kiwisolver on the same constraints; the
// frames must agree, also after constants change in place.
#include <gtest/gtest.h>

#include "platform/ui/layout/LayoutEngine.h"
#include "support/LayoutScenario.h"
#include "support/UITestFixture.h"

namespace layout_kiwi_test {

using namespace platform::ui;
using layout_test::Scenario;

namespace {

// Runs a table of JSON layout cases through two solvers and compares the resulting frames. One
// JSON string feeds both sides: kiwiLayouts() turns it into a list of expected frame maps, and
// Scenario::build() turns it into live views and constraints. Entry 0 of the list belongs to the
// untouched case and entry i + 1 to the state after change i, so layOutAndChange() walks both in
// step and passes each pair to expectSameFrames(). The table is used twice, once as separate
// parameterised tests and once as a single long run over the cases.
struct KiwiCase {
    const char* name;
    // Each row of "changes" is [index, new constant], the index counting from 0 through
    // "constraints", so inserting a constraint row shifts the changes that point past it. In
    // VisibilityStack index 15 is the height of w2: the container starts at 8 + 40 + 4 + 64 + 4 +
    // 44 + 8 = 172, drops to 108 with that constant at 0, returns to 172 with 64, and reaches 184
    // when index 6, the bottom gap, becomes 20.
    const char* json;
};

// Root 320 x 480 unless a case says otherwise; constraint rows are
// [first, attribute, relation, second, attribute, multiplier, constant, priority].
const KiwiCase kCases[] = {
    {"EdgesWithInsets", R"({"views": [
        {"name": "root", "frame": [0, 0, 320, 480]},
        {"name": "card", "parent": "root", "translates": false},
        {"name": "inner", "parent": "card", "translates": false}],
      "constraints": [
        ["card", "leading", "==", "root", "leading", 1, 16, 1000],
        ["root", "trailing", "==", "card", "trailing", 1, 24, 1000],
        ["card", "top", "==", "root", "top", 1, 60, 1000],
        ["root", "bottom", "==", "card", "bottom", 1, 8, 1000],
        ["inner", "leading", "==", "card", "leading", 1, 4, 1000],
        ["card", "trailing", "==", "inner", "trailing", 1, -8, 1000],
        ["inner", "top", "==", "card", "top", 1, 0, 1000],
        ["inner", "height", "==", null, null, 0, 40, 1000]],
      "changes": [[1, 40], [5, 8]]})"},
    {"EdgesRightToLeft", R"({"rtl": true, "views": [
        {"name": "root", "frame": [0, 0, 320, 480]},
        {"name": "a", "parent": "root", "translates": false},
        {"name": "b", "parent": "root", "translates": false}],
      "constraints": [
        ["a", "leading", "==", "root", "leading", 1, 10, 1000],
        ["a", "width", "==", null, null, 0, 100, 1000],
        ["b", "leading", "==", "a", "trailing", 1, 8, 1000],
        ["root", "trailing", "==", "b", "trailing", 1, 20, 1000],
        ["a", "top", "==", "root", "top", 1, 0, 1000],
        ["b", "centerY", "==", "a", "centerY", 1, 0, 1000],
        ["a", "height", "==", null, null, 0, 30, 1000],
        ["b", "height", "==", "a", "height", 2, 0, 1000],
        ["a", "left", ">=", "root", "left", 1, 0, 1000]],
      "changes": [[0, 30]]})"},
    {"CentringAndEqualWidth", R"({"views": [
        {"name": "root", "frame": [0, 0, 300, 100]},
        {"name": "box", "parent": "root", "translates": false},
        {"name": "text", "parent": "box", "translates": false, "intrinsic": [120, 21]},
        {"name": "badge", "parent": "root", "translates": false}],
      "constraints": [
        ["root", "centerX", "==", "box", "centerX", 1, 0, 1000],
        ["root", "centerY", "==", "box", "centerY", 1, 0, 1000],
        ["root", "leading", "==", "box", "leading", 1, 0, 1000],
        ["text", "leading", "==", "box", "leading", 1, 12, 1000],
        ["box", "trailing", "==", "text", "trailing", 1, 12, 1000],
        ["text", "top", "==", "box", "top", 1, 6, 1000],
        ["box", "bottom", "==", "text", "bottom", 1, 6, 1000],
        ["badge", "centerX", "==", "box", "trailing", 1, 0, 1000],
        ["badge", "centerY", "==", "box", "top", 1, 0, 1000],
        ["badge", "width", "==", null, null, 0, 18, 1000],
        ["badge", "height", "==", "badge", "width", 1, 0, 1000]],
      "changes": [[5, 10]]})"},
    {"AspectRatio", R"({"views": [
        {"name": "root", "frame": [0, 0, 375, 600]},
        {"name": "image", "parent": "root", "translates": false},
        {"name": "caption", "parent": "root", "translates": false, "intrinsic": [80, 17]}],
      "constraints": [
        ["image", "leading", "==", "root", "leading", 1, 16, 1000],
        ["root", "trailing", "==", "image", "trailing", 1, 16, 1000],
        ["image", "top", "==", "root", "top", 1, 20, 1000],
        ["image", "width", "==", "image", "height", 1.7777777777777777, 0, 1000],
        ["caption", "top", "==", "image", "bottom", 1, 8, 1000],
        ["caption", "centerX", "==", "image", "centerX", 1, 0, 1000]],
      "changes": [[0, 40]]})"},
    {"Priorities", R"({"views": [
        {"name": "root", "frame": [0, 0, 320, 480]},
        {"name": "sheet", "parent": "root", "translates": false},
        {"name": "content", "parent": "sheet", "translates": false}],
      "constraints": [
        ["sheet", "leading", "==", "root", "leading", 1, 0, 1000],
        ["sheet", "trailing", "==", "root", "trailing", 1, 0, 1000],
        ["root", "bottom", "==", "sheet", "bottom", 1, 0, 1000],
        ["sheet", "top", ">=", "root", "top", 1, 0, 1000],
        ["sheet", "top", "==", "root", "top", 1, 0, 250],
        ["content", "leading", "==", "sheet", "leading", 1, 0, 1000],
        ["content", "trailing", "==", "sheet", "trailing", 1, 0, 1000],
        ["content", "top", "==", "sheet", "top", 1, 0, 1000],
        ["content", "bottom", "==", "sheet", "bottom", 1, 0, 1000],
        ["content", "height", "==", null, null, 0, 200, 749],
        ["content", "height", "<=", null, null, 0, 150, 750],
        ["content", "height", ">=", null, null, 0, 100, 1000]],
      "changes": [[10, 90], [9, 300], [10, 600]]})"},
    {"HuggingAndCompressionBetweenTwoLabels", R"({"views": [
        {"name": "root", "frame": [0, 0, 320, 44]},
        {"name": "title", "parent": "root", "translates": false, "intrinsic": [180, 20], "hug": [251, 251], "comp": [751, 750]},
        {"name": "value", "parent": "root", "translates": false, "intrinsic": [150, 20], "hug": [250, 251], "comp": [750, 750]}],
      "constraints": [
        ["title", "leading", "==", "root", "leading", 1, 8, 1000],
        ["value", "leading", "==", "title", "trailing", 1, 8, 1000],
        ["root", "trailing", "==", "value", "trailing", 1, 8, 1000],
        ["title", "centerY", "==", "root", "centerY", 1, 0, 1000],
        ["value", "centerY", "==", "root", "centerY", 1, 0, 1000]],
      "changes": [[2, 200], [0, -100]]})"},
    {"WrappingLabel", R"({"views": [
        {"name": "root", "frame": [0, 0, 200, 400]},
        {"name": "body", "parent": "root", "translates": false, "hug": [250, 251], "comp": [750, 751],
         "wrap": {"words": [40, 25, 60, 33, 48, 20, 70, 31, 44, 52], "space": 5, "line": 18}},
        {"name": "footer", "parent": "root", "translates": false}],
      "constraints": [
        ["body", "leading", "==", "root", "leading", 1, 16, 1000],
        ["root", "trailing", ">=", "body", "trailing", 1, 16, 1000],
        ["body", "top", "==", "root", "top", 1, 10, 1000],
        ["footer", "top", "==", "body", "bottom", 1, 8, 1000],
        ["footer", "leading", "==", "body", "leading", 1, 0, 1000],
        ["footer", "width", "==", "body", "width", 1, 0, 1000],
        ["footer", "height", "==", null, null, 0, 30, 1000]],
      "changes": [[1, 60], [0, 100]]})"},
    {"VisibilityStack", R"({"views": [
        {"name": "root", "frame": [0, 0, 320, 568]},
        {"name": "container", "parent": "root", "translates": false},
        {"name": "w1", "parent": "container", "translates": false},
        {"name": "w2", "parent": "container", "translates": false},
        {"name": "w3", "parent": "container", "translates": false},
        {"name": "e2", "parent": "w2", "translates": false, "intrinsic": [100, 64], "comp": [750, 749]}],
      "constraints": [
        ["container", "leading", "==", "root", "leading", 1, 0, 1000],
        ["container", "trailing", "==", "root", "trailing", 1, 0, 1000],
        ["container", "top", "==", "root", "top", 1, 0, 1000],
        ["w1", "top", "==", "container", "top", 1, 8, 1000],
        ["w2", "top", "==", "w1", "bottom", 1, 4, 1000],
        ["w3", "top", "==", "w2", "bottom", 1, 4, 1000],
        ["container", "bottom", "==", "w3", "bottom", 1, 8, 1000],
        ["w1", "leading", "==", "container", "leading", 1, 12, 1000],
        ["w1", "trailing", "==", "container", "trailing", 1, -12, 1000],
        ["w2", "leading", "==", "container", "leading", 1, 0, 1000],
        ["w2", "width", "==", "container", "width", 1, 0, 1000],
        ["w3", "centerX", "==", "container", "centerX", 1, 0, 1000],
        ["w3", "width", "==", null, null, 0, 120, 1000],
        ["w1", "height", "==", null, null, 0, 40, 1000],
        ["w3", "height", "==", null, null, 0, 44, 1000],
        ["w2", "height", "==", null, null, 0, 64, 749],
        ["e2", "top", "==", "w2", "top", 1, 0, 1000],
        ["e2", "leading", "==", "w2", "leading", 1, 0, 1000],
        ["e2", "trailing", "==", "w2", "trailing", 1, 0, 1000],
        ["e2", "bottom", "==", "w2", "bottom", 1, 0, 250]],
      "changes": [[15, 0], [15, 64], [6, 20]]})"},
};

// Serves both TEST_P and TEST_F. GetParam() has a value only in the TEST_P instances, so the plain
// test has to read kCases itself.
class LayoutKiwiTest : public UITest, public ::testing::WithParamInterface<KiwiCase> {
protected:
    void TearDown() override {
        // The direction is set for the whole application, not for one view tree, so without this a
        // right-to-left setting would carry over into whichever test runs next in the process.
        setApplicationLayoutDirection(LayoutDirection::LeftToRight);
        UITest::TearDown();
    }
};

// Both maps are keyed by view name. Equal sizes plus every kiwi name being found in ours means the
// two sets of names are the same, so a view present on one side only cannot go unnoticed.
void expectSameFrames(const std::map<std::string, Rect>& ours, const std::map<std::string, Rect>& kiwi,
                      const std::string& when) {
    // A failed ASSERT returns from this helper only; the caller carries on with its next step. The
    // text in when is therefore what tells one failing layout from another.
    ASSERT_EQ(ours.size(), kiwi.size()) << when;
    for (auto& [name, r] : kiwi) {
        auto it = ours.find(name);
        ASSERT_NE(it, ours.end()) << name;
        const Rect& o = it->second;
        // The tolerance absorbs floating-point rounding between two independent solvers:
        // AspectRatio, for one, divides a width of 375 - 32 = 343 by 1.777..., giving a height of
        // about 192.9375. EXPECT rather than ASSERT lets all four numbers of a wrong frame be
        // reported together.
        EXPECT_NEAR(o.origin.x, r.origin.x, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.origin.y, r.origin.y, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.size.width, r.size.width, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.size.height, r.size.height, 1e-6) << when << " " << name << " ours " << toString(o);
    }
}

// Lays the case out, then makes its changes, each compared with kiwisolver.
void layOutAndChange(const KiwiCase& c, const std::vector<std::map<std::string, Rect>>& kiwi) {
    // Adds the case name to every failure below, which the long run needs because its test name
    // covers all the cases.
    SCOPED_TRACE(c.name);
    Scenario s = Scenario::build(c.json);
    // Reads kiwi[0] unchecked, so callers must pass a list that isn't empty; both tests assert
    // this first.
    expectSameFrames(s.layout(), kiwi[0], "first layout");
    auto engine = LayoutEngine::engineOfTree(*s.root);
    ASSERT_TRUE(engine);
    // Taken after the first layout, so that whatever building it needed is not counted against the
    // constant changes.
    int rebuilds = engine->rebuildCount();
    const auto& changes = s.definition["changes"].arrayRef();
    // The second condition keeps kiwi[i + 1] in range: two changes need three entries. Changes add
    // up, since the scenario is never reset. In Priorities the content height starts at 150, is
    // held at 100 by the required minimum when row 10 becomes 90, stays there when row 9 becomes
    // 300, and reaches 300 only once row 10 is raised to 600.
    for (std::size_t i = 0; i < changes.size() && i + 1 < kiwi.size(); ++i) {
        auto index = static_cast<std::size_t>(changes[i][0].int64Value());
        // Only the constant is touched; the constraint object stays the same, which is what the
        // rebuild check at the end relies on. In EdgesWithInsets the card is 320 - 16 - 24 = 280
        // wide and inner 284; setting row 1 to 40 gives 264 and 268, then setting row 5 from -8 to
        // 8 narrows inner alone to 252.
        s.constraints.at(index)->setConstant(changes[i][1].doubleValue());
        expectSameFrames(s.layout(), kiwi[i + 1], "after change " + std::to_string(i + 1));
    }
    // Constant changes went into the tableau in place.
    EXPECT_EQ(engine->rebuildCount(), rebuilds);
}

}  // namespace

TEST_P(LayoutKiwiTest, SameFramesAsKiwisolver) {
    const KiwiCase& c = GetParam();
    auto kiwi = layout_test::kiwiLayouts(c.json);
    // Stops the test before layOutAndChange() would index an empty list.
    ASSERT_FALSE(kiwi.empty());
    layOutAndChange(c, kiwi);
}

// An engine that goes leaves its tables to the next one made on the thread:
// every case laid out after the others (in both orders) still agrees.
TEST_F(LayoutKiwiTest, EnginesMadeOneAfterAnotherAgreeWithKiwisolver) {
    // Holds the expected frames in the order of kCases, so one index serves both. Collecting them
    // all beforehand leaves the two loops below with nothing but toolkit layouts, and lets both
    // passes share one set of results.
    std::vector<std::vector<std::map<std::string, Rect>>> kiwi;
    for (const KiwiCase& c : kCases) {
        kiwi.push_back(layout_test::kiwiLayouts(c.json));
        ASSERT_FALSE(kiwi.back().empty()) << c.name;
    }
    const std::size_t n = std::size(kCases);
    // The scenario and the engine handle are locals of layOutAndChange(), so they are gone before
    // the next case builds its own.
    for (std::size_t i = 0; i < n; ++i) layOutAndChange(kCases[i], kiwi[i]);
    // Compares before decrementing, so the body sees n - 1 down to 0 and the unsigned index is
    // never used after wrapping. Going back gives each case its other neighbour as predecessor,
    // and the last case directly follows itself.
    for (std::size_t i = n; i-- > 0;) layOutAndChange(kCases[i], kiwi[i]);
}

// The case name becomes the end of the test name, as in
// Scenarios/LayoutKiwiTest.SameFramesAsKiwisolver/AspectRatio. GoogleTest accepts only letters,
// digits and underscores there and requires the names to be unique, so a new case in the table
// must keep to that.
INSTANTIATE_TEST_SUITE_P(Scenarios, LayoutKiwiTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace layout_kiwi_test
