/*
 * Fires a callback on a queue at times kept by the queue's clock. The clock calls onDue(), which
 * arms the next fire of a repeating timer and posts fire() to the queue, where the callback runs
 * inside a guard scope. Both hops hold the state weakly, so a pending one does not keep it alive.
 * Revoking the guard stops fires already posted.
 */
#include "platform/dispatch/Timer.h"

#include <mutex>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/BindWeak.h"
#include "platform/dispatch/CallGuard.h"

namespace platform {

struct Timer::State : std::enable_shared_from_this<State> {
    CallGuard guard;
    std::weak_ptr<Queue> queue;
    std::shared_ptr<Clock> clock;
    Clock::Duration interval{};
    double intervalSeconds = 0;
    bool repeats = false;
    std::function<void()> callback;

    platform::Mutex mutex;
    Clock::Handle handle CS_GUARDED_BY(mutex) = 0;
    bool fired CS_GUARDED_BY(mutex) = false;  // a one-shot timer has fired

    void arm(Clock::TimePoint due) CS_REQUIRES(mutex) {
        // The caller holds the mutex until the handle is stored, so an early onDue() on the
        // clock's thread waits for it.
        handle = clock->schedule(due, bindWeak(weak_from_this(), [due](State& self) { self.onDue(due); }));
    }

    // On the clock's thread: re-arm, then hand the fire to the queue.
    void onDue(Clock::TimePoint due) {
        auto target = queue.lock();
        {
            platform::MutexLock lock(mutex);
            if (guard.isRevoked() || !target) return;
            if (repeats) {
                // Fires missed while the clock's thread was held up are skipped,
                // keeping the timer's phase.
                auto next = due + interval;
                auto now = clock->monotonicNow();
                // With interval 10, due 10 and now 35, next starts at 20; (35 - 20) / 10 gives 1,
                // plus 1 makes two intervals, so the timer arms for 40.
                if (next <= now) next += ((now - next) / interval + 1) * interval;
                arm(next);
            }
        }
        target->async(bindWeak(weak_from_this(), [](State& self) { self.fire(); }));
    }

    // On the queue.
    void fire() {
        {
            CallGuard::Scope scope(guard);
            if (!scope) return;
            if (!repeats) {
                platform::MutexLock lock(mutex);
                // Set before the callback, so isValid() is already false inside a one-shot's
                // callback.
                fired = true;
            }
            callback();
        }
        if (!repeats) guard.revoke();
    }

    void invalidate() {
        // Revoked before taking the mutex, because revoking waits for a fire on another thread and
        // fire() may need the mutex. If onDue() has just re-armed, the cancel below removes that
        // new schedule.
        guard.revoke();
        platform::MutexLock lock(mutex);
        if (handle) clock->cancel(handle);
        handle = 0;
    }
};

Timer& Timer::operator=(Timer&& other) noexcept {
    if (this != &other) {
        invalidate();
        state_ = std::move(other.state_);
    }
    return *this;
}

Timer Timer::scheduled(std::shared_ptr<Queue> queue, double interval, bool repeats, std::function<void()> callback) {
    Timer timer;
    if (!queue || !callback) return timer;
    auto state = std::make_shared<State>();
    state->queue = queue;
    state->clock = queue->clock();
    state->repeats = repeats;
    // The negated comparison also catches NaN. A repeating 0.00005 becomes 0.0001, while a
    // one-shot interval passes unchanged.
    state->intervalSeconds = repeats && !(interval >= kMinimumInterval) ? kMinimumInterval : interval;
    state->interval = Clock::toDuration(state->intervalSeconds);
    state->callback = std::move(callback);
    {
        platform::MutexLock lock(state->mutex);
        state->arm(state->clock->monotonicNow() + state->interval);
    }
    timer.state_ = std::move(state);
    return timer;
}

void Timer::invalidate() {
    if (state_) state_->invalidate();
}

bool Timer::isValid() const {
    if (!state_) return false;
    platform::MutexLock lock(state_->mutex);
    return !state_->fired && !state_->guard.isRevoked();
}

double Timer::interval() const { return state_ ? state_->intervalSeconds : 0; }

}  // namespace platform
