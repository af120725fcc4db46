// The transitioning delegate of screens presented over a dimmed background:
// the screen slides up from below while a black overlay fades in to a given
// opacity, and slides down again while the overlay fades out. One delegate
// serves any number of presentations; its two animators share one overlay
// view, which each transition moves into its container.
//
// The user sets the delegate as the transitioning delegate of the controller
// to present (of an ORVONavigationController through
// setTransitioningDelegateProperty, which keeps it alive) with the custom
// presentation style. Main thread only.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewControllerTransitioning.h"

CARDSERVICES_API_BEGIN

// Presentation styles (the wire values "none" and "dimBackground"); any
// other number behaves as none.
enum ORVOPresentationStyle : unsigned {
    ORVOPresentationStyleNone = 0,
    ORVOPresentationStyleDimBackground = 1,
};

// Slides the presented view up by its own height over the overlay, which
// fades from 0 to `opacity`.
class ORVODimBackgroundPresentAnimationController : public platform::ui::AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.4;
    ORVODimBackgroundPresentAnimationController(std::shared_ptr<platform::ui::View> overlayView, double opacity)
        : overlayView_(std::move(overlayView)), opacity_(opacity) {}

    const std::shared_ptr<platform::ui::View>& overlayView() const { return overlayView_; }
    double opacity() const { return opacity_; }

    double transitionDuration(platform::ui::TransitionContext*) const override { return kDuration; }
    void animateTransition(platform::ui::TransitionContext& context) override;

private:
    std::shared_ptr<platform::ui::View> overlayView_;
    double opacity_;
};

// Slides the dismissed view down by its own height while the overlay fades
// from where the presentation left it to 0.
class ORVOUndimBackgroundDismissAnimationController : public platform::ui::AnimatedTransitioning {
public:
    static constexpr double kDuration = 0.4;
    explicit ORVOUndimBackgroundDismissAnimationController(std::shared_ptr<platform::ui::View> overlayView)
        : overlayView_(std::move(overlayView)) {}

    const std::shared_ptr<platform::ui::View>& overlayView() const { return overlayView_; }

    double transitionDuration(platform::ui::TransitionContext*) const override { return kDuration; }
    void animateTransition(platform::ui::TransitionContext& context) override;

private:
    std::shared_ptr<platform::ui::View> overlayView_;
};

class ORVOCustomPresentationAnimationDelegate : public platform::ui::TransitioningDelegate {
public:
    ORVOCustomPresentationAnimationDelegate(double backgroundOpacity, unsigned presentationStyle);

    // Style 1 makes the two animators over one new overlay view; any other
    // style leaves both empty (the toolkit's own animations).
    void setupAnimationControllers(unsigned presentationStyle);

    double backgroundOpacity() const { return backgroundOpacity_; }
    void setBackgroundOpacity(double opacity) { backgroundOpacity_ = opacity; }
    const std::shared_ptr<platform::ui::AnimatedTransitioning>& presentAnimationController() const {
        return presentAnimationController_;
    }
    void setPresentAnimationController(std::shared_ptr<platform::ui::AnimatedTransitioning> animator) {
        presentAnimationController_ = std::move(animator);
    }
    const std::shared_ptr<platform::ui::AnimatedTransitioning>& dismissAnimationController() const {
        return dismissAnimationController_;
    }
    void setDismissAnimationController(std::shared_ptr<platform::ui::AnimatedTransitioning> animator) {
        dismissAnimationController_ = std::move(animator);
    }

    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForPresentedController(
        platform::ui::ViewController& presented, platform::ui::ViewController& presenting,
        platform::ui::ViewController& source) override;
    std::shared_ptr<platform::ui::AnimatedTransitioning> animationControllerForDismissedController(
        platform::ui::ViewController& dismissed) override;

private:
    double backgroundOpacity_ = 0;
    std::shared_ptr<platform::ui::AnimatedTransitioning> presentAnimationController_;
    std::shared_ptr<platform::ui::AnimatedTransitioning> dismissAnimationController_;
};

CARDSERVICES_API_END
