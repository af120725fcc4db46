/*
 * Feeds touches, scrolls and keys into a view tree and settles which gesture recognisers win.
 * sendTouches keeps a Touch in touches_ from press to release, and deliver hands it to its
 * recognisers first and then to its view. A state that a recogniser wants waits in pending_ until
 * recognizerStateChanged runs arbitrate, which grants it or fails the recogniser. These steps
 * share active_, the recognisers still in play, which resetFinishedRecognizers prunes. sendTouches
 * and makeKeyAndVisible call shared_from_this, so the window must be owned by a shared_ptr.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

Point Touch::locationInView(const View* view) const {
    if (!view) return location_;
    // location_ is in window coordinates, so the window is the source view of the conversion; a
    // null view gets those coordinates unconverted.
    return view->convertPointFrom(location_, window_.lock().get());
}

Point Touch::previousLocationInView(const View* view) const {
    if (!view) return previous_;
    return view->convertPointFrom(previous_, window_.lock().get());
}

Window::Window(const Rect& frame) : View(frame) {
    window_ = this;
    setBackgroundColor(std::nullopt);
}

Window::~Window() {
    Application::shared().windowGone(this);
    // The views forget the window while it is still whole: a view that a
    // subview's teardown removes, or one that outlives the window, must
    // not reach the window's members once they are gone. Nothing is told:
    // the window can no longer be handed out.
    for (const auto& sub : subviews()) sub->forgetWindow();
}

// Both "will" calls come before the tree changes and both "did" calls after it, the outgoing
// controller first each time. `previous` keeps the outgoing controller alive for its last call,
// after the slot has been overwritten.
void Window::setRootController(std::shared_ptr<RootController> controller) {
    if (controller == rootController_) return;
    auto previous = rootController_;
    if (previous) previous->rootViewWillMoveToWindow(nullptr);
    if (controller) controller->rootViewWillMoveToWindow(this);
    if (rootView_) rootView_->removeFromSuperview();
    rootController_ = std::move(controller);
    rootView_ = rootController_ ? rootController_->rootView() : nullptr;
    if (rootView_) {
        rootView_->setFrame(bounds());
        rootView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        // Index 0 puts the root view ahead of subviews that were added straight to the window.
        insertSubview(rootView_, 0);
    }
    if (previous) previous->rootViewDidMoveToWindow(nullptr);
    if (rootController_) rootController_->rootViewDidMoveToWindow(this);
}

void Window::layoutSubviews() {
    // If the root view has since been moved under another parent, its frame is no longer the
    // window's to set.
    if (rootView_ && rootView_->superview().get() == this) rootView_->setFrame(bounds());
}

void Window::makeKeyAndVisible() {
    setHidden(false);
    Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

void Window::setWindowSafeAreaInsets(const EdgeInsets& insets) {
    if (insets == safeArea_) return;
    // Stored before notifySafeArea, so a view that asks for the insets while being notified reads
    // the new ones.
    safeArea_ = insets;
    notifySafeArea();
    std::vector<View*> stack{this};
    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        v->setNeedsLayout();
        for (auto& s : v->subviews()) stack.push_back(s.get());
    }
}

void Window::setNeedsDisplayCallback(std::function<void()> callback) { layer().setChangeCallback(std::move(callback)); }

// --- keys

bool Window::sendScroll(Point location, Point delta) {
    // A NaN or infinite delta would spoil the offset arithmetic below, so it counts as unhandled,
    // as does a scroll of zero.
    if (!std::isfinite(delta.x) || !std::isfinite(delta.y) || (delta.x == 0 && delta.y == 0)) return false;
    auto hit = hitTest(location, nullptr);
    // Each axis goes to the innermost scroll view that can still move along it.
    bool moved = false;
    // An axis without movement starts out done, so a purely vertical scroll stops climbing once y
    // has been used.
    bool doneX = delta.x == 0, doneY = delta.y == 0;
    for (auto v = hit; v && !(doneX && doneY); v = v->superview()) {
        auto scroll = std::dynamic_pointer_cast<ScrollView>(v);
        if (!scroll || !scroll->isScrollEnabled()) continue;
        Point from = scroll->contentOffset(), to = from;
        Point lo = scroll->minimumContentOffset(), hi = scroll->maximumContentOffset();
        // The limits are widened to take in the current offset, so a view already past its end is
        // not pulled back by a scroll. With a range of 0 to 100 and an offset of 120, a delta of
        // +10 clamps to 120 and moves nothing, while -10 gives 110. It also keeps the lower bound
        // from exceeding the upper one, which std::clamp requires.
        if (!doneX) to.x = std::clamp(from.x + delta.x, std::min(lo.x, from.x), std::max(hi.x, from.x));
        if (!doneY) to.y = std::clamp(from.y + delta.y, std::min(lo.y, from.y), std::max(hi.y, from.y));
        // Any movement uses up the axis, even when clamped short: with 10 points left and a delta
        // of 30, the view moves 10 and the other 20 are not passed to an outer scroll view.
        doneX = doneX || to.x != from.x;
        doneY = doneY || to.y != from.y;
        if (to != from) {
            scroll->setContentOffset(to);
            moved = true;
        }
    }
    return moved;
}

bool Window::sendKey(const KeyPress& key) {
    if (auto responder = firstResponder()) return responder->keyPressed(key);
    return keyPressed(key);
}

// --- touches

void Window::cancelAllTouches(double timestamp) {
    // Collected first because sendTouches erases from touches_. Going through it gives recognisers
    // and views their usual cancelled calls.
    std::vector<TouchInput> inputs;
    for (auto& [id, t] : touches_) inputs.push_back({id, TouchPhase::Cancelled, t->location_});
    if (!inputs.empty()) sendTouches(inputs, timestamp);
}

void Window::sendTouches(const std::vector<TouchInput>& inputs, double timestamp) {
    // Holds the window until dispatch ends, even if a handler drops the last outside reference to
    // it.
    auto self = std::static_pointer_cast<Window>(shared_from_this());
    TouchEvent event;
    event.timestamp = timestamp;
    std::map<TouchPhase, TouchList> byPhase;
    for (const auto& in : inputs) {
        std::shared_ptr<Touch> touch;
        auto it = touches_.find(in.id);
        if (in.phase == TouchPhase::Began) {
            if (it != touches_.end()) continue;  // already down: ignored
            touch = std::make_shared<Touch>(in.id, in.locationInWindow, timestamp);
            touch->window_ = self;
            // Quick taps at about the same place count up.
            if (lastTap_.timestamp >= 0 && timestamp - lastTap_.timestamp <= TapGestureRecognizer::maximumTapInterval &&
                distance(lastTap_.location, in.locationInWindow) <= TapGestureRecognizer::maximumTapMovement)
                touch->tapCount_ = lastTap_.count + 1;
            // Pending layout is done first, so the hit test sees current frames.
            layoutIfNeeded();
            std::shared_ptr<View> hit = hitTest(in.locationInWindow, &event);
            touch->view_ = hit;
            // The recogniser list is fixed here, from the hit view up to the root. Later phases
            // reuse it and the same view, wherever the touch moves.
            for (View* v = hit.get(); v;) {
                for (auto& r : v->gestureRecognizers()) {
                    if (!r->isEnabled()) continue;
                    // Only an explicit false from the delegate keeps the touch away.
                    if (auto d = r->delegate())
                        if (d->shouldReceiveTouch(*r, *touch) == false) continue;
                    touch->recognizers_.push_back(r);
                    // A recogniser watching several touches is listed once, so deliver calls it
                    // once per phase with all of them.
                    if (std::find(active_.begin(), active_.end(), r) == active_.end()) active_.push_back(r);
                }
                auto up = v->superview();
                v = up.get();
            }
            touches_[in.id] = touch;
        } else {
            if (it == touches_.end()) continue;  // not down: ignored
            touch = it->second;
            touch->previous_ = touch->location_;
            touch->location_ = in.locationInWindow;
            touch->timestamp_ = timestamp;
        }
        touch->phase_ = in.phase;
        byPhase[in.phase].push_back(touch);
        event.changed.push_back(touch);
    }
    if (event.changed.empty()) return;
    // Ended and cancelled touches are still included here, since they leave touches_ only after
    // delivery.
    for (auto& [id, t] : touches_) event.all.push_back(t);

    // Phases go out in this fixed order, whatever order the inputs came in.
    for (TouchPhase phase : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Ended, TouchPhase::Cancelled}) {
        auto found = byPhase.find(phase);
        if (found != byPhase.end()) deliver(phase, found->second, event);
    }

    for (const auto& touch : event.changed) {
        if (touch->phase_ == TouchPhase::Ended || touch->phase_ == TouchPhase::Cancelled) {
            // The gap to the next tap is measured from this release, not from the press. A
            // cancelled touch leaves lastTap_ as it was.
            if (touch->phase_ == TouchPhase::Ended) lastTap_ = {touch->location_, timestamp, touch->tapCount_};
            touches_.erase(touch->id_);
        }
    }
    resetFinishedRecognizers();
}

void Window::deliver(TouchPhase phase, const TouchList& touches, const TouchEvent& event) {
    // Recognisers first, each with the touches it watches.
    for (auto& r : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
        // The loop walks a copy of active_, because a state change inside a callback can lead to
        // resetFinishedRecognizers, which erases from it.
        TouchList mine;
        for (auto& t : touches)
            for (auto& w : t->recognizers_)
                if (w.lock() == r) mine.push_back(t);
        if (mine.empty()) continue;
        // A recogniser that is already finished gets no more callbacks, but its tracked touches
        // are kept up to date, since its reset waits for them to run out. One in Ended still hears
        // of further touches ending.
        if (r->state_ == GestureRecognizer::State::Failed || r->state_ == GestureRecognizer::State::Cancelled ||
            (r->state_ == GestureRecognizer::State::Ended && phase != TouchPhase::Ended)) {
            r->trackTouches(mine, phase == TouchPhase::Began || phase == TouchPhase::Moved);
            continue;
        }
        switch (phase) {
            case TouchPhase::Began:
                // Tracked before the callback, so that arbitration set off inside it already sees
                // the touch in touches_.
                r->trackTouches(mine, true);
                r->touchesBegan(mine, event);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                r->touchesMoved(mine, event);
                break;
            case TouchPhase::Ended:
                // Here the callback comes first: a recogniser that recognises on release must
                // still hold the touch when arbitrate looks for rivals sharing it.
                r->touchesEnded(mine, event);
                r->trackTouches(mine, false);
                break;
            case TouchPhase::Cancelled:
                r->touchesCancelled(mine, event);
                r->trackTouches(mine, false);
                break;
        }
    }
    // Touches a recognised gesture took are cancelled for their views.
    std::map<View*, std::pair<std::shared_ptr<View>, TouchList>> cancelled, normal;
    for (auto& t : touches) {
        auto view = t->view();
        // Once a gesture has taken a touch, its view hears nothing more about it.
        if (!view || !t->deliverToView_) continue;
        bool taken = false;
        for (auto& w : t->recognizers_) {
            auto r = w.lock();
            if (r && r->cancelsTouchesInView_ &&
                (r->state_ == GestureRecognizer::State::Began || r->state_ == GestureRecognizer::State::Changed ||
                 r->state_ == GestureRecognizer::State::Ended))
                taken = true;
        }
        if (taken) {
            t->deliverToView_ = false;
            // On Began the view has not been told of the touch yet, so there is nothing to cancel.
            // In a later phase the cancel replaces the normal call: a tap recognised on release
            // gives the view touchesCancelled, not touchesEnded.
            if (phase != TouchPhase::Began) {
                auto& slot = cancelled[view.get()];
                slot.first = view;
                slot.second.push_back(t);
            }
            continue;
        }
        auto& slot = normal[view.get()];
        // The shared pointer keeps the view alive until its call, even if an earlier handler
        // removes it from the tree.
        slot.first = view;
        slot.second.push_back(t);
    }
    for (auto& [raw, entry] : cancelled) entry.first->touchesCancelled(entry.second, event);
    for (auto& [raw, entry] : normal) {
        switch (phase) {
            case TouchPhase::Began:
                entry.first->touchesBegan(entry.second, event);
                break;
            case TouchPhase::Moved:
            case TouchPhase::Stationary:
                entry.first->touchesMoved(entry.second, event);
                break;
            case TouchPhase::Ended:
                entry.first->touchesEnded(entry.second, event);
                break;
            case TouchPhase::Cancelled:
                entry.first->touchesCancelled(entry.second, event);
                break;
        }
    }
}

void Window::resetFinishedRecognizers() {
    using S = GestureRecognizer::State;
    for (auto it = active_.begin(); it != active_.end();) {
        auto& r = *it;
        bool terminal = r->state_ == S::Ended || r->state_ == S::Cancelled || r->state_ == S::Failed;
        // Reset waits until the last touch is gone, so a finished recogniser cannot start again
        // halfway through the same sequence.
        if (terminal && r->touches_.empty()) r->reset();
        // One with a pending state stays listed, because arbitrate looks only at active_.
        if (r->state_ == S::Possible && r->touches_.empty() && !r->pending_)
            it = active_.erase(it);
        else
            ++it;
    }
}

// --- arbitration

bool Window::simultaneous(GestureRecognizer& a, GestureRecognizer& b) const {
    // Consent from either delegate is enough; each is asked with its own recogniser first.
    if (auto d = a.delegate())
        if (d->shouldRecognizeSimultaneously(a, b) == true) return true;
    if (auto d = b.delegate())
        if (d->shouldRecognizeSimultaneously(b, a) == true) return true;
    return false;
}

bool Window::canRecognize(GestureRecognizer& r) {
    using S = GestureRecognizer::State;
    if (auto d = r.delegate())
        if (d->gestureRecognizerShouldBegin(r) == false) return false;
    for (auto& other : active_) {
        if (other.get() == &r) continue;
        // An ended gesture blocks others only while it still holds touches; after that a new one
        // may begin.
        bool winning = other->state_ == S::Began || other->state_ == S::Changed ||
                       (other->state_ == S::Ended && !other->touches_.empty());
        if (winning && !simultaneous(r, *other)) return false;
    }
    return true;
}

void Window::recognizerStateChanged(GestureRecognizer& changed) {
    (void)changed;
    // A state applied by arbitrate may report back here. The nested call returns at once, and the
    // running loop picks up the change on its next pass.
    if (arbitrating_) return;
    arbitrating_ = true;
    arbitrate();
    arbitrating_ = false;
    resetFinishedRecognizers();
}

void Window::arbitrate() {
    using S = GestureRecognizer::State;
    // Repeat until nothing moves: each recognition can fail others, each
    // failure can release a waiting recogniser.
    for (bool progress = true; progress;) {
        progress = false;
        // Walks a copy, since applying states can run code that changes active_.
        for (auto& r : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
            if (!r->pending_) continue;
            bool waiting = false, blocked = false;
            for (auto& w : r->mustFail_) {
                auto other = w.lock();
                if (!other) continue;
                // While a recogniser that must fail first is still Possible, this one waits. If it
                // has succeeded, this one fails; if it has failed, been cancelled or gone away, it
                // no longer matters. A single tap that waits for a double tap is thus granted only
                // once the double tap fails.
                if (other->state_ == S::Possible) waiting = true;
                if (other->state_ == S::Began || other->state_ == S::Changed || other->state_ == S::Ended)
                    blocked = true;
            }
            if (waiting && !blocked) continue;
            S wanted = *r->pending_;
            // Cleared before the state is applied, so the request is decided once. Each pass that
            // sets progress uses up a request, which is how the loop runs down.
            r->pending_.reset();
            progress = true;
            if (blocked || !canRecognize(*r)) {
                r->applyState(S::Failed);
                continue;
            }
            r->applyState(wanted);
            for (auto& other : std::vector<std::shared_ptr<GestureRecognizer>>(active_)) {
                // The winner fails only rivals that are still Possible and share a touch with it;
                // those on other touches carry on.
                if (other == r || other->state_ != S::Possible) continue;
                if (simultaneous(*r, *other)) continue;
                bool shares = false;
                for (auto& t : r->touches_)
                    for (auto& ot : other->touches_)
                        if (t == ot) shares = true;
                if (shares) {
                    // The copy being walked may still hold this rival, and without a pending state
                    // it is skipped rather than granted after failing.
                    other->pending_.reset();
                    other->applyState(S::Failed);
                }
            }
        }
    }
}

}  // namespace platform::ui
