/*
 * Adds subviews to containers and ties them together with layout constraints, and measures a
 * view's height by laying it out in a throwaway container. Constraints come about in two ways:
 * from visual format strings, whose errors are logged, or directly from a pair of attributes. The
 * plain edge and spacing helpers take the direct way and fall back on the format for input it
 * cannot handle. A child must be in the view hierarchy before it is constrained, so the functions
 * that add a subview do that first, while the align, centre and place functions expect it to be
 * there already.
 */
#include "ui/additions/ViewConstraints.h"

#include <cmath>
#include <map>
#include <string>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/ui/layout/VisualFormat.h"

using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::LayoutItem;
using platform::ui::LayoutRelation;
using platform::ui::View;

namespace {

using Metrics = std::map<std::string, double>;
using Views = std::map<std::string, LayoutItem>;

// The constraints of a visual format; a format that does not read (a view
// that is not in the container, say) gives none, after an ERROR line.
ORVOConstraintList formatConstraints(std::string_view format, const Metrics& metrics, const Views& views) {
    // The error goes to the log and not to the caller, who simply adds the list that comes back.
    platform::ErrorPtr error;
    auto constraints = platform::ui::constraintsWithVisualFormat(format, metrics, views, &error);
    if (error) WDXLogError("Could not make constraints of format %@: %@", std::string(format), error->description());
    return constraints;
}

// Makes first.attribute = second.attribute * multiplier + constant. A null `second` becomes an
// empty item, which is how a fixed width or height is expressed.
std::shared_ptr<LayoutConstraint> relate(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                         const std::shared_ptr<View>& second, LayoutAttribute secondAttribute,
                                         double multiplier = 1, double constant = 0) {
    return LayoutConstraint::make(LayoutItem(first), firstAttribute, LayoutRelation::Equal,
                                  second ? LayoutItem(second) : LayoutItem(), secondAttribute, multiplier, constant);
}

// A constraint that could not be made is skipped, so callers need not test the result of `relate`.
void add(View& container, const std::shared_ptr<LayoutConstraint>& constraint) {
    if (constraint) container.addConstraint(constraint);
}

// Only a direct child passes; a deeper descendant or a null pointer is reported. The check reports
// and returns, it does not stop the caller from going on to make its constraint.
void checkChild(View& container, const std::shared_ptr<View>& child) {
    if (child && child->superviewPointer() == &container) return;
    PLATFORM_ASSERT_FAILURE("Child must be a child in the hierarchy");
    WDXLogError("Child must be a child in the hierarchy");
}

// The offset is added on child1's side: with the top attribute and offset 10, child1's top lies 10
// points below child2's. In the leading, trailing and horizontal centre cases a positive offset
// moves child1 towards the trailing side.
void alignChildren(View& container, const std::shared_ptr<View>& child1, const std::shared_ptr<View>& child2,
                   LayoutAttribute attribute, double offset) {
    checkChild(container, child1);
    checkChild(container, child2);
    add(container, relate(child1, attribute, child2, attribute, 1, offset));
}

// The format string must call the view `child` and the distance `offset`, the names bound here.
void addFormatForChild(View& container, std::string_view format, const std::shared_ptr<View>& child, double offset) {
    container.addConstraints(formatConstraints(format, {{"offset", offset}}, {{"child", LayoutItem(child)}}));
}

// As for one child, but the format must use the names `child1` and `child2`.
void addFormatForChildren(View& container, std::string_view format, const std::shared_ptr<View>& child1,
                          const std::shared_ptr<View>& child2, double offset) {
    container.addConstraints(formatConstraints(format, {{"offset", offset}},
                                               {{"child1", LayoutItem(child1)}, {"child2", LayoutItem(child2)}}));
}

// The constraint of an edge format ("|-offset-[child]" with `barFirst`,
// "[child]-offset-|" without, in the axis of `edge`), made directly as the
// format makes it: the child's edge against its superview's. A child the
// format would refuse (none, or without a superview) or an offset that is
// not finite goes through the format, for its error line.
void addEdgeFormat(View& container, std::string_view format, const std::shared_ptr<View>& child, double offset,
                   LayoutAttribute edge, bool barFirst) {
    // The constraint refers to the child's actual superview, as "|" in a format does, and not to
    // `container`, which only receives it.
    auto super = child ? child->superview() : nullptr;
    std::shared_ptr<LayoutConstraint> c;
    if (super && std::isfinite(offset)) {
        // The two sides swap so that a positive offset points inwards at either end. In a
        // superview 320 wide, offset 10 puts the child's leading edge at 10 (child = super + 10)
        // or its trailing edge at 310 (super = child + 10).
        c = barFirst ? LayoutConstraint::make(LayoutItem(child), edge, LayoutRelation::Equal, LayoutItem(super), edge,
                                              1, offset)
                     : LayoutConstraint::make(LayoutItem(super), edge, LayoutRelation::Equal, LayoutItem(child), edge,
                                              1, offset);
    }
    // Also reached when the direct constraint could not be made, so `c` is not null below.
    if (!c) return addFormatForChild(container, format, child, offset);
    container.addConstraint(c);
}

// "[child1]-offset-[child2]" (horizontal, or vertical from top to bottom):
// child2's leading edge against child1's trailing one, made directly.
void addSpacingFormat(View& container, std::string_view format, const std::shared_ptr<View>& child1,
                      const std::shared_ptr<View>& child2, double offset, bool vertical) {
    std::shared_ptr<LayoutConstraint> c;
    if (child1 && child2 && std::isfinite(offset)) {
        // Vertically, with child1's bottom at 50 and offset 8, child2's top lands at 58; a
        // negative offset makes them overlap.
        c = LayoutConstraint::make(LayoutItem(child2), vertical ? LayoutAttribute::Top : LayoutAttribute::Leading,
                                   LayoutRelation::Equal, LayoutItem(child1),
                                   vertical ? LayoutAttribute::Bottom : LayoutAttribute::Trailing, 1, offset);
    }
    if (!c) return addFormatForChildren(container, format, child1, child2, offset);
    container.addConstraint(c);
}

}  // namespace

// Pins all four edges, so the container's size and the view's size determine each other through
// the insets. `view` must not be null.
void orvo_addSubView(View& container, const std::shared_ptr<View>& view, const platform::ui::EdgeInsets& insets) {
    // The view joins the container first, because "|" in the formats below stands for its
    // superview.
    container.addSubview(view);
    // Without this the view's old frame would be turned into constraints of its own, which would
    // conflict with the pinned edges.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    const Metrics metrics = {{"topVerticalPadding", insets.top},
                             {"bottomVerticalPadding", insets.bottom},
                             {"horizontalLeftPadding", insets.left},
                             {"horizontalRightPadding", insets.right}};
    const Views views = {{"subView", LayoutItem(view)}};
    container.addConstraints(
        formatConstraints("|-horizontalLeftPadding-[subView]-horizontalRightPadding-|", metrics, views));
    container.addConstraints(
        formatConstraints("V:|-topVerticalPadding-[subView]-bottomVerticalPadding-|", metrics, views));
}

void orvo_addSameSizedSubView(View& container, const std::shared_ptr<View>& view) {
    orvo_addSubView(container, view, platform::ui::EdgeInsets{0, 0, 0, 0});
}

void orvo_placeCentrallyAlignedSubView(View& container, const std::shared_ptr<View>& view, double verticalPadding,
                                       double horizontalPadding) {
    // Equal padding on opposite sides is what centres the view: in a container 200 wide,
    // horizontal padding 20 gives it x 20 and width 160.
    orvo_addSubView(container, view,
                    platform::ui::EdgeInsets{verticalPadding, horizontalPadding, verticalPadding, horizontalPadding});
}

// Pins only the edges whose inset is given and returns the constraints, horizontal ones first, so
// that the caller can change or remove them later. An inset of 0 pins the edge; `nullopt` leaves
// it free.
ORVOConstraintList orvo_addSubView(View& container, const std::shared_ptr<View>& view, std::optional<double> topInset,
                                   std::optional<double> leftInset, std::optional<double> bottomInset,
                                   std::optional<double> rightInset) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // A view already in the container is not added again, so the function can be called several
    // times to pin one edge after another.
    if (view->superview().get() != &container) container.addSubview(view);
    // The format grows outwards from the view. Top 8 and left 16 alone give
    // "V:|-topInset-[subView]" and "H:|-leftInset-[subView]".
    std::string vertical = "[subView]";
    if (topInset) vertical = "|-topInset-" + vertical;
    if (bottomInset) vertical += "-bottomInset-|";
    vertical = "V:" + vertical;
    std::string horizontal = "[subView]";
    if (leftInset) horizontal = "|-leftInset-" + horizontal;
    if (rightInset) horizontal += "-rightInset-|";
    horizontal = "H:" + horizontal;
    // Only the insets given become metrics.
    Metrics metrics;
    if (topInset) metrics["topInset"] = *topInset;
    if (bottomInset) metrics["bottomInset"] = *bottomInset;
    if (leftInset) metrics["leftInset"] = *leftInset;
    if (rightInset) metrics["rightInset"] = *rightInset;
    const Views views = {{"subView", LayoutItem(view)}};
    ORVOConstraintList constraints = formatConstraints(horizontal, metrics, views);
    // The vertical constraints go behind the horizontal ones; the callers that want a single
    // constraint pin one edge, so the order does not matter to them.
    for (auto& c : formatConstraints(vertical, metrics, views)) constraints.push_back(std::move(c));
    container.addConstraints(constraints);
    return constraints;
}

namespace {
// With one inset given, the other axis is a bare "[subView]" that yields no constraint, so the
// first entry is the requested edge. Null when the format failed.
std::shared_ptr<LayoutConstraint> firstOf(const ORVOConstraintList& list) { return list.empty() ? nullptr : list[0]; }
}  // namespace

std::shared_ptr<LayoutConstraint> orvo_addSubViewTopInset(View& container, const std::shared_ptr<View>& view,
                                                          double inset) {
    return firstOf(orvo_addSubView(container, view, inset, std::nullopt, std::nullopt, std::nullopt));
}

std::shared_ptr<LayoutConstraint> orvo_addSubViewLeftInset(View& container, const std::shared_ptr<View>& view,
                                                           double inset) {
    return firstOf(orvo_addSubView(container, view, std::nullopt, inset, std::nullopt, std::nullopt));
}

std::shared_ptr<LayoutConstraint> orvo_addSubViewBottomInset(View& container, const std::shared_ptr<View>& view,
                                                             double inset) {
    return firstOf(orvo_addSubView(container, view, std::nullopt, std::nullopt, inset, std::nullopt));
}

std::shared_ptr<LayoutConstraint> orvo_addSubViewRightInset(View& container, const std::shared_ptr<View>& view,
                                                            double inset) {
    return firstOf(orvo_addSubView(container, view, std::nullopt, std::nullopt, std::nullopt, inset));
}

// Fixes the centre only; the size has to come from the view's own content or from further
// constraints.
void orvo_addCentralizedSubView(View& container, const std::shared_ptr<View>& view) {
    container.addSubview(view);
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Needs a container that is owned by a shared pointer; one on the stack would make this call
    // throw.
    auto self = container.shared_from_this();
    add(container, relate(self, LayoutAttribute::CenterX, view, LayoutAttribute::CenterX));
    add(container, relate(self, LayoutAttribute::CenterY, view, LayoutAttribute::CenterY));
}

// Equal centres and equal leading edges together force equal widths: in a container 200 wide the
// centre is 100 and the leading edge 0, so the view must reach to 200. The height stays free.
void orvo_addEquallyWideCentralizedSubView(View& container, const std::shared_ptr<View>& view) {
    orvo_addCentralizedSubView(container, view);
    orvo_alignLeadingWithView(container, view);
}

void orvo_addEquallyWideTopAlignedSubView(View& container, const std::shared_ptr<View>& view) {
    container.addSubview(view);
    orvo_alignChildToLeft(container, view, 0);
    orvo_alignChildToRight(container, view, 0);
    orvo_alignChildToTop(container, view, 0);
    // The bottom may end anywhere above the container's bottom but not below it, so the view's
    // height comes from its content, or the container grows to hold it.
    container.addConstraints(formatConstraints("V:[subview]-(>=0)-|", {}, {{"subview", LayoutItem(view)}}));
}

void orvo_addEquallyWideBottomAlignedSubView(View& container, const std::shared_ptr<View>& view) {
    container.addSubview(view);
    orvo_alignChildToLeft(container, view, 0);
    orvo_alignChildToRight(container, view, 0);
    orvo_alignChildToBottom(container, view, 0);
    // Mirror of the top-aligned case: the bottom edge is fixed and the top may not rise above the
    // container's top.
    container.addConstraints(formatConstraints("V:|-(>=0)-[subview]", {}, {{"subview", LayoutItem(view)}}));
}

// A constant height, held by the view itself as no other view is involved. The returned constraint
// lets the caller change it later; it is null when none could be made.
std::shared_ptr<LayoutConstraint> orvo_addHeightConstraint(View& view, double height) {
    auto c =
        relate(view.shared_from_this(), LayoutAttribute::Height, nullptr, LayoutAttribute::NotAnAttribute, 1, height);
    add(view, c);
    return c;
}

std::shared_ptr<LayoutConstraint> orvo_addWidthConstraint(View& view, double width) {
    auto c =
        relate(view.shared_from_this(), LayoutAttribute::Width, nullptr, LayoutAttribute::NotAnAttribute, 1, width);
    add(view, c);
    return c;
}

// `ratio` is width divided by height: with ratio 1.5 a height of 100 gives a width of 150. One of
// the two lengths must be determined elsewhere.
void orvo_addAspectRatioConstraint(View& view, double ratio) {
    auto self = view.shared_from_this();
    add(view, relate(self, LayoutAttribute::Width, self, LayoutAttribute::Height, ratio, 0));
}

// Ties the leading edges only; it yields equal widths just in combination with a shared horizontal
// centre.
void orvo_alignLeadingWithView(View& receiver, const std::shared_ptr<View>& view) {
    add(receiver, relate(receiver.shared_from_this(), LayoutAttribute::Leading, view, LayoutAttribute::Leading));
}

void orvo_centerChildHorizontally(View& container, const std::shared_ptr<View>& child) {
    add(container, relate(container.shared_from_this(), LayoutAttribute::CenterX, child, LayoutAttribute::CenterX));
}

void orvo_centerChildVertically(View& container, const std::shared_ptr<View>& child) {
    add(container, relate(container.shared_from_this(), LayoutAttribute::CenterY, child, LayoutAttribute::CenterY));
}

// Leading rather than left: in a right-to-left layout the child goes to the right edge. The same
// holds for the trailing edge in `orvo_alignChildToRight`.
void orvo_alignChildToLeft(View& container, const std::shared_ptr<View>& child, double offset) {
    addEdgeFormat(container, "|-offset-[child]", child, offset, LayoutAttribute::Leading, true);
}

void orvo_alignChildToRight(View& container, const std::shared_ptr<View>& child, double offset) {
    addEdgeFormat(container, "[child]-offset-|", child, offset, LayoutAttribute::Trailing, false);
}

void orvo_alignChildToTop(View& container, const std::shared_ptr<View>& child, double offset) {
    addEdgeFormat(container, "V:|-offset-[child]", child, offset, LayoutAttribute::Top, true);
}

void orvo_alignChildToBottom(View& container, const std::shared_ptr<View>& child, double offset) {
    addEdgeFormat(container, "V:[child]-offset-|", child, offset, LayoutAttribute::Bottom, false);
}

// child2 follows child1 in reading direction, `offset` points after its trailing edge. Only the
// horizontal gap is set, not the vertical positions.
void orvo_placeHorizontallyChild1(View& container, const std::shared_ptr<View>& child1,
                                  const std::shared_ptr<View>& child2, double offset) {
    addSpacingFormat(container, "[child1]-offset-[child2]", child1, child2, offset, false);
}

void orvo_placeVerticallyChild1(View& container, const std::shared_ptr<View>& child1,
                                const std::shared_ptr<View>& child2, double offset) {
    addSpacingFormat(container, "V:[child1]-offset-[child2]", child1, child2, offset, true);
}

void orvo_alignTopChild1(View& container, const std::shared_ptr<View>& child1, const std::shared_ptr<View>& child2,
                         double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::Top, offset);
}

// With a positive offset child1's bottom lies below child2's, since y grows downwards; it is not
// an inset from the bottom.
void orvo_alignBottomChild1(View& container, const std::shared_ptr<View>& child1, const std::shared_ptr<View>& child2,
                            double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::Bottom, offset);
}

void orvo_alignLeftChild1(View& container, const std::shared_ptr<View>& child1, const std::shared_ptr<View>& child2,
                          double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::Leading, offset);
}

void orvo_alightRightChild1(View& container, const std::shared_ptr<View>& child1, const std::shared_ptr<View>& child2,
                            double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::Trailing, offset);
}

void orvo_alignHorizontalCenterChild1(View& container, const std::shared_ptr<View>& child1,
                                      const std::shared_ptr<View>& child2, double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::CenterX, offset);
}

void orvo_alignVerticalCenterChild1(View& container, const std::shared_ptr<View>& child1,
                                    const std::shared_ptr<View>& child2, double offset) {
    alignChildren(container, child1, child2, LayoutAttribute::CenterY, offset);
}

namespace {

// Takes the measured view out of the temporary container however the
// measuring ends.
class TemporaryContainer {
public:
    TemporaryContainer(const std::shared_ptr<View>& view, double width)
        : container_(View::make(platform::ui::Rect(0, 0, width, 100))), view_(view) {}
    // The container holds the view only if something was added in between and nobody moved the
    // view since, hence the test before removing it.
    ~TemporaryContainer() {
        if (view_->superview() == container_) view_->removeFromSuperview();
    }
    View& container() { return *container_; }

private:
    std::shared_ptr<View> container_;
    std::shared_ptr<View> view_;
};

}  // namespace

// The height the view takes when it is as wide as a container of `width` points; 0 for a null
// view. The view is put into the temporary container for this, so it should not be one that is
// currently on show elsewhere.
double heightForContainerWidth(const std::shared_ptr<View>& view, double width) {
    if (!view) return 0;
    TemporaryContainer temporary(view, width);
    // Ties the view to the container's width and centre but not to its height, so the 100 points
    // the container starts with do not limit the result.
    orvo_addEquallyWideCentralizedSubView(temporary.container(), view);
    // Here the translation is wanted: it turns the container's frame into constraints, and these
    // fix the width that the view takes over. It must be set before the layout pass.
    temporary.container().setTranslatesAutoresizingMaskIntoConstraints(true);
    temporary.container().layoutIfNeeded();
    // The height is read before `temporary` is destroyed, while the view still has the layout from
    // the container.
    return view->bounds().size.height;
}
