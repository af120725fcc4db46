/*
 * Turns scripted gestures and text into a timed series of calls on one window. Touches reach
 * sendTouches() stamped with now(), while key presses go to sendKey() without a time. Gestures
 * alternate input with step(), which moves time on the manual clock or, without one, in offset_,
 * so the order of these calls sets the timestamps the window gets. With a null window nothing is
 * sent, yet time still passes.
 */
#include "platform/ui/EventInjector.h"

#include <algorithm>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Window.h"

namespace platform::ui {

EventInjector::EventInjector(std::shared_ptr<Window> window, std::shared_ptr<platform::ManualClock> clock)
    : window_(std::move(window)), clock_(std::move(clock)) {}

double EventInjector::now() const {
    auto t = (clock_ ? static_cast<const platform::Clock&>(*clock_) : *platform::Clock::shared()).monotonicNow();
    // offset_ stays 0 with a manual clock, because step() then moves the clock itself and the time
    // must not count twice.
    return std::chrono::duration<double>(t.time_since_epoch()).count() + offset_;
}

void EventInjector::step(double seconds) {
    if (clock_) {
        clock_->advance(seconds);
        // Work the clock handed to the main queue runs before the next input.
        platform::MainLoop::main()->runUntilIdle();
    } else {
        offset_ += seconds;
    }
}

void EventInjector::wait(double seconds) { step(seconds); }

void EventInjector::send(std::int64_t id, TouchPhase phase, Point p) {
    if (!window_) return;
    window_->sendTouches({TouchInput{id, phase, p}}, now());
}

void EventInjector::touchDown(Point p, std::int64_t id) { send(id, TouchPhase::Began, p); }
void EventInjector::touchMove(Point p, std::int64_t id) { send(id, TouchPhase::Moved, p); }
void EventInjector::touchUp(Point p, std::int64_t id) { send(id, TouchPhase::Ended, p); }
void EventInjector::touchCancel(std::int64_t id) {
    if (window_) window_->sendTouches({TouchInput{id, TouchPhase::Cancelled, {}}}, now());
}

void EventInjector::tap(Point p, int count) {
    for (int i = 0; i < count; ++i) {
        // The gap falls only between taps. With a manual clock and default intervals, a double tap
        // goes down at 0 s, up at 0.05 s, down at 0.15 s and up at 0.2 s.
        if (i > 0) step(tapGap_);
        touchDown(p);
        step(step_ * 3);
        touchUp(p);
    }
}

void EventInjector::pan(Point from, Point to, int steps) {
    if (steps < 1) steps = 1;
    touchDown(from);
    for (int i = 1; i <= steps; ++i) {
        step(step_);
        double t = static_cast<double>(i) / steps;
        touchMove({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    // One more interval separates the last move from the lift, so a pan spans steps + 1 intervals.
    step(step_);
    touchUp(to);
}

void EventInjector::press(const KeyPress& key) {
    if (window_) window_->sendKey(key);
}

void EventInjector::type(const std::string& text, std::optional<Point> at) {
    if (at) tap(*at);
    // One key press per character (UTF-8 sequence); newlines are Return.
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
        // counts as 1, which keeps the loop advancing.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
        len = std::min(len, text.size() - i);
        KeyPress k;
        if (text[i] == '\n') {
            k.key = Key::Return;
        } else if (text[i] == '\t') {
            k.key = Key::Tab;
        } else {
            k.text = text.substr(i, len);
        }
        press(k);
        i += len;
    }
}

}  // namespace platform::ui
