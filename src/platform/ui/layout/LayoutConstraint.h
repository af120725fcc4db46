// A layout constraint: a linear relation between one attribute of a view
// or layout guide and an attribute of another (or a constant),
//
//     first.attribute  (=, <=, >=)  multiplier × second.attribute + constant
//
// with a priority (1 to 1000; 1000 is required), an identifier for
// diagnostics, and the view that owns it once added or activated. The
// constant (and a non-required priority) may change while the constraint
// is active; the layout engine applies such a change to its tableau in
// place. Leading and trailing mean left and right in a left-to-right
// layout and right and left in a right-to-left one.
//
// Constraints hold their items weakly: a constraint whose view is gone
// takes no part in layout. Anchors (LayoutAnchor.h) are the usual way to
// make them; make() checks the attributes and refuses mixed axes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class LayoutGuide;
class LayoutEngine;

enum class LayoutAttribute {
    NotAnAttribute,
    Left,
    Right,
    Top,
    Bottom,
    Leading,
    Trailing,
    Width,
    Height,
    CenterX,
    CenterY,
};

enum class LayoutRelation { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

using LayoutPriority = float;
inline constexpr LayoutPriority kLayoutPriorityRequired = 1000;
inline constexpr LayoutPriority kLayoutPriorityDefaultHigh = 750;
inline constexpr LayoutPriority kLayoutPriorityDefaultLow = 250;
inline constexpr LayoutPriority kLayoutPriorityFittingSizeLevel = 50;

enum class LayoutAxis { Horizontal, Vertical };

// The direction leading and trailing follow.
enum class LayoutDirection { LeftToRight, RightToLeft };

// A view's choice of direction: follow the application's, or force one.
enum class SemanticContentAttribute { Unspecified, ForceLeftToRight, ForceRightToLeft };

// What a constraint refers to: a view or a layout guide (held weakly).
class LayoutItem {
public:
    LayoutItem() = default;
    LayoutItem(const std::shared_ptr<View>& view) : view_(view), viewPointer_(view.get()) {}
    LayoutItem(const std::shared_ptr<LayoutGuide>& guide) : guide_(guide) {}
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<LayoutGuide> guide() const { return guide_.lock(); }
    // The view without taking a reference (null when it has gone or the
    // item is a guide).
    View* viewPointer() const { return view_.expired() ? nullptr : viewPointer_; }
    // No item was given (as opposed to an item that has gone away).
    bool isNone() const;
    // The item was given and has gone away.
    bool isGone() const;
    // The view the item lays out in: the view, or the guide's owning view.
    std::shared_ptr<View> hostView() const;
    bool operator==(const LayoutItem& other) const;

private:
    std::weak_ptr<View> view_;
    std::weak_ptr<LayoutGuide> guide_;
    View* viewPointer_ = nullptr;  // view_'s, while it lives
};

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
public:
    // The checked constructor: empty, with *error set (domain
    // "platform.ui.layout"), for an invalid combination: no first item, an
    // attribute without a second item that is not a width or height, a
    // second item without an attribute (or the reverse), an x-axis
    // attribute against a y-axis one, a location against a size, leading
    // or trailing against left or right, a multiplier that is zero on a
    // location or not finite, a constant that is not finite.
    static std::shared_ptr<LayoutConstraint> make(LayoutItem first, LayoutAttribute firstAttribute,
                                                  LayoutRelation relation, LayoutItem second,
                                                  LayoutAttribute secondAttribute, double multiplier, double constant,
                                                  platform::ErrorPtr* error = nullptr);

    LayoutConstraint(LayoutItem first, LayoutAttribute firstAttribute, LayoutRelation relation, LayoutItem second,
                     LayoutAttribute secondAttribute, double multiplier, double constant);
    LayoutConstraint(const LayoutConstraint&) = delete;
    LayoutConstraint& operator=(const LayoutConstraint&) = delete;

    const LayoutItem& firstItem() const { return first_; }
    LayoutAttribute firstAttribute() const { return firstAttribute_; }
    LayoutRelation relation() const { return relation_; }
    const LayoutItem& secondItem() const { return second_; }
    LayoutAttribute secondAttribute() const { return secondAttribute_; }
    double multiplier() const { return multiplier_; }

    double constant() const { return constant_; }
    // Takes effect at the next layout pass, without rebuilding the layout.
    void setConstant(double constant);

    LayoutPriority priority() const { return priority_; }
    // Clamped to 1...1000. Switching an active constraint between required
    // and optional is refused (an ERROR line; the priority stays).
    void setPriority(LayoutPriority priority);

    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }

    // The view the constraint was added to (or activated on).
    std::shared_ptr<View> owningView() const { return owner_.lock(); }
    bool isActive() const { return !owner_.expired(); }
    // Activation adds the constraint to the closest common ancestor of its
    // items; without one it logs an ERROR line and stays inactive.
    void setActive(bool active);
    static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    static void deactivate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

    // "<identifier> View.leading == View.leading + 8 @750" style text for
    // log lines and test messages.
    std::string description() const;

private:
    friend class View;
    friend class LayoutEngine;
    LayoutItem first_;
    LayoutAttribute firstAttribute_;
    LayoutRelation relation_;
    LayoutItem second_;
    LayoutAttribute secondAttribute_;
    double multiplier_;
    double constant_;
    LayoutPriority priority_ = kLayoutPriorityRequired;
    std::string identifier_;
    std::weak_ptr<View> owner_;
    // The engine the constraint is installed in, told of constant and
    // priority changes, and the slot of its record there (+1; 0: none).
    std::weak_ptr<LayoutEngine> engine_;
    std::uint32_t engineSlot_ = 0;
};

// The closest view that is both items' host or an ancestor of it; empty
// when they are in different trees.
std::shared_ptr<View> closestCommonAncestor(const std::shared_ptr<View>& a, const std::shared_ptr<View>& b);

const char* layoutAttributeName(LayoutAttribute attribute);

}  // namespace platform::ui

CARDSERVICES_API_END
