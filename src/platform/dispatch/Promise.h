// Promise: a one-shot task result that completes exactly once, with a value,
// an error or as cancelled, and runs the continuations added to it. A
// continuation added before completion runs on the completing thread; one
// added after runs at once on the adding thread. Later attempts to complete
// it again change nothing. Shared by its producer and its consumers.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

namespace platform {

template <class T>
class Promise {
public:
    enum class State { Pending, Succeeded, Failed, Cancelled };
    // Called once with the promise after it completed.
    using Continuation = std::function<void(const Promise& promise)>;

    static std::shared_ptr<Promise> make() { return std::make_shared<Promise>(); }

    // Each returns false (and changes nothing) when the promise has completed already.
    bool resolve(T value) {
        return complete(State::Succeeded, [&]() CS_REQUIRES(mutex_) { result_ = std::move(value); });
    }
    bool reject(ErrorPtr error) {
        return complete(State::Failed, [&]() CS_REQUIRES(mutex_) { error_ = std::move(error); });
    }
    bool cancel() {
        return complete(State::Cancelled, [] {});
    }

    State state() const {
        platform::MutexLock lock(mutex_);
        return state_;
    }
    bool isCompleted() const { return state() != State::Pending; }
    bool isCancelled() const { return state() == State::Cancelled; }
    // The value after success, the error after failure; empty otherwise.
    std::optional<T> result() const {
        platform::MutexLock lock(mutex_);
        return result_;
    }
    ErrorPtr error() const {
        platform::MutexLock lock(mutex_);
        return error_;
    }

    // Runs the continuation once the promise has completed.
    void continueWith(Continuation continuation) {
        if (!continuation) return;
        {
            platform::MutexLock lock(mutex_);
            if (state_ == State::Pending) {
                continuations_.push_back(std::move(continuation));
                return;
            }
        }
        continuation(*this);
    }

private:
    template <class Set>
    bool complete(State state, Set set) {
        std::vector<Continuation> continuations;
        {
            platform::MutexLock lock(mutex_);
            if (state_ != State::Pending) return false;
            set();
            state_ = state;
            continuations.swap(continuations_);
        }
        for (auto& continuation : continuations) continuation(*this);
        return true;
    }

    mutable platform::Mutex mutex_;
    State state_ CS_GUARDED_BY(mutex_) = State::Pending;
    std::optional<T> result_ CS_GUARDED_BY(mutex_);
    ErrorPtr error_ CS_GUARDED_BY(mutex_);
    std::vector<Continuation> continuations_ CS_GUARDED_BY(mutex_);
};

template <class T>
std::shared_ptr<Promise<std::monostate>> whenAll(const std::vector<std::shared_ptr<Promise<T>>>& promises) {
    auto all = Promise<std::monostate>::make();
    if (promises.empty()) {
        all->resolve(std::monostate{});
        return all;
    }
    auto left = std::make_shared<std::atomic<std::size_t>>(promises.size());
    for (const auto& promise : promises) {
        promise->continueWith([all, left](const Promise<T>&) {
            if (left->fetch_sub(1) == 1) all->resolve(std::monostate{});
        });
    }
    return all;
}

}  // namespace platform

CARDSERVICES_API_END
