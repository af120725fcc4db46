// Input events of the view toolkit: touches (one finger, a pointer with a
// button held, or an injected touch) and key presses. The window host and
// the event injector both build these and hand them to Window::sendEvent,
// so a test and a real window take the same path.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class Window;
class GestureRecognizer;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger from touch-down to lift-off. Locations are kept in window
// coordinates and converted on request.
class Touch {
public:
    Touch(std::int64_t id, Point locationInWindow, double timestamp)
        : id_(id), location_(locationInWindow), previous_(locationInWindow), timestamp_(timestamp) {}

    std::int64_t identifier() const { return id_; }
    TouchPhase phase() const { return phase_; }
    // Taps in quick succession at about the same place: 1, 2, ...
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    // The view hit-tested at touch-down and the window it is in.
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // `view` null: window coordinates.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;
    Point locationInWindow() const { return location_; }
    const std::vector<std::weak_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

private:
    friend class Window;
    std::int64_t id_;
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    Point location_;
    Point previous_;
    double timestamp_;
    std::weak_ptr<View> view_;
    std::weak_ptr<Window> window_;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers_;
    bool deliverToView_ = true;
};

using TouchList = std::vector<std::shared_ptr<Touch>>;

// One touch event: the touches whose phase changed, at one moment.
struct TouchEvent {
    double timestamp = 0;  // seconds, monotonic
    TouchList changed;
    TouchList all;  // every touch down now, the changed ones included
};

enum class Key { Character, Return, Backspace, Delete, Tab, Escape, Left, Right, Up, Down, Home, End };

struct KeyPress {
    Key key = Key::Character;
    std::string text;  // UTF-8 for Key::Character
    bool shift = false;
    bool control = false;
    bool alt = false;
};

// What a host or the injector reports: one touch's new phase and place.
struct TouchInput {
    std::int64_t id = 0;
    TouchPhase phase = TouchPhase::Began;
    Point locationInWindow;
};

}  // namespace platform::ui

CARDSERVICES_API_END
