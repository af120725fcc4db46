/*
 * Shows an image and turns it from a repeating main-queue timer; stopping or destroying the view
 * invalidates that timer. The timer is also the only record of running, so the animating state
 * cannot drift from it. Each replacement goes through setTimer, which ends the old timer first, so
 * a second start restarts the turn instead of doubling its speed.
 */
#include "ui/controls/WDXActivityIndicatorView.h"

#include <numbers>

#include "platform/dispatch/Queue.h"

using namespace platform::ui;

WDXActivityIndicatorView::WDXActivityIndicatorView(const Rect& frame, ImagePtr spinnerImage) : View(frame) {
    Size size = spinnerImage ? spinnerImage->size() : Size{};
    imageView_ = std::make_shared<ImageView>(Rect(0, 0, size.width, size.height));
    imageView_->setImage(std::move(spinnerImage));
    imageView_->setHidden(true);
    addSubview(imageView_);
}

std::shared_ptr<WDXActivityIndicatorView> WDXActivityIndicatorView::make(const Rect& frame, ImagePtr spinnerImage) {
    return std::make_shared<WDXActivityIndicatorView>(frame, std::move(spinnerImage));
}

WDXActivityIndicatorView::~WDXActivityIndicatorView() { timer_.invalidate(); }

void WDXActivityIndicatorView::setTimer(platform::Timer timer) {
    timer_.invalidate();
    timer_ = std::move(timer);
}

void WDXActivityIndicatorView::startAnimating() {
    imageView_->setHidden(false);
    turn_ = 0;
    imageView_->setTransform(AffineTransform::identity());
    // This pointer is empty unless a shared_ptr owns the view, in which case ticks would turn
    // nothing.
    std::weak_ptr<View> weak = weak_from_this();
    setTimer(platform::Timer::scheduled(platform::Queue::main(), kTickInterval, true, [weak] {
        if (auto self = std::static_pointer_cast<WDXActivityIndicatorView>(weak.lock())) self->rotate();
    }));
}

void WDXActivityIndicatorView::rotate() {
    turn_ = (turn_ + 1) % kSteps;
    imageView_->setTransform(AffineTransform::rotation(turn_ * std::numbers::pi / 6));
}

void WDXActivityIndicatorView::stopAnimating() {
    setTimer({});
    if (hidesWhenStopped_) imageView_->setHidden(true);
}

void WDXActivityIndicatorView::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // A running spinner stays visible and takes the new setting when it stops.
    if (!timer_.isValid()) imageView_->setHidden(hides);
}
