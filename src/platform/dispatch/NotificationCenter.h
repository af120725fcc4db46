// NotificationCenter: posts named notifications to the observers registered
// for them, with closures.
//
// An observer names the notification (empty: every name) and a sender
// (nullptr: any sender), and where its closure runs: on a given queue, on
// the queue current when it registers, or on the posting thread. Delivery
// follows registration order. A post reaches the observers registered when
// it starts; delivery on a queue other than the posting thread's current
// queue is asynchronous (the post does not wait for it), on the posting
// thread's own queue or without a queue it is synchronous.
//
// Removal is safe at any time: once removeObserver() returns, that
// observer's closure does not start again (a delivery already queued is
// skipped), and a closure running on another thread has finished. A closure
// may remove itself or other observers and may post again.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity
    Value userInfo;                // a dictionary, or nil
};

class NotificationCenter;

// Refers to one registration; copies refer to the same one. It does not keep
// the observer registered: use scoped() for a token that removes it when
// destroyed.
class NotificationToken {
public:
    NotificationToken() = default;
    // True while the observer is registered.
    bool isValid() const;
    void remove() const;
    ObservationToken scoped() const;

private:
    friend class NotificationCenter;
    struct Registration;
    struct Center;
    std::weak_ptr<Registration> registration_;
    std::weak_ptr<Center> center_;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // Delivers on `queue`, or synchronously on the posting thread when it is
    // null. An empty block registers nothing (invalid token).
    NotificationToken addObserver(std::string name, const void* object, std::shared_ptr<Queue> queue, Block block);
    // Delivers on the queue current at registration (the main queue when
    // registering on the main-loop thread), or on the posting thread when
    // there is none.
    NotificationToken addObserverOnCurrentQueue(std::string name, const void* object, Block block);
    void removeObserver(const NotificationToken& token);

    void post(const Notification& notification);
    void post(std::string name, const void* object = nullptr, Value userInfo = {}) {
        post(Notification{std::move(name), object, std::move(userInfo)});
    }

    std::size_t observerCount() const;

private:
    std::shared_ptr<NotificationToken::Center> center_;
};

}  // namespace platform

CARDSERVICES_API_END
