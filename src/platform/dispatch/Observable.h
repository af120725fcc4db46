// Observable<T>: a small observable value. set() stores the value and calls
// every observer with it, on the setting thread, in registration order
// (every set notifies, also when the value is equal). Observations end with
// their token; after the token is reset no callback starts, and one running
// on another thread has finished. Callbacks may set the value again or end
// observations. Safe to use from several threads; when two threads set at
// once, observers may see the two values in either order.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/CallGuard.h"
#include "platform/dispatch/ObservationToken.h"

CARDSERVICES_API_BEGIN

namespace platform {

template <class T>
class Observable {
public:
    using Callback = std::function<void(const T&)>;

    explicit Observable(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        platform::MutexLock lock(state_->mutex);
        return state_->value;
    }

    void set(T value) {
        std::vector<std::shared_ptr<Entry>> entries;
        {
            platform::MutexLock lock(state_->mutex);
            state_->value = value;
            entries = state_->entries;
        }
        for (auto& entry : entries) {
            CallGuard::Scope scope(entry->guard);
            if (scope) entry->callback(value);
        }
    }

    // Observes later changes; with `initial`, also calls back at once with
    // the current value. An empty callback gives an inactive token.
    [[nodiscard]] ObservationToken observe(Callback callback, bool initial = false) {
        if (!callback) return {};
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        std::optional<T> current;
        {
            platform::MutexLock lock(state_->mutex);
            state_->entries.push_back(entry);
            if (initial) current = state_->value;
        }
        if (current) {
            CallGuard::Scope scope(entry->guard);
            if (scope) entry->callback(*current);
        }
        return ObservationToken([weakState = std::weak_ptr<State>(state_), weakEntry = std::weak_ptr<Entry>(entry)] {
            auto entry = weakEntry.lock();
            if (!entry) return;
            if (auto state = weakState.lock()) {
                platform::MutexLock lock(state->mutex);
                auto& list = state->entries;
                list.erase(std::remove(list.begin(), list.end(), entry), list.end());
            }
            entry->guard.revoke();
        });
    }

    std::size_t observerCount() const {
        platform::MutexLock lock(state_->mutex);
        return state_->entries.size();
    }

private:
    struct Entry {
        Callback callback;
        CallGuard guard;
    };
    struct State {
        explicit State(T v) : value(std::move(v)) {}
        mutable platform::Mutex mutex;
        T value CS_GUARDED_BY(mutex);
        std::vector<std::shared_ptr<Entry>> entries CS_GUARDED_BY(mutex);
    };
    std::shared_ptr<State> state_;
};

}  // namespace platform

CARDSERVICES_API_END
