// Long chains of views, each placed below the one before: laid out by the
// toolkit and by Debian's python3-kiwisolver on the same constraints (also
// after constants change and a constraint goes), and a chain of 10,000
// views, which must lay out in proportion to its length.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/layout/LayoutEngine.h"
#include "support/LayoutScenario.h"
#include "support/UITestFixture.h"

namespace layout_chain_test {

using namespace platform::ui;
using layout_test::Scenario;

namespace {

// Rows of `count` labels in a 320-point root: each label is pinned to the
// root's sides (every fifth one is also centred at priority 700), the first
// 8 points from the top and each next one 4 points below the one before;
// the root's bottom stays at least 8 below the last. Constraint indices:
// 4 per label (leading, trailing, top, centre), then the bottom.
std::string chainScenario(int count, int leftOut = -1) {
    std::string views = R"({"name": "root", "frame": [0, 0, 320, 100000]})";
    std::string constraints;
    auto add = [&](int index, const std::string& row) {
        if (index == leftOut) return;
        if (!constraints.empty()) constraints += ",\n";
        constraints += row;
    };
    for (int i = 0; i < count; ++i) {
        std::string n = "v" + std::to_string(i);
        views += ",\n" + std::string(R"({"name": ")") + n + R"(", "parent": "root", "translates": false, )" +
                 R"("intrinsic": [)" + std::to_string(60 + i % 7 * 10) + ", " + std::to_string(16 + i % 3 * 4) + "]}";
        add(4 * i,
            "[\"" + n + R"(", "leading", "==", "root", "leading", 1, )" + std::to_string(16 + i % 2 * 24) + ", 1000]");
        add(4 * i + 1, R"(["root", "trailing", "==", ")" + n + R"(", "trailing", 1, 16, 1000])");
        if (i == 0)
            add(4 * i + 2, R"(["v0", "top", "==", "root", "top", 1, 8, 1000])");
        else
            add(4 * i + 2, "[\"" + n + R"(", "top", "==", "v)" + std::to_string(i - 1) + R"(", "bottom", 1, 4, 1000])");
        add(4 * i + 3,
            "[\"" + n + R"(", "centerX", "==", "root", "centerX", 1, 0, )" + (i % 5 == 0 ? "700" : "1") + "]");
    }
    add(4 * count, R"(["root", "bottom", ">=", "v)" + std::to_string(count - 1) + R"(", "bottom", 1, 8, 1000])");
    return R"({"views": [)" + views + R"(], "constraints": [)" + constraints + R"(], "changes": [[2, 20], [42, 9]]})";
}

class LayoutChainTest : public UITest {};

void expectSameFrames(const std::map<std::string, Rect>& ours, const std::map<std::string, Rect>& reference,
                      const std::string& when) {
    ASSERT_EQ(ours.size(), reference.size()) << when;
    for (const auto& [name, r] : reference) {
        auto it = ours.find(name);
        ASSERT_NE(it, ours.end()) << when << " " << name;
        const Rect& o = it->second;
        EXPECT_NEAR(o.origin.x, r.origin.x, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.origin.y, r.origin.y, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.size.width, r.size.width, 1e-6) << when << " " << name << " ours " << toString(o);
        EXPECT_NEAR(o.size.height, r.size.height, 1e-6) << when << " " << name << " ours " << toString(o);
    }
}

}  // namespace

TEST_F(LayoutChainTest, ChainMatchesKiwisolverThroughChangesAndRemoval) {
    const int count = 150;
    std::string json = chainScenario(count);
    auto kiwi = layout_test::kiwiLayouts(json);
    ASSERT_EQ(kiwi.size(), 3u);
    Scenario s = Scenario::build(json);
    expectSameFrames(s.layout(), kiwi[0], "first layout");
    auto engine = LayoutEngine::engineOfTree(*s.root);
    ASSERT_TRUE(engine);
    int rebuilds = engine->rebuildCount();
    // The first label's top (every label and the root's bottom follow) and
    // the eleventh label's spacing, in place.
    s.constraints.at(2)->setConstant(20);
    expectSameFrames(s.layout(), kiwi[1], "after the first top moved");
    s.constraints.at(42)->setConstant(9);
    expectSameFrames(s.layout(), kiwi[2], "after a spacing changed");
    EXPECT_EQ(engine->rebuildCount(), rebuilds);

    // The sixth label's leading goes: its centring at 700 places it now
    // (stretching it costs less than leaving it off centre), and the rest
    // of the chain keeps its place.
    EXPECT_EQ(s.views.at("v5")->frame().origin.x, 40);
    std::string without = chainScenario(count, 20);
    auto kiwiWithout = layout_test::kiwiLayouts(without);
    ASSERT_FALSE(kiwiWithout.empty());
    s.constraints.at(2)->setConstant(8);
    s.constraints.at(42)->setConstant(4);
    s.constraints.at(20)->setActive(false);
    expectSameFrames(s.layout(), kiwiWithout[0], "after the leading went");
    EXPECT_EQ(s.views.at("v5")->frame().origin.x, 16);
}

TEST_F(LayoutChainTest, TenThousandViewChainLaysOut) {
    const int count = 10000;
    auto root = makeView<View>(Rect(0, 0, 320, 1e6));
    std::vector<std::shared_ptr<View>> views;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    for (int i = 0; i < count; ++i) {
        auto v = makeView<View>();
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        root->addSubview(v);
        constraints.push_back(v->leadingAnchor().constraintEqualTo(root->leadingAnchor(), 16));
        constraints.push_back(v->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -16));
        constraints.push_back(v->heightAnchor().constraintEqualToConstant(10 + i % 4));
        constraints.push_back(i == 0 ? v->topAnchor().constraintEqualTo(root->topAnchor(), 8)
                                     : v->topAnchor().constraintEqualTo(views.back()->bottomAnchor(), 2));
        views.push_back(v);
    }
    auto last = root->bottomAnchor().constraintGreaterThanOrEqualTo(views.back()->bottomAnchor(), 8);
    constraints.push_back(last);
    LayoutConstraint::activate(constraints);
    root->layoutIfNeeded();
    double top = 8;
    for (int i = 0; i < count; ++i) {
        const Rect f = views[static_cast<std::size_t>(i)]->frame();
        ASSERT_DOUBLE_EQ(f.origin.y, top) << "view " << i;
        ASSERT_DOUBLE_EQ(f.size.height, 10 + i % 4) << "view " << i;
        ASSERT_DOUBLE_EQ(f.origin.x, 16) << "view " << i;
        ASSERT_DOUBLE_EQ(f.size.width, 288) << "view " << i;
        top += 10 + i % 4 + 2;
    }
    // The first top moves the whole chain in place.
    constraints[3]->setConstant(20);
    root->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(views.back()->frame().origin.y, top - 2 - (10 + (count - 1) % 4) + 12);
}

}  // namespace layout_chain_test
