/*
 * Turns a built view tree into JSON that another constraint solver can work through, and keeps the
 * frames the tree already has for comparison. One walk gives each view it reaches a name, and a
 * second pass writes views, constraints and frames under those names, so the names are what ties
 * the two results together. Nothing here triggers a layout: frames are read as they stand, so the
 * tree has to be laid out before the export. The frame map can then be printed as text for
 * comparing.
 */
#include "support/ConstraintExport.h"

#include <cmath>
#include <cstdio>

#include "platform/core/JSON.h"
#include "platform/core/NumberText.h"
#include "platform/ui/layout/LayoutConstraint.h"

using namespace platform::ui;

namespace rendertest {

namespace {

// The toolkit's attribute names; no second attribute is written as null.
const char* attributeName(LayoutAttribute a) {
    return a == LayoutAttribute::NotAnAttribute ? nullptr : layoutAttributeName(a);
}

platform::Value number(double v) { return platform::Value(v); }

}  // namespace

ExportedLayout exportLayout(const std::shared_ptr<View>& root) {
    ExportedLayout out;
    std::map<const View*, std::string> names;
    std::vector<std::shared_ptr<View>> order;
    int counter = 0;
    // Visits a parent before its subviews, so a parent's name is in the map before its children
    // are written. The root's subviews are always visited; below that the walk goes on only
    // through views with exactly one subview, which reaches the content of a wrapper.
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& view) {
        std::string name = view->accessibilityIdentifier();
        if (name.empty() && view->subviews().size() == 1 && !view->subviews()[0]->accessibilityIdentifier().empty()) {
            name = "wrap:" + view->subviews()[0]->accessibilityIdentifier();
        }
        // A name must stand for one view only, since constraints refer to views by it. When two
        // views carry the identifier "title", the first keeps it and the second becomes "v0"; the
        // counter moves only when such a name is handed out.
        if (name.empty() || names.count(view.get()) || [&] {
                for (auto& [v, n] : names)
                    if (n == name) return true;
                return false;
            }()) {
            name = "v" + std::to_string(counter++);
        }
        names[view.get()] = name;
        order.push_back(view);
        // Element views' own insides (labels' and buttons' parts) are not
        // part of the template's system.
        if (view != root && view->subviews().size() != 1) return;
        for (const auto& sub : view->subviews()) walk(sub);
    };
    walk(root);

    platform::Array views;
    platform::Array constraints;
    for (const auto& view : order) {
        platform::Dictionary v;
        v.set("name", platform::Value(names[view.get()]));
        if (view != root) v.set("parent", platform::Value(names[view->superview().get()]));
        // The root counts as translating whatever its own flag says, which gives the solver a
        // fixed box to start from. Its origin is written as zero because its children's frames are
        // relative to it.
        bool translates = view == root || view->translatesAutoresizingMaskIntoConstraints();
        v.set("translates", platform::Value(translates));
        Rect f = view == root ? Rect{0, 0, view->frame().size.width, view->frame().size.height} : view->frame();
        // Views placed by constraints get no frame here, so the solver has to work theirs out.
        if (translates)
            v.set("frame", platform::Value(platform::Array{number(f.origin.x), number(f.origin.y), number(f.size.width),
                                                           number(f.size.height)}));
        Size intrinsic = view->intrinsicContentSize();
        v.set("intrinsic", platform::Value(platform::Array{number(intrinsic.width), number(intrinsic.height)}));
        v.set("hug", platform::Value(platform::Array{number(view->contentHuggingPriority(LayoutAxis::Horizontal)),
                                                     number(view->contentHuggingPriority(LayoutAxis::Vertical))}));
        v.set("comp", platform::Value(
                          platform::Array{number(view->contentCompressionResistancePriority(LayoutAxis::Horizontal)),
                                          number(view->contentCompressionResistancePriority(LayoutAxis::Vertical))}));
        views.push_back(platform::Value(v));
        for (const auto& c : view->constraints()) {
            auto first = c->firstItem().view();
            auto second = c->secondItem().view();
            // Constraints that touch a view the walk did not reach are dropped, as the export has
            // no name for it. A missing second view is different: that constraint, such as a fixed
            // height, is kept with null in its place.
            if (!first || !names.count(first.get())) continue;
            if (second && !names.count(second.get())) continue;
            const char* rel = c->relation() == LayoutRelation::Equal
                                  ? "=="
                                  : (c->relation() == LayoutRelation::LessThanOrEqual ? "<=" : ">=");
            const char* secondAttribute = attributeName(c->secondAttribute());
            constraints.push_back(platform::Value(platform::Array{
                platform::Value(names[first.get()]), platform::Value(attributeName(c->firstAttribute())),
                platform::Value(rel), second ? platform::Value(names[second.get()]) : platform::Value::null(),
                secondAttribute ? platform::Value(secondAttribute) : platform::Value::null(), number(c->multiplier()),
                number(c->constant()), number(c->priority())}));
        }
        out.frames[names[view.get()]] = view == root ? Rect{0, 0, f.size.width, f.size.height} : view->frame();
    }
    platform::Dictionary all;
    all.set("views", platform::Value(views));
    all.set("constraints", platform::Value(constraints));
    out.json = platform::json::write(platform::Value(all)).value_or("{}");
    return out;
}

std::string frameDump(const std::map<std::string, Rect>& frames) {
    std::string out;
    for (const auto& [name, f] : frames) {
        char line[256];
        // Adding 0.0 turns a negative zero into plain zero, so equal frames do not differ as
        // "-0.00" and "0.00".
        platform::snprintfC(line, sizeof line, "%s %.2f %.2f %.2f %.2f\n", name.c_str(), f.origin.x + 0.0,
                            f.origin.y + 0.0, f.size.width + 0.0, f.size.height + 0.0);
        out += line;
    }
    return out;
}

}  // namespace rendertest
