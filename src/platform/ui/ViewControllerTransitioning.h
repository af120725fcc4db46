// Custom transitions between view controllers. A transitioning delegate
// hands out animators for presenting and dismissing a controller; an
// animator moves the views inside the transition's container view over its
// duration (on the clock, through Animation) and tells the transition
// context when it is done; the context then finishes the presentation or
// dismissal (views, appearance callbacks, completion).
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class ViewController;

enum class TransitionKey { From, To };

// What an animator is given for one transition.
class TransitionContext {
public:
    virtual ~TransitionContext() = default;
    // The view in which the transition takes place; the animator adds the
    // "to" view of a presentation to it.
    virtual std::shared_ptr<View> containerView() const = 0;
    virtual std::shared_ptr<ViewController> viewControllerForKey(TransitionKey key) const = 0;
    // The root view of that controller.
    virtual std::shared_ptr<View> viewForKey(TransitionKey key) const = 0;
    // Where the controller's view starts and ends (a null rect when unknown
    // or when the view leaves the screen).
    virtual Rect initialFrameForViewController(const ViewController& controller) const = 0;
    virtual Rect finalFrameForViewController(const ViewController& controller) const = 0;
    virtual bool isAnimated() const = 0;
    virtual bool transitionWasCancelled() const = 0;
    // Marks the transition cancelled (before completeTransition(false)).
    virtual void cancelInteractiveTransition() = 0;
    // Ends the transition: finished (true) or abandoned (false). Only the
    // first call counts.
    virtual void completeTransition(bool didComplete) = 0;
};

// An animator of one kind of transition.
class AnimatedTransitioning {
public:
    virtual ~AnimatedTransitioning() = default;
    virtual double transitionDuration(TransitionContext* context) const = 0;
    virtual void animateTransition(TransitionContext& context) = 0;
    // Told after the context completed.
    virtual void animationEnded(bool /*transitionCompleted*/) {}
};

// Hands out the animators of a controller presented with the custom style.
// Each answer may be empty: the toolkit's own animation is used then.
class TransitioningDelegate {
public:
    virtual ~TransitioningDelegate() = default;
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForPresentedController(
        ViewController& /*presented*/, ViewController& /*presenting*/, ViewController& /*source*/) {
        return nullptr;
    }
    virtual std::shared_ptr<AnimatedTransitioning> animationControllerForDismissedController(
        ViewController& /*dismissed*/) {
        return nullptr;
    }
};

}  // namespace platform::ui

CARDSERVICES_API_END
