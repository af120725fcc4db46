// A navigation controller: a stack of view controllers of which the top one
// is shown, with a navigation bar above it (the top controller's navigation
// item, and a back button that pops) and an optional toolbar below it (the
// top controller's toolbar items). Pushes and pops slide the screens
// sideways on the clock; the appearance callbacks of the screens involved
// end when the slide does, so a transaction begun around a push or pop
// completes after it.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/ViewController.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class NavigationController;

enum class NavigationOperation { None, Push, Pop };

// Told as each screen is about to be shown and once it is. Both optional.
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& /*navigation*/, ViewController& /*controller*/,
                                        bool /*animated*/) {}
    virtual void didShowViewController(NavigationController& /*navigation*/, ViewController& /*controller*/,
                                       bool /*animated*/) {}
};

class NavigationController : public ViewController {
public:
    static constexpr double kTransitionDuration = 0.35;
    static constexpr double kHideShowBarDuration = 0.2;

    // A navigation controller (of type T) showing `root` (may be empty).
    template <typename T = NavigationController, typename... Args>
    static std::shared_ptr<T> make(std::shared_ptr<ViewController> root, Args&&... args) {
        auto nav = std::make_shared<T>(std::forward<Args>(args)...);
        if (root) nav->setViewControllers({std::move(root)}, false);
        return nav;
    }

    // `bar`: a navigation bar of a subclass (a plain one when empty).
    explicit NavigationController(std::shared_ptr<NavigationBar> bar = nullptr);
    ~NavigationController() override;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    // Replaces the stack; the new top slides in (as a push when it is new,
    // as a pop when it was in the stack) when animated.
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
    // What the top controller presents, else the top controller.
    std::shared_ptr<ViewController> visibleViewController() const;

    // Refused (ERROR line) for a controller already in a stack or presented.
    void pushViewController(std::shared_ptr<ViewController> controller, bool animated);
    // The popped controller; empty when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // The popped controllers (bottom first); empty when `controller` is the
    // top or not in the stack (an ERROR line for the latter).
    std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& controller,
                                                                     bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);

    NavigationBar& navigationBar() const { return *bar_; }
    const std::shared_ptr<NavigationBar>& navigationBarPtr() const { return bar_; }
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    Toolbar& toolbar() const { return *toolbar_; }
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated);

    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Whether a push or pop is still sliding.
    bool isTransitioning() const { return pending_.has_value(); }
    // The frame the top controller's view takes in the controller's view.
    Rect frameForChild(const ViewController& child) const;

    void loadView() override;
    std::string typeName() const override { return "NavigationController"; }

protected:
    std::vector<std::shared_ptr<ViewController>> childrenForAppearanceForwarding() override;

private:
    class ContainerView;
    struct Pending {
        int generation = 0;
        NavigationOperation operation = NavigationOperation::None;
        std::shared_ptr<ViewController> from;
        std::shared_ptr<ViewController> to;
        std::vector<std::shared_ptr<ViewController>> removed;
        bool appearance = false;
        bool animated = false;
    };
    bool canTakeChild(const std::shared_ptr<ViewController>& controller) const;
    void transition(std::shared_ptr<ViewController> from, NavigationOperation op,
                    std::vector<std::shared_ptr<ViewController>> removed, bool animated);
    void finishTransition(int generation);
    void finishPendingTransition();
    void layoutChrome();
    // Shows or hides one of the two bars (its hidden flag is `flag`),
    // sliding the content when animated.
    void setBarHidden(const std::shared_ptr<View>& bar, bool NavigationController::*flag, bool hidden, bool animated);
    // How far a tab bar of an enclosing tab bar controller covers the view's bottom.
    double bottomBarOverlap() const;
    double toolbarHeight() const;
    void updateBars(bool animated);

    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> content_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
    std::optional<Pending> pending_;
    int generation_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
