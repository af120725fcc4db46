/*
 * Drives a view controller from loading its root view on first use, through appearing and
 * disappearing, to presenting other controllers and dismissing them. A relay observes the root
 * view's layout passes and turns them into controller callbacks, bar guide lengths and scroll view
 * insets. Appearance is a four-state machine moved by begin and end calls, which pass on to
 * children whose views lie in the root view. Presentations start at the root of the parent chain
 * and are carried by a transition object, which the presenter holds until completeTransition
 * settles views, links and appearance states. While that object is held, the presenter refuses to
 * present or dismiss.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>
#include <utility>

#include "platform/core/ErrorReporter.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace platform::ui {

// Passes the layout passes of a controller's root view to the controller.
class ViewController::LayoutRelay : public ViewLayoutObserver {
public:
    // The controller owns the relay, so a strong pointer back would form a cycle and keep both
    // alive.
    explicit LayoutRelay(std::weak_ptr<ViewController> owner) : owner_(std::move(owner)) {}
    void viewWillLayoutSubviews(View&) override {
        if (auto c = owner_.lock()) {
            // Guide constants are brought up to date before the controller's own callback and the
            // hooks run, so those already see the lengths this pass will use.
            c->updateBarGuides();
            c->viewWillLayoutSubviews();
            c->runHooks(ViewControllerEvent::ViewWillLayoutSubviews);
        }
    }
    void viewDidLayoutSubviews(View&) override {
        if (auto c = owner_.lock()) {
            c->viewDidLayoutSubviews();
            c->runHooks(ViewControllerEvent::ViewDidLayoutSubviews);
        }
    }
    EdgeInsets additionalSafeAreaInsets(const View& view) const override {
        auto c = owner_.lock();
        // Answers for the current root view alone. A view that has been replaced, or whose
        // controller is gone, gets zero insets.
        return c && c->view_.get() == &view ? c->barInsets() : EdgeInsets{};
    }

private:
    std::weak_ptr<ViewController> owner_;
};

namespace {

struct GlobalHook {
    int token;
    ViewControllerEvent event;
    std::function<void(ViewController&)> run;
};

// A function-local static is built on first use, so hooks can be registered even while other
// static objects are still being initialised.
std::vector<GlobalHook>& globalHooks() {
    static std::vector<GlobalHook> hooks;
    return hooks;
}

// Counts from 1 for instance and global hooks together, so the two kinds do not share a token and
// 0 is free to mean no hook.
int nextHookToken() {
    static int token = 0;
    return ++token;
}

// Defers a completion until the current call has unwound. By then the presenter has let go of its
// transition, so the block can present or dismiss again.
void runOnNextTurn(std::function<void()> block) {
    if (!block) return;
    platform::MainLoop::main()->async(std::move(block));
}

// The toolkit's own present and dismiss animation: the presented view
// slides up from below (cover vertical) or fades in (every other style),
// and leaves the same way.
class ToolkitTransitionAnimator : public AnimatedTransitioning {
public:
    ToolkitTransitionAnimator(bool presenting, ModalTransitionStyle style) : presenting_(presenting), style_(style) {}

    double transitionDuration(TransitionContext*) const override { return ViewController::kPresentationDuration; }

    // Takes the view's current frame as its resting place and derives the off-screen one from the
    // container height: a view at y 0 in a container 480 high starts or ends at y 480. On
    // presentation the view is added here and put in its starting state before the animation
    // begins.
    void animateTransition(TransitionContext& context) override {
        auto container = context.containerView();
        auto moving = context.viewForKey(presenting_ ? TransitionKey::To : TransitionKey::From);
        if (!container || !moving) {
            // With nothing to move the transition is still completed, since otherwise it would
            // stay active and block the presenter for good.
            context.completeTransition(!context.transitionWasCancelled());
            return;
        }
        const bool slide = style_ == ModalTransitionStyle::CoverVertical;
        Rect shown = moving->frame();
        Rect below = offset(shown, 0, container->bounds().size.height);
        if (presenting_) {
            container->addSubview(moving);
            if (slide) {
                moving->setFrame(below);
            } else {
                moving->setAlpha(0);
            }
        }
        // A plain pointer is enough because the presenter keeps the transition in
        // activeTransition_ until completeTransition runs.
        TransitionContext* ctx = &context;
        std::weak_ptr<View> weakMoving = moving;
        const bool presenting = presenting_;
        Animation::animate(
            transitionDuration(&context),
            [&] {
                if (slide) {
                    moving->setFrame(presenting ? shown : below);
                } else {
                    moving->setAlpha(presenting ? 1 : 0);
                }
            },
            [ctx, weakMoving, presenting, shown, slide](bool) {
                // A view that left is put back as it was, for the next presentation.
                if (auto v = weakMoving.lock(); v && !presenting) {
                    if (slide) {
                        v->setFrame(shown);
                    } else {
                        v->setAlpha(1);
                    }
                }
                // Must come after the view is reset above: completing releases the transition and
                // takes the dismissed view out of its container.
                ctx->completeTransition(!ctx->transitionWasCancelled());
            });
    }

private:
    bool presenting_;
    ModalTransitionStyle style_;
};

// For the other styles the presenter's view stays beneath the presented one, and the presenter
// gets no appearance calls from the transition.
bool removesPresenterView(ModalPresentationStyle style) {
    return style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::CurrentContext;
}

}  // namespace

// One presentation or dismissal between a presenter and the controllers it
// presents. It lives (held by the presenter) until completeTransition.
class PresentationTransition : public TransitionContext, public std::enable_shared_from_this<PresentationTransition> {
public:
    bool presenting = true;
    bool animated = false;
    // The presenter and the chain it presents (chain.front() is what it
    // presents directly; chain.back() is the controller on top).
    std::shared_ptr<ViewController> presenter;
    // Holds one controller for a presentation and one or more for a dismissal. These strong
    // references keep the controllers alive while their links to each other are cut.
    std::vector<std::shared_ptr<ViewController>> chain;
    std::shared_ptr<View> container;
    bool presenterViewHidden = false;  // the style takes the presenter's view away
    // Queued for the next main-loop turn when the transition completes, and dropped when it is
    // abandoned.
    std::function<void()> completion;
    std::shared_ptr<AnimatedTransitioning> animator;
    // Just a flag: setting it rolls nothing back. The animator reads it and passes the outcome to
    // completeTransition.
    bool cancelled = false;
    bool completed = false;

    std::shared_ptr<View> containerView() const override { return container; }
    std::shared_ptr<ViewController> viewControllerForKey(TransitionKey key) const override {
        // From is the presenter while presenting and the top controller while dismissing; To is
        // the other one. For a dismissal, From gives (true == false), which is false, so
        // chain.back() is returned.
        bool presenterSide = (key == TransitionKey::From) == presenting;
        return presenterSide ? presenter : chain.back();
    }
    std::shared_ptr<View> viewForKey(TransitionKey key) const override {
        auto c = viewControllerForKey(key);
        // Loads the view if it is not loaded yet.
        return c ? c->view() : nullptr;
    }
    // A frame is given for the side that fills the container at the start: the presenter when
    // presenting, the top controller when dismissing. Any other controller gets the null
    // rectangle.
    Rect initialFrameForViewController(const ViewController& c) const override {
        if (presenting && &c == presenter.get()) return container ? container->bounds() : Rect::null();
        if (!presenting && &c == chain.back().get()) return container ? container->bounds() : Rect::null();
        return Rect::null();
    }
    Rect finalFrameForViewController(const ViewController& c) const override {
        if (presenting && &c == chain.back().get()) return container ? container->bounds() : Rect::null();
        if (!presenting && &c == presenter.get()) return container ? container->bounds() : Rect::null();
        return Rect::null();
    }
    bool isAnimated() const override { return animated; }
    bool transitionWasCancelled() const override { return cancelled; }
    void cancelInteractiveTransition() override { cancelled = true; }

    // Settles the outcome first, then frees the presenter for another transition, then tells the
    // animator and queues the completion. Appearance callbacks made while settling still find the
    // presenter busy, so a present or dismiss they ask of it is refused.
    void completeTransition(bool didComplete) override {
        if (completed) {
            platform::reportError(__func__, __LINE__, "a transition was completed twice; the second call is ignored");
            return;
        }
        completed = true;
        // Without this reference the reset below could destroy the object before the animator and
        // completion are used.
        auto self = shared_from_this();  // the presenter lets go of it below
        if (presenting) {
            didComplete ? finishPresentation() : abandonPresentation();
        } else {
            didComplete ? finishDismissal() : abandonDismissal();
        }
        // This also breaks the reference cycle in which the presenter holds the transition and the
        // transition holds the presenter.
        if (presenter->activeTransition_.get() == this) presenter->activeTransition_.reset();
        if (animator) animator->animationEnded(didComplete);
        if (didComplete) runOnNextTurn(std::move(completion));
    }

private:
    // Runs after the animation, so the presenter's view stays visible behind the moving one. The
    // index is taken before removal: with a window holding the presenter's view and then the
    // container, 0 is stored, and reinserting at 0 puts the view back beneath the container. A
    // view with no superview leaves no record, so a later dismissal has nothing to restore.
    void hidePresenterView() {
        auto v = presenter->view();
        if (auto sup = v->superview()) {
            const auto& subs = sup->subviews();
            auto it = std::find(subs.begin(), subs.end(), v);
            presenter->hiddenViewSuperview_ = sup;
            presenter->hiddenViewIndex_ = static_cast<std::size_t>(it - subs.begin());
            v->removeFromSuperview();
        }
    }
    void restorePresenterView() {
        auto sup = presenter->hiddenViewSuperview_.lock();
        presenter->hiddenViewSuperview_.reset();
        auto v = presenter->viewIfLoaded();
        if (sup && v && !v->superview()) sup->insertSubview(v, presenter->hiddenViewIndex_);
    }

    // The presenter's view leaves the tree first, then the presented controller hears that it
    // appeared, and after it the presenter hears that it disappeared. beingPresented_ stays true
    // through those callbacks.
    void finishPresentation() {
        auto presented = chain.back();
        if (presenterViewHidden) hidePresenterView();
        presented->endAppearanceTransition();
        if (presenterViewHidden) presenter->endAppearanceTransition();
        presented->beingPresented_ = false;
    }
    // Undoes a presentation. Views and links go first, so the callbacks see a controller that is
    // no longer presented. Each begin call then turns a half-finished state around: the presented
    // controller goes from Appearing through Disappearing to Disappeared, and a presenter that was
    // leaving comes back to Appeared.
    void abandonPresentation() {
        auto presented = chain.back();
        if (auto v = presented->viewIfLoaded()) v->removeFromSuperview();
        if (container) container->removeFromSuperview();
        presented->presentationContainer_.reset();
        presenter->presented_.reset();
        presented->presenting_.reset();
        presented->beginAppearanceTransition(false, false);
        presented->endAppearanceTransition();
        if (presenterViewHidden) {
            presenter->beginAppearanceTransition(true, false);
            presenter->endAppearanceTransition();
        }
        presented->beingPresented_ = false;
    }

    // Works in three passes over the chain: take out views and containers, end the appearance
    // transitions, cut the links. The links go last so that viewDidDisappear can still ask who
    // presented the controller.
    void finishDismissal() {
        for (auto& c : chain) {
            if (auto v = c->viewIfLoaded()) v->removeFromSuperview();
            if (auto& box = c->presentationContainer_) {
                // Whatever an animator put in the container (an overlay) leaves with it.
                auto inside = box->subviews();
                // The list is a copy, because removing a view changes the container's own subview
                // list during the loop.
                for (auto& v : inside) v->removeFromSuperview();
                box->removeFromSuperview();
            }
            c->presentationContainer_.reset();
            c->hiddenViewSuperview_.reset();
        }
        // Controllers end from the top down, so the one that was in front hears first.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            (*it)->endAppearanceTransition();
            (*it)->beingDismissed_ = false;
        }
        if (presenterViewHidden) presenter->endAppearanceTransition();
        for (auto& c : chain) {
            c->presented_.reset();
            c->presenting_.reset();
        }
        presenter->presented_.reset();
    }
    // Keeps the chain presented and reverses the appearance changes. With B covered by a
    // full-screen C, B was already Disappeared when the dismissal began, so C alone is made to
    // reappear.
    void abandonDismissal() {
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            auto& c = *it;
            if (c->appearanceState() == ViewController::AppearanceState::Disappearing) {
                c->beginAppearanceTransition(true, false);
                c->endAppearanceTransition();
            }
            c->beingDismissed_ = false;
        }
        if (presenterViewHidden) {
            // startDismissal put the presenter's view back and cleared its record, so the view is
            // taken out again and its place stored anew for the next dismissal.
            hidePresenterView();
            presenter->beginAppearanceTransition(false, false);
            presenter->endAppearanceTransition();
        }
    }
};

ViewController::ViewController(std::string layoutName)
    : layoutName_(std::move(layoutName)), navigationItem_(std::make_shared<NavigationItem>()) {}

ViewController::~ViewController() = default;

// Loads the view on first use. A view installed beforehand is returned at once, without loadView
// or viewDidLoad.
std::shared_ptr<View> ViewController::view() {
    CS_CHECK_MAIN_THREAD();
    // While loading, a nested call returns whatever is installed so far, possibly nothing, instead
    // of entering loadView again.
    if (view_ || loadingView_) return view_;
    loadingView_ = true;
    loadView();
    // Covers a loadView override that installs no view, so that viewDidLoad has one to work with.
    if (!view_) installView(View::make(Application::shared().screen().bounds()));
    loadingView_ = false;
    viewDidLoad();
    runHooks(ViewControllerEvent::ViewDidLoad);
    return view_;
}

void ViewController::loadView() {
    // A builder wins over the named resource. The first view of the result becomes the root unless
    // the layout has already set one through the outlet.
    if (layoutBuilder_ || !layoutName_.empty()) {
        auto views = layoutBuilder_ ? LayoutResources::build(layoutName_, layoutBuilder_, this)
                                    : LayoutResources::shared().load(layoutName_, this);
        // The layout may have set the view through the outlet "view".
        if (!view_ && !views.empty()) installView(views.front());
    }
    if (!view_) installView(View::make(Application::shared().screen().bounds()));
}

// The single place where the root view changes, which keeps the observer on the current one.
// Installing an empty pointer unloads the view, and the next view() call loads again.
void ViewController::installView(std::shared_ptr<View> view) {
    if (view_ == view) return;
    // Stops the old view from reporting its layout passes to this controller.
    if (view_) view_->setLayoutObserver({});
    view_ = std::move(view);
    if (!view_) return;
    // Made here and not in the constructor, where weak_from_this() is still empty because no
    // shared pointer owns the controller yet.
    if (!layoutRelay_) layoutRelay_ = std::make_shared<LayoutRelay>(weak_from_this());
    view_->setLayoutObserver(layoutRelay_);
}

void ViewController::setView(std::shared_ptr<View> view) {
    CS_CHECK_MAIN_THREAD();
    installView(std::move(view));
}

// Accepts the outlet "view" with a view behind it. False tells the caller that the name was not
// taken.
bool ViewController::setOutlet(const std::string& name, const std::shared_ptr<View>& view) {
    if (name != "view" || !view) return false;
    installView(view);
    return true;
}

void ViewController::setTitle(std::string title) {
    CS_CHECK_MAIN_THREAD();
    title_ = std::move(title);
    navigationItem_->setTitle(title_);
    // Fills an empty tab title but leaves one that is already there. An item created later starts
    // from the current title.
    if (tabBarItem_ && tabBarItem_->title().empty()) tabBarItem_->setTitle(title_);
}

TabBarItem& ViewController::tabBarItem() { return *tabBarItemPtr(); }

const std::shared_ptr<TabBarItem>& ViewController::tabBarItemPtr() {
    if (!tabBarItem_) tabBarItem_ = std::make_shared<TabBarItem>(title_);
    return tabBarItem_;
}

void ViewController::setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated) {
    CS_CHECK_MAIN_THREAD();
    std::erase(items, nullptr);
    toolbarItems_ = std::move(items);
    // The toolbar belongs to the navigation controller, so the items are shown at once just for
    // its top controller. For others they are stored.
    if (auto nav = navigationController(); nav && nav->topViewController().get() == this) {
        nav->toolbar().setItems(toolbarItems_, animated);
    }
}

// --- bar guides

// A guide pinned to one edge of the root view, its length a constraint
// constant the controller updates.
struct ViewController::BarGuide {
    std::shared_ptr<LayoutGuide> guide;
    std::shared_ptr<LayoutConstraint> length;
    // The root view the guide was built for. Comparing it with the current one shows when the
    // guide must be rebuilt.
    std::weak_ptr<View> view;
};

// Builds the guide on first request and returns the same one until the root view is replaced. Then
// the old guide is taken off its view and a new one is made, so guides obtained earlier no longer
// follow this controller.
std::shared_ptr<LayoutGuide> ViewController::barGuide(std::shared_ptr<BarGuide>& slot, bool top) {
    auto v = view();
    if (slot && slot->view.lock() == v) return slot->guide;
    if (slot) {
        if (auto old = slot->view.lock()) old->removeLayoutGuide(slot->guide.get());
    }
    slot = std::make_shared<BarGuide>();
    slot->guide = std::make_shared<LayoutGuide>();
    slot->guide->setIdentifier(top ? "topLayoutGuide" : "bottomLayoutGuide");
    slot->view = v;
    v->addLayoutGuide(slot->guide);
    const auto edge = top ? LayoutAttribute::Top : LayoutAttribute::Bottom;
    const double length = top ? topLayoutGuideLength() : bottomLayoutGuideLength();
    // Kept in the slot so that later bar changes alter one constant and leave the constraints in
    // place.
    slot->length = LayoutConstraint::make(slot->guide, LayoutAttribute::Height, LayoutRelation::Equal, {},
                                          LayoutAttribute::NotAnAttribute, 1, length);
    // Together these make a strip along the edge: with a length of 64 in a view 320 wide, the top
    // guide is 320 by 64 at the origin.
    LayoutConstraint::activate({
        LayoutConstraint::make(slot->guide, edge, LayoutRelation::Equal, v, edge, 1, 0),
        LayoutConstraint::make(slot->guide, LayoutAttribute::Left, LayoutRelation::Equal, v, LayoutAttribute::Left, 1,
                               0),
        LayoutConstraint::make(slot->guide, LayoutAttribute::Width, LayoutRelation::Equal, v, LayoutAttribute::Width, 1,
                               0),
        slot->length,
    });
    return slot->guide;
}

std::shared_ptr<LayoutGuide> ViewController::topLayoutGuide() { return barGuide(topGuide_, true); }

std::shared_ptr<LayoutGuide> ViewController::bottomLayoutGuide() { return barGuide(bottomGuide_, false); }

namespace {
// How deep the bars cover a view from one of its edges, given each bar as
// the span of distances from that edge it covers (nearest, farthest): a bar
// counts where it lies across the edge, or across the inner edge of a bar
// that counts (a toolbar standing on a tab bar).
double coveredDepth(const std::vector<std::pair<double, double>>& spans) {
    // Allows for rounding in coordinate conversion, so bars that meet exactly are not taken to
    // have a gap.
    constexpr double kTouching = 1e-6;
    double depth = 0;
    // Repeats until a pass adds nothing, so the order of the bars does not matter. With a toolbar
    // at (49, 93) listed before a tab bar at (0, 49), the first pass reaches 49, the second 93,
    // and the third ends the loop. It must end, since the depth grows each time to another listed
    // value.
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [nearest, farthest] : spans) {
            if (farthest > depth && nearest <= depth + kTouching) {
                depth = farthest;
                grew = true;
            }
        }
    }
    return depth;
}
}  // namespace

EdgeInsets ViewController::barInsets() const {
    EdgeInsets e;
    const View* v = view_.get();
    if (!v) return e;
    const double h = v->bounds().size.height;
    // The bars shown over the view, as spans from its top (bottom) edge; a
    // bar's sideways place does not matter (a screen sliding in is covered too).
    std::vector<std::pair<double, double>> fromTop;
    std::vector<std::pair<double, double>> fromBottom;
    auto shown = [&](const View& bar, bool top) {
        // A bar outside any view tree or marked hidden covers nothing.
        if (!bar.superview() || bar.isHidden()) return;
        Rect r = bar.convertRectTo(bar.bounds(), v);
        if (top) {
            // A view that already starts below a 64-point bar sees the span (-64, 0), which adds
            // no depth, so it is not inset twice.
            fromTop.emplace_back(minY(r), maxY(r));
        } else {
            // Distances are turned round to count from the bottom: in a view 480 high, a bar from
            // y 436 to 480 becomes (0, 44).
            fromBottom.emplace_back(h - maxY(r), h - minY(r));
        }
    };
    // The loaded check keeps this query from loading a container's view as a side effect, which
    // matters because it runs during layout.
    if (auto nav = navigationController(); nav && nav->isViewLoaded()) {
        if (!nav->isNavigationBarHidden()) shown(nav->navigationBar(), true);
        if (!nav->isToolbarHidden()) shown(nav->toolbar(), false);
    }
    if (auto tabs = tabBarController(); tabs && tabs->isViewLoaded()) shown(tabs->tabBar(), false);
    e.top = coveredDepth(fromTop);
    e.bottom = coveredDepth(fromBottom);
    return e;
}

// The safe area counts the bars only in a window; the guides count them
// out of one too.
double ViewController::topLayoutGuideLength() {
    auto v = view();
    // Takes the larger value and not the sum, because in a window the safe area already includes
    // the bars: 64 and 64 give 64. Out of a window, 0 and 64 also give 64. The clamp keeps the
    // guide within the view.
    return std::clamp(std::max(v->safeAreaInsets().top, barInsets().top), 0.0, v->bounds().size.height);
}

double ViewController::bottomLayoutGuideLength() {
    auto v = view();
    return std::clamp(std::max(v->safeAreaInsets().bottom, barInsets().bottom), 0.0, v->bounds().size.height);
}

// Runs before each layout pass of the root view. Guides nobody asked for are not created, and one
// built for a replaced view is left alone.
void ViewController::updateBarGuides() {
    if (topGuide_ && topGuide_->view.lock() == view_) topGuide_->length->setConstant(topLayoutGuideLength());
    if (bottomGuide_ && bottomGuide_->view.lock() == view_) {
        bottomGuide_->length->setConstant(bottomLayoutGuideLength());
    }
    updateScrollViewInsets();
}

void ViewController::setAutomaticallyAdjustsScrollViewInsets(bool on) {
    CS_CHECK_MAIN_THREAD();
    if (on == adjustsScrollViewInsets_) return;
    adjustsScrollViewInsets_ = on;
    // Switching off must also go through the update, which then writes zero insets over the
    // earlier ones.
    if (view_) updateScrollViewInsets();
}

// Looks for a scroll view in two places: the root view itself, or else its first subview. A scroll
// view further back in the subview order is not adjusted.
void ViewController::updateScrollViewInsets() {
    if (!view_) return;
    auto scroll = std::dynamic_pointer_cast<ScrollView>(view_);
    Rect frame(Point{0, 0}, view_->bounds().size);
    if (!scroll && !view_->subviews().empty()) {
        scroll = std::dynamic_pointer_cast<ScrollView>(view_->subviews().front());
        if (scroll) frame = scroll->frame();
    }
    if (!scroll) return;
    EdgeInsets automatic;
    if (adjustsScrollViewInsets_) {
        const double h = view_->bounds().size.height;
        // Insets by the overlap alone. With a top guide of 64 and a scroll view starting at y 20,
        // the inset is 44. At the bottom, a guide of 49 under a scroll view ending 80 points above
        // the edge gives -31, raised to 0.
        automatic.top = std::max(0.0, topLayoutGuideLength() - minY(frame));
        automatic.bottom = std::max(0.0, bottomLayoutGuideLength() - (h - maxY(frame)));
    }
    scroll->setAutomaticContentInset(automatic);
}

// --- hooks

int ViewController::addHookAfter(ViewControllerEvent event, std::function<void(ViewController&)> hook) {
    CS_CHECK_MAIN_THREAD();
    int token = nextHookToken();
    // An empty hook is not stored, but the caller still gets a token, and removing it does
    // nothing.
    if (hook) hooks_.push_back({token, event, std::move(hook)});
    return token;
}

void ViewController::removeHook(int token) {
    CS_CHECK_MAIN_THREAD();
    std::erase_if(hooks_, [&](const Hook& h) { return h.token == token; });
}

int ViewController::addGlobalHookAfter(ViewControllerEvent event, std::function<void(ViewController&)> hook) {
    int token = nextHookToken();
    if (hook) globalHooks().push_back({token, event, std::move(hook)});
    return token;
}

void ViewController::removeGlobalHook(int token) {
    std::erase_if(globalHooks(), [&](const GlobalHook& h) { return h.token == token; });
}

std::size_t ViewController::globalHookCount() { return globalHooks().size(); }

// Runs the controller's own hooks, then the global ones, in the order added. As the list is fixed
// beforehand, a hook removed during the run is still called this time and one added waits for the
// next event.
void ViewController::runHooks(ViewControllerEvent event) {
    // Copies: a hook may add or remove hooks.
    std::vector<std::function<void(ViewController&)>> runs;
    for (auto& h : hooks_) {
        if (h.event == event) runs.push_back(h.run);
    }
    for (auto& h : globalHooks()) {
        if (h.event == event) runs.push_back(h.run);
    }
    for (auto& run : runs) run(*this);
}

// --- appearance

std::vector<std::shared_ptr<ViewController>> ViewController::childrenForAppearanceForwarding() {
    std::vector<std::shared_ptr<ViewController>> shown;
    if (!view_) return shown;
    for (auto& c : children_) {
        auto v = c->viewIfLoaded();
        if (v && v != view_ && v->isDescendantOfView(view_.get())) shown.push_back(c);
    }
    return shown;
}

// Starts a change of appearance. Repeating the current direction is ignored, while the opposite
// direction is accepted midway, so a cancelled transition can go from Appearing straight to
// Disappearing.
void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
    CS_CHECK_MAIN_THREAD();
    if (isAppearing) {
        if (appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing) return;
        // Comes before the state change so that viewDidLoad has run by the time viewWillAppear is
        // called.
        loadViewIfNeeded();
        appearance_ = AppearanceState::Appearing;
    } else {
        if (appearance_ == AppearanceState::Disappeared || appearance_ == AppearanceState::Disappearing) return;
        appearance_ = AppearanceState::Disappearing;
    }
    appearanceAnimated_ = animated;
    // A callback may drop the last outside reference to this controller.
    auto self = shared_from_this();
    if (isAppearing) {
        viewWillAppear(animated);
        runHooks(ViewControllerEvent::ViewWillAppear);
    } else {
        viewWillDisappear(animated);
        runHooks(ViewControllerEvent::ViewWillDisappear);
    }
    // The children told now are remembered, so the end call reaches the same ones even if views
    // have moved in between. They are held weakly and may die before then.
    forwarded_.clear();
    for (auto& child : childrenForAppearanceForwarding()) {
        forwarded_.push_back(child);
        child->beginAppearanceTransition(isAppearing, animated);
    }
}

// Finishes what beginAppearanceTransition started, telling this controller before its children.
// Without an open transition it does nothing, so an extra call is harmless.
void ViewController::endAppearanceTransition() {
    CS_CHECK_MAIN_THREAD();
    auto self = shared_from_this();
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(appearanceAnimated_);
        runHooks(ViewControllerEvent::ViewDidAppear);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(appearanceAnimated_);
        runHooks(ViewControllerEvent::ViewDidDisappear);
    } else {
        return;
    }
    // Iterates a local list, so a child's callback that starts a new transition here can refill
    // forwarded_ without disturbing the loop.
    auto forwarded = std::move(forwarded_);
    forwarded_.clear();
    for (auto& weak : forwarded) {
        if (auto child = weak.lock()) child->endAppearanceTransition();
    }
}

// Entering a window counts as appearing and leaving it as disappearing, both without animation.
void ViewController::rootViewWillMoveToWindow(Window* window) { beginAppearanceTransition(window != nullptr, false); }

void ViewController::rootViewDidMoveToWindow(Window*) { endAppearanceTransition(); }

// --- children

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    CS_CHECK_MAIN_THREAD();
    if (!child || child.get() == this) return;
    if (child->parentViewController().get() == this) return;
    // Refuses a child that is already an ancestor. The resulting ring would make every walk up the
    // parents endless.
    for (auto p = parentViewController(); p; p = p->parentViewController()) {
        if (p == child) {
            platform::reportError(__func__, __LINE__, "a controller cannot become the child of its own descendant");
            return;
        }
    }
    if (child->presenting_.lock()) {
        platform::reportError(__func__, __LINE__, "a presented controller cannot become a child");
        return;
    }
    if (child->parentViewController()) child->removeFromParentViewController();
    // Sent before the link is made, so the child still has no parent here. For a new parent this
    // method does not send didMoveToParentViewController.
    child->willMoveToParentViewController(this);
    children_.push_back(child);
    // The parent owns the child, so the way back is weak.
    child->parent_ = weak_from_this();
}

void ViewController::removeFromParentViewController() {
    CS_CHECK_MAIN_THREAD();
    auto parent = parentViewController();
    if (!parent) return;
    // Erasing from the parent's list may drop the last owner, yet members are still used below.
    auto self = shared_from_this();
    std::erase(parent->children_, self);
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

// The search starts at the parent, so a navigation controller asking for its own gets an enclosing
// one or nothing. The nearest wins.
std::shared_ptr<NavigationController> ViewController::navigationController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController()) {
        if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
    }
    return nullptr;
}

std::shared_ptr<TabBarController> ViewController::tabBarController() const {
    for (auto p = parentViewController(); p; p = p->parentViewController()) {
        if (auto tab = std::dynamic_pointer_cast<TabBarController>(p)) return tab;
    }
    return nullptr;
}

// Presentations are recorded on this controller, so that a modal covers a whole container and not
// just the child that asked for it.
std::shared_ptr<ViewController> ViewController::rootAncestor() {
    auto c = shared_from_this();
    while (auto p = c->parentViewController()) c = p;
    return c;
}

// --- presentation

std::shared_ptr<TransitioningDelegate> ViewController::transitioningDelegate() const {
    return transitioningDelegate_.lock();
}

void ViewController::setTransitioningDelegate(std::shared_ptr<TransitioningDelegate> delegate) {
    CS_CHECK_MAIN_THREAD();
    // Held weakly: the caller must keep the delegate alive until dismissal, or the toolkit's
    // animation is used instead.
    transitioningDelegate_ = delegate;
}

// A child reports what its nearest presenting ancestor presents, since the link is stored on the
// root of the parent chain.
std::shared_ptr<ViewController> ViewController::presentedViewController() const {
    if (presented_) return presented_;
    auto p = parentViewController();
    return p ? p->presentedViewController() : nullptr;
}

std::shared_ptr<ViewController> ViewController::presentingViewController() const {
    if (auto p = presenting_.lock()) return p;
    auto parent = parentViewController();
    return parent ? parent->presentingViewController() : nullptr;
}

// Checks everything first, then records the links, builds the container, starts the appearance
// changes and runs the animation. A refused call reports an error and changes nothing, and its
// completion is not run.
void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    CS_CHECK_MAIN_THREAD();
    if (!controller) {
        platform::reportError(__func__, __LINE__, "Attempt to present no view controller");
        return;
    }
    auto presenter = rootAncestor();
    auto refuse = [&](const std::string& why) {
        platform::reportError(
            __func__, __LINE__,
            "Attempt to present " + controller->typeName() + " on " + presenter->typeName() + ": " + why);
    };
    if (presenter->presented_) return refuse("it already presents " + presenter->presented_->typeName());
    if (presenter->activeTransition_) return refuse("a transition is in progress");
    if (controller->presenting_.lock() || controller->parentViewController() || controller == presenter) {
        return refuse("the controller is already presented or is a child");
    }
    // Walks down the chain of presenters so that a controller cannot end up presenting itself
    // through others.
    for (auto p = presenter->presenting_.lock(); p; p = p->presenting_.lock()) {
        if (p == controller) return refuse("the controller is among the presenters");
    }

    auto transition = std::make_shared<PresentationTransition>();
    transition->presenting = true;
    transition->animated = animated;
    transition->presenter = presenter;
    transition->chain = {controller};
    transition->completion = std::move(completion);
    const auto style = controller->effectivePresentationStyle();
    transition->presenterViewHidden = removesPresenterView(style);
    // Set before any view loads or callback runs, so a nested request to the same presenter is
    // refused.
    presenter->activeTransition_ = transition;

    // The presenter owns what it presents, and the link back is weak. Both are in place before the
    // view loads, so viewDidLoad can already find the presenter.
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    controller->beingPresented_ = true;

    // The container covers the presenter's window (or the screen when the
    // presenter is shown in no window) above everything else in it.
    auto presenterView = presenter->view();
    auto window = presenterView->window();
    Rect area = window ? window->bounds() : Application::shared().screen().bounds();
    auto container = View::make(area);
    container->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    if (window) window->addSubview(container);
    controller->presentationContainer_ = container;
    transition->container = container;

    auto presentedView = controller->view();
    presentedView->setFrame(container->bounds());
    presentedView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);

    // Comes before the view enters the container, so viewWillAppear runs first. A presenter about
    // to be covered is told after the presented controller.
    controller->beginAppearanceTransition(true, animated);
    if (transition->presenterViewHidden) presenter->beginAppearanceTransition(false, animated);

    if (animated) {
        if (style == ModalPresentationStyle::Custom) {
            if (auto delegate = controller->transitioningDelegate()) {
                // The last argument is the controller the call was made on, which may be a child
                // of the actual presenter.
                transition->animator =
                    delegate->animationControllerForPresentedController(*controller, *presenter, *this);
            }
        }
        // Covers the other styles as well as a custom one whose delegate is gone or offers no
        // animator.
        if (!transition->animator) {
            transition->animator =
                std::make_shared<ToolkitTransitionAnimator>(true, controller->modalTransitionStyle());
        }
        // The animator takes over here. It has to add the presented view to the container and call
        // completeTransition, for until then the presenter stays busy.
        transition->animator->animateTransition(*transition);
    } else {
        container->addSubview(presentedView);
        transition->completeTransition(true);
    }
}

// Dismisses what the root of this parent chain presents, or else asks its own presenter to dismiss
// it. If A presents B and B presents C, the call on B or C removes C, and on A removes both. With
// nothing to dismiss, the completion still runs.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    CS_CHECK_MAIN_THREAD();
    auto root = rootAncestor();
    if (root->presented_) {
        root->startDismissal(animated, std::move(completion));
    } else if (auto presenter = root->presenting_.lock()) {
        presenter->dismissViewController(animated, std::move(completion));
    } else {
        runOnNextTurn(std::move(completion));
    }
}

void ViewController::startDismissal(bool animated, std::function<void()> completion) {
    if (activeTransition_) {
        platform::reportError(__func__, __LINE__,
                              "Attempt to dismiss from " + typeName() + " while a transition is in progress");
        return;
    }
    auto transition = std::make_shared<PresentationTransition>();
    transition->presenting = false;
    transition->animated = animated;
    transition->presenter = shared_from_this();
    // Collects the controllers from the one presented directly up to the top one, since dismissing
    // a lower one takes everything above it along.
    for (auto c = presented_; c; c = c->presented_) transition->chain.push_back(c);
    transition->completion = std::move(completion);
    auto dismissed = transition->chain.front();
    auto top = transition->chain.back();
    // Relies on the record left when the view was taken out, so the style is not consulted again.
    // If that superview has died, the presenter is treated as not hidden.
    transition->presenterViewHidden = hiddenViewSuperview_.lock() != nullptr;
    transition->container = top->presentationContainer_;
    activeTransition_ = transition;

    // What the dismissal uncovers is back beneath the leaving view at once.
    if (transition->presenterViewHidden) {
        auto sup = hiddenViewSuperview_.lock();
        auto v = viewIfLoaded();
        if (sup && v && !v->superview()) sup->insertSubview(v, hiddenViewIndex_);
        // Cleared so that the view is not put back twice. An abandoned dismissal records it again.
        hiddenViewSuperview_.reset();
    }
    for (auto& c : transition->chain) {
        c->beingDismissed_ = true;
        // The top controller is the one seen leaving, so it alone is told of an animation. Those
        // already covered by a full-screen controller are Disappeared and ignore the call.
        c->beginAppearanceTransition(false, animated && c == top);
    }
    if (transition->presenterViewHidden) beginAppearanceTransition(true, animated);

    if (animated) {
        if (dismissed->effectivePresentationStyle() == ModalPresentationStyle::Custom) {
            if (auto delegate = dismissed->transitioningDelegate()) {
                // The delegate comes from the lowest dismissed controller, while the fallback
                // below uses the top one's style, because that one's view is moved.
                transition->animator = delegate->animationControllerForDismissedController(*dismissed);
            }
        }
        if (!transition->animator) {
            transition->animator = std::make_shared<ToolkitTransitionAnimator>(false, top->modalTransitionStyle());
        }
        transition->animator->animateTransition(*transition);
    } else {
        transition->completeTransition(true);
    }
}

// First follows presentations that take the presenter's view away, then descends through the
// children that controllers name for the status bar. A presentation that leaves the presenter
// visible does not take over.
std::shared_ptr<ViewController> ViewController::statusBarAppearanceController() {
    auto c = shared_from_this();
    while (c->presented_ && removesPresenterView(c->presented_->effectivePresentationStyle())) c = c->presented_;
    // The limit ends the walk even if controllers name each other in a ring.
    for (int depth = 0; depth < 64; ++depth) {
        auto child = c->childViewControllerForStatusBarStyle();
        if (!child || child == c) break;
        c = child;
    }
    return c;
}

}  // namespace platform::ui
