/*
 * Checks, creates and switches on linear relations between view and guide attributes, and turns
 * them into text for logs. Anchors pass through make(), which refuses meaningless combinations
 * before an object exists. Activation then hands the constraint to the closest common ancestor of
 * its hosts, and a layout engine installs it from there later. Once installed, setConstant() and
 * setPriority() store the new value first and then tell the engine, which reads it back from the
 * constraint at its next pass. Items are weak references, so the code keeps apart an item that was
 * not given and one that has died.
 */
#include "platform/ui/layout/LayoutConstraint.h"

#include <algorithm>
#include <cmath>

#include "platform/core/ErrorReporter.h"
#include "platform/core/NumberText.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutAnchor.h"
#include "platform/ui/layout/LayoutEngine.h"

namespace platform::ui {

namespace {
constexpr const char* kLayoutErrorDomain = "platform.ui.layout";

enum class AttributeKind { None, XLocation, YLocation, Dimension };

// None comes back for NotAnAttribute, which make() reads as "no attribute given". Two attributes
// can be related when their kinds are equal, so width against height passes and left against top
// does not.
AttributeKind kindOf(LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::Left:
        case LayoutAttribute::Right:
        case LayoutAttribute::Leading:
        case LayoutAttribute::Trailing:
        case LayoutAttribute::CenterX:
            return AttributeKind::XLocation;
        case LayoutAttribute::Top:
        case LayoutAttribute::Bottom:
        case LayoutAttribute::CenterY:
            return AttributeKind::YLocation;
        case LayoutAttribute::Width:
        case LayoutAttribute::Height:
            return AttributeKind::Dimension;
        case LayoutAttribute::NotAnAttribute:
            break;
    }
    return AttributeKind::None;
}

// Centre X is neither directional nor absolute, so it may be paired with leading and trailing as
// well as with left and right.
bool isDirectional(LayoutAttribute a) { return a == LayoutAttribute::Leading || a == LayoutAttribute::Trailing; }
bool isAbsoluteX(LayoutAttribute a) { return a == LayoutAttribute::Left || a == LayoutAttribute::Right; }

// Gives "Label(title)" for a view with an accessibility identifier. An item that was not given
// yields an empty text and a dead one "(gone)", so a log line shows which case it was.
std::string itemText(const LayoutItem& item) {
    if (auto v = item.view()) {
        std::string s = v->typeName();
        if (!v->accessibilityIdentifier().empty()) s += "(" + v->accessibilityIdentifier() + ")";
        return s;
    }
    if (auto g = item.guide()) return g->identifier().empty() ? "LayoutGuide" : g->identifier();
    return item.isNone() ? "" : "(gone)";
}

std::string number(double v) {
    // %g keeps six significant digits, so 16.0 prints as "16" and the text fits the buffer for
    // every double.
    char buf[32];
    platform::snprintfC(buf, sizeof buf, "%g", v);
    return buf;
}
}  // namespace

// --- items

bool LayoutItem::isNone() const {
    std::weak_ptr<View> noView;
    std::weak_ptr<LayoutGuide> noGuide;
    // Neither pointer ordering before the other means both share one control block, or both have
    // none. An expired weak_ptr still has its control block and so differs from an empty one;
    // expired() could not tell the two apart.
    return !view_.owner_before(noView) && !noView.owner_before(view_) && !guide_.owner_before(noGuide) &&
           !noGuide.owner_before(guide_);
}

bool LayoutItem::isGone() const { return !isNone() && view_.expired() && guide_.expired(); }

// Null when no item was given, when it has gone, or when a guide has no owning view.
std::shared_ptr<View> LayoutItem::hostView() const {
    if (auto v = view()) return v;
    if (auto g = guide()) return g->owningView();
    return nullptr;
}

bool LayoutItem::operator==(const LayoutItem& other) const {
    // Compares ownership, not addresses: two items that named the same object stay equal after it
    // dies, and a new object at a reused address does not match.
    return !view_.owner_before(other.view_) && !other.view_.owner_before(view_) && !guide_.owner_before(other.guide_) &&
           !other.guide_.owner_before(guide_);
}

const char* layoutAttributeName(LayoutAttribute a) {
    switch (a) {
        case LayoutAttribute::Left:
            return "left";
        case LayoutAttribute::Right:
            return "right";
        case LayoutAttribute::Top:
            return "top";
        case LayoutAttribute::Bottom:
            return "bottom";
        case LayoutAttribute::Leading:
            return "leading";
        case LayoutAttribute::Trailing:
            return "trailing";
        case LayoutAttribute::Width:
            return "width";
        case LayoutAttribute::Height:
            return "height";
        case LayoutAttribute::CenterX:
            return "centerX";
        case LayoutAttribute::CenterY:
            return "centerY";
        case LayoutAttribute::NotAnAttribute:
            break;
    }
    return "notAnAttribute";
}

std::shared_ptr<View> closestCommonAncestor(const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) {
    // A missing side yields the other one, so a constraint against a constant lands on its own
    // view.
    if (!a) return b;
    if (!b) return a;
    // Climbs from a and stops at the first view that contains b. For a label and its own card to
    // give the card, isDescendantOfView must count a view as its own descendant.
    for (auto v = a; v; v = v->superview())
        if (b->isDescendantOfView(v.get())) return v;
    return nullptr;
}

// --- constraints

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(LayoutItem first, LayoutAttribute firstAttribute,
                                                         LayoutRelation relation, LayoutItem second,
                                                         LayoutAttribute secondAttribute, double multiplier,
                                                         double constant, platform::ErrorPtr* error) {
    // The error pointer may be null; the caller then learns of the refusal from the null result
    // alone.
    auto fail = [&](const std::string& why) -> std::shared_ptr<LayoutConstraint> {
        if (error)
            *error = platform::Error::withDescription(kLayoutErrorDomain, 1, "Invalid layout constraint: " + why);
        return nullptr;
    };
    AttributeKind k1 = kindOf(firstAttribute), k2 = kindOf(secondAttribute);
    if (first.isNone() || first.isGone() || k1 == AttributeKind::None) return fail("no first item or attribute");
    bool hasSecond = !second.isNone();
    if (hasSecond && second.isGone()) return fail("the second item has gone away");
    // Item and attribute must be both present or both absent; the inequality of the two flags
    // catches either half.
    if (hasSecond != (k2 != AttributeKind::None)) return fail("a second item needs an attribute and the reverse");
    if (!hasSecond && k1 != AttributeKind::Dimension)
        return fail(std::string("a constant ") + layoutAttributeName(firstAttribute) + " needs a second item");
    if (hasSecond && k1 != k2)
        return fail(std::string(layoutAttributeName(firstAttribute)) + " cannot relate to " +
                    layoutAttributeName(secondAttribute));
    // The kinds already match here, so this concerns two x locations. The engine mirrors leading
    // and trailing by direction but not left and right, and one equation cannot hold both.
    if ((isDirectional(firstAttribute) && isAbsoluteX(secondAttribute)) ||
        (isAbsoluteX(firstAttribute) && isDirectional(secondAttribute)))
        return fail("leading and trailing do not mix with left and right");
    if (!std::isfinite(multiplier) || !std::isfinite(constant)) return fail("multiplier and constant must be finite");
    // With a zero multiplier a location would be tied to a fixed coordinate instead of to the
    // second item. For a size the result is a plain constant and is let through.
    if (hasSecond && multiplier == 0 && k1 != AttributeKind::Dimension)
        return fail("a location cannot have a zero multiplier");
    // Nothing is left to multiply, so whatever the caller passed is dropped and multiplier() reads
    // 0.
    if (!hasSecond) multiplier = 0;
    return std::make_shared<LayoutConstraint>(std::move(first), firstAttribute, relation, std::move(second),
                                              secondAttribute, multiplier, constant);
}

// Performs no checks; make() does them beforehand. The object must be owned by a shared_ptr,
// because setActive() calls shared_from_this().
LayoutConstraint::LayoutConstraint(LayoutItem first, LayoutAttribute firstAttribute, LayoutRelation relation,
                                   LayoutItem second, LayoutAttribute secondAttribute, double multiplier,
                                   double constant)
    : first_(std::move(first)),
      firstAttribute_(firstAttribute),
      relation_(relation),
      second_(std::move(second)),
      secondAttribute_(secondAttribute),
      multiplier_(multiplier),
      constant_(constant) {}

void LayoutConstraint::setConstant(double constant) {
    // A value that is not finite is ignored without a log line, which keeps infinities and NaN out
    // of the solver.
    if (!std::isfinite(constant) || constant == constant_) return;
    constant_ = constant;
    if (auto engine = engine_.lock()) engine->constantChanged(*this);
}

void LayoutConstraint::setPriority(LayoutPriority priority) {
    // Clamping comes before the comparison, so asking for 2000 on a required constraint changes
    // nothing.
    priority = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    if (priority == priority_) return;
    // While active, 750 to 500 is accepted and 1000 to 750 is refused; deactivate the constraint
    // first to cross that line.
    if (isActive() && (priority == kLayoutPriorityRequired) != (priority_ == kLayoutPriorityRequired)) {
        platform::reportError(
            __func__, __LINE__,
            "A constraint cannot change between required and optional while active: " + description());
        return;
    }
    priority_ = priority;
    if (auto engine = engine_.lock()) engine->priorityChanged(*this);
}

void LayoutConstraint::setActive(bool active) {
    if (active == isActive()) return;
    if (!active) {
        if (auto owner = owningView()) owner->removeConstraint(this);
        return;
    }
    // The tree is looked at now, so both items must already be in one hierarchy when the
    // constraint is activated.
    auto ancestor = closestCommonAncestor(first_.hostView(), second_.hostView());
    if (!ancestor) {
        platform::reportError(
            __func__, __LINE__,
            "Unable to activate constraint with items that have no common ancestor: " + description());
        return;
    }
    ancestor->addConstraint(shared_from_this());
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    // Each entry is handled by itself: one that fails to activate is logged and the following ones
    // are still tried.
    for (auto& c : constraints)
        if (c) c->setActive(true);
}

void LayoutConstraint::deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    for (auto& c : constraints)
        if (c) c->setActive(false);
}

// Example: identifier "gap", a label titled "title" and a constant of -8 at priority 750 give
// 'gap' Label(title).leading == View(card).leading - 8 @750. A multiplier of 1, a zero offset and
// the required priority are left out.
std::string LayoutConstraint::description() const {
    std::string s;
    if (!identifier_.empty()) s += "'" + identifier_ + "' ";
    s += itemText(first_) + "." + layoutAttributeName(firstAttribute_);
    s += relation_ == LayoutRelation::Equal ? " == " : relation_ == LayoutRelation::LessThanOrEqual ? " <= " : " >= ";
    bool hasSecond = !second_.isNone();
    if (hasSecond) {
        if (multiplier_ != 1) s += number(multiplier_) + " * ";
        s += itemText(second_) + "." + layoutAttributeName(secondAttribute_);
        if (constant_ != 0) s += (constant_ < 0 ? " - " : " + ") + number(std::fabs(constant_));
    } else {
        s += number(constant_);
    }
    if (priority_ != kLayoutPriorityRequired) s += " @" + number(priority_);
    return s;
}

// --- anchors

std::shared_ptr<LayoutConstraint> LayoutAnchor::relate(LayoutRelation relation, const LayoutAnchor& other,
                                                       double multiplier, double constant) const {
    platform::ErrorPtr error;
    auto c = LayoutConstraint::make(item_, attribute_, relation, other.item_, other.attribute_, multiplier, constant,
                                    &error);
    // The null is passed on after logging, so a bad anchor pair does not throw.
    if (!c) platform::reportError(__func__, __LINE__, error ? error->localizedDescription() : "invalid constraint");
    return c;
}

std::shared_ptr<LayoutConstraint> LayoutAnchor::relateToConstant(LayoutRelation relation, double constant) const {
    platform::ErrorPtr error;
    // A default LayoutItem together with NotAnAttribute is how make() recognises a relation to a
    // constant.
    auto c = LayoutConstraint::make(item_, attribute_, relation, LayoutItem(), LayoutAttribute::NotAnAttribute, 0,
                                    constant, &error);
    if (!c) platform::reportError(__func__, __LINE__, error ? error->localizedDescription() : "invalid constraint");
    return c;
}

}  // namespace platform::ui
