/*
 * Turns touches into tap and pan gestures and runs the registered actions. The touch callbacks of
 * the tap and pan classes update counters or position samples, then ask for a new state through
 * setState. A first recognition inside a window is only parked in pending_ and the window is told;
 * other changes go through applyState, which fires the targets. A recognizer that has ended, been
 * cancelled or failed ignores further touches until reset brings state_ back to Possible.
 */
#include "platform/ui/GestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform::ui {

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::setEnabled(bool enabled) {
    // Disabling a gesture under way runs the targets' actions at once.
    CS_CHECK_MAIN_THREAD();
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // A recognition still parked in pending_ has state_ at Possible, so it takes the reset branch
    // and is dropped without running an action.
    if (!enabled) {
        if (state_ == State::Began || state_ == State::Changed)
            setState(State::Cancelled);
        else if (state_ == State::Possible)
            reset();
    }
}

int GestureRecognizer::addTarget(Action action) {
    CS_CHECK_MAIN_THREAD();
    // Tokens start at 1, so 0 tells the caller that nothing was registered.
    if (!action) return 0;
    int token = nextToken_++;
    targets_.emplace_back(token, std::move(action));
    return token;
}

void GestureRecognizer::removeTarget(int token) {
    CS_CHECK_MAIN_THREAD();
    targets_.erase(std::remove_if(targets_.begin(), targets_.end(), [&](auto& t) { return t.first == token; }),
                   targets_.end());
}

void GestureRecognizer::requireGestureRecognizerToFail(std::shared_ptr<GestureRecognizer> other) {
    CS_CHECK_MAIN_THREAD();
    // Held weakly, so the dependency does not keep the other recognizer alive. Null and the
    // recognizer itself are ignored, since waiting for its own failure could never end.
    if (other && other.get() != this) mustFail_.push_back(other);
}

Point GestureRecognizer::locationInView(const View* view) const {
    if (touches_.empty()) return {};
    Point sum{};
    // Averages the touches: (0, 0) and (10, 20) give (5, 10). The early return above keeps n from
    // being zero.
    for (auto& t : touches_) sum = sum + t->locationInView(view);
    double n = static_cast<double>(touches_.size());
    return {sum.x / n, sum.y / n};
}

Window* GestureRecognizer::window() const {
    auto v = view();
    return v ? v->window().get() : nullptr;
}

// Touches are matched by pointer. Adding one already tracked or removing an unknown one changes
// nothing, so repeated calls do not skew the count.
void GestureRecognizer::trackTouches(const TouchList& touches, bool add) {
    for (auto& t : touches) {
        auto it = std::find(touches_.begin(), touches_.end(), t);
        if (add && it == touches_.end()) touches_.push_back(t);
        if (!add && it != touches_.end()) touches_.erase(it);
    }
}

void GestureRecognizer::setState(State s) {
    Window* w = window();
    // Only the step from Possible to Began or Ended needs the window's consent. Until it is given
    // state_ stays Possible, so code that reads state_ right after setState may see no change.
    bool recognition = state_ == State::Possible && (s == State::Began || s == State::Ended);
    if (recognition && w) {
        pending_ = s;
    } else {
        applyState(s);
    }
    if (w) w->recognizerStateChanged(*this);
}

void GestureRecognizer::applyState(State s) {
    state_ = s;
    if (s != State::Failed && s != State::Possible) fire();
}

// Needs the recognizer to be owned by a shared_ptr, otherwise shared_from_this throws. The self
// reference keeps it alive if an action drops the last outside owner, and the copied list lets
// actions add or remove targets during the loop. A target removed by an earlier action still runs
// in this round.
void GestureRecognizer::fire() {
    auto self = shared_from_this();
    auto targets = targets_;
    for (auto& [token, action] : targets) action(*this);
}

// Writes state_ directly instead of calling setState, so neither the targets nor the window hear
// of it.
void GestureRecognizer::reset() {
    state_ = State::Possible;
    pending_.reset();
}

void GestureRecognizer::touchesBegan(const TouchList&, const TouchEvent&) {}
void GestureRecognizer::touchesMoved(const TouchList&, const TouchEvent&) {}
void GestureRecognizer::touchesEnded(const TouchList&, const TouchEvent&) {}
void GestureRecognizer::touchesCancelled(const TouchList&, const TouchEvent&) {
    if (state_ == State::Began || state_ == State::Changed)
        setState(State::Cancelled);
    else if (state_ == State::Possible)
        setState(State::Failed);
}

// --- tap

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::make(Action action) {
    auto r = std::make_shared<TapGestureRecognizer>();
    r->addTarget(std::move(action));
    return r;
}

TapGestureRecognizer::~TapGestureRecognizer() { cancelTimer(); }

void TapGestureRecognizer::cancelTimer() {
    // A zero handle means that no timer is pending.
    if (clock_ && timer_) clock_->cancel(timer_);
    timer_ = 0;
}

void TapGestureRecognizer::touchesBegan(const TouchList& touches, const TouchEvent&) {
    if (state_ != State::Possible) return;
    cancelTimer();
    for (auto& t : touches) starts_.emplace_back(t->identifier(), t->locationInWindow());
    // Fingers may land in separate calls, so down_ counts those down now and maxDown_ the peak of
    // this tap. With one touch required, a second finger makes down_ 2 and fails the gesture at
    // once.
    down_ += touches.size();
    maxDown_ = std::max(maxDown_, down_);
    if (down_ > static_cast<std::size_t>(touchesRequired_)) setState(State::Failed);
}

void TapGestureRecognizer::touchesMoved(const TouchList& touches, const TouchEvent&) {
    if (state_ != State::Possible) return;
    for (auto& t : touches)
        for (auto& [id, start] : starts_)
            if (id == t->identifier() && distance(start, t->locationInWindow()) > maximumTapMovement) {
                setState(State::Failed);
                // Leave at once: a reset reached through setState would clear starts_ while the
                // loops still walk it.
                return;
            }
}

void TapGestureRecognizer::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    if (state_ != State::Possible) return;
    // Checks the lift-off position against the movement limit too, as a finger may have travelled
    // since its last move. The state is tested again because this can fail the gesture.
    touchesMoved(touches, event);
    if (state_ != State::Possible) return;
    // The min keeps the unsigned count from wrapping below zero.
    down_ -= std::min(down_, touches.size());
    if (down_ > 0) return;
    // Judged once all fingers are up: if two are required and only one ever came down, maxDown_ is
    // 1 and the tap fails.
    if (maxDown_ != static_cast<std::size_t>(touchesRequired_)) {
        setState(State::Failed);
        return;
    }
    // Clears what belongs to a single tap but keeps taps_. For a double tap the first lift makes
    // taps_ 1 and starts the timer, the second makes it 2 and asks for Ended.
    maxDown_ = 0;
    starts_.clear();
    if (++taps_ >= tapsRequired_) {
        setState(State::Ended);
        return;
    }
    // Wait for the next tap; fail when it does not come in time.
    clock_ = platform::Clock::shared();
    // A weak reference, so a waiting timer does not prolong the recognizer's life.
    std::weak_ptr<GestureRecognizer> weak = weak_from_this();
    timer_ = clock_->scheduleAfter(maximumTapInterval, [weak] {
        // Moves to the main queue, because the recognizer's state may only be touched there. The
        // check inside drops the timeout if the recognizer has gone, left Possible or been reset
        // meanwhile.
        platform::Queue::main()->async([weak] {
            auto self = std::static_pointer_cast<TapGestureRecognizer>(weak.lock());
            if (!self || self->state_ != State::Possible || self->taps_ == 0) return;
            self->timer_ = 0;
            self->setState(State::Failed);
            if (self->touches_.empty()) self->reset();
        });
    });
}

void TapGestureRecognizer::touchesCancelled(const TouchList& touches, const TouchEvent& event) {
    cancelTimer();
    GestureRecognizer::touchesCancelled(touches, event);
}

void TapGestureRecognizer::reset() {
    cancelTimer();
    GestureRecognizer::reset();
    taps_ = 0;
    down_ = 0;
    maxDown_ = 0;
    starts_.clear();
}

// --- pan

std::shared_ptr<PanGestureRecognizer> PanGestureRecognizer::make(Action action) {
    auto r = std::make_shared<PanGestureRecognizer>();
    r->addTarget(std::move(action));
    return r;
}

Point PanGestureRecognizer::centroid() const {
    // With no touches left, the last computed centroid is returned, so a translation read after
    // lift-off still has its final value.
    if (touches_.empty()) return last_;
    Point sum{};
    for (auto& t : touches_) sum = sum + t->locationInWindow();
    double n = static_cast<double>(touches_.size());
    last_ = {sum.x / n, sum.y / n};
    return last_;
}

namespace {
// A vector in window coordinates into `view`'s coordinates (linear part only).
Point vectorToView(Point v, const View* view) {
    if (!view) return v;
    AffineTransform t = invert(view->transformToRoot());
    // A displacement has no position, so the offset is dropped and only scale and rotation count.
    // In a view drawn at twice its size, (30, 0) in the window becomes (15, 0).
    t.tx = t.ty = 0;
    return apply(t, v);
}
Point vectorFromView(Point v, const View* view) {
    if (!view) return v;
    AffineTransform t = view->transformToRoot();
    t.tx = t.ty = 0;
    return apply(t, v);
}
}  // namespace

Point PanGestureRecognizer::translationInView(const View* view) const {
    Point now = centroid();
    return vectorToView(Point{now.x - translationBase_.x, now.y - translationBase_.y}, view);
}

void PanGestureRecognizer::setTranslation(Point translation, const View* view) {
    Point v = vectorFromView(translation, view);
    Point now = centroid();
    // Places the base so that translationInView returns the given value now: with the centroid at
    // (130, 50) and a translation of (30, 0) the base is (100, 50). Setting zero makes later
    // readings incremental.
    translationBase_ = {now.x - v.x, now.y - v.y};
}

Point PanGestureRecognizer::velocityInView(const View* view) const {
    if (samples_.size() < 2) return {};
    const Sample& last = samples_.back();
    const Sample* first = &samples_.front();
    // Finds the oldest sample within 0.1 seconds of the newest. With samples at 0, 0.12 and 0.2 it
    // takes 0.12; a move of 16 points since then gives 16 / 0.08 = 200 points per second.
    for (auto& s : samples_)
        if (last.t - s.t <= 0.1) {
            first = &s;
            break;
        }
    // Only the newest sample was recent enough, so the one before it serves as the start. Equal
    // timestamps then give zero velocity instead of a division by zero.
    if (first == &last) first = &samples_[samples_.size() - 2];
    double dt = last.t - first->t;
    if (dt <= 0) return {};
    return vectorToView(Point{(last.p.x - first->p.x) / dt, (last.p.y - first->p.y) / dt}, view);
}

void PanGestureRecognizer::touchesBegan(const TouchList&, const TouchEvent& event) {
    // Another finger landing before recognition starts the measurement afresh, so the jump it
    // causes in the centroid does not count as movement.
    if (state_ == State::Possible) {
        start_ = centroid();
        translationBase_ = start_;
        samples_ = {{event.timestamp, start_}};
    } else if (touches_.size() > static_cast<std::size_t>(maxTouches_)) {
        return;
    }
}

void PanGestureRecognizer::touchesMoved(const TouchList&, const TouchEvent& event) {
    Point now = centroid();
    // The trimming below keeps about 0.2 seconds of history but at least two samples, which
    // velocityInView needs.
    samples_.push_back({event.timestamp, now});
    while (samples_.size() > 2 && event.timestamp - samples_.front().t > 0.2) samples_.erase(samples_.begin());
    std::size_t n = touches_.size();
    if (state_ == State::Possible) {
        if (n < static_cast<std::size_t>(minTouches_) || n > static_cast<std::size_t>(maxTouches_)) return;
        // From (100, 100) to (106, 108) is exactly 10 points and is enough. While a Began waits in
        // pending_, state_ is still Possible and further moves ask again.
        if (distance(now, start_) >= minimumMovement) setState(State::Began);
    } else if (state_ == State::Began || state_ == State::Changed) {
        setState(State::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const TouchList& touches, const TouchEvent& event) {
    // Lifting off where the last move ended adds no movement.
    Point now = centroid();
    if (samples_.empty() || !(samples_.back().p == now)) samples_.push_back({event.timestamp, now});
    // touches_ still holds the lifted fingers at this point: with two tracked and one lifted, 2 >
    // 1 and the pan goes on.
    if (touches_.size() > touches.size()) return;  // fingers still down
    if (state_ == State::Began || state_ == State::Changed)
        setState(State::Ended);
    else if (state_ == State::Possible)
        setState(State::Failed);
}

void PanGestureRecognizer::touchesCancelled(const TouchList& touches, const TouchEvent& event) {
    GestureRecognizer::touchesCancelled(touches, event);
}

void PanGestureRecognizer::reset() {
    GestureRecognizer::reset();
    // Velocity reads as zero from here on. The start and base points stay until the next
    // touchesBegan overwrites them.
    samples_.clear();
}

}  // namespace platform::ui
