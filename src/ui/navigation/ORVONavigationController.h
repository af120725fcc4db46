// The themed navigation controller in which flows and full-screen Vizlets
// are shown. It owns its transitioning delegate (the toolkit's controllers
// hold theirs weakly), so a dimmed-background delegate set on it lives as
// long as it does, and it lets its top screen decide the status bar.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/NavigationController.h"

CARDSERVICES_API_BEGIN

class ORVONavigationController : public platform::ui::NavigationController {
public:
    // A navigation controller showing `root` (may be empty).
    static std::shared_ptr<ORVONavigationController> make(std::shared_ptr<platform::ui::ViewController> root) {
        return NavigationController::make<ORVONavigationController>(std::move(root));
    }
    ORVONavigationController() = default;

    // The toolkit's own, then the themed bar.
    void viewDidLoad() override;

    // The top screen's preferences apply; light content when there is none.
    std::shared_ptr<platform::ui::ViewController> childViewControllerForStatusBarStyle() const override {
        return topViewController();
    }
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override {
        return platform::ui::StatusBarStyle::LightContent;
    }

    // Held strongly.
    std::shared_ptr<platform::ui::TransitioningDelegate> transitioningDelegate() const override {
        return transitioningDelegate_;
    }
    void setTransitioningDelegate(std::shared_ptr<platform::ui::TransitioningDelegate> delegate) override {
        transitioningDelegate_ = std::move(delegate);
    }
    void setTransitioningDelegateProperty(std::shared_ptr<platform::ui::TransitioningDelegate> delegate) {
        setTransitioningDelegate(std::move(delegate));
    }

    std::string typeName() const override { return "ORVONavigationController"; }

private:
    std::shared_ptr<platform::ui::TransitioningDelegate> transitioningDelegate_;
};

CARDSERVICES_API_END
