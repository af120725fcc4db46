/*
 * Keeps a stack of view controllers and shows the last one's view in a content view, with a
 * navigation bar and a toolbar laid over it. Pushes, pops and stack replacements change stack_
 * first and then call transition(), which puts in the new view, refreshes the bars and either
 * slides or ends at once. The rest of the work waits in pending_ until finishTransition() takes
 * out the old view, ends the appearance callbacks and lets go of the dropped controllers. A stack
 * change finishes a transition still under way before it starts its own.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/TabBarController.h"

namespace platform::ui {

// The navigation controller's root view: lays out the bars and the top
// screen whenever its size or safe area changes.
class NavigationController::ContainerView : public View {
public:
    ContainerView(const Rect& frame, std::weak_ptr<ViewController> owner) : View(frame), owner_(std::move(owner)) {}
    std::string typeName() const override { return "NavigationContainerView"; }

protected:
    void layoutSubviews() override {
        // The cast holds because loadView() is the only place that makes this view, and it passes
        // the navigation controller itself as owner.
        if (auto o = owner_.lock()) static_cast<NavigationController&>(*o).layoutChrome();
    }
    // Both bars' heights and the child's frame include the safe area, so a change of insets alone
    // needs a new layout.
    void safeAreaInsetsDidChange() override { setNeedsLayout(); }

private:
    std::weak_ptr<ViewController> owner_;
};

namespace {
bool contains(const std::vector<std::shared_ptr<ViewController>>& list, const std::shared_ptr<ViewController>& c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}
}  // namespace

// An empty `bar` is replaced by a plain one, so navigationBar() has an object to return. The
// toolbar starts hidden to agree with the initial value of toolbarHidden_.
NavigationController::NavigationController(std::shared_ptr<NavigationBar> bar)
    : bar_(bar ? std::move(bar) : makeView<NavigationBar>()), toolbar_(makeView<Toolbar>()) {
    toolbar_->setHidden(true);
}

NavigationController::~NavigationController() = default;

// The content view is added first so that both bars lie above it. The hidden flags and the stack
// may have been set before the view existed, so they are applied here.
void NavigationController::loadView() {
    auto root = std::make_shared<ContainerView>(Application::shared().screen().bounds(), weak_from_this());
    content_ = View::make(root->bounds());
    content_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    root->addSubview(content_);
    root->addSubview(bar_);
    root->addSubview(toolbar_);
    bar_->setHidden(barHidden_);
    toolbar_->setHidden(toolbarHidden_);
    // The bar is owned by this controller, so a strong pointer in its back action would form a
    // cycle and keep both alive.
    std::weak_ptr<ViewController> weak = weak_from_this();
    bar_->setBackAction([weak] {
        if (auto s = weak.lock()) static_cast<NavigationController&>(*s).popViewController(true);
    });
    setView(root);
    if (auto top = topViewController()) {
        auto v = top->view();
        v->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        content_->addSubview(v);
    }
    updateBars(false);
}

// Only the top controller is on screen, and only once its view is in the content view. Controllers
// lower in the stack must not receive the container's appearance callbacks.
std::vector<std::shared_ptr<ViewController>> NavigationController::childrenForAppearanceForwarding() {
    auto top = topViewController();
    if (top && content_ && top->viewIfLoaded() && top->viewIfLoaded()->superview() == content_) return {top};
    return {};
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
    auto top = topViewController();
    if (top) {
        if (auto presented = top->presentedViewController(); presented && presented.get() != this) return presented;
    }
    return top;
}

// A controller with a parent is refused, which also covers one in this or another stack.
// setViewControllers() therefore asks this only about controllers that are not in stack_ yet.
bool NavigationController::canTakeChild(const std::shared_ptr<ViewController>& c) const {
    if (!c) return false;
    if (std::dynamic_pointer_cast<NavigationController>(c)) return false;
    if (c->parentViewController() || c->presentingViewController()) return false;
    return c.get() != this;
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> controller, bool animated) {
    CS_CHECK_MAIN_THREAD();
    if (!canTakeChild(controller) || contains(stack_, controller)) {
        platform::reportError(__func__, __LINE__,
                              "Cannot push " + (controller ? controller->typeName() : std::string("nothing")) +
                                  ": it is missing, a navigation controller, in a stack already or presented");
        return;
    }
    // Finishing the earlier slide first runs its callbacks and removals before `from` is read, so
    // this push starts from a settled stack.
    finishPendingTransition();
    auto from = topViewController();
    addChildViewController(controller);
    stack_.push_back(controller);
    transition(from, NavigationOperation::Push, {}, animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    CS_CHECK_MAIN_THREAD();
    finishPendingTransition();
    // Checked after the pending transition is finished, because its callbacks may have changed the
    // stack. The root is not popped.
    if (stack_.size() < 2) return nullptr;
    auto popped = popToViewController(stack_[stack_.size() - 2], animated);
    return popped.empty() ? nullptr : popped.back();
}

// Cuts the stack just above `controller`. With A, B, C, D and a pop to B, index is 1, C and D are
// returned in that order, and the stack is resized to 2.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const std::shared_ptr<ViewController>& controller, bool animated) {
    CS_CHECK_MAIN_THREAD();
    finishPendingTransition();
    auto it = std::find(stack_.begin(), stack_.end(), controller);
    if (it == stack_.end()) {
        platform::reportError(__func__, __LINE__, "Cannot pop to a view controller that is not in the stack");
        return {};
    }
    auto index = static_cast<std::size_t>(it - stack_.begin());
    if (index + 1 == stack_.size()) return {};
    auto from = topViewController();
    std::vector<std::shared_ptr<ViewController>> removed(stack_.begin() + static_cast<long>(index) + 1, stack_.end());
    stack_.resize(index + 1);
    // First half of the removal: the controllers hear that they will leave now, but stay children
    // until finishTransition() calls removeFromParentViewController() after the slide.
    for (auto& r : removed) r->willMoveToParentViewController(nullptr);
    transition(from, NavigationOperation::Pop, removed, animated);
    return removed;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    CS_CHECK_MAIN_THREAD();
    if (stack_.empty()) return {};
    return popToViewController(stack_.front(), animated);
}

// The whole list is checked before anything changes, so a refused list leaves the stack and a
// running transition as they were. Controllers kept from the old stack skip canTakeChild(), which
// would refuse them for having a parent.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    CS_CHECK_MAIN_THREAD();
    for (std::size_t i = 0; i < controllers.size(); ++i) {
        const auto& c = controllers[i];
        bool duplicate = std::find(controllers.begin(), controllers.begin() + static_cast<long>(i), c) !=
                         controllers.begin() + static_cast<long>(i);
        if (!c || duplicate || (!contains(stack_, c) && !canTakeChild(c))) {
            platform::reportError(__func__, __LINE__,
                                  "Cannot set the view controllers: one is missing, repeated, a navigation controller, "
                                  "presented or the child of another controller");
            return;
        }
    }
    finishPendingTransition();
    auto from = topViewController();
    auto old = stack_;
    std::vector<std::shared_ptr<ViewController>> removed;
    for (auto& c : old) {
        if (!contains(controllers, c)) {
            c->willMoveToParentViewController(nullptr);
            removed.push_back(c);
        }
    }
    std::vector<std::shared_ptr<ViewController>> added;
    for (auto& c : controllers) {
        if (!contains(old, c)) {
            addChildViewController(c);
            added.push_back(c);
        }
    }
    stack_ = std::move(controllers);
    auto to = topViewController();
    // Added controllers below the top have no slide to wait for, so their move ends here. A new
    // top is told by finishTransition(), since its operation is a push.
    for (auto& c : added) {
        if (c != to) c->didMoveToParentViewController(this);
    }
    NavigationOperation op = NavigationOperation::None;
    // From A, B, C, the list A, B is a pop because B was in the old stack, while A, D is a push
    // because D is new. With an unchanged top the operation stays None and nothing slides.
    if (to != from) op = (to && contains(old, to)) ? NavigationOperation::Pop : NavigationOperation::Push;
    transition(from, op, removed, animated && op != NavigationOperation::None);
}

// Expects stack_ to be changed already: the incoming controller is read from its top, while `from`
// is the top before the change.
void NavigationController::transition(std::shared_ptr<ViewController> from, NavigationOperation op,
                                      std::vector<std::shared_ptr<ViewController>> removed, bool animated) {
    auto to = topViewController();
    Pending p;
    // The number ties an animation's completion to its own transition, so a late completion cannot
    // end a newer one.
    p.generation = ++generation_;
    p.operation = op;
    p.from = from;
    p.to = to;
    p.removed = std::move(removed);
    p.animated = animated;
    const bool changes = to != from;
    // Without a view there is nothing to slide or show, so only the bars and the parent links are
    // brought up to date. No delegate or appearance call is made on this path.
    if (!isViewLoaded()) {
        pending_ = std::move(p);
        updateBars(false);
        finishTransition(generation_);
        return;
    }
    auto state = appearanceState();
    // Appearance callbacks are sent only while this controller is itself appeared or appearing.
    // The result is kept in the record so that the end calls match the begin calls.
    p.appearance = changes && (state == AppearanceState::Appeared || state == AppearanceState::Appearing);
    if (auto d = delegate(); d && to) d->willShowViewController(*this, *to, animated);
    if (to && changes) {
        auto tv = to->view();
        tv->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        tv->setFrame(frameForChild(*to));
        auto fv = from ? from->viewIfLoaded() : nullptr;
        // On a pop the returning view goes beneath the leaving one, which slides off and uncovers
        // it. On a push the new view goes on top and covers the old.
        if (op == NavigationOperation::Pop && fv && fv->superview() == content_) {
            content_->insertSubviewBelow(tv, fv.get());
        } else {
            content_->addSubview(tv);
        }
        to->setMovingToParent(op == NavigationOperation::Push);
    }
    if (from && changes) from->setMovingFromParent(op == NavigationOperation::Pop);
    if (p.appearance) {
        if (to) to->beginAppearanceTransition(true, animated);
        if (from) from->beginAppearanceTransition(false, animated);
    }
    pending_ = std::move(p);
    updateBars(animated);

    auto fv = from ? from->viewIfLoaded() : nullptr;
    auto tv = to ? to->viewIfLoaded() : nullptr;
    // A slide needs both views, with the old one in the content view. Otherwise, as for the first
    // screen or an emptied stack, the transition ends within this call.
    if (!(animated && changes && fv && tv && fv->superview() == content_)) {
        finishTransition(generation_);
        return;
    }
    const double w = content_->bounds().size.width;
    const Rect toFinal = tv->frame();
    const Rect fromNow = fv->frame();
    const bool push = op != NavigationOperation::Pop;
    // The lower screen moves 0.3 of the width and the upper one all of it. At width 320 a push
    // brings the new view from x = 320 to 0 and sends the old one to -96; a pop starts the
    // returning view at -96 and sends the old one to 320.
    tv->setFrame(push ? offset(toFinal, w, 0) : offset(toFinal, -w * 0.3, 0));
    std::weak_ptr<ViewController> weak = weak_from_this();
    const int generation = generation_;
    // The first block captures locals by reference, so it must run before this function returns.
    // The completion runs later and holds only a weak pointer and the generation.
    Animation::animate(
        kTransitionDuration,
        [&] {
            tv->setFrame(toFinal);
            fv->setFrame(push ? offset(fromNow, -w * 0.3, 0) : offset(fromNow, w, 0));
        },
        [weak, generation](bool) {
            if (auto s = weak.lock()) static_cast<NavigationController&>(*s).finishTransition(generation);
        });
}

void NavigationController::finishTransition(int generation) {
    // An animation whose transition was already finished early by finishPendingTransition()
    // arrives here with nothing pending or an older number, and is ignored.
    if (!pending_ || pending_->generation != generation) return;
    // The record is taken out before any callback runs, so a callback that pushes or pops finds no
    // pending transition and can start its own. `self` keeps the controller alive if a callback
    // drops the last other reference.
    Pending p = std::move(*pending_);
    pending_.reset();
    auto self = shared_from_this();
    const bool changes = p.to != p.from;
    if (p.from && changes && !contains(stack_, p.from)) {
        if (auto fv = p.from->viewIfLoaded(); fv && fv->superview() == content_) fv->removeFromSuperview();
    } else if (p.from && changes) {
        // Still in the stack (under the new top): off screen until it is top again.
        if (auto fv = p.from->viewIfLoaded(); fv && fv->superview() == content_) fv->removeFromSuperview();
    }
    for (auto& r : p.removed) {
        if (auto rv = r->viewIfLoaded(); rv && content_ && rv->superview() == content_) rv->removeFromSuperview();
    }
    // The views are already in or out of the content view by now, so the end callbacks see the
    // final state.
    if (p.appearance) {
        if (p.to) p.to->endAppearanceTransition();
        if (p.from) p.from->endAppearanceTransition();
    }
    for (auto& r : p.removed) {
        // An appearance callback above may have given the controller another parent, so it is
        // detached only if it is still a child of this one.
        if (r->parentViewController().get() == this) r->removeFromParentViewController();
        r->setMovingFromParent(false);
    }
    if (p.from) p.from->setMovingFromParent(false);
    if (p.to && changes) {
        // Only a push brings in a new child. After a pop the top has been a child all along and
        // gets no such call.
        if (p.operation == NavigationOperation::Push) p.to->didMoveToParentViewController(this);
        p.to->setMovingToParent(false);
    }
    if (isViewLoaded()) {
        if (auto d = delegate(); d && p.to) d->didShowViewController(*this, *p.to, p.animated);
    }
}

void NavigationController::finishPendingTransition() {
    if (pending_) finishTransition(pending_->generation);
}

// The bar gets the items of the whole stack, not just the top's, because it makes its back button
// from the item below the top. The toolbar shows the top's items only.
void NavigationController::updateBars(bool animated) {
    std::vector<NavigationItemPtr> items;
    for (auto& c : stack_) items.push_back(c->navigationItemPtr());
    bar_->setItems(std::move(items), animated);
    auto top = topViewController();
    toolbar_->setItems(top ? top->toolbarItems() : std::vector<BarButtonItemPtr>{}, animated);
    if (auto v = viewIfLoaded()) v->setNeedsLayout();
}

// The tab bar counts only if it reaches the bottom edge. In a view 568 high, a bar from 519 to 568
// gives 49; one that ends above 568 or starts at or below it gives 0.
double NavigationController::bottomBarOverlap() const {
    auto v = viewIfLoaded();
    auto tabs = tabBarController();
    if (!v || !tabs || !tabs->isViewLoaded()) return 0;
    auto& bar = tabs->tabBar();
    if (!bar.superview() || bar.isHidden()) return 0;
    const double h = v->bounds().size.height;
    Rect r = bar.convertRectTo(bar.bounds(), v.get());
    return (minY(r) < h && maxY(r) >= h) ? h - minY(r) : 0;
}

double NavigationController::toolbarHeight() const {
    auto v = viewIfLoaded();
    double overlap = bottomBarOverlap();
    // Above a tab bar the toolbar needs no room for the home indicator.
    return overlap > 0 ? Toolbar::kContentHeight : (v ? v->safeAreaInsets().bottom : 0) + Toolbar::kContentHeight;
}

// Each bar takes room only when it is shown and the child does not extend under that edge. With a
// top inset of 20 the navigation bar takes 20 + 44 = 64, so a view 568 high leaves 504 without a
// toolbar. The height is kept from going below zero.
Rect NavigationController::frameForChild(const ViewController& child) const {
    auto v = viewIfLoaded();
    if (!v) return Application::shared().screen().bounds();
    Rect b = v->bounds();
    EdgeInsets safe = v->safeAreaInsets();
    double top = 0;
    double bottom = 0;
    if (!barHidden_ && !(child.edgesForExtendedLayout() & RectEdgeTop)) {
        top = safe.top + NavigationBar::kContentHeight;
    }
    if (!toolbarHidden_ && !(child.edgesForExtendedLayout() & RectEdgeBottom)) {
        bottom = bottomBarOverlap() + toolbarHeight();
    }
    return Rect(0, top, b.size.width, std::max(0.0, b.size.height - top - bottom));
}

// Hidden bars are placed just outside the view, the navigation bar above and the toolbar below, so
// running this inside an animation slides them in or out.
void NavigationController::layoutChrome() {
    auto v = viewIfLoaded();
    if (!v || !content_) return;
    Rect b = v->bounds();
    EdgeInsets safe = v->safeAreaInsets();
    content_->setFrame(b);
    const double barH = safe.top + NavigationBar::kContentHeight;
    bar_->setFrame(barHidden_ ? Rect(0, -barH, b.size.width, barH) : Rect(0, 0, b.size.width, barH));
    const double toolH = toolbarHeight();
    const double toolBottom = b.size.height - bottomBarOverlap();
    toolbar_->setFrame(toolbarHidden_ ? Rect(0, b.size.height, b.size.width, toolH)
                                      : Rect(0, toolBottom - toolH, b.size.width, toolH));
    // During a transition the animation sets the child's frame, and writing it here would cut the
    // slide short.
    if (!pending_) {
        if (auto top = topViewController()) {
            if (auto tv = top->viewIfLoaded(); tv && tv->superview() == content_) tv->setFrame(frameForChild(*top));
        }
    }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    CS_CHECK_MAIN_THREAD();
    setBarHidden(bar_, &NavigationController::barHidden_, hidden, animated);
}

void NavigationController::setToolbarHidden(bool hidden, bool animated) {
    CS_CHECK_MAIN_THREAD();
    setBarHidden(toolbar_, &NavigationController::toolbarHidden_, hidden, animated);
}

// The flag changes first because layoutChrome() reads it to place the bars and size the child.
// Before the view is loaded the flag alone is enough, as loadView() applies it.
void NavigationController::setBarHidden(const std::shared_ptr<View>& bar, bool NavigationController::*flag, bool hidden,
                                        bool animated) {
    if (hidden == this->*flag) return;
    this->*flag = hidden;
    if (!isViewLoaded()) return;
    // A bar being shown must be visible before it slides in, while one being hidden stays visible
    // until its slide is over.
    if (!hidden) bar->setHidden(false);
    if (!animated) {
        layoutChrome();
        bar->setHidden(hidden);
        return;
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    std::weak_ptr<View> weakBar = bar;
    Animation::animate(
        kHideShowBarDuration, [this] { layoutChrome(); },
        [weak, weakBar, flag](bool) {
            auto s = weak.lock();
            auto b = weakBar.lock();
            // Reads the flag as it is now, not the `hidden` of this call, so a bar shown again
            // during its hiding slide is not hidden when the first animation ends.
            if (s && b) b->setHidden(static_cast<NavigationController&>(*s).*flag);
        });
}

}  // namespace platform::ui
