/*
 * Shows and hides progress displays over a view that the toast holds only weakly. A plain toast
 * makes a new display at each show() and does not keep it; a progress-bar toast makes one in
 * advance, hidden, and keeps it in hud_, so setLabelText and setProgress act only on that kind.
 * Hiding goes through the view and takes down every display found there, whichever toast added it.
 */
#include "ui/controls/ORVOToast.h"

#include "platform/dispatch/Queue.h"
#include "ui/additions/ViewConstraints.h"

using namespace platform::ui;

std::shared_ptr<ORVOToast> ORVOToast::toastWithText(std::optional<std::string> text,
                                                    const std::shared_ptr<View>& view) {
    return std::make_shared<ORVOToast>(std::move(text), view);
}

std::shared_ptr<ORVOToast> ORVOToast::toastWithActivityIndicatorOverView(const std::shared_ptr<View>& view) {
    return toastWithText(std::nullopt, view);
}

std::shared_ptr<ORVOToast> ORVOToast::toastWithProgressBarOverView(const std::shared_ptr<View>& view) {
    auto toast = toastWithText(std::nullopt, view);
    // Without a view the toast has no display, and show() does nothing.
    if (!view) return toast;
    auto hud = ProgressHUD::make(*view);
    hud->setMode(ProgressHUD::Mode::HorizontalBar);
    hud->setRemoveFromSuperViewOnHide(true);
    hud->setMinShowTime(kMinimumDisplayTime);
    hud->setAnimationType(ProgressHUD::AnimationType::ZoomIn);
    hud->setHidden(true);
    orvo_addSameSizedSubView(*view, hud);
    toast->hud_ = std::move(hud);
    return toast;
}

void ORVOToast::show() {
    if (hud_) {
        // Once hidden it has left the view: showing it again shows nothing.
        if (hud_->superview()) hud_->show(true);
        return;
    }
    auto view = view_.lock();
    if (!view) return;
    auto hud = ProgressHUD::make(*view);
    hud->setAnimationType(ProgressHUD::AnimationType::ZoomIn);
    if (text_) hud->setLabelText(*text_);
    hud->setMinShowTime(kMinimumDisplayTime);
    hud->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view->addSubview(hud);
    hud->show(true);
}

void ORVOToast::hide() { hideWithCompletionBlock(nullptr); }

void ORVOToast::hideWithCompletionBlock(std::function<void()> completion) {
    auto view = view_.lock();
    if (!view) return;
    // The completion is given to a single display, though the loop hides them all, and is set
    // before hiding starts.
    if (auto top = ProgressHUD::HUDForView(*view)) {
        top->setAnimationType(ProgressHUD::AnimationType::ZoomOut);
        if (completion) top->setCompletionBlock(std::move(completion));
    }
    for (auto& hud : ProgressHUD::allHUDsForView(*view)) {
        // show() does not set this for a plain toast; without it the hidden display would stay in
        // the view.
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hide(true);
    }
}

void ORVOToast::hideOnMainThreadWithCompletionBlock(std::function<void()> completion) {
    // The queued block does not keep the toast alive, so the caller must hold it until the block
    // has run.
    std::weak_ptr<ORVOToast> weak = weak_from_this();
    platform::Queue::main()->async([weak, completion = std::move(completion)]() mutable {
        if (auto self = weak.lock()) self->hideWithCompletionBlock(std::move(completion));
    });
}

void ORVOToast::setLabelText(const std::string& text) {
    if (hud_) hud_->setLabelText(text);
}

void ORVOToast::setProgress(double progress) {
    if (hud_) hud_->setProgress(progress);
}
