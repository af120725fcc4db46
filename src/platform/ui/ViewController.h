// A view controller: owns one screen's view tree and its life. The view is
// made on first use (loadView: from the controller's layout resource when it
// names one, else a plain view) and then viewDidLoad runs. The controller
// hears the appearance callbacks (will/did appear, will/did disappear) as
// its view comes and goes, and the layout callbacks around each layout pass
// of its view. Controllers nest (children, as navigation and tab bar
// controllers hold their screens) and present one another modally, full
// screen or over the presenter, with the toolkit's animation or a custom
// animator from a transitioning delegate; completions run once the
// transition has finished, on the clock.
//
// Controllers are shared objects (make them with std::make_shared) used on
// the main thread only (checked in debug and sanitizer builds, as views
// are). A parent owns its children, a presenter what it
// presents; children know their parent and presented controllers their
// presenter weakly.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewControllerTransitioning.h"
#include "platform/ui/Window.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class NavigationController;
class TabBarController;
class TabBarItem;

enum class ModalPresentationStyle : int {
    FullScreen = 0,
    PageSheet = 1,
    FormSheet = 2,
    CurrentContext = 3,
    Custom = 4,
    OverFullScreen = 5,
    OverCurrentContext = 6,
};

enum class ModalTransitionStyle : int { CoverVertical = 0, FlipHorizontal = 1, CrossDissolve = 2, PartialCurl = 3 };

enum class StatusBarStyle : int { Default = 0, LightContent = 1, DarkContent = 3 };

// Edges of a screen (bits may be combined).
enum RectEdge : unsigned {
    RectEdgeNone = 0,
    RectEdgeTop = 1,
    RectEdgeLeft = 2,
    RectEdgeBottom = 4,
    RectEdgeRight = 8,
    RectEdgeAll = 15
};

// Moments of a controller's life after which hooks can run.
enum class ViewControllerEvent {
    ViewDidLoad,
    ViewWillAppear,
    ViewDidAppear,
    ViewWillDisappear,
    ViewDidDisappear,
    ViewWillLayoutSubviews,
    ViewDidLayoutSubviews,
};

class ViewController : public RootController,
                       public LayoutResourceOwner,
                       public std::enable_shared_from_this<ViewController> {
public:
    // Seconds the toolkit's own present and dismiss animations take.
    static constexpr double kPresentationDuration = 0.3;

    enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

    // `layoutName`: the layout resource the view is built from (empty: a
    // plain view, or whatever loadView makes).
    explicit ViewController(std::string layoutName = {});
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // --- the view
    // The root view, loaded on first use.
    std::shared_ptr<View> view();
    std::shared_ptr<View> viewIfLoaded() const { return view_; }
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }
    // Replaces the root view (empty: unloads it; the next use loads again).
    void setView(std::shared_ptr<View> view);
    const std::string& layoutName() const { return layoutName_; }
    // A builder used instead of the registered layout (a storyboard scene's).
    void setLayoutBuilder(LayoutBuilder builder) { layoutBuilder_ = std::move(builder); }

    const std::string& title() const { return title_; }
    // Also the navigation item's title.
    void setTitle(std::string title);

    // --- overridable life
    // Makes the root view: the layout resource's (its outlet "view", else
    // its first top-level view) when one is named, else a plain view the
    // size of the screen. An override sets the view with setView.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Runs `hook` after each `event` of this controller (after the
    // controller's own handling); returns a token for removeHook.
    int addHookAfter(ViewControllerEvent event, std::function<void(ViewController&)> hook);
    void removeHook(int token);
    // Runs `hook` after each `event` of every controller; returns a token
    // for removeGlobalHook.
    static int addGlobalHookAfter(ViewControllerEvent event, std::function<void(ViewController&)> hook);
    static void removeGlobalHook(int token);
    // How many global hooks are installed (for checks that owners remove theirs).
    static std::size_t globalHookCount();

    // --- appearance
    AppearanceState appearanceState() const { return appearance_; }
    // Sends viewWillAppear/viewWillDisappear (and forwards them to the
    // children shown); endAppearanceTransition sends the matching did.
    void beginAppearanceTransition(bool isAppearing, bool animated);
    void endAppearanceTransition();
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }
    // Set by the container that moves the controller in or out.
    void setMovingToParent(bool on) { movingToParent_ = on; }
    void setMovingFromParent(bool on) { movingFromParent_ = on; }

    // --- children
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    // Adds `child` (taken from its previous parent), telling it
    // willMoveToParentViewController first. The caller adds its view and
    // then calls didMoveToParentViewController.
    void addChildViewController(std::shared_ptr<ViewController> child);
    // Leaves the parent, telling didMoveToParentViewController(nullptr).
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
    virtual void didMoveToParentViewController(ViewController* /*parent*/) {}

    // --- containers
    // The nearest navigation (tab bar) controller among the ancestors.
    std::shared_ptr<NavigationController> navigationController() const;
    std::shared_ptr<TabBarController> tabBarController() const;
    NavigationItem& navigationItem() { return *navigationItem_; }
    const NavigationItemPtr& navigationItemPtr() const { return navigationItem_; }
    TabBarItem& tabBarItem();
    const std::shared_ptr<TabBarItem>& tabBarItemPtr();
    const std::vector<BarButtonItemPtr>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<BarButtonItemPtr> items, bool animated = false);
    // Guides across the top and bottom of the view as long as what covers
    // it there (the status area and a navigation bar; a toolbar or tab bar
    // and the home indicator), kept up to date at each layout pass of the
    // view: constraints place content below and above them. The view's
    // safe area leaves out the same bars, whether they are opaque or not,
    // as long as they are shown.
    std::shared_ptr<LayoutGuide> topLayoutGuide();
    std::shared_ptr<LayoutGuide> bottomLayoutGuide();
    double topLayoutGuideLength();
    double bottomLayoutGuideLength();
    // The edges of a container's bars under which the view extends.
    unsigned edgesForExtendedLayout() const { return extendedEdges_; }
    void setEdgesForExtendedLayout(unsigned edges) { extendedEdges_ = edges; }
    // Whether the scroll view that fills the view (the view itself or its
    // first subview) gets an automatic content inset as deep as the bars
    // and safe area above and below it cover, so its content starts below a
    // translucent navigation bar rather than under it. On by default; each
    // scroll view can also refuse it (ScrollView::ContentInsetAdjustment::Never).
    bool automaticallyAdjustsScrollViewInsets() const { return adjustsScrollViewInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(bool on);

    // --- presentation
    // Presents `controller` from this controller's root ancestor, animated
    // or not; `completion` runs once it is on screen. Refused (ERROR line,
    // no completion) when that ancestor already presents a controller, a
    // transition of it runs, or `controller` is presented or a child already.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller (or its root ancestor) presents, with
    // everything above it; when it presents nothing, asks its presenter to
    // dismiss it. `completion` runs when the dismissal has finished (on the
    // next turn when there is nothing to dismiss).
    void dismissViewController(bool animated, std::function<void()> completion = {});
    // What this controller or its nearest ancestor presents.
    std::shared_ptr<ViewController> presentedViewController() const;
    // The controller that presents this one or its nearest presented ancestor.
    std::shared_ptr<ViewController> presentingViewController() const;
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
    // Consulted for the custom style; held weakly (a subclass may hold it
    // strongly by overriding both).
    virtual std::shared_ptr<TransitioningDelegate> transitioningDelegate() const;
    virtual void setTransitioningDelegate(std::shared_ptr<TransitioningDelegate> delegate);

    // --- status bar preferences
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    // A child whose preferences apply instead (none by default).
    virtual std::shared_ptr<ViewController> childViewControllerForStatusBarStyle() const { return nullptr; }
    // The controller whose status bar preferences apply when this one is
    // the window's root: along the presented chain, then through
    // childViewControllerForStatusBarStyle.
    std::shared_ptr<ViewController> statusBarAppearanceController();

    // --- RootController, LayoutResourceOwner
    std::shared_ptr<View> rootView() override { return view(); }
    void rootViewWillMoveToWindow(Window* window) override;
    void rootViewDidMoveToWindow(Window* window) override;
    bool setOutlet(const std::string& name, const std::shared_ptr<View>& view) override;

    // A one-line description for logs.
    virtual std::string typeName() const { return "ViewController"; }

protected:
    // The children whose appearance follows this controller's (by default
    // those whose views are in this controller's view).
    virtual std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding();
    // How this controller is presented in practice (alerts override it).
    virtual ModalPresentationStyle effectivePresentationStyle() const { return presentationStyle_; }
    // Runs the hooks of `event` (the toolkit calls it after each callback).
    void runHooks(ViewControllerEvent event);

private:
    friend class PresentationTransition;
    class LayoutRelay;
    std::shared_ptr<ViewController> rootAncestor();
    void installView(std::shared_ptr<View> view);
    void startDismissal(bool animated, std::function<void()> completion);

    std::string layoutName_;
    LayoutBuilder layoutBuilder_;
    std::shared_ptr<View> view_;
    std::shared_ptr<LayoutRelay> layoutRelay_;
    struct BarGuide;
    std::shared_ptr<BarGuide> topGuide_;
    std::shared_ptr<BarGuide> bottomGuide_;
    std::shared_ptr<LayoutGuide> barGuide(std::shared_ptr<BarGuide>& slot, bool top);
    void updateBarGuides();
    // How far the bars of the containers this controller is in (navigation
    // bar and toolbar, tab bar) cover its root view, as insets from its
    // edges; bars stacked on one another (a toolbar on a tab bar) count together.
    EdgeInsets barInsets() const;
    void updateScrollViewInsets();
    bool loadingView_ = false;
    std::string title_;
    NavigationItemPtr navigationItem_;
    std::shared_ptr<TabBarItem> tabBarItem_;
    std::vector<BarButtonItemPtr> toolbarItems_;
    unsigned extendedEdges_ = RectEdgeAll;
    bool adjustsScrollViewInsets_ = true;

    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    std::vector<std::weak_ptr<ViewController>> forwarded_;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;

    std::vector<std::shared_ptr<ViewController>> children_;
    std::weak_ptr<ViewController> parent_;

    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    // The view the presented controller's view sits in while presented.
    std::shared_ptr<View> presentationContainer_;
    // Where a full-screen presentation took this (presenting) controller's view from.
    std::weak_ptr<View> hiddenViewSuperview_;
    std::size_t hiddenViewIndex_ = 0;
    // The presentation or dismissal this controller runs as presenter.
    std::shared_ptr<TransitionContext> activeTransition_;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    std::weak_ptr<TransitioningDelegate> transitioningDelegate_;

    struct Hook {
        int token;
        ViewControllerEvent event;
        std::function<void(ViewController&)> run;
    };
    std::vector<Hook> hooks_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
