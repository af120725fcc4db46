#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

using namespace platform::ui;

namespace {

Rect movedDownByHeight(const Rect& r) { return {{r.origin.x, r.origin.y + r.size.height}, r.size}; }

void completeUnlessCancelled(TransitionContext* context) {
    context->completeTransition(!context->transitionWasCancelled());
}

}  // namespace

void ORVODimBackgroundPresentAnimationController::animateTransition(TransitionContext& context) {
    auto presented = context.viewForKey(TransitionKey::To);
    auto container = context.containerView();
    if (!presented || !container) {
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    auto overlay = overlayView_;
    overlay->setFrame(presented->frame());
    overlay->setBackgroundColor(Color::black());
    container->addSubview(presented);
    container->addSubview(overlay);
    overlay->setAlpha(0);
    const Rect finalFrame = presented->frame();
    presented->setFrame(movedDownByHeight(finalFrame));
    container->bringSubviewToFront(presented.get());
    const double opacity = opacity_;
    // The context outlives the animation: the presenter holds it until it completes.
    TransitionContext* ctx = &context;
    Animation::animate(
        transitionDuration(&context),
        [&] {
            overlay->setAlpha(opacity);
            presented->setFrame(finalFrame);
        },
        [ctx](bool) { completeUnlessCancelled(ctx); });
}

void ORVOUndimBackgroundDismissAnimationController::animateTransition(TransitionContext& context) {
    auto dismissed = context.viewForKey(TransitionKey::From);
    auto container = context.containerView();
    if (!dismissed || !container) {
        context.completeTransition(!context.transitionWasCancelled());
        return;
    }
    auto overlay = overlayView_;
    overlay->setFrame(dismissed->frame());
    overlay->setBackgroundColor(Color::black());
    container->addSubview(dismissed);
    container->addSubview(overlay);
    const Rect frame = dismissed->frame();
    const Rect endFrame = movedDownByHeight(frame);
    dismissed->setFrame(frame);
    container->bringSubviewToFront(dismissed.get());
    TransitionContext* ctx = &context;
    Animation::animate(
        transitionDuration(&context),
        [&] {
            overlay->setAlpha(0);
            dismissed->setFrame(endFrame);
        },
        [ctx](bool) { completeUnlessCancelled(ctx); });
}

ORVOCustomPresentationAnimationDelegate::ORVOCustomPresentationAnimationDelegate(double backgroundOpacity,
                                                                                 unsigned presentationStyle)
    : backgroundOpacity_(backgroundOpacity) {
    setupAnimationControllers(presentationStyle);
}

void ORVOCustomPresentationAnimationDelegate::setupAnimationControllers(unsigned presentationStyle) {
    if (presentationStyle == ORVOPresentationStyleDimBackground) {
        auto overlay = View::make();
        presentAnimationController_ =
            std::make_shared<ORVODimBackgroundPresentAnimationController>(overlay, backgroundOpacity_);
        dismissAnimationController_ = std::make_shared<ORVOUndimBackgroundDismissAnimationController>(overlay);
    } else {
        presentAnimationController_.reset();
        dismissAnimationController_.reset();
    }
}

std::shared_ptr<AnimatedTransitioning>
ORVOCustomPresentationAnimationDelegate::animationControllerForPresentedController(ViewController&, ViewController&,
                                                                                   ViewController&) {
    return presentAnimationController_;
}

std::shared_ptr<AnimatedTransitioning>
ORVOCustomPresentationAnimationDelegate::animationControllerForDismissedController(ViewController&) {
    return dismissAnimationController_;
}
