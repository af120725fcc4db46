/*
 * Runs a tree of views, each paired with a layer that holds its geometry and look. A parent owns
 * its subviews, while a child keeps a weak and a raw pointer back, set and cleared together.
 * insertSubview and removeFromSuperview add and remove views, keeping subview order, layer order,
 * window pointers and the layout engine in step and calling hooks around the change.
 * setNeedsLayout only marks a view; layoutSubtree does the work later, from the top down. Hit
 * testing and coordinate conversion both build on the layers' transforms to their superlayers.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"
#include "platform/ui/layout/LayoutEngine.h"

namespace platform::ui {

// Custom guides, and guides whose view is gone, return the stored frame. The safe area and margins
// guides are worked out from the owner on each call, so they follow its bounds. Insets larger than
// the bounds give an empty rectangle at the bounds origin instead of a null one.
Rect LayoutGuide::layoutFrame() const {
    auto owner = owner_.lock();
    if (!owner || kind_ == Kind::Custom) return frame_;
    EdgeInsets e = kind_ == Kind::SafeArea ? owner->safeAreaInsets() : owner->safeAreaInsets() + owner->layoutMargins();
    Rect r = inset(owner->bounds(), e);
    return isNull(r) ? Rect(owner->bounds().origin, {0, 0}) : r;
}

LayoutItem LayoutGuide::anchorItem() { return LayoutItem(shared_from_this()); }

// The layer gets a plain pointer to this view as its delegate, which the destructor must clear.
// The first frame is set with animation off.
View::View(const Rect& frame, std::shared_ptr<Layer> layer) : layer_(layer ? std::move(layer) : Layer::make()) {
    CS_CHECK_MAIN_THREAD();
    layer_->setDelegate(this);
    Animation::performWithoutAnimation([&] { layer_->setFrame(frame); });
}

// The layer and the subviews are shared and may outlive this view, so their raw pointers to it are
// cleared here.
View::~View() {
    layer_->setDelegate(nullptr);
    for (auto& sub : subviews_) {
        sub->superview_.reset();
        sub->superviewPointer_ = nullptr;
    }
}

// --- geometry

void View::setFrame(const Rect& frame) {
    CS_CHECK_MAIN_THREAD();
    // The old frame and size are read before the layer changes, because the layer holds the only
    // copy. Subviews are resized only if the size differs, and the hook runs only if the frame
    // does.
    const Rect before = this->frame();
    Size old = bounds().size;
    layer_->setFrame(frame);
    if (!(bounds().size == old)) resizeSubviews(old);
    if (constraintState_) LayoutEngine::geometryChanged(*this);
    if (!(this->frame() == before)) frameOrHiddenDidChange();
}

void View::setBounds(const Rect& b) {
    CS_CHECK_MAIN_THREAD();
    const Rect before = frame();
    Size old = bounds().size;
    // The rectangle is standardized first, so a negative width or height does not reach the layer.
    // A change of origin alone leaves the size equal and resizes no subviews.
    layer_->setBounds(standardized(b));
    if (!(bounds().size == old)) resizeSubviews(old);
    if (constraintState_) LayoutEngine::geometryChanged(*this);
    if (!(frame() == before)) frameOrHiddenDidChange();
}

void View::setCenter(Point c) {
    CS_CHECK_MAIN_THREAD();
    const Rect before = frame();
    // Moves the layer without touching its size, so there is nothing to autoresize.
    layer_->setPosition(c);
    if (constraintState_) LayoutEngine::geometryChanged(*this);
    if (!(frame() == before)) frameOrHiddenDidChange();
}

void View::setTransform(const AffineTransform& t) {
    CS_CHECK_MAIN_THREAD();
    // The frame is compared because a transform can change it while bounds and position stay the
    // same.
    const Rect before = frame();
    layer_->setTransform(t);
    if (!(frame() == before)) frameOrHiddenDidChange();
}

// --- appearance

void View::setAlpha(double alpha) {
    CS_CHECK_MAIN_THREAD();
    layer_->setOpacity(alpha);
}

void View::setHidden(bool hidden) {
    CS_CHECK_MAIN_THREAD();
    // Setting the same value again returns early, so the hook runs only for a real change.
    if (hidden == isHidden()) return;
    layer_->setHidden(hidden);
    frameOrHiddenDidChange();
}

void View::setBackgroundColor(std::optional<Color> color) {
    CS_CHECK_MAIN_THREAD();
    layer_->setBackgroundColor(std::move(color));
}

void View::setClipsToBounds(bool clips) {
    CS_CHECK_MAIN_THREAD();
    layer_->setMasksToBounds(clips);
}

void View::setUserInteractionEnabled(bool enabled) {
    CS_CHECK_MAIN_THREAD();
    userInteractionEnabled_ = enabled;
}

void View::setTag(long tag) {
    CS_CHECK_MAIN_THREAD();
    tag_ = tag;
}

void View::setAccessibilityIdentifier(std::string id) {
    CS_CHECK_MAIN_THREAD();
    accessibilityIdentifier_ = std::move(id);
}

void View::setNeedsDisplay() {
    CS_CHECK_MAIN_THREAD();
    layer_->setNeedsDisplay();
}

namespace {
// Shares `delta` among the flexible parts in proportion to their sizes (in
// equal parts when all of them are zero).
void distribute(double delta, bool flexA, double& a, bool flexB, double& b, bool flexC, double& c) {
    // Example: delta 100 with a flexible a of 20, a flexible b of 60 and a fixed c gives a total
    // of 80, so a grows by 25 and b by 75.
    double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
    int n = flexA + flexB + flexC;
    if (n == 0) return;
    auto share = [&](bool flex, double size) {
        if (!flex) return 0.0;
        return total > 0 ? delta * size / total : delta / n;
    };
    double da = share(flexA, a), db = share(flexB, b), dc = share(flexC, c);
    a += da;
    b += db;
    c += dc;
}
}  // namespace

// Autoresizes the direct subviews after a size change; deeper levels follow because setFrame calls
// this again for a subview whose own size changed. Layout is marked even when autoresizing is off.
void View::resizeSubviews(Size oldSize) {
    setNeedsLayout();
    if (!autoresizesSubviews_) return;
    Size newSize = bounds().size;
    for (auto& sub : subviews_) {
        unsigned m = sub->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = sub->frame();
        // The right margin is not stored but follows from the old width. Example: a subview at x
        // 50, 100 wide, in a parent that goes from 200 to 300 has a right margin of 50. With only
        // the width flexible it becomes 200 wide; with both margins flexible each gains 50 and x
        // becomes 100.
        double left = f.origin.x, w = f.size.width, right = oldSize.width - left - w;
        double top = f.origin.y, h = f.size.height, bottom = oldSize.height - top - h;
        distribute(newSize.width - oldSize.width, m & FlexibleLeftMargin, left, m & FlexibleWidth, w,
                   m & FlexibleRightMargin, right);
        distribute(newSize.height - oldSize.height, m & FlexibleTopMargin, top, m & FlexibleHeight, h,
                   m & FlexibleBottomMargin, bottom);
        // Shrinking a parent can push a flexible size below zero, so it is held at 0.
        sub->setFrame(Rect(left, top, std::max(0.0, w), std::max(0.0, h)));
    }
}

// --- tags and identifiers

std::shared_ptr<View> View::viewWithTag(long tag) {
    // Searches depth first, the view itself before its subviews, so among equal tags the first in
    // that order wins.
    if (tag_ == tag) return shared_from_this();
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithTag(tag)) return found;
    return nullptr;
}

std::shared_ptr<View> View::viewWithAccessibilityIdentifier(const std::string& id) {
    if (accessibilityIdentifier_ == id) return shared_from_this();
    for (auto& sub : subviews_)
        if (auto found = sub->viewWithAccessibilityIdentifier(id)) return found;
    return nullptr;
}

// --- tree

std::shared_ptr<Window> View::window() const {
    if (!window_) return nullptr;
    // Goes through the weak pointer, so the result is null once no shared pointer owns the window,
    // as during its destruction. The static cast is needed because weak_from_this gives a View.
    return std::static_pointer_cast<Window>(window_->weak_from_this().lock());
}

// Moves this view and its subtree to a window, or out of one when window is null. The will hook
// runs from parent to child and the did hook from child to parent.
void View::moveToWindow(Window* window) {
    if (window_ == window) return;
    willMoveToWindow(window);
    // The old window must not keep a first responder that has left it. The entry is cleared
    // directly, without asking resignFirstResponder.
    if (window_ && window_->firstResponder_.lock().get() == this) window_->firstResponder_.reset();
    window_ = window;
    for (auto& sub : subviews_) sub->moveToWindow(window);
    didMoveToWindow();
    // Subviews have already notified their own subtrees, so a deeper view gets
    // safeAreaInsetsDidChange once for itself and once for each ancestor that moved. Overrides
    // must cope with repeated calls.
    notifySafeArea();
}

// Clears the window pointer through the subtree without running any hook, unlike moveToWindow.
void View::forgetWindow() {
    window_ = nullptr;
    for (auto& sub : subviews_) sub->forgetWindow();
}

void View::addSubview(std::shared_ptr<View> view) { insertSubview(std::move(view), subviews_.size()); }

void View::insertSubview(std::shared_ptr<View> view, std::size_t index) {
    CS_CHECK_MAIN_THREAD();
    // The last test refuses an ancestor of this view, which would close the tree into a loop.
    // These cases return silently.
    if (!view || view.get() == this || isDescendantOfView(view.get())) return;
    auto keep = view;
    // Looked up before the tree changes, since afterwards the view would be found under its new
    // root.
    auto oldEngine = LayoutEngine::anyEngines() ? LayoutEngine::engineOfTree(*view) : nullptr;
    if (view->superviewPointer() == this) {
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        std::size_t old = static_cast<std::size_t>(it - subviews_.begin());
        subviews_.erase(it);
        // The index counts places before the view is taken out. Example: in A, B, C, moving A to
        // index 2 leaves B, C and lowers the index to 1, which gives B, A, C.
        if (index > old) --index;
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    } else {
        // Both hooks run while the view is still in its old place. The view is unlinked here
        // rather than through removeFromSuperview, so a move within one window does not pass
        // through a state without a window.
        view->willMoveToSuperview(this);
        if (auto old = view->superview()) {
            old->willRemoveSubview(*view);
            auto& subs = old->subviews_;
            subs.erase(std::remove(subs.begin(), subs.end(), view), subs.end());
        }
        index = std::min(index, subviews_.size());
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
        view->superview_ = weak_from_this();
        view->superviewPointer_ = this;
    }
    // The layer order follows the view order: a subview's layer sits above
    // the layer of the subview before it, and the frontmost subview's layer
    // above every sublayer, so a view added last covers a background layer
    // put in at the bottom before it (a themed gradient, say).
    const Layer* below = nullptr;
    for (std::size_t i = 0; i < subviews_.size(); ++i)
        if (subviews_[i] == view && i > 0) below = subviews_[i - 1]->layerPtr().get();
    if (subviews_.back() == view)
        layer_->addSublayer(view->layer_);
    else if (below)
        layer_->insertSublayerAbove(view->layer_, below);
    else
        layer_->insertSublayer(view->layer_, 0);
    // Returns at once if the window is the same. The two hooks after it run even for a mere
    // reorder within this view.
    view->moveToWindow(window_);
    view->didMoveToSuperview();
    didAddSubview(*view);
    setNeedsLayout();
    // Checked again because the hooks above may have created the first engine.
    if (oldEngine || LayoutEngine::anyEngines()) LayoutEngine::hierarchyChanged(*view, oldEngine);
}

void View::insertSubviewBelow(std::shared_ptr<View> view, const View* sibling) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    // The index is that of the sibling before the move; insertSubview corrects it if the view was
    // already in front of it in the list. An unknown sibling puts the view on top.
    insertSubview(std::move(view), it == subviews_.end() ? subviews_.size() : it - subviews_.begin());
}

void View::insertSubviewAbove(std::shared_ptr<View> view, const View* sibling) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == sibling; });
    insertSubview(std::move(view), it == subviews_.end() ? subviews_.size() : it - subviews_.begin() + 1);
}

void View::bringSubviewToFront(const View* view) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    // The argument is passed by value, so the copy keeps the view alive while insertSubview erases
    // its list entry.
    if (it != subviews_.end()) insertSubview(*it, subviews_.size());
}

void View::sendSubviewToBack(const View* view) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& v) { return v.get() == view; });
    if (it != subviews_.end()) insertSubview(*it, 0);
}

void View::exchangeSubviews(std::size_t i, std::size_t j) {
    CS_CHECK_MAIN_THREAD();
    if (i >= subviews_.size() || j >= subviews_.size() || i == j) return;
    std::swap(subviews_[i], subviews_[j]);
    // Only the two layers trade places: other sublayers (a background
    // gradient at the bottom, say) keep theirs.
    const auto& sublayers = layer_->sublayers();
    auto place = [&](const std::shared_ptr<Layer>& l) {
        // A layer that is not found gives the size of the list, which the range test below
        // catches.
        return static_cast<std::size_t>(std::find(sublayers.begin(), sublayers.end(), l) - sublayers.begin());
    };
    std::size_t a = place(subviews_[i]->layer_), b = place(subviews_[j]->layer_);
    if (a >= sublayers.size() || b >= sublayers.size()) return;
    if (a > b) std::swap(a, b);
    auto lower = sublayers[a], upper = sublayers[b];
    // Taken before the first move, since the places shift afterwards. Example: in G, A, X, B, Y,
    // moving B below A and then A below Y gives G, B, X, A, Y.
    auto aboveUpper = b + 1 < sublayers.size() ? sublayers[b + 1] : nullptr;
    layer_->insertSublayerBelow(upper, lower.get());
    if (aboveUpper)
        layer_->insertSublayerBelow(lower, aboveUpper.get());
    else
        layer_->addSublayer(lower);
}

void View::removeFromSuperview() {
    CS_CHECK_MAIN_THREAD();
    auto parent = superview();
    if (!parent) return;
    // The parent's list may hold the last owning pointer, so this one keeps the view alive until
    // the end of the method.
    auto self = shared_from_this();
    auto oldEngine = LayoutEngine::anyEngines() ? LayoutEngine::engineOfTree(*this) : nullptr;
    willMoveToSuperview(nullptr);
    parent->willRemoveSubview(*this);
    auto& subs = parent->subviews_;
    subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
    superview_.reset();
    superviewPointer_ = nullptr;
    layer_->removeFromSuperlayer();
    // Runs after the links are cut, so the window hooks already see a view without a superview.
    moveToWindow(nullptr);
    didMoveToSuperview();
    parent->setNeedsLayout();
    if (oldEngine) LayoutEngine::hierarchyChanged(*this, oldEngine);
}

// A view counts as its own descendant, and null gives false.
bool View::isDescendantOfView(const View* view) const {
    if (!view) return false;
    for (const View* v = this; v; v = v->superviewPointer())
        if (v == view) return true;
    return false;
}

// --- layout

void View::setNeedsLayout() {
    CS_CHECK_MAIN_THREAD();
    needsLayout_ = true;
    layer_->setNeedsDisplay();
}

void View::layoutIfNeeded() {
    CS_CHECK_MAIN_THREAD();
    // Constraints are solved for the tree first, so layoutSubviews starts from the frames they
    // give.
    if (LayoutEngine::anyEngines()) LayoutEngine::layoutTree(*this);
    layoutSubtree();
}

void View::layoutSubtree() {
    if (needsLayout_) {
        // Cleared before layoutSubviews, so that a request made during layout stays set for the
        // next pass.
        needsLayout_ = false;
        // The locked pointer is kept across the pass, so an observer that got the will call also
        // gets the did call.
        auto observer = layoutObserver_.lock();
        if (observer) observer->viewWillLayoutSubviews(*this);
        layoutSubviews();
        // Constraints the view changed while it laid out take effect before
        // its subviews lay out.
        if (LayoutEngine::anyEngines()) LayoutEngine::layoutTree(*this);
        if (observer) observer->viewDidLayoutSubviews(*this);
    }
    // Subviews may be added or removed while they lay out.
    auto subs = subviews_;
    for (auto& sub : subs) sub->layoutSubtree();
}

// The default answer is the current size, so sizeToFit leaves a plain view as large as it was.
Size View::sizeThatFits(Size) const { return bounds().size; }

void View::sizeToFit() {
    CS_CHECK_MAIN_THREAD();
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame(Rect(f.origin, {std::max(0.0, s.width), std::max(0.0, s.height)}));
}

void View::invalidateIntrinsicContentSize() {
    CS_CHECK_MAIN_THREAD();
    intrinsicContentSizeDidChange();
    if (constraintState_) LayoutEngine::intrinsicSizeChanged(*this);
    setNeedsLayout();
    // The superview is marked too, because its layout may depend on the size of this view.
    if (View* up = superviewPointer()) up->setNeedsLayout();
}

void View::setAutoresizingMask(unsigned mask) {
    CS_CHECK_MAIN_THREAD();
    autoresizingMask_ = mask;
}

void View::setAutoresizesSubviews(bool on) {
    CS_CHECK_MAIN_THREAD();
    autoresizesSubviews_ = on;
}

void View::setLayoutObserver(std::weak_ptr<ViewLayoutObserver> observer) {
    CS_CHECK_MAIN_THREAD();
    layoutObserver_ = std::move(observer);
}

void View::setLayoutMargins(const EdgeInsets& m) {
    CS_CHECK_MAIN_THREAD();
    if (m == layoutMargins_) return;
    layoutMargins_ = m;
    setNeedsLayout();
}

// Works in window coordinates: the safe rectangle starts as the window's, shrinks for each
// observer on the way up, and is then compared with this view's own rectangle. Without a window
// there are no insets.
EdgeInsets View::safeAreaInsets() const {
    if (!window_) return {};
    EdgeInsets w = window_->windowSafeAreaInsets();
    if (window_ == this) return w;
    Rect safe = inset(window_->bounds(), w);
    // A view inside a controller's root view keeps out of the bars that
    // cover that root view too.
    for (const View* v = this; v && v != window_ && !isNull(safe); v = v->superviewPointer()) {
        if (v->layoutObserver_.expired()) continue;
        auto observer = v->layoutObserver_.lock();
        if (!observer) continue;
        EdgeInsets extra = observer->additionalSafeAreaInsets(*v);
        if (extra == EdgeInsets{}) continue;
        Rect covered = inset(v->bounds(), extra);
        // Insets that leave nothing become an empty rectangle at the centre, so there is still a
        // place to convert.
        if (isNull(covered)) covered = Rect(platform::ui::center(v->bounds()), {0, 0});
        safe = intersection(safe, v->convertRectTo(covered, window_));
    }
    if (isNull(safe)) safe = Rect(platform::ui::center(window_->bounds()), {0, 0});
    Rect mine = convertRectTo(bounds(), window_);
    // Each inset is how far this view reaches past that edge of the safe rectangle, and never
    // negative. Example: with a safe area from y 47 to 810, a view from y 20 to 120 gets 27 at the
    // top and 0 at the bottom.
    EdgeInsets e{std::max(0.0, minY(safe) - minY(mine)), std::max(0.0, minX(safe) - minX(mine)),
                 std::max(0.0, maxY(mine) - maxY(safe)), std::max(0.0, maxX(mine) - maxX(safe))};
    return e;
}

void View::notifySafeArea() {
    safeAreaInsetsDidChange();
    for (auto& sub : subviews_) sub->notifySafeArea();
}

const std::shared_ptr<LayoutGuide>& View::safeAreaLayoutGuide() {
    CS_CHECK_MAIN_THREAD();
    // Made on first use and then kept, so callers get the same guide each time. The owner link is
    // weak, so the view must already be held by a shared pointer when this is first called.
    if (!safeAreaGuide_) {
        safeAreaGuide_ = std::make_shared<LayoutGuide>(LayoutGuide::Kind::SafeArea);
        safeAreaGuide_->owner_ = weak_from_this();
        safeAreaGuide_->identifier_ = "SafeAreaLayoutGuide";
    }
    return safeAreaGuide_;
}

const std::shared_ptr<LayoutGuide>& View::layoutMarginsGuide() {
    CS_CHECK_MAIN_THREAD();
    if (!marginsGuide_) {
        marginsGuide_ = std::make_shared<LayoutGuide>(LayoutGuide::Kind::Margins);
        marginsGuide_->owner_ = weak_from_this();
        marginsGuide_->identifier_ = "LayoutMarginsGuide";
    }
    return marginsGuide_;
}

void View::addLayoutGuide(std::shared_ptr<LayoutGuide> guide) {
    CS_CHECK_MAIN_THREAD();
    if (!guide) return;
    // A guide has one owner, so it leaves the old one first. Adding it again to the same view
    // moves it to the end of the list.
    if (auto old = guide->owningView()) old->removeLayoutGuide(guide.get());
    guide->owner_ = weak_from_this();
    guides_.push_back(std::move(guide));
}

void View::removeLayoutGuide(const LayoutGuide* guide) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(guides_.begin(), guides_.end(), [&](auto& g) { return g.get() == guide; });
    if (it == guides_.end()) return;
    (*it)->owner_.reset();
    // The owner is reset before the erase, since others may still hold the guide, and since the
    // erase may destroy it.
    guides_.erase(it);
}

// --- drawing

void View::draw(DrawingContext&, const Rect&) {}

// Called by the layer through its delegate pointer; the whole bounds are passed as the area to
// draw.
void View::drawLayer(Layer&, DrawingContext& context) { draw(context, bounds()); }

// --- hit testing and conversion

std::shared_ptr<View> View::hitTest(Point point, const TouchEvent* event) {
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || layer_->blocksInteraction()) return nullptr;
    if (!pointInside(point, event)) return nullptr;
    // Top first: the highest z position, then the last added among equals.
    std::vector<View*> order;
    order.reserve(subviews_.size());
    for (const auto& sub : subviews_) order.push_back(sub.get());
    // Sorting is skipped while all z positions are 0. Otherwise the stable sort keeps equal ones
    // in list order: A at 0, B at 1 and C at 0 become A, C, B, and the backward walk tries B, C,
    // A.
    if (std::any_of(order.begin(), order.end(), [](const View* v) { return v->layer_->zPosition() != 0; })) {
        std::stable_sort(order.begin(), order.end(),
                         [](const View* a, const View* b) { return a->layer_->zPosition() < b->layer_->zPosition(); });
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        View& sub = **it;
        // The transform leads from the subview to this view, so its inverse brings the point into
        // the subview.
        Point p = apply(invert(sub.layer_->transformToSuperlayer()), point);
        if (auto hit = sub.hitTest(p, event)) return hit;
    }
    return shared_from_this();
}

bool View::pointInside(Point point, const TouchEvent*) const { return contains(bounds(), point); }

// Joins the transforms from this view upwards. The root's own transform is left out, so the result
// is in the root's coordinates.
AffineTransform View::transformToRoot() const {
    AffineTransform t;
    for (const View* v = this; v;) {
        auto up = v->superview_.lock();
        if (!up) break;
        t = platform::ui::concat(t, v->layer_->transformToSuperlayer());
        v = up.get();
    }
    return t;
}

namespace {
const View* rootOf(const View* v) {
    std::shared_ptr<View> hold;
    while (v) {
        hold = v->superview();
        if (!hold) return v;
        v = hold.get();
    }
    return v;
}

// A root view's coordinates to screen coordinates: windows sit at their
// frame; other roots at their own frame origin.
AffineTransform rootToScreen(const View* root) {
    Rect f = root->frame();
    Rect b = root->bounds();
    // Example: a frame origin at y 100 with a bounds origin at y 20 shifts by 80, so y 50 in the
    // root is y 130 on the screen.
    return AffineTransform::translation(f.origin.x - b.origin.x, f.origin.y - b.origin.y);
}
}  // namespace

// Goes up to this view's root, across the screen if the other view has a different root, then down
// by the inverse of that view's path. A null view stops at this view's root.
Point View::convertPointTo(Point point, const View* view) const {
    AffineTransform t = transformToRoot();
    if (view) {
        const View* a = rootOf(this);
        const View* b = rootOf(view);
        if (a != b) t = platform::ui::concat(platform::ui::concat(t, rootToScreen(a)), invert(rootToScreen(b)));
        t = platform::ui::concat(t, invert(view->transformToRoot()));
    }
    return apply(t, point);
}

Point View::convertPointFrom(Point point, const View* view) const {
    if (!view) return apply(invert(transformToRoot()), point);
    return view->convertPointTo(point, this);
}

// Takes the same steps as convertPointTo, and the two must stay alike or points and rectangles
// would disagree.
Rect View::convertRectTo(const Rect& rect, const View* view) const {
    AffineTransform t = transformToRoot();
    if (view) {
        const View* a = rootOf(this);
        const View* b = rootOf(view);
        if (a != b) t = platform::ui::concat(platform::ui::concat(t, rootToScreen(a)), invert(rootToScreen(b)));
        t = platform::ui::concat(t, invert(view->transformToRoot()));
    }
    return apply(t, rect);
}

Rect View::convertRectFrom(const Rect& rect, const View* view) const {
    if (!view) return apply(invert(transformToRoot()), rect);
    return view->convertRectTo(rect, this);
}

// --- events

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> r) {
    CS_CHECK_MAIN_THREAD();
    if (!r) return;
    // A recognizer belongs to one view at a time, so it is taken from the old view before the link
    // is set.
    if (auto old = r->view()) old->removeGestureRecognizer(r.get());
    r->view_ = weak_from_this();
    recognizers_.push_back(std::move(r));
}

void View::removeGestureRecognizer(const GestureRecognizer* r) {
    CS_CHECK_MAIN_THREAD();
    auto it = std::find_if(recognizers_.begin(), recognizers_.end(), [&](auto& g) { return g.get() == r; });
    if (it == recognizers_.end()) return;
    (*it)->view_.reset();
    recognizers_.erase(it);
}

// Touches that a class does not override travel up the superviews and are dropped at the root. The
// three methods below do the same.
void View::touchesBegan(const TouchList& t, const TouchEvent& e) {
    if (auto up = superview()) up->touchesBegan(t, e);
}
void View::touchesMoved(const TouchList& t, const TouchEvent& e) {
    if (auto up = superview()) up->touchesMoved(t, e);
}
void View::touchesEnded(const TouchList& t, const TouchEvent& e) {
    if (auto up = superview()) up->touchesEnded(t, e);
}
void View::touchesCancelled(const TouchList& t, const TouchEvent& e) {
    if (auto up = superview()) up->touchesCancelled(t, e);
}

bool View::keyPressed(const KeyPress& key) {
    if (auto up = superview()) return up->keyPressed(key);
    // No view up to the root took the key.
    return false;
}

bool View::becomeFirstResponder() {
    CS_CHECK_MAIN_THREAD();
    if (!window_ || !canBecomeFirstResponder()) return false;
    auto current = window_->firstResponder();
    if (current.get() == this) return true;
    // The current responder may refuse to give way; it then stays in place and this view does not
    // take over.
    if (current && !current->resignFirstResponder()) return false;
    window_->firstResponder_ = weak_from_this();
    return true;
}

bool View::resignFirstResponder() {
    CS_CHECK_MAIN_THREAD();
    // Clears the window's entry only if this view holds it, yet reports true either way. An
    // override can return false to keep the focus.
    if (window_ && window_->firstResponder().get() == this) window_->firstResponder_.reset();
    return true;
}

bool View::isFirstResponder() const { return window_ && window_->firstResponder().get() == this; }

}  // namespace platform::ui
