// Constraint operations on a container view: pin a subview to the four
// edges (fixed or optional insets), centre it, pin single edges, give a
// view a fixed width, height or aspect ratio, align or stack two children.
//
// Rules every operation keeps: the constraints are added to the container
// (the first argument), never to the subview; they are required; insets
// and offsets are positive inwards; "left" and "right" are the leading and
// trailing edges (they swap in a right-to-left layout). Only the operations
// that say so switch off the subview's autoresizing translation or add it
// to the container. Views must be owned by shared pointers. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutConstraint.h"

CARDSERVICES_API_BEGIN

using ORVOConstraintList = std::vector<std::shared_ptr<platform::ui::LayoutConstraint>>;

// ---- subviews
// Adds the view (again, when it is one already), switches its translation
// off and pins it with
//   "|-horizontalLeftPadding-[subView]-horizontalRightPadding-|" and
//   "V:|-topVerticalPadding-[subView]-bottomVerticalPadding-|".
void orvo_addSubView(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view,
                     const platform::ui::EdgeInsets& insets);
// The same with all insets 0.
void orvo_addSameSizedSubView(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view);
// The same with top = bottom = vertical and left = right = horizontal.
void orvo_placeCentrallyAlignedSubView(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view,
                                       double verticalPadding, double horizontalPadding);
// Switches the view's translation off, adds it when it is not a subview of
// the container yet, and pins the edges whose insets are given with
// "H:|-leftInset-[subView]-rightInset-|" and "V:|-topInset-[subView]-bottomInset-|"
// (each part only when its inset is given). The constraints made:
// horizontal ones first, then vertical ones; none when no inset is given.
ORVOConstraintList orvo_addSubView(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view,
                                   std::optional<double> topInset, std::optional<double> leftInset,
                                   std::optional<double> bottomInset, std::optional<double> rightInset);
// One edge only: the one constraint made.
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addSubViewTopInset(platform::ui::View& container,
                                                                        const std::shared_ptr<platform::ui::View>& view,
                                                                        double inset);
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addSubViewLeftInset(
    platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view, double inset);
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addSubViewBottomInset(
    platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view, double inset);
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addSubViewRightInset(
    platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view, double inset);
// Adds the view (always), switches its translation off and centres it
// (container centre X = view centre X, then centre Y).
void orvo_addCentralizedSubView(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& view);
// Centred and leading-aligned: exactly as wide as the container.
void orvo_addEquallyWideCentralizedSubView(platform::ui::View& container,
                                           const std::shared_ptr<platform::ui::View>& view);
// Adds the view (always; its translation is left as it is), pins its
// leading, trailing and top edges and keeps its bottom at or above the
// container's ("V:[subview]-(>=0)-|"). The caller switches the
// translation off first.
void orvo_addEquallyWideTopAlignedSubView(platform::ui::View& container,
                                          const std::shared_ptr<platform::ui::View>& view);
// The same from the bottom, its top at or below the container's ("V:|-(>=0)-[subview]").
void orvo_addEquallyWideBottomAlignedSubView(platform::ui::View& container,
                                             const std::shared_ptr<platform::ui::View>& view);

// ---- the container itself
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addHeightConstraint(platform::ui::View& view, double height);
std::shared_ptr<platform::ui::LayoutConstraint> orvo_addWidthConstraint(platform::ui::View& view, double width);
// width = height × ratio.
void orvo_addAspectRatioConstraint(platform::ui::View& view, double ratio);
// receiver leading = view leading.
void orvo_alignLeadingWithView(platform::ui::View& receiver, const std::shared_ptr<platform::ui::View>& view);

// ---- children (existing views; nothing is added, translation unchanged)
void orvo_centerChildHorizontally(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child);
void orvo_centerChildVertically(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child);
// "|-offset-[child]", "[child]-offset-|", "V:|-offset-[child]", "V:[child]-offset-|".
void orvo_alignChildToLeft(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child,
                           double offset);
void orvo_alignChildToRight(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child,
                            double offset);
void orvo_alignChildToTop(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child,
                          double offset);
void orvo_alignChildToBottom(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child,
                             double offset);
// "[child1]-offset-[child2]" and "V:[child1]-offset-[child2]".
void orvo_placeHorizontallyChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                                  const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_placeVerticallyChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                                const std::shared_ptr<platform::ui::View>& child2, double offset);
// child1 edge = child2 edge + offset. Each child whose superview is not the
// container is reported to the assertion handler ("Child must be a child in
// the hierarchy") and logged; the constraint is made all the same (it
// works for a child deeper in the container's subtree).
void orvo_alignTopChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                         const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_alignBottomChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                            const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_alignLeftChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                          const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_alightRightChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                            const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_alignHorizontalCenterChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                                      const std::shared_ptr<platform::ui::View>& child2, double offset);
void orvo_alignVerticalCenterChild1(platform::ui::View& container, const std::shared_ptr<platform::ui::View>& child1,
                                    const std::shared_ptr<platform::ui::View>& child2, double offset);

// ---- measuring
// The height the view takes when laid out at `width`: the view is put into a
// temporary container of that width (leaving any superview it had, its
// translation switched off), laid out, measured by its bounds and taken out
// again, so it ends without a superview, whatever the layout did.
double heightForContainerWidth(const std::shared_ptr<platform::ui::View>& view, double width);

CARDSERVICES_API_END
