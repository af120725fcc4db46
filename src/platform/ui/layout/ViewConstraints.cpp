// The constraint-layout members of View: the constraints a view owns, its
// autoresizing translation, hugging and compression priorities, layout
// direction and the update-constraints pass. The engine does the rest.
#include <algorithm>

#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutEngine.h"

namespace platform::ui {

namespace {
// One immutable default state shared by every view that has none of its own, so a getter can
// answer without allocating.
const ViewConstraintState& defaultState() {
    static const ViewConstraintState state;
    return state;
}
// Index into the two-element hugging and compression arrays: 0 is horizontal, 1 is vertical.
int axisIndex(LayoutAxis axis) { return axis == LayoutAxis::Horizontal ? 0 : 1; }
}  // namespace

// Creates the state on demand. Setters that compare first come here only for a real change, so
// setting a default value on an untouched view leaves constraintState_ null.
ViewConstraintState& View::constraintState() {
    if (!constraintState_) constraintState_ = std::make_unique<ViewConstraintState>();
    return *constraintState_;
}

const std::vector<std::shared_ptr<LayoutConstraint>>& View::constraints() const {
    return (constraintState_ ? *constraintState_ : defaultState()).constraints;
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    CS_CHECK_MAIN_THREAD();
    if (!constraint) return;
    // A new constraint has no owner to look at.
    if (!constraint->owner_.expired()) {
        // A constraint sits in one view's list at a time. Adding it again to the same view changes
        // nothing, which keeps the list free of duplicates; coming from another view, it leaves
        // that list first, which also clears owner_ before it is set below.
        auto owner = constraint->owningView();
        if (owner.get() == this) return;
        if (owner) owner->removeConstraint(constraint.get());
    }
    auto& list = constraintState().constraints;
    if (list.empty()) list.reserve(4);  // views mostly own a few
    list.push_back(constraint);
    // The view must already be held by a shared_ptr, since weak_from_this is empty otherwise and
    // the owner check above relies on owner_. The link is weak because the view's list holds the
    // constraint strongly; two strong links would form a cycle.
    constraint->owner_ = weak_from_this();
    LayoutEngine::structureChanged(*this);
}

void View::addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    CS_CHECK_MAIN_THREAD();
    // Null entries and constraints this view already owns are skipped by addConstraint.
    for (auto& c : constraints) addConstraint(c);
}

void View::removeConstraint(const LayoutConstraint* constraint) {
    CS_CHECK_MAIN_THREAD();
    if (!constraintState_ || !constraint) return;
    auto& list = constraintState_->constraints;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& c) { return c.get() == constraint; });
    // A constraint that is not in this list keeps its owner_, so asking the wrong view to remove
    // it has no effect.
    if (it == list.end()) return;
    // The list may hold the last reference, so this copy keeps the object alive until owner_ has
    // been reset after the erase.
    auto keep = *it;
    list.erase(it);
    keep->owner_.reset();
    LayoutEngine::structureChanged(*this);
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    CS_CHECK_MAIN_THREAD();
    for (auto& c : constraints) removeConstraint(c.get());
}

bool View::translatesAutoresizingMaskIntoConstraints() const {
    return (constraintState_ ? *constraintState_ : defaultState()).translatesAutoresizingMask;
}

void View::setTranslatesAutoresizingMaskIntoConstraints(bool on) {
    CS_CHECK_MAIN_THREAD();
    if (on == translatesAutoresizingMaskIntoConstraints()) return;
    constraintState().translatesAutoresizingMask = on;
    LayoutEngine::structureChanged(*this);
}

LayoutPriority View::contentHuggingPriority(LayoutAxis axis) const {
    return (constraintState_ ? *constraintState_ : defaultState()).hugging[axisIndex(axis)];
}

void View::setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis) {
    CS_CHECK_MAIN_THREAD();
    // Clamping comes before the comparison, so a value outside the range that clamps to the
    // present priority counts as no change. For example, 0 becomes 1, and setting it twice marks
    // the structure changed at most once.
    priority = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    if (priority == contentHuggingPriority(axis)) return;
    constraintState().hugging[axisIndex(axis)] = priority;
    LayoutEngine::structureChanged(*this);
}

LayoutPriority View::contentCompressionResistancePriority(LayoutAxis axis) const {
    return (constraintState_ ? *constraintState_ : defaultState()).compression[axisIndex(axis)];
}

void View::setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis) {
    CS_CHECK_MAIN_THREAD();
    priority = std::clamp(priority, 1.0f, kLayoutPriorityRequired);
    if (priority == contentCompressionResistancePriority(axis)) return;
    constraintState().compression[axisIndex(axis)] = priority;
    LayoutEngine::structureChanged(*this);
}

void View::setNeedsUpdateConstraints() {
    CS_CHECK_MAIN_THREAD();
    // There is no early return when the flag is already set, so a repeated call tells the engine
    // again.
    constraintState().needsUpdateConstraints = true;
    LayoutEngine::needsUpdateConstraintsChanged(*this);
}

// Reports this view's own flag; a request from a view below it shows in
// subtreeNeedsUpdateConstraints instead.
bool View::needsUpdateConstraints() const { return constraintState_ && constraintState_->needsUpdateConstraints; }

void View::updateConstraintsIfNeeded() {
    CS_CHECK_MAIN_THREAD();
    LayoutEngine::updateConstraintsBelow(*this);
}

SemanticContentAttribute View::semanticContentAttribute() const {
    return (constraintState_ ? *constraintState_ : defaultState()).semantic;
}

void View::setSemanticContentAttribute(SemanticContentAttribute attribute) {
    CS_CHECK_MAIN_THREAD();
    if (attribute == semanticContentAttribute()) return;
    constraintState().semantic = attribute;
    LayoutEngine::structureChanged(*this);
}

// A forced direction on this view wins over the application's. The superview is not consulted, so
// forcing a direction on a container does not change what its subviews return here.
LayoutDirection View::effectiveLayoutDirection() const {
    switch (semanticContentAttribute()) {
        case SemanticContentAttribute::ForceLeftToRight:
            return LayoutDirection::LeftToRight;
        case SemanticContentAttribute::ForceRightToLeft:
            return LayoutDirection::RightToLeft;
        case SemanticContentAttribute::Unspecified:
            break;
    }
    return applicationLayoutDirection();
}

}  // namespace platform::ui
