// Animations of the view toolkit. A change made inside an animation block
// sets the model value at once; the layer keeps a record of the change
// (from, to, start, duration, curve) so a renderer can show the value in
// between (Layer::presentation), and the block's completion runs on the
// main queue when the clock reaches the end. A later change of the same
// property of the same layer interrupts the record: its block completes
// with finished = false as soon as none of its records is left.
//
// All of it runs on the main thread; timing reads platform::Clock::shared().
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

// Progress 0..1 through the curve at linear time t (0..1).
double animationCurveValue(AnimationCurve curve, double t);

struct AnimationOptions {
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    // Touches reach views that are animating (otherwise they are ignored
    // while an animation of this block runs).
    bool allowUserInteraction = false;
};

// Begin/commit animations report to a delegate (held weakly).
class AnimationDelegate {
public:
    virtual ~AnimationDelegate() = default;
    virtual void animationWillStart(const std::string& /*animationID*/, const platform::Value& /*context*/) {}
    virtual void animationDidStop(const std::string& /*animationID*/, bool /*finished*/,
                                  const platform::Value& /*context*/) {}
};

// A value some layer property takes; what a record interpolates.
using AnimatableValue = std::variant<double, Point, Size, Rect, AffineTransform, std::optional<Color>>;
AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double progress);

class AnimationGroup;

class Animation {
public:
    using Completion = std::function<void(bool finished)>;

    // Runs `changes` at once; the view and layer properties they change
    // animate over `duration` seconds after `options.delay`. `completion`
    // runs on the main queue at the end (finished = true), when interrupted
    // (false), or on the next turn of the main queue when nothing animated.
    static void animate(double duration, const std::function<void()>& changes, Completion completion = {});
    static void animate(double duration, const AnimationOptions& options, const std::function<void()>& changes,
                        Completion completion = {});
    // Runs `changes` with no animation even inside an animation block.
    static void performWithoutAnimation(const std::function<void()>& changes);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

    // Begin/commit form: changes between the two calls animate with the
    // duration, delay and curve set in between (defaults 0.2 s, 0, ease in
    // and out); the delegate hears will-start at commit and did-stop at the
    // end. Blocks nest; an unbalanced commit does nothing.
    static void beginAnimations(const std::string& animationID, platform::Value context = {});
    static void setAnimationDuration(double seconds);
    static void setAnimationDelay(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationDelegate(std::weak_ptr<AnimationDelegate> delegate);
    static void commitAnimations();

    // Whether a change now would be animated (used by layers).
    static bool isAnimating();
    // The group a change made now joins (nullptr: not animated).
    static std::shared_ptr<AnimationGroup> currentGroup();
};

// A transaction groups the animation blocks started while it is open; its
// completion block runs on the main queue once every one of them has
// completed (at once, on the next turn, when none animated). Transactions
// nest; the completion of an inner one waits only for its own blocks.
class Transaction {
public:
    static void begin();
    static void setCompletionBlock(std::function<void()> completion);
    static void commit();
};

}  // namespace platform::ui

namespace platform::ui {

class Layer;

// One animation block in flight: its timing, its completion and the layers
// holding its records. Internal to the toolkit.
class AnimationGroup : public std::enable_shared_from_this<AnimationGroup> {
public:
    struct TransactionState;

    double duration = 0.2;
    double delay = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    bool allowUserInteraction = false;
    Animation::Completion completion;
    std::string animationID;
    platform::Value context;
    std::weak_ptr<AnimationDelegate> delegate;
    bool beginCommitForm = false;

    // Curve progress 0..1 at `now` (0 before the block starts).
    double progress(platform::Clock::TimePoint now) const;
    bool started() const { return started_; }
    bool done() const { return done_; }

    void recordAdded(Layer& layer);
    void recordDropped(bool finished);
    // After the block: runs to the end on the clock, or completes on the
    // next turn of the main queue when nothing animated.
    void start();

private:
    void finish();
    void complete(bool finished);
    friend class Transaction;
    friend class Animation;
    std::vector<std::weak_ptr<Layer>> layers_;
    std::vector<std::shared_ptr<TransactionState>> transactions_;
    int records_ = 0;
    bool finished_ = true;
    bool started_ = false;
    bool done_ = false;
    platform::Clock::TimePoint begin_{};
    std::shared_ptr<platform::Clock> clock_;
    platform::Clock::Handle timer_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
