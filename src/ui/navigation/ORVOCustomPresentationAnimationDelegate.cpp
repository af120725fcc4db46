#include "ui/navigation/ORVOCustomPresentationAnimationDelegate.h"

#include <optional>

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"

using namespace platform::ui;

namespace {

Rect movedDownByHeight(const Rect& r) { return {{r.origin.x, r.origin.y + r.size.height}, r.size}; }

void completeUnlessCancelled(TransitionContext* context) {
    context->completeTransition(!context->transitionWasCancelled());
}

}  // namespace

namespace {

// Both transitions: the moving view and the overlay (with the moving view's
// frame, black) in the container, the moving view on top; then over 0.4 s
// the overlay's alpha goes to `overlayAlpha` and the view's frame from
// `from` to `to`, and the transition completes unless cancelled.
void slideOverOverlay(TransitionContext& context, TransitionKey key, View& overlay, double overlayAlpha,
                      std::optional<double> startAlpha, bool fromBelow, double duration) {
    auto moving = context.viewForKey(key);
    auto container = context.containerView();
    if (!moving || !container) {
        completeUnlessCancelled(&context);
        return;
    }
    const Rect frame = moving->frame();
    overlay.setFrame(frame);
    overlay.setBackgroundColor(Color::black());
    container->addSubview(moving);
    container->addSubview(overlay.shared_from_this());
    if (startAlpha) overlay.setAlpha(*startAlpha);
    const Rect from = fromBelow ? movedDownByHeight(frame) : frame;
    const Rect to = fromBelow ? frame : movedDownByHeight(frame);
    moving->setFrame(from);
    container->bringSubviewToFront(moving.get());
    // The context outlives the animation: the presenter holds it until it completes.
    TransitionContext* ctx = &context;
    Animation::animate(
        duration,
        [&] {
            overlay.setAlpha(overlayAlpha);
            moving->setFrame(to);
        },
        [ctx](bool) { completeUnlessCancelled(ctx); });
}

}  // namespace

void ORVODimBackgroundPresentAnimationController::animateTransition(TransitionContext& context) {
    slideOverOverlay(context, TransitionKey::To, *overlayView_, opacity_, 0.0, true, transitionDuration(&context));
}

void ORVOUndimBackgroundDismissAnimationController::animateTransition(TransitionContext& context) {
    // The overlay keeps the alpha the presentation left it with.
    slideOverOverlay(context, TransitionKey::From, *overlayView_, 0, std::nullopt, false, transitionDuration(&context));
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
