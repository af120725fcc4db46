// Gesture recognisers: objects attached to a view that watch the touches
// that start in it (or its subviews) and turn them into a gesture. A
// recogniser's state moves from possible to recognised (discrete gestures
// such as a tap) or through began/changed/ended (continuous ones such as a
// pan), or to failed; targets hear every state change except failure. The
// window arbitrates: one recogniser that begins makes the others of the
// same touches fail unless a delegate allows both; a recogniser told to
// require another's failure waits for it. Main thread only: the calls that
// change a recogniser stop a caller on another thread (main-thread checks).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Event.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class Window;
class GestureRecognizer;

// Every operation is optional: an empty answer means "not answered".
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) { return std::nullopt; }
    virtual std::optional<bool> shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer& /*other*/) {
        return std::nullopt;
    }
    virtual std::optional<bool> shouldReceiveTouch(GestureRecognizer&, const Touch&) { return std::nullopt; }
};

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    enum class State { Possible, Began, Changed, Ended, Cancelled, Failed };
    static constexpr State Recognized = State::Ended;
    using Action = std::function<void(GestureRecognizer&)>;

    GestureRecognizer() = default;
    virtual ~GestureRecognizer();

    State state() const { return state_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Whether the view's own touch callbacks are cancelled once the gesture
    // is recognised (default true).
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool c) { cancelsTouchesInView_ = c; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> d) { delegate_ = std::move(d); }

    // Target-actions: each action runs on every state change but failure.
    // Returns a token for removeTarget.
    int addTarget(Action action);
    void removeTarget(int token);
    // This recogniser recognises only once `other` has failed.
    void requireGestureRecognizerToFail(std::shared_ptr<GestureRecognizer> other);

    // The centroid of the recogniser's touches, in `view`'s coordinates
    // (window coordinates when empty).
    Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }

    // Called by the window's dispatch.
    virtual void touchesBegan(const TouchList& touches, const TouchEvent& event);
    virtual void touchesMoved(const TouchList& touches, const TouchEvent& event);
    virtual void touchesEnded(const TouchList& touches, const TouchEvent& event);
    virtual void touchesCancelled(const TouchList& touches, const TouchEvent& event);
    // Back to possible, ready for the next touches (called by the window).
    virtual void reset();

protected:
    // Subclasses ask for a state; the window decides whether the recogniser
    // may recognise now, must wait, or fails.
    void setState(State state);
    Window* window() const;
    State state_ = State::Possible;
    // The touches the recogniser watches that are still down.
    std::vector<std::shared_ptr<Touch>> touches_;

private:
    friend class Window;
    friend class View;
    void applyState(State state);
    void fire();
    void trackTouches(const TouchList& touches, bool add);
    std::optional<State> pending_;  // recognised, waiting for others to fail
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::pair<int, Action>> targets_;
    int nextToken_ = 1;
    std::vector<std::weak_ptr<GestureRecognizer>> mustFail_;
};

// Recognises `numberOfTapsRequired` taps of `numberOfTouchesRequired`
// fingers, each lifted within `maximumTapMovement` points of where it went
// down; waits at most `maximumTapInterval` seconds (on the clock) for the
// next tap.
class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> make(Action action = {});
    ~TapGestureRecognizer() override;
    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int n) { tapsRequired_ = n < 1 ? 1 : n; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int n) { touchesRequired_ = n < 1 ? 1 : n; }
    static constexpr double maximumTapMovement = 10;
    static constexpr double maximumTapInterval = 0.35;

    void touchesBegan(const TouchList& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchList& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchList& touches, const TouchEvent& event) override;
    void reset() override;

private:
    void cancelTimer();
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
    int taps_ = 0;
    std::size_t down_ = 0;
    std::size_t maxDown_ = 0;
    std::vector<std::pair<std::int64_t, Point>> starts_;
    std::shared_ptr<platform::Clock> clock_;
    platform::Clock::Handle timer_ = 0;
};

// Follows one or more fingers once they have moved `minimumMovement`
// points: began, changed on every move, ended on lift-off.
class PanGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<PanGestureRecognizer> make(Action action = {});
    static constexpr double minimumMovement = 10;
    int minimumNumberOfTouches() const { return minTouches_; }
    void setMinimumNumberOfTouches(int n) { minTouches_ = n < 1 ? 1 : n; }
    int maximumNumberOfTouches() const { return maxTouches_; }
    void setMaximumNumberOfTouches(int n) { maxTouches_ = n < 1 ? 1 : n; }

    // Movement since the gesture started, in `view`'s coordinates (window
    // coordinates when empty).
    Point translationInView(const View* view) const;
    void setTranslation(Point translation, const View* view);
    // Points per second over the last tenth of a second of movement.
    Point velocityInView(const View* view) const;

    void touchesBegan(const TouchList& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchList& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchList& touches, const TouchEvent& event) override;
    void reset() override;

private:
    Point centroid() const;  // window coordinates
    mutable Point last_;     // the centroid when the touches were last seen
    int minTouches_ = 1;
    int maxTouches_ = 1 << 20;
    Point start_;            // window coordinates
    Point translationBase_;  // window coordinates
    struct Sample {
        double t;
        Point p;
    };
    std::vector<Sample> samples_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
