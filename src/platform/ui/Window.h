// A window: the root of a view tree that is shown somewhere (a GTK window
// through the window host, or nowhere in headless runs). It holds the root
// controller slot, the safe-area insets the screen imposes, the first
// responder for keys, and the event dispatch: touches are hit-tested, handed
// to the gesture recognisers of the hit view and its ancestors, and then to
// the view itself unless a recogniser took them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Event.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// What a window shows: an object that owns the root view. Controllers of the
// toolkit implement it.
class RootController {
public:
    virtual ~RootController() = default;
    virtual std::shared_ptr<View> rootView() = 0;
    // Told before and after the window starts (`window` set) or stops
    // (`window` null) showing the root view.
    virtual void rootViewWillMoveToWindow(Window* /*window*/) {}
    virtual void rootViewDidMoveToWindow(Window* /*window*/) {}
};

class Window : public View {
public:
    static std::shared_ptr<Window> make(const Rect& frame) { return std::make_shared<Window>(frame); }
    explicit Window(const Rect& frame = {});
    ~Window() override;

    // The controller whose root view fills the window (resized with it).
    std::shared_ptr<RootController> rootController() const { return rootController_; }
    void setRootController(std::shared_ptr<RootController> controller);

    // Becomes the application's key window and is shown.
    void makeKeyAndVisible();
    bool isKeyWindow() const;

    EdgeInsets windowSafeAreaInsets() const { return safeArea_; }
    void setWindowSafeAreaInsets(const EdgeInsets& insets);

    std::shared_ptr<View> firstResponder() const { return firstResponder_.lock(); }

    // Input, from the window host and the event injector.
    void sendTouches(const std::vector<TouchInput>& inputs, double timestamp);
    // Keys go to the first responder (or the window); true when handled.
    bool sendKey(const KeyPress& key);
    // A mouse wheel or touchpad scroll of `delta` points (positive: towards
    // the end of the content) at `location`: moves the innermost scroll
    // view under it that can still move that way, clamped to its content.
    // True when a scroll view moved.
    bool sendScroll(Point location, Point delta);
    // Ends every touch in progress (cancelled), e.g. when the host loses the pointer.
    void cancelAllTouches(double timestamp);

    // Called whenever something in the tree changes (layout, appearance,
    // content); hosts use it to schedule a redraw.
    void setNeedsDisplayCallback(std::function<void()> callback);

    std::string typeName() const override { return "Window"; }

    // Gesture arbitration calls this when a recogniser's state changed.
    void recognizerStateChanged(GestureRecognizer& recognizer);

protected:
    void layoutSubviews() override;

private:
    friend class View;
    void deliver(TouchPhase phase, const TouchList& touches, const TouchEvent& event);
    void arbitrate();
    bool canRecognize(GestureRecognizer& r);
    bool simultaneous(GestureRecognizer& a, GestureRecognizer& b) const;
    void resetFinishedRecognizers();

    std::shared_ptr<RootController> rootController_;
    std::shared_ptr<View> rootView_;
    EdgeInsets safeArea_;
    std::weak_ptr<View> firstResponder_;
    std::map<std::int64_t, std::shared_ptr<Touch>> touches_;
    // Recognisers taking part in the current touch sequence.
    std::vector<std::shared_ptr<GestureRecognizer>> active_;
    struct LastTap {
        Point location;
        double timestamp = -1;
        int count = 0;
    } lastTap_;
    bool arbitrating_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
