// A control: a view that turns touches into control events (touch down,
// touch up inside or outside, drag, cancel; a disabled control takes
// touches and sends nothing) and sends the events its
// subclasses raise (value changed, editing) to the actions registered for
// them. Buttons, switches and text fields build on it.
#pragma once

#include <functional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum ControlEvents : unsigned {
    TouchDown = 1 << 0,
    TouchDownRepeat = 1 << 1,
    TouchDragInside = 1 << 2,
    TouchDragOutside = 1 << 3,
    TouchDragEnter = 1 << 4,
    TouchDragExit = 1 << 5,
    TouchUpInside = 1 << 6,
    TouchUpOutside = 1 << 7,
    TouchCancel = 1 << 8,
    ValueChanged = 1 << 12,
    PrimaryActionTriggered = 1 << 13,
    EditingDidBegin = 1 << 16,
    EditingChanged = 1 << 17,
    EditingDidEnd = 1 << 18,
    EditingDidEndOnExit = 1 << 19,
    AllTouchEvents = 0x00000fff,
    AllEditingEvents = 0x000f0000,
    AllEvents = 0xffffffff,
};

class Control : public View {
public:
    using Action = std::function<void(Control& sender, unsigned event)>;
    // How far outside its bounds a touch still counts as inside.
    static constexpr double kTouchSlop = 70;

    explicit Control(const Rect& frame = {}, std::shared_ptr<Layer> layer = nullptr) : View(frame, std::move(layer)) {}

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e) { enabled_ = e; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s) { selected_ = s; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h) { highlighted_ = h; }
    bool isTracking() const { return tracking_; }

    // Runs `action` for every event in `events`; returns a token.
    int addTarget(unsigned events, Action action);
    void removeTarget(int token);
    // Whether any action is registered for an event in `events`.
    bool hasActions(unsigned events) const;
    // Runs the actions of each event in `events`, in registration order.
    void sendActionsForControlEvents(unsigned events);

    void touchesBegan(const TouchList& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchList& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchList& touches, const TouchEvent& event) override;
    std::string typeName() const override { return "Control"; }

private:
    bool inside(const Touch& t) const;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool wasInside_ = false;
    struct Target {
        int token;
        unsigned events;
        Action action;
    };
    std::vector<Target> targets_;
    int nextToken_ = 1;
};

}  // namespace platform::ui

CARDSERVICES_API_END
