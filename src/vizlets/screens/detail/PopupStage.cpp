/*
 * Sizes or constrains a view, wraps it in a popup and shows it in one of four placements, keeping
 * the popup and its template ID until dismissal. Each placement goes through the same step that
 * makes the popup, so settings are applied to it only after that step. Full-screen popups may also
 * start a timer, whose firing leads, one main queue turn later, into the same dismissal that
 * callers use. Dismissal clears the stage's state before it runs the callback, so the callback
 * finds no popup or template ID held.
 */
#include "vizlets/screens/detail/PopupStage.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "ui/additions/ViewConstraints.h"

using namespace platform::ui;

namespace vizlets::detail {

// The height is measured first because the frame set afterwards fixes both dimensions; content
// that grows later is not followed here.
void PopupStage::sizeView(const std::shared_ptr<View>& view, double width) {
    double height = heightForContainerWidth(view, width);
    view->setTranslatesAutoresizingMaskIntoConstraints(true);
    view->setFrame(Rect(0, 0, width, height));
}

void PopupStage::keep(std::string templateID, const std::shared_ptr<View>& content) {
    templateID_ = std::move(templateID);
    popup_ = ORVOPopup::make(content);
}

void PopupStage::showAnchored(std::string templateID, const std::shared_ptr<View>& view, double horizontalMargin,
                              double top, const std::shared_ptr<View>& inView, double duration,
                              double dimmingOverlayAlpha, bool shouldDismissOnBackgroundTouch,
                              std::function<void()> willDismiss, std::function<void()> didFinishShowing) {
    sizeView(view, inView->bounds().size.width - 2 * horizontalMargin);
    keep(std::move(templateID), view);
    double height = view->frame().size.height;
    Rect frame = inView->frame();
    // With a height of 200 and a top of 100 the centre is at 200; if the frame ends at 250, the
    // lower edge would pass it at 300, so the centre becomes 150.
    double centerY = top + height / 2;
    if (maxY(frame) < top + height) centerY = maxY(frame) - height / 2;
    double centerX = frame.origin.x + frame.size.width / 2;
    popup_->setWillStartDismissingCompletion(std::move(willDismiss));
    popup_->setDidFinishShowingCompletion(std::move(didFinishShowing));
    popup_->showAtCenter(Point{centerX, centerY}, inView, duration);
    // The popup appears on a later turn, so these settings are in force then.
    popup_->setShouldDismissOnContentTouch(false);
    popup_->setShouldDismissOnBackgroundTouch(shouldDismissOnBackgroundTouch);
    popup_->setDimmedMaskAlpha(dimmingOverlayAlpha);
}

void PopupStage::showCentred(std::string templateID, const std::shared_ptr<View>& view, double horizontalMargin,
                             const std::shared_ptr<View>& centerToView, double dimmingOverlayAlpha) {
    sizeView(view, Application::shared().screen().size.width - 2 * horizontalMargin);
    keep(std::move(templateID), view);
    popup_->setShouldDismissOnBackgroundTouch(false);
    popup_->setDimmedMaskAlpha(dimmingOverlayAlpha);
    // Only the frame's size counts, not its origin: a view of 320 by 480 gives the point (160,
    // 240) wherever it lies.
    Rect frame = centerToView->frame();
    popup_->showAtCenter(Point{frame.size.width / 2, frame.size.height / 2}, centerToView);
}

void PopupStage::showBottomSheet(std::string templateID, const std::shared_ptr<View>& view,
                                 double dimmingOverlayAlpha) {
    sizeView(view, Application::shared().screen().size.width);
    keep(std::move(templateID), view);
    popup_->setShouldDismissOnBackgroundTouch(false);
    popup_->setDimmedMaskAlpha(dimmingOverlayAlpha);
    popup_->setShowType(ShowType::SlideInFromBottom);
    popup_->showWithLayout({Popup::HorizontalLayout::Center, Popup::VerticalLayout::Bottom});
}

void PopupStage::showFullscreen(std::string templateID, const std::shared_ptr<View>& view, const Rect& containerFrame,
                                ShowType showType, DismissType dismissType, double timeout) {
    auto container = View::make(containerFrame);
    container->setBackgroundColor(Color::clear());
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    orvo_addEquallyWideBottomAlignedSubView(*container, view);
    auto reachUp = LayoutConstraint::make(LayoutItem(view), LayoutAttribute::Top, LayoutRelation::Equal,
                                          LayoutItem(container), LayoutAttribute::Top, 1, 0);
    // A low priority lets the top pin yield: in a container 800 high, a view with a required
    // height of 300 keeps it and rests on the bottom.
    reachUp->setPriority(250);
    container->addConstraint(reachUp);
    keep(std::move(templateID), container);
    popup_->setShouldDismissOnBackgroundTouch(false);
    popup_->setDimmedMaskAlpha(0);
    popup_->setShouldDismissOnContentTouch(false);
    popup_->setShowType(showType);
    popup_->setDismissType(dismissType);
    popup_->setMaskType(Popup::MaskType::None);
    popup_->showWithLayout({Popup::HorizontalLayout::Center, Popup::VerticalLayout::Bottom});
    addTimeoutWithInterval(timeout);
}

void PopupStage::addTimeoutWithInterval(double interval) {
    invalidateTimer();
    // The old timer is already stopped here, so an interval of 0 cancels a pending time-out; the
    // negated test also turns away NaN.
    if (!(interval > 0)) return;
    auto self = shared_from_this();
    timer_ =
        platform::Timer::scheduled(platform::Queue::main(), interval, false, [self] { self->handlePopupTimeout(); });
}

// Dismissing resets the timer, so it waits for the next turn, when the timer's own callback has
// returned. The weak reference lets a stage released meanwhile go without it.
void PopupStage::handlePopupTimeout() {
    std::weak_ptr<PopupStage> weak = weak_from_this();
    platform::Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->dismiss(true);
    });
}

void PopupStage::dismiss(bool animated) {
    invalidateTimer();
    if (auto popup = popup_) {
        std::weak_ptr<ORVOPopup> weak = popup;
        if (popup->isBeingShown()) {
            // Held weakly, since a popup owning a completion that owns the popup would never be
            // freed.
            popup->setDidFinishShowingCompletion([weak] {
                if (auto p = weak.lock()) p->dismiss(false);
            });
        } else {
            popup->dismiss(animated);
        }
    }
    popup_.reset();
    templateID_.reset();
    // Runs even when no popup was held, from a local copy, so the callback may replace itself
    // while running.
    if (auto callback = onDismiss_) callback();
}

void PopupStage::hide(bool hidden) {
    // Only visibility changes: a running time-out goes on and can dismiss a hidden popup.
    if (popup_) popup_->setHidden(hidden);
}

void PopupStage::setShouldNotAllowContentTouch(bool on) {
    shouldNotAllowContentTouch_ = on;
    if (popup_) popup_->setShouldNotAllowContentTouch(on);
}

}  // namespace vizlets::detail
