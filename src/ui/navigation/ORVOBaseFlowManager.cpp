/*
 * Runs a sequence of screens in one of two modes, chosen anew on each call from the type of the
 * presenting controller. In pushed mode the flow shares an existing stack, and initial_ marks the
 * screen just below its first one; in presented mode it has the whole stack of the navigation
 * controller presented over the presenting one. The methods that go back compare the leaving
 * screen with the flow's first before the transition starts, and hand over the resulting end step
 * to run after it. The presenting controller is held weakly, so once it is gone no flow navigation
 * controller is found.
 */
#include "ui/navigation/ORVOBaseFlowManager.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "ui/additions/NavigationControllerAdditions.h"
#include "ui/navigation/ORVONavigationController.h"
#include "ui/navigation/ViewControllerAdditions.h"

using namespace platform::ui;

void ORVOBaseFlowManager::start() {
    PLATFORM_ASSERT_FAILURE("Should be implemented by base class");
    WDXLogError("Should be implemented by base class");
}

std::shared_ptr<ViewController> ORVOBaseFlowManager::startViewController() {
    PLATFORM_ASSERT_FAILURE("Should be implemented by base class");
    WDXLogError("Should be implemented by base class");
    return nullptr;
}

// An expired presenting controller also gives false, so callers on the presented path still have
// to check it for null.
bool ORVOBaseFlowManager::isFlowPushedOnAnExistingNavigationController() const {
    return std::dynamic_pointer_cast<NavigationController>(presenting_.lock()) != nullptr;
}

std::shared_ptr<NavigationController> ORVOBaseFlowManager::flowNavigationController() const {
    auto presenting = presenting_.lock();
    if (!presenting) return nullptr;
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(presenting)) return nav;
    return std::dynamic_pointer_cast<NavigationController>(presenting->presentedViewController());
}

// In pushed mode initial_ alone decides, so a flow counts as started as soon as its starting
// screen is recorded, even with nothing pushed yet.
bool ORVOBaseFlowManager::isAlreadyStarted() const {
    if (isFlowPushedOnAnExistingNavigationController()) return initial_ != nullptr;
    return flowNavigationController() != nullptr;
}

std::shared_ptr<ViewController> ORVOBaseFlowManager::firstViewControllerOfFlow() const {
    auto nav = flowNavigationController();
    if (!nav) return nullptr;
    const auto& stack = nav->viewControllers();
    if (isFlowPushedOnAnExistingNavigationController()) {
        // With the stack A, B, C and initial_ A, the answer is B. With only A the loop does not
        // run and the flow has no first screen. Writing the bound as i + 1 also keeps an empty
        // stack from wrapping the unsigned size.
        for (std::size_t i = 0; i + 1 < stack.size(); ++i) {
            if (stack[i] == initial_) return stack[i + 1];
        }
        return nullptr;
    }
    return stack.empty() ? nullptr : stack.front();
}

// The decision is taken by the caller beforehand and stored, because after the transition the
// stack no longer shows which screen was left. The weak pointer keeps a pending transition from
// prolonging the flow's life.
std::function<void()> ORVOBaseFlowManager::endStep(bool shouldCancel) {
    std::weak_ptr<ORVOBaseFlowManager> weak = weak_from_this();
    return [weak, shouldCancel] {
        if (!shouldCancel) return;
        if (auto self = weak.lock()) self->cancelFlow();
    };
}

void ORVOBaseFlowManager::startFlowWithViewController(std::shared_ptr<ViewController> controller) {
    startFlowWithViewController(std::move(controller), nullptr);
}

void ORVOBaseFlowManager::startFlowWithViewController(std::shared_ptr<ViewController> controller,
                                                      std::shared_ptr<TransitioningDelegate> delegate) {
    if (!controller) return;
    // A started flow just gets another push, and the delegate is ignored: it matters only when the
    // flow's own navigation controller is presented.
    if (isAlreadyStarted()) {
        if (auto nav = flowNavigationController()) nav->pushViewController(std::move(controller), true);
        return;
    }
    auto presenting = presenting_.lock();
    if (!presenting) return;
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(presenting)) {
        // This must come before the push, while the top is still the screen the flow starts from;
        // afterwards the top would be the flow's own first screen.
        if (!initial_) initial_ = nav->topViewController();
        nav->pushViewController(std::move(controller), true);
        return;
    }
    // In presented mode the first screen is the front of the stack, so no marker from an earlier
    // start is kept.
    initial_.reset();
    auto nav = ORVONavigationController::make(std::move(controller));
    if (delegate) {
        nav->setModalPresentationStyle(ModalPresentationStyle::Custom);
        nav->setTransitioningDelegateProperty(std::move(delegate));
    } else {
        nav->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    }
    presenting->presentViewController(nav, true);
}

void ORVOBaseFlowManager::startFlowWithExistingInitialViewController(
    const std::shared_ptr<ViewController>& controller) {
    // The marker is looked up among the screens of a stack, so a navigation controller is refused
    // and the earlier marker stays. A null controller passes this test and clears the marker.
    if (std::dynamic_pointer_cast<NavigationController>(controller)) return;
    initial_ = controller;
}

void ORVOBaseFlowManager::pushViewControllerInFlow(std::shared_ptr<ViewController> controller) {
    if (isAlreadyStarted()) {
        if (auto nav = flowNavigationController()) nav->pushViewController(std::move(controller), true);
    } else {
        startFlowWithViewController(std::move(controller));
    }
}

void ORVOBaseFlowManager::presentViewControllerInFlow(std::shared_ptr<ViewController> controller, bool animated,
                                                      std::function<void()> completion) {
    if (!controller) return;
    // A custom style is left alone so that a controller with its own transition keeps it.
    if (controller->modalPresentationStyle() != ModalPresentationStyle::Custom) {
        controller->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
    }
    auto top = orvo_topPresentViewController(presenting_.lock());
    if (top) top->presentViewController(std::move(controller), animated, std::move(completion));
}

void ORVOBaseFlowManager::popToPreviousVCAndCancelFlowIfNeeded() {
    auto nav = flowNavigationController();
    if (!nav) return;
    auto top = nav->topViewController();
    auto first = firstViewControllerOfFlow();
    // In pushed mode with the stack A, B and initial_ A, B is both first and top, so popping it
    // cancels the flow. With A, B, C only C goes and the end step does nothing. Testing first for
    // null keeps a missing first screen from matching a missing top.
    auto end = endStep(first && first == top);
    // The first screen of a presented flow is the root of its stack with nothing below to return
    // to, so the whole navigation controller is dismissed instead of popped.
    if (!isFlowPushedOnAnExistingNavigationController() && first && first == top) {
        if (auto presenting = presenting_.lock()) presenting->dismissViewController(true, std::move(end));
        return;
    }
    orvo_popViewControllerAnimated(*nav, true, std::move(end));
}

void ORVOBaseFlowManager::dismissViewControllerAndCancelFlowIfNeeded(
    const std::shared_ptr<ViewController>& controller) {
    if (!controller) return;
    bool ends = false;
    auto presenting = presenting_.lock();
    if (isFlowPushedOnAnExistingNavigationController()) {
        // The flow's first screen popped, or a screen presented over the
        // flow's start once nothing of the flow is pushed.
        auto nav = flowNavigationController();
        ends = nav && ((nav->topViewController() == initial_ && controller->presentingViewController() == nav) ||
                       controller == firstViewControllerOfFlow());
    } else {
        // The flow's navigation controller, or its first screen, which
        // leaves with it.
        auto presented = presenting ? presenting->presentedViewController() : nullptr;
        auto nav = std::dynamic_pointer_cast<NavigationController>(presented);
        ends = presented && (presented == controller || (nav && orvo_rootViewController(*nav) == controller));
    }
    // The value of ends has to be settled before this call, since leaving changes the stack and
    // the presented controllers it was read from.
    orvo_leaveViewController(controller, true, ends ? endStep(true) : std::function<void()>());
}

void ORVOBaseFlowManager::dismissAllViewControllersWithCompletionBlock(std::function<void()> completion) {
    // A pushed flow shares its navigation controller with the screens below it, so it is popped
    // back to the marker; a presented one goes as a whole with its navigation controller.
    if (isFlowPushedOnAnExistingNavigationController()) {
        dismissToInitialViewControllerWithCompletionBlock(std::move(completion));
        return;
    }
    if (auto presenting = presenting_.lock()) presenting->dismissViewController(true, std::move(completion));
}

void ORVOBaseFlowManager::dismissToInitialViewControllerWithCompletionBlock(std::function<void()> completion) {
    auto nav = flowNavigationController();
    if (!nav) return;
    if (nav->presentedViewController()) {
        std::weak_ptr<ORVOBaseFlowManager> weak = weak_from_this();
        // The pop waits for the dismissal to finish, and the navigation controller is looked up
        // again because it may have gone by then. If the flow or that controller is gone, the
        // completion is not run. The lambda is mutable so that the captured completion can be
        // moved out.
        nav->dismissViewController(false, [weak, completion = std::move(completion)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (auto flowNav = self->flowNavigationController()) {
                orvo_popToViewController(*flowNav, self->initial_, true, std::move(completion));
            }
        });
        return;
    }
    orvo_popToViewController(*nav, initial_, true, std::move(completion));
}
