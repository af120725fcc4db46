// Constraint scenarios for layout tests: one JSON description (see
// kiwi_layout.py) becomes a view tree with constraints in the toolkit, and
// the same description is laid out by Debian's python3-kiwisolver for
// comparison.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/ui/View.h"

namespace layout_test {

// A view with a fixed intrinsic size, or words that wrap at its width
// (greedy, the same rule as kiwi_layout.py).
class ScenarioView : public platform::ui::View {
public:
    using View::View;
    platform::ui::Size intrinsic{platform::ui::kNoIntrinsicMetric, platform::ui::kNoIntrinsicMetric};
    std::vector<double> words;
    double space = 0;
    double lineHeight = 0;
    bool wraps() const { return !words.empty(); }
    platform::ui::Size intrinsicContentSize() const override;
    bool intrinsicHeightDependsOnWidth() const override { return wraps(); }
    platform::ui::Size intrinsicContentSizeForWidth(double width) const override;
};

struct Scenario {
    platform::Value definition;
    std::shared_ptr<platform::ui::View> root;
    std::map<std::string, std::shared_ptr<ScenarioView>> views;
    std::vector<std::string> order;
    std::vector<std::shared_ptr<platform::ui::LayoutConstraint>> constraints;

    // Builds the tree, or fails the current test.
    static Scenario build(const std::string& json);
    // Frames by view name after layoutIfNeeded on the root.
    std::map<std::string, platform::ui::Rect> layout();
};

// Runs kiwi_layout.py under Debian's python3 on the scenario, written to a
// temporary folder; one map of frames per layout (the first, then one after
// each change).
std::vector<std::map<std::string, platform::ui::Rect>> kiwiLayouts(const std::string& json);
// The raw output of kiwi_layout.py.
std::string runKiwi(const std::string& json);

}  // namespace layout_test
