// A view: one rectangle of the screen with its subviews. Its geometry
// (frame in the superview's coordinates, bounds, centre, transform) and its
// visual properties live in its layer; the view adds the tree of views, the
// layout pass, drawing hooks, hit testing, coordinate conversion, safe-area
// insets and layout guides, gesture recognisers and raw touch callbacks.
//
// Views are made with View::make / makeView<T> (they are shared and know
// themselves weakly) and used on the main thread only (the main-loop thread;
// debug and sanitizer builds check it, platform/dispatch/detail/MainThreadCheck.h).
// A superview owns its subviews; a subview knows its superview weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/layout/LayoutAnchor.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Window;
class View;
struct ViewConstraintState;

// Told around each layout pass of a view it observes: the controller that
// owns the view hears of the passes of its root view.
class ViewLayoutObserver {
public:
    virtual ~ViewLayoutObserver() = default;
    virtual void viewWillLayoutSubviews(View& /*view*/) {}
    virtual void viewDidLayoutSubviews(View& /*view*/) {}
    // What covers the view besides the window's own insets, as insets from
    // its bounds' edges: a controller answers the bars of its container
    // (navigation bar, toolbar, tab bar) that lie over its root view. The
    // view and every view inside it keep out of them in their safe area.
    virtual EdgeInsets additionalSafeAreaInsets(const View& /*view*/) const { return {}; }
};

// How a view's frame follows its superview's size (bits may be combined).
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

// The value of an intrinsic size dimension a view does not have.
inline constexpr double kNoIntrinsicMetric = -1;

// A rectangle a view offers for layout without a view of its own: the
// safe area, the layout margins, or one placed by a layout engine.
class LayoutGuide : public std::enable_shared_from_this<LayoutGuide> {
public:
    enum class Kind { Custom, SafeArea, Margins };
    explicit LayoutGuide(Kind kind = Kind::Custom) : kind_(kind) {}
    Kind kind() const { return kind_; }
    std::shared_ptr<View> owningView() const { return owner_.lock(); }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    // In the owning view's bounds space. The safe-area and margin guides
    // compute theirs; a custom guide holds what a layout engine set.
    Rect layoutFrame() const;
    void setLayoutFrame(const Rect& r) { frame_ = r; }

    // Anchors for constraints (layout/LayoutAnchor.h); the guide must be
    // held by a shared pointer.
    XAxisAnchor leadingAnchor() { return {anchorItem(), LayoutAttribute::Leading}; }
    XAxisAnchor trailingAnchor() { return {anchorItem(), LayoutAttribute::Trailing}; }
    XAxisAnchor leftAnchor() { return {anchorItem(), LayoutAttribute::Left}; }
    XAxisAnchor rightAnchor() { return {anchorItem(), LayoutAttribute::Right}; }
    XAxisAnchor centerXAnchor() { return {anchorItem(), LayoutAttribute::CenterX}; }
    YAxisAnchor topAnchor() { return {anchorItem(), LayoutAttribute::Top}; }
    YAxisAnchor bottomAnchor() { return {anchorItem(), LayoutAttribute::Bottom}; }
    YAxisAnchor centerYAnchor() { return {anchorItem(), LayoutAttribute::CenterY}; }
    DimensionAnchor widthAnchor() { return {anchorItem(), LayoutAttribute::Width}; }
    DimensionAnchor heightAnchor() { return {anchorItem(), LayoutAttribute::Height}; }

private:
    LayoutItem anchorItem();
    friend class View;
    Kind kind_;
    std::weak_ptr<View> owner_;
    std::string identifier_;
    Rect frame_;
};

class View : public std::enable_shared_from_this<View>, protected LayerDelegate {
public:
    static std::shared_ptr<View> make(const Rect& frame = {}) { return std::make_shared<View>(frame); }
    // `layer`: the layer that backs the view (a plain Layer when empty);
    // a view class with its own kind of layer passes it here.
    explicit View(const Rect& frame = {}, std::shared_ptr<Layer> layer = nullptr);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // --- geometry (in points)
    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& frame);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return layer_->position(); }
    void setCenter(Point center);
    AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& t);

    // --- appearance
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double alpha);
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool hidden);
    const std::optional<Color>& backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> color);
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool clips);
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);
    long tag() const { return tag_; }
    void setTag(long tag);
    // The receiver or the first descendant (depth first, in subview order)
    // with `tag`.
    std::shared_ptr<View> viewWithTag(long tag);
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id);
    // The receiver or the first descendant with that accessibility identifier.
    std::shared_ptr<View> viewWithAccessibilityIdentifier(const std::string& id);
    Layer& layer() const { return *layer_; }
    const std::shared_ptr<Layer>& layerPtr() const { return layer_; }

    // --- tree
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    // The same without taking a reference: for walks up the tree and
    // comparisons that do not keep it.
    View* superviewPointer() const { return superview_.expired() ? nullptr : superviewPointer_; }
    // The window the view is in, if any.
    std::shared_ptr<Window> window() const;
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, std::size_t index);  // index clamped
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void exchangeSubviews(std::size_t index1, std::size_t index2);
    void removeFromSuperview();
    bool isDescendantOfView(const View* view) const;  // true for the view itself

    // --- layout
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask);
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool on);
    void setNeedsLayout();
    bool needsLayout() const { return needsLayout_; }
    // Lays out the receiver (when marked) and then its subviews (when marked).
    void layoutIfNeeded();
    // The observer told before and after each layout pass (held weakly).
    void setLayoutObserver(std::weak_ptr<ViewLayoutObserver> observer);
    // The size that fits best in `size`; the default keeps the current size.
    virtual Size sizeThatFits(Size size) const;
    // Resizes the view to sizeThatFits of its current size, keeping its origin.
    void sizeToFit();
    // The natural size of the content; kNoIntrinsicMetric where it has none.
    virtual Size intrinsicContentSize() const { return {kNoIntrinsicMetric, kNoIntrinsicMetric}; }
    // Tells the layout that intrinsicContentSize changed.
    void invalidateIntrinsicContentSize();
    EdgeInsets layoutMargins() const { return layoutMargins_; }
    void setLayoutMargins(const EdgeInsets& m);
    // The part of the bounds that no bar, notch or home indicator of the
    // window covers, nor a bar of a container controller over this view or
    // one of its ancestors (ViewLayoutObserver::additionalSafeAreaInsets),
    // as insets from the bounds' edges.
    EdgeInsets safeAreaInsets() const;
    const std::shared_ptr<LayoutGuide>& safeAreaLayoutGuide();
    const std::shared_ptr<LayoutGuide>& layoutMarginsGuide();
    void addLayoutGuide(std::shared_ptr<LayoutGuide> guide);
    void removeLayoutGuide(const LayoutGuide* guide);
    const std::vector<std::shared_ptr<LayoutGuide>>& layoutGuides() const { return guides_; }

    // --- constraint layout (layout/LayoutEngine.h): anchors, the
    // constraints this view owns, how its autoresizing mask and intrinsic
    // size take part, and the update-constraints pass.
    XAxisAnchor leadingAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Leading}; }
    XAxisAnchor trailingAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Trailing}; }
    XAxisAnchor leftAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Left}; }
    XAxisAnchor rightAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Right}; }
    XAxisAnchor centerXAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::CenterX}; }
    YAxisAnchor topAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Top}; }
    YAxisAnchor bottomAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Bottom}; }
    YAxisAnchor centerYAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::CenterY}; }
    DimensionAnchor widthAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Width}; }
    DimensionAnchor heightAnchor() { return {LayoutItem(shared_from_this()), LayoutAttribute::Height}; }
    // The constraints added to this view, in the order added.
    const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const;
    // Adding moves a constraint from the view that owned it; a constraint
    // whose items are not in this view's tree at layout time is not
    // installed (an ERROR line names it).
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    void removeConstraint(const LayoutConstraint* constraint);
    void removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);
    // On by default: the frame (and autoresizing mask) become constraints.
    bool translatesAutoresizingMaskIntoConstraints() const;
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);
    LayoutPriority contentHuggingPriority(LayoutAxis axis) const;
    void setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis);
    LayoutPriority contentCompressionResistancePriority(LayoutAxis axis) const;
    void setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis);
    // Asks for updateConstraints before the next layout pass.
    void setNeedsUpdateConstraints();
    bool needsUpdateConstraints() const;
    // Runs updateConstraints now where asked, below and on this view.
    void updateConstraintsIfNeeded();
    SemanticContentAttribute semanticContentAttribute() const;
    void setSemanticContentAttribute(SemanticContentAttribute attribute);
    LayoutDirection effectiveLayoutDirection() const;
    // Views whose intrinsic height follows their width (wrapping text)
    // answer true and measure themselves for a width; the layout then
    // re-measures them at their solved width.
    virtual bool intrinsicHeightDependsOnWidth() const { return false; }
    virtual Size intrinsicContentSizeForWidth(double /*width*/) const { return intrinsicContentSize(); }

    // --- drawing
    // Marks the view's own drawing as stale.
    void setNeedsDisplay();
    // Draws the view's content in bounds space above its background; the
    // default draws nothing.
    virtual void draw(DrawingContext& context, const Rect& rect);

    // --- hit testing and conversion
    // The deepest visible, interactive descendant containing `point` (bounds
    // space), the receiver itself, or empty.
    virtual std::shared_ptr<View> hitTest(Point point, const TouchEvent* event);
    virtual bool pointInside(Point point, const TouchEvent* event) const;
    // `view` empty: the window's (or the root view's) coordinates.
    Point convertPointTo(Point point, const View* view) const;
    Point convertPointFrom(Point point, const View* view) const;
    Rect convertRectTo(const Rect& rect, const View* view) const;
    Rect convertRectFrom(const Rect& rect, const View* view) const;
    // Bounds space to the topmost ancestor's coordinate space and back.
    AffineTransform transformToRoot() const;

    // --- events
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }
    // Raw touches; each default passes the call on to the superview.
    virtual void touchesBegan(const TouchList& touches, const TouchEvent& event);
    virtual void touchesMoved(const TouchList& touches, const TouchEvent& event);
    virtual void touchesEnded(const TouchList& touches, const TouchEvent& event);
    virtual void touchesCancelled(const TouchList& touches, const TouchEvent& event);
    // Keys reach the window's first responder; the default passes them to
    // the superview. True when handled.
    virtual bool keyPressed(const KeyPress& key);
    virtual bool canBecomeFirstResponder() const { return false; }
    // Overridable so that a responder can refuse or react (a text field
    // begins and ends editing here).
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;

    // A one-line description for dumps ("View {{x, y}, {w, h}}").
    virtual std::string typeName() const { return "View"; }

protected:
    virtual void layoutSubviews() {}
    // Adds or changes the view's own constraints; runs before layout after
    // setNeedsUpdateConstraints, subviews before their superview.
    virtual void updateConstraints() {}
    virtual void willMoveToSuperview(View* /*newSuperview*/) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* /*newWindow*/) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View& /*subview*/) {}
    virtual void willRemoveSubview(View& /*subview*/) {}
    virtual void safeAreaInsetsDidChange() {}
    virtual void intrinsicContentSizeDidChange() {}
    // After the view's frame in its superview or its hidden state changed.
    virtual void frameOrHiddenDidChange() {}
    void drawLayer(Layer& layer, DrawingContext& context) override;

private:
    friend class Window;
    friend class LayoutEngine;
    ViewConstraintState& constraintState();
    void layoutSubtree();
    void resizeSubviews(Size oldSize);
    void moveToWindow(Window* window);
    // Clears the window of this subtree without telling anyone (the window
    // is being destroyed).
    void forgetWindow();
    void notifySafeArea();
    std::shared_ptr<Layer> layer_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    View* superviewPointer_ = nullptr;  // superview_'s view, while it lives
    Window* window_ = nullptr;
    bool userInteractionEnabled_ = true;
    long tag_ = 0;
    std::string accessibilityIdentifier_;
    unsigned autoresizingMask_ = AutoresizingNone;
    bool autoresizesSubviews_ = true;
    bool needsLayout_ = true;
    EdgeInsets layoutMargins_{8, 8, 8, 8};
    std::shared_ptr<LayoutGuide> safeAreaGuide_;
    std::shared_ptr<LayoutGuide> marginsGuide_;
    std::vector<std::shared_ptr<LayoutGuide>> guides_;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
    std::unique_ptr<ViewConstraintState> constraintState_;
    std::weak_ptr<ViewLayoutObserver> layoutObserver_;
};

// Makes a view of type T (a View subclass) owned by a shared pointer.
template <typename T, typename... Args>
std::shared_ptr<T> makeView(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
}

}  // namespace platform::ui

CARDSERVICES_API_END
