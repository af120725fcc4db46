/*
 * Follows one touch through a control and reports it as event bits to the registered actions.
 * touchesBegan starts the tracking that the other touch handlers require, and each handler updates
 * tracking and highlight before it sends, so actions see the new state. Only the first touch of a
 * list counts.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace platform::ui {

int Control::addTarget(unsigned events, Action action) {
    // Real tokens start at 1, so 0 means that nothing was registered.
    if (!action || events == 0) return 0;
    int token = nextToken_++;
    targets_.push_back({token, events, std::move(action)});
    return token;
}

void Control::removeTarget(int token) {
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](auto& t) { return t.token == token; }),
                   targets_.end());
}

bool Control::hasActions(unsigned events) const {
    return std::any_of(targets_.begin(), targets_.end(), [&](auto& t) { return (t.events & events) != 0; });
}

void Control::sendActionsForControlEvents(unsigned events) {
    // An action may drop the last outside reference to the control. The control must itself be
    // owned by a shared_ptr.
    auto keep = shared_from_this();
    // Lower bits go first, so a drag event precedes its enter or exit event. The loop ends when
    // the bit is shifted out.
    for (unsigned bit = 1; bit != 0; bit <<= 1) {
        if (!(events & bit)) continue;
        // Actions may add or remove targets while they run. The fresh copy for each bit makes such
        // changes count from the next bit on.
        auto targets = targets_;
        for (auto& t : targets)
            if (t.events & bit) t.action(*this, bit);
    }
}

bool Control::inside(const Touch& t) const {
    Point p = t.locationInView(this);
    return contains(inset(bounds(), -kTouchSlop, -kTouchSlop), p);
}

void Control::touchesBegan(const TouchList& touches, const TouchEvent&) {
    if (!enabled_ || touches.empty()) return;
    tracking_ = true;
    wasInside_ = true;
    setHighlighted(true);
    unsigned events = TouchDown;
    if (touches.front()->tapCount() > 1) events |= TouchDownRepeat;
    sendActionsForControlEvents(events);
}

void Control::touchesMoved(const TouchList& touches, const TouchEvent&) {
    if (!tracking_ || touches.empty()) return;
    bool in = inside(*touches.front());
    unsigned events = in ? TouchDragInside : TouchDragOutside;
    if (in != wasInside_) events |= in ? TouchDragEnter : TouchDragExit;
    wasInside_ = in;
    setHighlighted(in);
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchList& touches, const TouchEvent&) {
    if (!tracking_ || touches.empty()) return;
    tracking_ = false;
    setHighlighted(false);
    bool in = inside(*touches.front());
    sendActionsForControlEvents(in ? TouchUpInside : TouchUpOutside);
}

void Control::touchesCancelled(const TouchList&, const TouchEvent&) {
    if (!tracking_) return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(TouchCancel);
}

}  // namespace platform::ui
