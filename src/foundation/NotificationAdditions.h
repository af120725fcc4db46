// Closure-based notification observation on the process-wide notification
// centre, tied to an observer object, and message notifications.
//
// An observer is any object held by a std::shared_ptr. Each registration is
// for one notification name and one sender (or any sender); its closure
// receives the observer, held weakly (nullptr once the observer is gone),
// and runs on the queue current when the registration was made (the main
// queue when registered on the main-loop thread), or on the posting thread
// at once when there was none. Closures never run at registration, only for
// real notifications.
//
// The observer's registrations are kept in a list of its own until
// orvo_removeAllObservations(observer) ends them all; observers call it when
// they are released (typically in their destructor, where `this` serves).
// Registrations of an observer that never calls it stay for the process's
// lifetime. Observers are identified by their address, so register and
// remove with the same object.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

// The user-information key of message notifications; its text is
// "ORVOUserInfoKeyMessage".
extern const char* const UserInfoKeyMessage;

template <class T>
using ORVOObserverBlock = std::function<void(std::shared_ptr<T> observer)>;
template <class T>
using ORVONotificationBlock = std::function<void(std::shared_ptr<T> observer, const platform::Notification&)>;
template <class T>
using ORVOMessageNotificationBlock = std::function<void(std::shared_ptr<T> observer, const platform::Value& message)>;

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {

template <class T>
const void* observerKey(const T* observer) {
    if constexpr (std::is_polymorphic_v<T>) {
        return dynamic_cast<const void*>(observer);
    } else {
        return static_cast<const void*>(observer);
    }
}

// Adds a registration to the observer's list; delivers on the current queue.
CARDSERVICES_EXPORT void observe(const void* key, std::string name, const void* sender,
                                 platform::NotificationCenter::Block block);
// Keeps any other observation in the observer's list.
CARDSERVICES_EXPORT void keep(const void* key, platform::ObservationToken token);
// Ends every observation in the observer's list.
CARDSERVICES_EXPORT void removeAll(const void* key);
// The assertion report of a message registration whose block is empty.
CARDSERVICES_EXPORT void reportMissingMessageBlock();

}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

// Registers for the name from the sender (any sender when nullptr); the block
// gets the observer and the notification. An empty block registers nothing.
template <class T>
void orvo_observeNotification(const std::shared_ptr<T>& observer, std::string name, const void* sender,
                              std::type_identity_t<ORVONotificationBlock<T>> block) {
    if (!observer || !block) return;
    orvo::detail::observe(orvo::detail::observerKey(observer.get()), std::move(name), sender,
                          [weak = std::weak_ptr<T>(observer), block = std::move(block)](
                              const platform::Notification& notification) { block(weak.lock(), notification); });
}

// The same; the block gets the observer only.
template <class T>
void orvo_observeNotification(const std::shared_ptr<T>& observer, std::string name, const void* sender,
                              std::type_identity_t<ORVOObserverBlock<T>> block) {
    if (!block) return;
    orvo_observeNotification<T>(
        observer, std::move(name), sender,
        [block = std::move(block)](std::shared_ptr<T> self, const platform::Notification&) { block(std::move(self)); });
}

// The two forms above for any sender.
template <class T>
void orvo_observeNotification(const std::shared_ptr<T>& observer, std::string name,
                              std::type_identity_t<ORVONotificationBlock<T>> block) {
    orvo_observeNotification<T>(observer, std::move(name), nullptr, std::move(block));
}
template <class T>
void orvo_observeNotification(const std::shared_ptr<T>& observer, std::string name,
                              std::type_identity_t<ORVOObserverBlock<T>> block) {
    orvo_observeNotification<T>(observer, std::move(name), nullptr, std::move(block));
}

// One any-sender registration per name, in order.
template <class T>
void orvo_observeNotifications(const std::shared_ptr<T>& observer, const std::vector<std::string>& names,
                               std::type_identity_t<ORVONotificationBlock<T>> block) {
    for (const auto& name : names) orvo_observeNotification<T>(observer, name, nullptr, block);
}
template <class T>
void orvo_observeNotifications(const std::shared_ptr<T>& observer, const std::vector<std::string>& names,
                               std::type_identity_t<ORVOObserverBlock<T>> block) {
    for (const auto& name : names) orvo_observeNotification<T>(observer, name, nullptr, block);
}

// For each matching notification (any sender), runs the block on `queue`
// `delay` seconds later (by the queue's clock), with the observer looked up
// again when it runs (nullptr when it is gone by then). Notifications are not
// coalesced; runs already scheduled still happen after
// orvo_removeAllObservations. An empty block or queue registers nothing.
template <class T>
void orvo_observeNotification(const std::shared_ptr<T>& observer, std::string name,
                              std::type_identity_t<ORVOObserverBlock<T>> block, double delay,
                              std::shared_ptr<platform::Queue> queue) {
    if (!observer || !block || !queue) return;
    orvo::detail::observe(
        orvo::detail::observerKey(observer.get()), std::move(name), nullptr,
        [weak = std::weak_ptr<T>(observer), block = std::move(block), delay, queue = std::move(queue)](
            const platform::Notification&) { queue->asyncAfter(delay, [weak, block] { block(weak.lock()); }); });
}

// Registers for the name from any sender; the block gets the observer and
// the user-information value under "ORVOUserInfoKeyMessage" (nil when
// missing). An empty block is reported to the assertion handler ("Message
// block passed with observe notification should not be empty") each time a
// notification arrives.
template <class T>
void orvo_observeNotificationWithMessageNotificationBlock(const std::shared_ptr<T>& observer, std::string name,
                                                          std::type_identity_t<ORVOMessageNotificationBlock<T>> block) {
    if (!observer) return;
    orvo::detail::observe(
        orvo::detail::observerKey(observer.get()), std::move(name), nullptr,
        [weak = std::weak_ptr<T>(observer), block = std::move(block)](const platform::Notification& notification) {
            if (!block) return orvo::detail::reportMissingMessageBlock();
            block(weak.lock(), notification.userInfo[UserInfoKeyMessage]);
        });
}

// Posts the name on the process-wide centre with `sender` as the sender and
// the user information {"ORVOUserInfoKeyMessage": message}; a nil message
// posts no user information.
void orvo_postNotificationName(const void* sender, std::string name, const platform::Value& message);

// Adds another kind of observation (for example an Observable's token) to
// the observer's list, so that orvo_removeAllObservations ends it too.
template <class T>
void orvo_addObservation(const T* observer, platform::ObservationToken token) {
    if (observer) orvo::detail::keep(orvo::detail::observerKey(observer), std::move(token));
}

// Ends every observation the observer made through these operations. Once it
// returns no closure of them starts again (one running on another thread has
// finished), except delayed runs already scheduled.
template <class T>
void orvo_removeAllObservations(const T* observer) {
    if (observer) orvo::detail::removeAll(orvo::detail::observerKey(observer));
}

CARDSERVICES_API_END
