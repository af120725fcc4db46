/*
 * Keeps a list of registrations and delivers each post to those that match, inline or through the
 * observer's queue. A post copies the matching registrations under the centre's mutex and calls
 * closures after releasing it, so closures may post, add or remove observers. Each registration's
 * guard decides at delivery whether the closure may still start, which covers removals made after
 * the copy. Tokens hold only weak references, so they keep neither a registration nor its centre
 * alive.
 */
#include "platform/dispatch/NotificationCenter.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/CallGuard.h"

namespace platform {

struct NotificationToken::Registration {
    std::string name;
    const void* object;
    std::shared_ptr<Queue> queue;
    NotificationCenter::Block block;
    CallGuard guard;

    // An empty name and a null object act as wildcards: name "a" with a null object matches "a"
    // from any sender.
    bool matches(const Notification& n) const {
        return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
    }

    void deliver(const Notification& n) {
        CallGuard::Scope scope(guard);
        if (scope) block(n);
    }
};

struct NotificationToken::Center {
    mutable platform::Mutex mutex;
    std::vector<std::shared_ptr<Registration>> registrations CS_GUARDED_BY(mutex);

    void remove(const std::shared_ptr<Registration>& registration) {
        {
            platform::MutexLock lock(mutex);
            auto it = std::find(registrations.begin(), registrations.end(), registration);
            if (it != registrations.end()) registrations.erase(it);
        }
        // Revoked after the mutex is released: revoking waits for a closure running on another
        // thread, and that closure may itself need the mutex. It also runs when the registration
        // was already off the list.
        registration->guard.revoke();
    }
};

bool NotificationToken::isValid() const {
    auto registration = registration_.lock();
    return registration && !registration->guard.isRevoked();
}

void NotificationToken::remove() const {
    auto registration = registration_.lock();
    if (!registration) return;
    if (auto center = center_.lock()) {
        center->remove(registration);
    } else {
        // The centre is gone, so there is no list to edit, but a queued delivery may still hold
        // the registration.
        registration->guard.revoke();
    }
}

ObservationToken NotificationToken::scoped() const {
    if (!isValid()) return {};
    return ObservationToken([token = *this] { token.remove(); });
}

NotificationCenter::NotificationCenter() : center_(std::make_shared<NotificationToken::Center>()) {}

NotificationCenter::~NotificationCenter() {
    std::vector<std::shared_ptr<NotificationToken::Registration>> registrations;
    {
        platform::MutexLock lock(center_->mutex);
        // Emptying the list first lets the guards be revoked without holding the mutex.
        registrations.swap(center_->registrations);
    }
    for (auto& registration : registrations) registration->guard.revoke();
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // never destroyed: posts may come during exit
    return *center;
}

NotificationToken NotificationCenter::addObserver(std::string name, const void* object, std::shared_ptr<Queue> queue,
                                                  Block block) {
    NotificationToken token;
    if (!block) return token;
    auto registration = std::make_shared<NotificationToken::Registration>();
    registration->name = std::move(name);
    registration->object = object;
    registration->queue = std::move(queue);
    registration->block = std::move(block);
    {
        platform::MutexLock lock(center_->mutex);
        center_->registrations.push_back(registration);
    }
    token.registration_ = registration;
    token.center_ = center_;
    return token;
}

NotificationToken NotificationCenter::addObserverOnCurrentQueue(std::string name, const void* object, Block block) {
    return addObserver(std::move(name), object, Queue::current(), std::move(block));
}

void NotificationCenter::removeObserver(const NotificationToken& token) {
    // Ignores tokens of another centre, and default tokens, whose centre locks to null.
    if (token.center_.lock() != center_) return;
    token.remove();
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<NotificationToken::Registration>> matching;
    {
        platform::MutexLock lock(center_->mutex);
        for (auto& registration : center_->registrations) {
            if (registration->matches(notification)) matching.push_back(registration);
        }
    }
    // Copied at most once per post, and only if some observer needs asynchronous delivery; those
    // observers share the copy, as the caller's notification may be gone by then.
    std::shared_ptr<const Notification> queued;
    for (auto& registration : matching) {
        if (!registration->queue || registration->queue->isCurrent()) {
            // Runs before later observers are reached; if this closure removes one of them, that
            // one's guard skips it.
            registration->deliver(notification);
            continue;
        }
        if (!queued) queued = std::make_shared<const Notification>(notification);
        registration->queue->async([registration, queued] { registration->deliver(*queued); });
    }
}

std::size_t NotificationCenter::observerCount() const {
    platform::MutexLock lock(center_->mutex);
    return center_->registrations.size();
}

}  // namespace platform
