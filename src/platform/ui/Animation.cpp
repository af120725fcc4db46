/*
 * Keeps a stack of open animation groups and a stack of open transactions in one shared state. A
 * block pushes a group, runs the changes, which layers attach to the group as records through
 * currentGroup(), then takes the group off the stack and starts it. A started group ends once,
 * either when its timer reaches finish() or when recordDropped() takes away its last record; both
 * lead to complete(), which queues the callbacks on the main queue. Nothing here takes a lock, so
 * the state must stay on the main thread.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Queue.h"
#include "platform/ui/Layer.h"

namespace platform::ui {

// Shared by the transaction stack and by each group started while the transaction was open, so it
// outlives its own commit until the last of those groups has reported.
struct AnimationGroup::TransactionState {
    std::function<void()> completion;
    // Groups counted in but not yet completed: raised when a group opens, lowered in the block
    // that complete() queues.
    int pending = 0;
    bool committed = false;
    bool fired = false;

    // Called both at commit and after each group ends, because either can come last. With two
    // groups, commit sees pending 2 and returns; the groups bring it to 1, then 0, and the second
    // one fires. The fired flag keeps the completion, which is moved out, from being queued twice.
    void maybeFire() {
        if (!committed || pending > 0 || fired) return;
        fired = true;
        if (completion) platform::Queue::main()->async(std::move(completion));
    }
};

namespace {
struct AnimationState {
    std::vector<std::shared_ptr<AnimationGroup>> open;  // innermost last
    std::vector<std::shared_ptr<AnimationGroup::TransactionState>> transactions;
    // A depth rather than a flag, so that nested performWithoutAnimation() calls do not switch
    // animation back on when the inner one returns.
    int disabled = 0;
    bool enabled = true;
};

AnimationState& animationState() {
    static AnimationState state;
    return state;
}

// Bisection needs x(s) to rise with s, which holds while x1 and x2 lie in 0..1. Forty halvings
// narrow s to about 1e-12. For ease in and out at t = 0.5, s settles at 0.5, where x is 0.1575 +
// 0.2175 + 0.125 = 0.5, and y(0.5) is 0.5 too.
double cubicBezier(double x1, double y1, double x2, double y2, double t) {
    // Solve x(s) = t for s by bisection, then return y(s).
    auto bez = [](double a, double b, double s) {
        // The end points are fixed at 0 and 1, so the term for the first vanishes and the last is
        // just s cubed.
        double u = 1 - s;
        return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
    };
    double lo = 0, hi = 1, s = t;
    for (int i = 0; i < 40; ++i) {
        s = (lo + hi) / 2;
        if (bez(x1, x2, s) < t)
            lo = s;
        else
            hi = s;
    }
    return bez(y1, y2, s);
}

std::shared_ptr<AnimationGroup> openGroup() {
    auto group = std::make_shared<AnimationGroup>();
    auto& st = animationState();
    st.open.push_back(group);
    return group;
}

void closeGroup(const std::shared_ptr<AnimationGroup>& group) {
    auto& st = animationState();
    // Looks the group up by identity instead of popping the back: a beginAnimations() inside the
    // block that was not committed there leaves its own group above this one.
    auto it = std::find(st.open.rbegin(), st.open.rend(), group);
    // A reverse iterator's base() is one element further on, so stepping once before taking it
    // gives the forward iterator of the match itself.
    if (it != st.open.rend()) st.open.erase(std::next(it).base());
}
}  // namespace

double animationCurveValue(AnimationCurve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case AnimationCurve::Linear:
            return t;
        case AnimationCurve::EaseIn:
            return cubicBezier(0.42, 0, 1, 1, t);
        case AnimationCurve::EaseOut:
            return cubicBezier(0, 0, 0.58, 1, t);
        case AnimationCurve::EaseInOut:
            return cubicBezier(0.42, 0, 0.58, 1, t);
    }
    return t;
}

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double p) {
    // Values of different types cannot be mixed, so the result jumps to the target. At p >= 1 the
    // target is returned as it is, without rounding from the arithmetic below.
    if (from.index() != to.index() || p >= 1) return to;
    if (p <= 0) return from;
    // Linear between the two ends: from 10 to 30 at p = 0.25 gives 15.
    auto mix = [p](double a, double b) { return a + (b - a) * p; };
    auto mixPoint = [&](Point a, Point b) { return Point{mix(a.x, b.x), mix(a.y, b.y)}; };
    auto mixSize = [&](Size a, Size b) { return Size{mix(a.width, b.width), mix(a.height, b.height)}; };
    if (auto* a = std::get_if<double>(&from)) return mix(*a, std::get<double>(to));
    if (auto* a = std::get_if<Point>(&from)) return mixPoint(*a, std::get<Point>(to));
    if (auto* a = std::get_if<Size>(&from)) return mixSize(*a, std::get<Size>(to));
    if (auto* a = std::get_if<Rect>(&from)) {
        const Rect& b = std::get<Rect>(to);
        return Rect(mixPoint(a->origin, b.origin), mixSize(a->size, b.size));
    }
    if (auto* a = std::get_if<AffineTransform>(&from)) {
        const AffineTransform& b = std::get<AffineTransform>(to);
        // The six matrix entries are mixed one by one; the transform is not split into rotation
        // and scale.
        return AffineTransform{mix(a->a, b.a), mix(a->b, b.b),   mix(a->c, b.c),
                               mix(a->d, b.d), mix(a->tx, b.tx), mix(a->ty, b.ty)};
    }
    const auto& ca = std::get<std::optional<Color>>(from);
    const auto& cb = std::get<std::optional<Color>>(to);
    // A pattern has no components to mix, so the target shows for the whole way between the ends.
    if ((ca && ca->isPattern()) || (cb && cb->isPattern())) return to;
    // An absent colour borrows the other side's components at alpha 0, so it fades without passing
    // through another hue. From none to opaque red, p = 0.5 gives red at alpha 0.5.
    Color x = ca.value_or(cb ? cb->withAlpha(0) : Color());
    Color y = cb.value_or(x.withAlpha(0));
    return std::optional<Color>(
        Color::rgba(mix(x.red, y.red), mix(x.green, y.green), mix(x.blue, y.blue), mix(x.alpha, y.alpha)));
}

// --- AnimationGroup

double AnimationGroup::progress(platform::Clock::TimePoint now) const {
    if (!started_) return 0;
    if (done_) return 1;
    double elapsed = std::chrono::duration<double>(now - begin_).count();
    // begin_ already includes the delay, so elapsed is negative while the delay runs and the old
    // value keeps showing.
    if (elapsed <= 0) return 0;
    // Testing the duration first also keeps a zero duration out of the division below.
    if (duration <= 0 || elapsed >= duration) return 1;
    return animationCurveValue(curve, elapsed / duration);
}

void AnimationGroup::recordAdded(Layer& layer) {
    // Counts records, not layers: two properties changed on one layer add two here but a single
    // entry to layers_, since finish() goes through all keys of a layer anyway.
    ++records_;
    auto self = layer.shared_from_this();
    for (auto& w : layers_)
        if (w.lock() == self) return;
    layers_.push_back(self);
}

void AnimationGroup::recordDropped(bool finished) {
    if (records_ > 0) --records_;
    // Stays false from then on, so one interrupted record makes the whole group report false when
    // it completes here or in finish().
    if (!finished) finished_ = false;
    // Before start() the block may still be adding records, so reaching zero then must not
    // complete the group.
    if (records_ == 0 && started_ && !done_) {
        // The end is being reported now, so the pending timer is no longer needed.
        if (clock_ && timer_) clock_->cancel(timer_);
        complete(finished_);
    }
}

void AnimationGroup::start() {
    started_ = true;
    clock_ = platform::Clock::shared();
    begin_ = clock_->monotonicNow() + platform::Clock::toDuration(delay);
    if (beginCommitForm)
        if (auto d = delegate.lock()) d->animationWillStart(animationID, context);
    // No record joined, so there is nothing to wait for: duration and delay are skipped, and the
    // callbacks still run from the main queue, not inside this call.
    if (records_ == 0) {
        complete(true);
        return;
    }
    // The timer holds the group weakly; the records in the layers hold it strongly while it runs.
    std::weak_ptr<AnimationGroup> weak = weak_from_this();
    timer_ = clock_->schedule(begin_ + platform::Clock::toDuration(duration), [weak] {
        // The clock callback only hops to the main queue, where finish() may touch groups and
        // layers.
        platform::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->finish();
        });
    });
}

void AnimationGroup::finish() {
    if (done_) return;
    // Erasing records releases references to this group, so one is held until the method ends.
    auto self = shared_from_this();
    for (auto& w : layers_) {
        if (auto layer = w.lock()) {
            for (const auto& key : layer->animationKeys()) {
                auto it = layer->animations_.find(key);
                // A later block may have replaced the record under the same key; that one belongs
                // to another group and must stay.
                if (it != layer->animations_.end() && it->second.group == self) {
                    layer->animations_.erase(it);
                    layer->changed();
                }
            }
        }
    }
    // Set outright instead of counted down, since layers that no longer exist were skipped above.
    records_ = 0;
    complete(finished_);
}

void AnimationGroup::complete(bool finished) {
    if (done_) return;
    // Set before the callbacks are queued, so a timer firing or a record dropped in the meantime
    // cannot complete the group a second time.
    done_ = true;
    auto self = shared_from_this();
    // Records still held elsewhere stop counting toward this group.
    platform::Queue::main()->async([self, finished] {
        if (self->completion) self->completion(finished);
        if (self->beginCommitForm)
            if (auto d = self->delegate.lock()) d->animationDidStop(self->animationID, finished, self->context);
        // Transactions are told last, so a transaction's completion is queued after this group's
        // own callbacks have run.
        for (auto& t : self->transactions_) {
            --t->pending;
            t->maybeFire();
        }
        self->transactions_.clear();
    });
}

// --- Animation

void Animation::animate(double duration, const std::function<void()>& changes, Completion completion) {
    animate(duration, AnimationOptions{}, changes, std::move(completion));
}

void Animation::animate(double duration, const AnimationOptions& options, const std::function<void()>& changes,
                        Completion completion) {
    auto group = openGroup();
    // Negative and non-finite times become 0, so the timer always gets a usable time point.
    group->duration = std::isfinite(duration) ? std::max(0.0, duration) : 0;
    group->delay = std::isfinite(options.delay) ? std::max(0.0, options.delay) : 0;
    group->curve = options.curve;
    group->allowUserInteraction = options.allowUserInteraction;
    group->completion = std::move(completion);
    // Joins every open transaction, not just the innermost, so an outer one also waits for blocks
    // begun inside an inner one. Counting in before the changes run means that a commit within
    // them already sees this group.
    for (auto& t : animationState().transactions) {
        ++t->pending;
        group->transactions_.push_back(t);
    }
    if (changes) changes();
    closeGroup(group);
    // Started only after leaving the stack, when the number of records the block made is known.
    group->start();
}

void Animation::performWithoutAnimation(const std::function<void()>& changes) {
    ++animationState().disabled;
    if (changes) changes();
    --animationState().disabled;
}

bool Animation::areAnimationsEnabled() { return animationState().enabled; }
void Animation::setAnimationsEnabled(bool enabled) { animationState().enabled = enabled; }

void Animation::beginAnimations(const std::string& animationID, platform::Value context) {
    auto group = openGroup();
    group->beginCommitForm = true;
    group->animationID = animationID;
    group->context = std::move(context);
    for (auto& t : animationState().transactions) {
        ++t->pending;
        group->transactions_.push_back(t);
    }
}

namespace {
AnimationGroup* topBeginCommit() {
    auto& open = animationState().open;
    // Yields nothing when the innermost group comes from animate(), so the setters do not alter a
    // block of the other form.
    return open.empty() || !open.back()->beginCommitForm ? nullptr : open.back().get();
}
}  // namespace

void Animation::setAnimationDuration(double seconds) {
    if (auto* g = topBeginCommit()) g->duration = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}
void Animation::setAnimationDelay(double seconds) {
    if (auto* g = topBeginCommit()) g->delay = std::isfinite(seconds) ? std::max(0.0, seconds) : 0;
}
void Animation::setAnimationCurve(AnimationCurve curve) {
    if (auto* g = topBeginCommit()) g->curve = curve;
}
void Animation::setAnimationDelegate(std::weak_ptr<AnimationDelegate> delegate) {
    if (auto* g = topBeginCommit()) g->delegate = std::move(delegate);
}

void Animation::commitAnimations() {
    auto& open = animationState().open;
    if (open.empty() || !open.back()->beginCommitForm) return;
    // The stack may hold the only reference, so a copy is taken before the pop. Popping first also
    // keeps changes made in animationWillStart() out of this group.
    auto group = open.back();
    open.pop_back();
    group->start();
}

bool Animation::isAnimating() { return currentGroup() != nullptr; }

std::shared_ptr<AnimationGroup> Animation::currentGroup() {
    auto& st = animationState();
    // With animations off, blocks still open and complete; changes simply join no group, so the
    // completion comes on the next turn.
    if (st.open.empty() || st.disabled > 0 || !st.enabled) return nullptr;
    return st.open.back();
}

// --- Transaction

void Transaction::begin() {
    animationState().transactions.push_back(std::make_shared<AnimationGroup::TransactionState>());
}

void Transaction::setCompletionBlock(std::function<void()> completion) {
    auto& ts = animationState().transactions;
    if (!ts.empty()) ts.back()->completion = std::move(completion);
}

void Transaction::commit() {
    auto& ts = animationState().transactions;
    if (ts.empty()) return;
    // Held locally because the pop may drop the last reference before maybeFire() runs.
    auto t = ts.back();
    ts.pop_back();
    t->committed = true;
    t->maybeFire();
}

}  // namespace platform::ui
