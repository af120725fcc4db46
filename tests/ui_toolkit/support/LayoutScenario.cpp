/*
 * Turns a JSON scenario into a real view tree with active constraints and reads the frames that
 * the layout engine gives it. The same JSON can go to a Python script built on the kiwi solver,
 * whose answers come back as the same kind of map from view name to rectangle, ready to be
 * compared. Scenario::build has to run before layout, which starts from the root view that build
 * found. Build also sets the layout direction of the whole application, so the last scenario built
 * decides it.
 */
#include "support/LayoutScenario.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/JSON.h"
#include "platform/ui/layout/LayoutAnchor.h"
#include "platform/ui/layout/LayoutEngine.h"
#include "support/TempDir.h"

using namespace platform::ui;
using platform::Value;

namespace layout_test {

// The size with all words on one line: words of 30, 40 and 20 with a space of 5 give 90 + 2 * 5 =
// 100.
Size ScenarioView::intrinsicContentSize() const {
    if (!wraps()) return intrinsic;
    double total = 0;
    for (double w : words) total += w;
    return {total + space * static_cast<double>(words.size() - 1), lineHeight};
}

// Fills lines greedily and returns the width of the longest line, not the width offered. Words of
// 30, 40 and 20 with a space of 5 in a width of 80: 30 + 5 + 40 = 75 fits, 75 + 5 + 20 = 100 does
// not, so the result is 75 wide and two lines high.
Size ScenarioView::intrinsicContentSizeForWidth(double width) const {
    if (!wraps()) return intrinsic;
    int lines = 1;
    // A negative value means that no word has been placed yet. The first word therefore gets no
    // space before it and stays on the first line even when it is wider than the width.
    double current = -1, widest = 0;
    for (double w : words) {
        if (current < 0) {
            // The 1e-9 in the next test keeps a rounding error in the width from breaking a line
            // that fits exactly.
            current = w;
        } else if (current + space + w <= width + 1e-9) {
            current += space + w;
        } else {
            widest = std::max(widest, current);
            ++lines;
            current = w;
        }
    }
    // The loop measures a line only when the next one starts, so the last line is counted here.
    widest = std::max(widest, current);
    return {widest, lines * lineHeight};
}

namespace {
LayoutAttribute attributeNamed(const std::string& s) {
    static const std::map<std::string, LayoutAttribute> names = {
        {"left", LayoutAttribute::Left},       {"right", LayoutAttribute::Right},
        {"top", LayoutAttribute::Top},         {"bottom", LayoutAttribute::Bottom},
        {"leading", LayoutAttribute::Leading}, {"trailing", LayoutAttribute::Trailing},
        {"width", LayoutAttribute::Width},     {"height", LayoutAttribute::Height},
        {"centerX", LayoutAttribute::CenterX}, {"centerY", LayoutAttribute::CenterY},
    };
    auto it = names.find(s);
    // An unknown name is not reported here; it comes out as NotAnAttribute and goes on into the
    // constraint.
    return it == names.end() ? LayoutAttribute::NotAnAttribute : it->second;
}

// Expects an array of x, y, width and height.
Rect rectOf(const Value& v) {
    return Rect(v[0].doubleValue(), v[1].doubleValue(), v[2].doubleValue(), v[3].doubleValue());
}
}  // namespace

Scenario Scenario::build(const std::string& json) {
    Scenario s;
    platform::ErrorPtr error;
    s.definition = platform::json::parse(json, {}, &error);
    // Records a failure with the parser's message but does not stop the build.
    EXPECT_TRUE(s.definition.isDictionary()) << (error ? error->localizedDescription() : "");
    // Set in both cases, so that a right-to-left scenario does not affect the next one.
    setApplicationLayoutDirection(s.definition["rtl"].boolValue() ? LayoutDirection::RightToLeft
                                                                  : LayoutDirection::LeftToRight);
    for (const Value& v : s.definition["views"].arrayRef()) {
        std::string name = v["name"].stringRef();
        // A view without a frame starts with an empty rectangle and depends on the layout for its
        // size.
        auto view = makeView<ScenarioView>(v["frame"].isArray() ? rectOf(v["frame"]) : Rect());
        view->setAccessibilityIdentifier(name);
        if (v["intrinsic"].isArray())
            view->intrinsic = {v["intrinsic"][0].doubleValue(), v["intrinsic"][1].doubleValue()};
        if (v["wrap"].isDictionary()) {
            for (const Value& w : v["wrap"]["words"].arrayRef()) view->words.push_back(w.doubleValue());
            view->space = v["wrap"]["space"].doubleValue();
            view->lineHeight = v["wrap"]["line"].doubleValue();
        }
        // Pairs of priorities, here and for "comp", hold the horizontal value first and the
        // vertical one second.
        if (v["hug"].isArray()) {
            view->setContentHuggingPriority(static_cast<float>(v["hug"][0].doubleValue()), LayoutAxis::Horizontal);
            view->setContentHuggingPriority(static_cast<float>(v["hug"][1].doubleValue()), LayoutAxis::Vertical);
        }
        if (v["comp"].isArray()) {
            view->setContentCompressionResistancePriority(static_cast<float>(v["comp"][0].doubleValue()),
                                                          LayoutAxis::Horizontal);
            view->setContentCompressionResistancePriority(static_cast<float>(v["comp"][1].doubleValue()),
                                                          LayoutAxis::Vertical);
        }
        bool translates = v["translates"].boolValue(true);
        if (v["parent"].isString()) {
            // Throws when the name is not known yet, so a parent must be listed before its
            // children.
            auto parent = s.views.at(v["parent"].stringRef());
            parent->addSubview(view);
            view->setTranslatesAutoresizingMaskIntoConstraints(translates);
        } else {
            // The view without a parent is the root. A scenario should have exactly one, as a
            // later one would replace it.
            s.root = view;
            view->setTranslatesAutoresizingMaskIntoConstraints(translates);
        }
        s.views[name] = view;
        s.order.push_back(name);
    }
    // Each row holds the first view, its attribute, the relation, the second view, its attribute,
    // two numbers for the constraint and the priority. The second view and its attribute count
    // only when they are strings.
    for (const Value& c : s.definition["constraints"].arrayRef()) {
        auto first = s.views.at(c[0].stringRef());
        LayoutItem second;
        if (c[3].isString()) second = LayoutItem(std::static_pointer_cast<View>(s.views.at(c[3].stringRef())));
        std::string rel = c[2].stringRef();
        // Whatever is neither "==" nor "<=" is taken as greater than or equal.
        auto relation = rel == "=="   ? LayoutRelation::Equal
                        : rel == "<=" ? LayoutRelation::LessThanOrEqual
                                      : LayoutRelation::GreaterThanOrEqual;
        platform::ErrorPtr err;
        auto constraint = LayoutConstraint::make(
            LayoutItem(std::static_pointer_cast<View>(first)), attributeNamed(c[1].stringRef()), relation, second,
            c[4].isString() ? attributeNamed(c[4].stringRef()) : LayoutAttribute::NotAnAttribute, c[5].doubleValue(),
            c[6].doubleValue(), &err);
        EXPECT_TRUE(constraint) << (err ? err->localizedDescription() : "");
        // A refused constraint has already failed the test above; skipping it lets the others
        // still be built.
        if (!constraint) continue;
        // Set before activation, so that the constraint enters the layout with its final priority.
        constraint->setPriority(static_cast<float>(c[7].doubleValue()));
        constraint->setActive(true);
        s.constraints.push_back(constraint);
    }
    return s;
}

std::map<std::string, Rect> Scenario::layout() {
    root->layoutIfNeeded();
    std::map<std::string, Rect> frames;
    for (auto& [name, view] : views) {
        Rect f = view->frame();
        // The root's own position is dropped and only its size counts; the other frames are
        // reported as the views hold them.
        if (view == root) f.origin = {0, 0};
        frames[name] = f;
    }
    return frames;
}

std::string runKiwi(const std::string& json) {
    cstest::TempDir folder;
    const std::string path = folder / "scenario.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the script reads it.
    EXPECT_TRUE(std::ofstream(path) << json) << path;
    // Debian's python3, which has the python3-kiwisolver package.
    const std::string command = std::string("/usr/bin/python3 ") + CS_TEST_DIR + "/support/kiwi_layout.py " + path;
    // Starts as a failure, so the check below cannot pass unless the command sets it to 0.
    int status = -1;
    std::string output = cstest::runCommand(command, &status);
    EXPECT_EQ(status, 0) << command;
    return output;
}

std::vector<std::map<std::string, Rect>> kiwiLayouts(const std::string& json) {
    Value out = platform::json::parse(runKiwi(json));
    std::vector<std::map<std::string, Rect>> layouts;
    for (const Value& l : out["layouts"].arrayRef()) {
        std::map<std::string, Rect> frames;
        for (const auto& [name, rect] : l.dictionaryRef()) frames[name] = rectOf(rect);
        layouts.push_back(frames);
    }
    // An empty list is a failure here, because a caller looping over it would compare nothing.
    // EXPECT is used since ASSERT cannot return from a function that has a result.
    EXPECT_FALSE(layouts.empty()) << "kiwi_layout.py gave no layouts";
    return layouts;
}

}  // namespace layout_test
