// Navigation flows. A flow shows a sequence of screens for one presenting
// controller: pushed onto it when it is a navigation controller, otherwise
// presented in an ORVONavigationController of the flow's own. When the user
// backs out of the flow's first screen the base calls the subclass's
// cancelFlow, once, after the transition has finished; ending the flow
// itself (dismiss all, back to the start) runs the caller's closure instead.
//
// Flows are owned by a std::shared_ptr, which the owner keeps until the
// flow has ended: the end-of-transition steps hold the flow weakly and do
// nothing once it is gone. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewControllerTransitioning.h"

CARDSERVICES_API_BEGIN

class ORVOFlowManagerProtocol {
public:
    virtual ~ORVOFlowManagerProtocol() = default;
    // Shows the flow's first screen.
    virtual void start() = 0;
    // Builds the first screen without showing it (may be empty).
    virtual std::shared_ptr<platform::ui::ViewController> startViewController() = 0;
    // Optional: the user went back out of the flow's first screen. Answers
    // false when the flow does not take it (the default).
    virtual bool cancelFlow() { return false; }
    // Optional: the flow's name (not answered by default; the base never reads it).
    virtual std::optional<std::string> flowName() const { return std::nullopt; }
};

class ORVOBaseFlowManager : public ORVOFlowManagerProtocol, public std::enable_shared_from_this<ORVOBaseFlowManager> {
public:
    // A flow that shows its screens itself has no presenting controller;
    // the base operations that go through it then do nothing.
    ORVOBaseFlowManager() = default;
    explicit ORVOBaseFlowManager(const std::shared_ptr<platform::ui::ViewController>& presentingViewController)
        : presenting_(presentingViewController) {}

    // Abstract: a subclass implements both. The base reports the call and answers nothing.
    void start() override;
    std::shared_ptr<platform::ui::ViewController> startViewController() override;

    // Starts the flow with `controller`, or pushes it when already started.
    void startFlowWithViewController(std::shared_ptr<platform::ui::ViewController> controller);
    // In presented mode `delegate` animates the flow's navigation controller
    // (custom style, held by it); without one it is presented full screen.
    void startFlowWithViewController(std::shared_ptr<platform::ui::ViewController> controller,
                                     std::shared_ptr<platform::ui::TransitioningDelegate> delegate);
    // For a flow that begins on a screen already shown (not a navigation controller).
    void startFlowWithExistingInitialViewController(const std::shared_ptr<platform::ui::ViewController>& controller);
    void pushViewControllerInFlow(std::shared_ptr<platform::ui::ViewController> controller);
    // Presents from the top controller above the presenting one; full
    // screen unless the controller's style is custom. The flow's state stays.
    void presentViewControllerInFlow(std::shared_ptr<platform::ui::ViewController> controller, bool animated,
                                     std::function<void()> completion = {});

    // One screen back; cancelFlow when the screen left was the flow's first.
    void popToPreviousVCAndCancelFlowIfNeeded();
    // Takes `controller` away the way it was shown (popped when pushed,
    // otherwise dismissed), animated; cancelFlow when it was all that was
    // left of the flow.
    void dismissViewControllerAndCancelFlowIfNeeded(const std::shared_ptr<platform::ui::ViewController>& controller);
    // Ends the whole flow without cancelFlow; `completion` runs at the end.
    void dismissAllViewControllersWithCompletionBlock(std::function<void()> completion);
    // Back to initialViewController (what the flow's navigation controller
    // presents goes first, without animation); `completion` runs at the end.
    void dismissToInitialViewControllerWithCompletionBlock(std::function<void()> completion);

    // --- state, derived on every read from the presenting controller
    std::shared_ptr<platform::ui::ViewController> presentingViewController() const { return presenting_.lock(); }
    const std::shared_ptr<platform::ui::ViewController>& initialViewController() const { return initial_; }
    void setInitialViewController(std::shared_ptr<platform::ui::ViewController> controller) {
        initial_ = std::move(controller);
    }
    bool isFlowPushedOnAnExistingNavigationController() const;
    std::shared_ptr<platform::ui::NavigationController> flowNavigationController() const;
    bool isAlreadyStarted() const;
    std::shared_ptr<platform::ui::ViewController> firstViewControllerOfFlow() const;

private:
    // Calls cancelFlow once the transition has finished, when `shouldCancel`
    // and the flow still exists.
    std::function<void()> endStep(bool shouldCancel);

    std::weak_ptr<platform::ui::ViewController> presenting_;
    std::shared_ptr<platform::ui::ViewController> initial_;
};

CARDSERVICES_API_END
