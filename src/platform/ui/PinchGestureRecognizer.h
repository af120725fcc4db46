// A pinch: two fingers moving apart or together. It begins once their
// distance has changed by `minimumChange` points and then reports, on every
// move, the scale (current distance over the distance when it began) and
// the centroid of the two fingers; it ends when a finger lifts.
#pragma once

#include "CardServicesExport.h"
#include "platform/ui/GestureRecognizer.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class PinchGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PinchGestureRecognizer> make(Action action = {});
    static constexpr double minimumChange = 8;

    // Distance now over the distance at the start (1 before it begins).
    double scale() const { return scale_; }
    // Restarts the scale from `scale` at the present distance.
    void setScale(double scale);
    // Scale per second over the last moves.
    double velocity() const { return velocity_; }

    void touchesBegan(const TouchList& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchList& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchList& touches, const TouchEvent& event) override;
    void reset() override;

private:
    double spread() const;
    double startSpread_ = 0;
    double baseScale_ = 1;
    double scale_ = 1;
    double velocity_ = 0;
    double lastTime_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
