// ORVOSignal: a small stream of values for the image providers. A signal is
// a recipe: each subscription runs it anew, on the subscribing thread, with
// a sink that takes values, then at most one error or completion, after
// which the sink ignores everything. Subscriptions are not cancelled.
// ORVOSignal::pipe() makes a signal fed by hand (a subject): every value sent
// reaches the subscribers of that moment.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

template <class T>
class ORVOSignal {
public:
    struct Observer {
        std::function<void(const T&)> next;
        std::function<void(const platform::ErrorPtr&)> error;
        std::function<void()> completed;
    };

    class Sink {
    public:
        explicit Sink(Observer observer) : observer_(std::move(observer)) {}
        void sendNext(const T& value) {
            if (isOpen() && observer_.next) observer_.next(value);
        }
        void sendError(const platform::ErrorPtr& error) {
            if (close() && observer_.error) observer_.error(error);
        }
        void sendCompleted() {
            if (close() && observer_.completed) observer_.completed();
        }

    private:
        bool isOpen() {
            platform::MutexLock lock(mutex_);
            return open_;
        }
        bool close() {
            platform::MutexLock lock(mutex_);
            bool was = open_;
            open_ = false;
            return was;
        }
        Observer observer_;
        platform::Mutex mutex_;
        bool open_ CS_GUARDED_BY(mutex_) = true;
    };

    using Recipe = std::function<void(const std::shared_ptr<Sink>& sink)>;

    static std::shared_ptr<ORVOSignal> create(Recipe recipe) {
        return std::shared_ptr<ORVOSignal>(new ORVOSignal(std::move(recipe)));
    }

    void subscribe(Observer observer) const {
        auto sink = std::make_shared<Sink>(std::move(observer));
        if (recipe_) recipe_(sink);
    }
    void subscribeNext(std::function<void(const T&)> next) const { subscribe(Observer{std::move(next), {}, {}}); }

    // A signal and the sink that feeds its subscribers.
    class Subject {
    public:
        void sendNext(const T& value) {
            for (auto& sink : sinks()) sink->sendNext(value);
        }
        void sendError(const platform::ErrorPtr& error) {
            for (auto& sink : sinks()) sink->sendError(error);
        }
        void sendCompleted() {
            for (auto& sink : sinks()) sink->sendCompleted();
        }
        std::vector<std::shared_ptr<Sink>> sinks() {
            platform::MutexLock lock(mutex_);
            return sinks_;
        }
        void add(std::shared_ptr<Sink> sink) {
            platform::MutexLock lock(mutex_);
            sinks_.push_back(std::move(sink));
        }

    private:
        platform::Mutex mutex_;
        std::vector<std::shared_ptr<Sink>> sinks_ CS_GUARDED_BY(mutex_);
    };

    static std::pair<std::shared_ptr<ORVOSignal>, std::shared_ptr<Subject>> pipe() {
        auto subject = std::make_shared<Subject>();
        std::weak_ptr<Subject> weak = subject;
        auto signal = create([weak](const std::shared_ptr<Sink>& sink) {
            if (auto s = weak.lock()) s->add(sink);
        });
        return {signal, subject};
    }

private:
    explicit ORVOSignal(Recipe recipe) : recipe_(std::move(recipe)) {}
    Recipe recipe_;
};

CARDSERVICES_API_END
