#include "platform/ui/PinchGestureRecognizer.h"

#include <cmath>

namespace platform::ui {

std::shared_ptr<PinchGestureRecognizer> PinchGestureRecognizer::make(Action action) {
    auto r = std::make_shared<PinchGestureRecognizer>();
    if (action) r->addTarget(std::move(action));
    return r;
}

double PinchGestureRecognizer::spread() const {
    if (touches_.size() < 2) return 0;
    return distance(touches_[0]->locationInWindow(), touches_[1]->locationInWindow());
}

void PinchGestureRecognizer::setScale(double scale) {
    if (std::isnan(scale) || scale <= 0) return;
    baseScale_ = scale;
    startSpread_ = spread();
    scale_ = scale;
}

void PinchGestureRecognizer::touchesBegan(const TouchList&, const TouchEvent& event) {
    if (state_ != State::Possible) return;
    if (touches_.size() > 2) {
        setState(State::Failed);
        return;
    }
    if (touches_.size() == 2) {
        startSpread_ = spread();
        lastTime_ = event.timestamp;
    }
}

void PinchGestureRecognizer::touchesMoved(const TouchList&, const TouchEvent& event) {
    if (touches_.size() < 2 || startSpread_ <= 0) return;
    double d = spread();
    if (state_ == State::Possible) {
        if (std::abs(d - startSpread_) < minimumChange) return;
        // The scale counts from the distance at which the pinch began.
        startSpread_ = d;
        baseScale_ = 1;
        scale_ = 1;
        lastTime_ = event.timestamp;
        setState(State::Began);
        return;
    }
    if (state_ != State::Began && state_ != State::Changed) return;
    double next = baseScale_ * d / startSpread_;
    double dt = event.timestamp - lastTime_;
    if (dt > 0) velocity_ = (next - scale_) / dt;
    lastTime_ = event.timestamp;
    scale_ = next;
    setState(State::Changed);
}

void PinchGestureRecognizer::touchesEnded(const TouchList&, const TouchEvent&) {
    if (state_ == State::Began || state_ == State::Changed)
        setState(State::Ended);
    else if (state_ == State::Possible && touches_.size() <= 1)
        setState(State::Failed);
}

void PinchGestureRecognizer::touchesCancelled(const TouchList& touches, const TouchEvent& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

void PinchGestureRecognizer::reset() {
    GestureRecognizer::reset();
    startSpread_ = 0;
    baseScale_ = 1;
    scale_ = 1;
    velocity_ = 0;
}

}  // namespace platform::ui
