// Drives a window with touches and keys as a user would: taps, multi-taps,
// pans along a path and typed text, at points in window coordinates, through
// the window's hit testing and gesture dispatch (the path a real window's
// pointer takes). Event times come from the clock; with a ManualClock the
// injector advances it by each step so timers (double-tap waits,
// animations) and velocities see the time pass.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Window;

class EventInjector {
public:
    // `clock`: advanced by each step when given; otherwise event times
    // step on from the shared clock's time without waiting.
    explicit EventInjector(std::shared_ptr<Window> window, std::shared_ptr<platform::ManualClock> clock = nullptr);

    // Seconds between the steps of a gesture (default 1/60 s) and between
    // taps of a multi-tap (default 0.1 s).
    void setStepInterval(double s) { step_ = s; }
    void setTapInterval(double s) { tapGap_ = s; }

    void touchDown(Point p, std::int64_t id = 1);
    void touchMove(Point p, std::int64_t id = 1);
    void touchUp(Point p, std::int64_t id = 1);
    void touchCancel(std::int64_t id = 1);
    void tap(Point p, int count = 1);
    // Down at `from`, `steps` moves to `to`, up at `to`.
    void pan(Point from, Point to, int steps = 10);
    // Taps `at` (which may make a text view the first responder), then sends
    // the text's characters as key presses.
    void type(const std::string& text, std::optional<Point> at = std::nullopt);
    void press(const KeyPress& key);
    // Time passes with no input (runs due timers when the clock is manual).
    void wait(double seconds);

    double now() const;

private:
    void step(double seconds);
    void send(std::int64_t id, TouchPhase phase, Point p);
    std::shared_ptr<Window> window_;
    std::shared_ptr<platform::ManualClock> clock_;
    double offset_ = 0;
    double step_ = 1.0 / 60;
    double tapGap_ = 0.1;
};

}  // namespace platform::ui

CARDSERVICES_API_END
