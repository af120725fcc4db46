// Anchors: one attribute of a view or layout guide, typed by axis so that
// constraints between incompatible attributes do not compile. Each
// constraintXxx call makes an inactive constraint (activate it, or add it
// to a view).
//
//     label->leadingAnchor().constraintEqualTo(card->leadingAnchor(), 16)
//     image->widthAnchor().constraintEqualTo(image->heightAnchor(), 2)   // width = 2 × height
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/layout/LayoutConstraint.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// Pairs an item with one of its attributes. The constructor takes whatever attribute it is given,
// so the subclass and the attribute have to agree; make() compares the attribute kinds again at
// run time and refuses a pair that does not match.
class LayoutAnchor {
public:
    LayoutAnchor(LayoutItem item, LayoutAttribute attribute) : item_(std::move(item)), attribute_(attribute) {}
    const LayoutItem& item() const { return item_; }
    LayoutAttribute attribute() const { return attribute_; }

protected:
    // Builds the constraint through LayoutConstraint::make(). A refusal is logged and comes back
    // as null, so a caller that uses the result directly must check it;
    // LayoutConstraint::activate() skips null entries.
    std::shared_ptr<LayoutConstraint> relate(LayoutRelation relation, const LayoutAnchor& other, double multiplier,
                                             double constant) const;
    // Same path without a second item, which make() accepts for a width or height alone; hence
    // DimensionAnchor is the class that offers it.
    std::shared_ptr<LayoutConstraint> relateToConstant(LayoutRelation relation, double constant) const;
    // Weak inside, so holding an anchor does not keep its view or guide alive; an anchor whose
    // item has gone gets null from relate().
    LayoutItem item_;
    LayoutAttribute attribute_;
};

// Left, right, leading, trailing, centre X. Leading and trailing do not mix
// with left and right (make() refuses the pair and logs).
class XAxisAnchor : public LayoutAnchor {
public:
    using LayoutAnchor::LayoutAnchor;
    // The multiplier is fixed at 1 and the constant is an offset in the reading direction. With
    // leading anchors and 16, left to right gives x1 = x2 + 16, while right to left gives right1 =
    // right2 - 16: an inset both ways.
    std::shared_ptr<LayoutConstraint> constraintEqualTo(const XAxisAnchor& other, double constant = 0) const {
        return relate(LayoutRelation::Equal, other, 1, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualTo(const XAxisAnchor& other,
                                                                     double constant = 0) const {
        return relate(LayoutRelation::GreaterThanOrEqual, other, 1, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualTo(const XAxisAnchor& other, double constant = 0) const {
        return relate(LayoutRelation::LessThanOrEqual, other, 1, constant);
    }
};

// Top, bottom, centre Y.
class YAxisAnchor : public LayoutAnchor {
public:
    using LayoutAnchor::LayoutAnchor;
    // Bottom is y plus height, so larger values lie lower. An inset from the bottom therefore
    // takes a negative constant: bottom = other bottom + (-20) ends 20 above it.
    std::shared_ptr<LayoutConstraint> constraintEqualTo(const YAxisAnchor& other, double constant = 0) const {
        return relate(LayoutRelation::Equal, other, 1, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualTo(const YAxisAnchor& other,
                                                                     double constant = 0) const {
        return relate(LayoutRelation::GreaterThanOrEqual, other, 1, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualTo(const YAxisAnchor& other, double constant = 0) const {
        return relate(LayoutRelation::LessThanOrEqual, other, 1, constant);
    }
};

// Width, height.
class DimensionAnchor : public LayoutAnchor {
public:
    using LayoutAnchor::LayoutAnchor;
    // The resulting constraint reports a multiplier of 0 and an empty second item.
    std::shared_ptr<LayoutConstraint> constraintEqualToConstant(double constant) const {
        return relateToConstant(LayoutRelation::Equal, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualToConstant(double constant) const {
        return relateToConstant(LayoutRelation::GreaterThanOrEqual, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualToConstant(double constant) const {
        return relateToConstant(LayoutRelation::LessThanOrEqual, constant);
    }
    // The second argument is the multiplier here, not the constant as on the location anchors:
    // constraintEqualTo(other, 8) means eight times the other size, and adding 8 takes
    // constraintEqualTo(other, 1, 8). A multiplier of 0 is accepted for sizes and leaves just the
    // constant.
    std::shared_ptr<LayoutConstraint> constraintEqualTo(const DimensionAnchor& other, double multiplier = 1,
                                                        double constant = 0) const {
        return relate(LayoutRelation::Equal, other, multiplier, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintGreaterThanOrEqualTo(const DimensionAnchor& other,
                                                                     double multiplier = 1, double constant = 0) const {
        return relate(LayoutRelation::GreaterThanOrEqual, other, multiplier, constant);
    }
    std::shared_ptr<LayoutConstraint> constraintLessThanOrEqualTo(const DimensionAnchor& other, double multiplier = 1,
                                                                  double constant = 0) const {
        return relate(LayoutRelation::LessThanOrEqual, other, multiplier, constant);
    }
};

}  // namespace platform::ui

CARDSERVICES_API_END
