/*
 * Sends service requests over one door connection and matches each answer, failure or time-out to
 * the caller that asked. Connection events and dispatches are queued onto one serial operation
 * queue, which works on the request map, the buffer and the time-outs; callers' blocks run on a
 * second serial queue. A dispatched request enters the map, is sent or buffered, and leaves the
 * map through endRequest. Connecting releases buffered requests that need no authentication, and
 * authenticating releases the rest. Callers connect first and authenticate afterwards, because
 * authentication is ignored while unconnected. A stop is final: later connects are ignored and
 * later dispatches fail.
 */
#include "door/requests/ORVODoorStreamManager.h"

#include <algorithm>
#include <cmath>

#include "door/transport/detail/WDXSerialInbox.h"

#include "foundation/CollectionHelpers.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "location/ORVOLocationBundle.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

// The placeholder in each format is replaced by the manager's own prefix in
// notificationNameForType, so managers with different prefixes post under different names. With
// the prefix "Foo" this one becomes "FooStreamManagerDidAuthenticateNotification".
const char* const ORVOStreamManagerDidAuthenticateNotificationFormat = "%@StreamManagerDidAuthenticateNotification";
const char* const ORVOStreamManagerDidConnectNotificationFormat = "%@StreamManagerDidConnectNotification";
const char* const ORVOStreamManagerDidFailToAuthenticateFormat = "%@StreamManagerDidFailToAuthenticate";
const char* const ORVOStreamManagerDidReceiveServerTimeFormat = "%@StreamManagerDidReceiveServerTime";
const char* const ORVOStreamManagerDidDisconnectNotificationFormat = "%@StreamManagerDidDisconnectNotification";
// The user info keys carry no prefix, so an observer reads them the same way whichever manager
// posted.
const char* const ORVOStreamManagerNotificationsUserInfoKeyError = "ORVOStreamManagerNotificationsUserInfoKeyError";
const char* const ORVOStreamManagerNotificationsUserInfoKeyServerTime =
    "ORVOStreamManagerNotificationsUserInfoKeyServerTime";

namespace {

// Both queues of a manager get this name, so the name alone does not tell the operation queue from
// the handler queue.
const char* const kQueueName = "orvo-door-stream-manager-internal-queue";

// Maps the exception name sent by the server to an error code by exact match. A missing name and
// an unlisted one both give the unknown code, so a new server exception still produces a failure
// notification.
long authFailureCode(const std::optional<std::string>& type) {
    if (!type) return ORVOStreamManagerErrorUnknown;
    if (*type == "InvalidUserException") return ORVOStreamManagerErrorInvalidUser;
    if (*type == "InvalidAuthTokenException") return ORVOStreamManagerErrorInvalidAuthToken;
    if (*type == "InvalidAuthDataException") return ORVOStreamManagerErrorInvalidAuthData;
    if (*type == "InvalidNonceException") return ORVOStreamManagerErrorInvalidNonce;
    if (*type == "BackingSessionExpiredException") return ORVOStreamManagerErrorBackingSessionExpired;
    return ORVOStreamManagerErrorUnknown;
}

// The code follows what the request needs, not the state of the connection: a request that
// requires authentication reports "not authenticated" even when the socket itself is gone.
long disconnectedCode(const ORVOOMSRequestData& request) {
    return request.requiresAuth ? ORVOStreamManagerErrorNotAuthenticated : ORVOStreamManagerErrorNotConnected;
}

Value countValue(std::size_t n) { return Value(static_cast<unsigned long long>(n)); }

// The thread the connection's queue runs on, when it shares one: the
// manager's queues run there too, so that a request, its frame and its
// answer cross no thread inside the Door.
std::shared_ptr<platform::Executor> connectionExecutor(const std::shared_ptr<WDXKnock>& knock) {
    // A queue of another kind makes the cast give null, and the manager's queues are then made
    // with a null executor.
    auto queue = std::dynamic_pointer_cast<platform::OperationQueue>(knock->operationQueue());
    return queue ? queue->executor() : nullptr;
}

}  // namespace

// --- creation and release ----------------------------------------------------------

std::shared_ptr<ORVODoorStreamManager> ORVODoorStreamManager::create(
    std::shared_ptr<WDXKnock> knock, std::shared_ptr<WDXAgentInfo> agentInfo,
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager, std::string notificationPrefix, std::string serviceDomain) {
    if (!PLATFORM_ASSERT_PARAM(knock)) return nullptr;
    if (!PLATFORM_ASSERT_PARAM(!serviceDomain.empty())) return nullptr;
    auto manager = std::make_shared<ORVODoorStreamManager>(Passkey{}, std::move(knock), std::move(agentInfo),
                                                           std::move(analyticsManager), std::move(notificationPrefix),
                                                           std::move(serviceDomain));
    // The delegate is set here and not in the constructor because it needs the shared pointer that
    // owns the manager, which exists only once make_shared has returned. The same holds for
    // weak_from_this, on which enqueue depends.
    manager->knock_->setDelegate(manager);
    return manager;
}

// Members are initialised in the order the class declares them, and later ones use earlier ones:
// the queues need clock_ and knock_, and the inboxes need the queues. Keep that order in the
// header. The queues read knock_, the member, because the parameter of nearly the same name has
// already been moved from.
ORVODoorStreamManager::ORVODoorStreamManager(Passkey, std::shared_ptr<WDXKnock> knock,
                                             std::shared_ptr<WDXAgentInfo> agentInfo,
                                             std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                             std::string notificationPrefix, std::string serviceDomain)
    : knock_(std::move(knock)),
      agentInfo_(std::move(agentInfo)),
      analyticsManager_(std::move(analyticsManager)),
      notificationPrefix_(std::move(notificationPrefix)),
      serviceDomain_(std::move(serviceDomain)),
      clock_(platform::Clock::shared()),
      OMSResponseHandlerQueue_(platform::OperationQueue::makeSerial(kQueueName, clock_, connectionExecutor(knock_))),
      operationQueue_(platform::OperationQueue::makeSerial(kQueueName, clock_, connectionExecutor(knock_))),
      operationInbox_(wdx::detail::SerialInbox::create(operationQueue_)),
      handlerInbox_(wdx::detail::SerialInbox::create(OMSResponseHandlerQueue_)) {}

ORVODoorStreamManager::~ORVODoorStreamManager() {
    WDXLogInfo("Deallocating");
    // No operation holds the manager any more, so its state is ours alone.
    detachFromKnock();
    // Callbacks posted from here capture the request and the error but not the manager, so they do
    // not depend on the object being destroyed. weak_from_this no longer yields an owner at this
    // point, so nothing on this path may rely on enqueue.
    failEverything();
    postStopCompletions();
    std::vector<std::shared_ptr<std::function<void()>>> completions;
    {
        // The list is taken under the lock and run outside it, so a completion that takes the same
        // lock cannot deadlock. These completions run on the thread that released the manager.
        platform::MutexLock lock(mutex_);
        completions.swap(signalCompletions_);
    }
    for (auto& c : completions)
        if (c && *c) (*c)();
    // Dispatches still waiting on the operation queue run when it drains and
    // fail their requests (see dispatch).
}

// Runs fn on the operation queue with the manager held alive for its duration. The waiting
// operation holds only a weak reference, so queued work does not delay release and is skipped once
// the manager is gone. Work that must still report to a caller in that case needs its own path, as
// in dispatch. If fn outlives the last other owner, the destructor runs on this queue.
void ORVODoorStreamManager::enqueue(std::function<void(ORVODoorStreamManager&)> fn) {
    std::weak_ptr<ORVODoorStreamManager> weak = weak_from_this();
    operationInbox_->post([weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
    });
}

// Used as a guard by the connection callbacks: an event from a connection other than the one this
// manager was created with raises an assertion, and the callback returns early.
bool ORVODoorStreamManager::isOwnKnock(WDXKnock& knock) const {
    return PLATFORM_ASSERT(&knock == knock_.get(), "%s", "");
}

// --- connection side ---------------------------------------------------------------------

void ORVODoorStreamManager::connectStream() {
    enqueue([](ORVODoorStreamManager& self) {
        if (self.stopped_) {
            WDXLogWarn("[ORVODoorStreamManager] connectStream after stop is ignored");
            return;
        }
        if (self.isConnected()) return;
        // Being authenticated implies being connected. The code that clears both flags clears the
        // authenticated one first, so that this holds for observers in between as well.
        if (!PLATFORM_ASSERT(!self.isAuthenticated(), "inconsistent state of stream")) return;
        // Checked again with the flags held together: a stop that came in
        // between either sees the session to destroy or is seen here. The
        // connection object queues both calls in the order they are made.
        platform::MutexLock lock(self.sessionMutex_);
        if (self.stopped_) return;
        // Recorded before the call so that detachFromKnock, which takes the same lock, destroys a
        // session exactly when one was asked for.
        self.sessionCreated_ = true;
        self.knock_->createDoorSession();
    });
}

void ORVODoorStreamManager::startDoorSession() {
    // Runs as part of the socket-connected event, before any buffered request is released. Without
    // agent info the payload is just an empty dictionary.
    if (!onOperationQueue()) return;
    Dictionary start;
    if (agentInfo_) start.set("uaInfo", Value(orvo_dictionaryRepresentationForStartPacket(*agentInfo_)));
    knock_->startDoorSessionWithPayload(Value(wdx_dictionaryByRemovingNulls(start)));
}

void ORVODoorStreamManager::authenticateStreamWithAuthData(const std::optional<std::string>& authData,
                                                           const std::optional<std::string>& authToken,
                                                           std::shared_ptr<WDXAgentInfo> UAInfo,
                                                           std::shared_ptr<ORVOLocationBundle> locationBundle) {
    enqueue([authData, authToken, UAInfo = std::move(UAInfo),
             locationBundle = std::move(locationBundle)](ORVODoorStreamManager& self) {
        {
            // Both values are stored even when the call goes no further, and before the connection
            // is asked to authenticate, because knockUAInfoString and knockLocationBundle hand
            // them back to it on request. The lock is needed since those getters may be called
            // away from the operation queue.
            platform::MutexLock lock(self.mutex_);
            self.UAInfo_ = UAInfo;
            self.locationBundle_ = locationBundle;
        }
        // The call is dropped, not remembered: a caller that authenticates before the socket is
        // connected has to call again after the connect notification.
        if (self.stopped_ || !self.isConnected() || self.isAuthenticated()) return;
        self.knock_->authenticateSessionWithAuthData(authData, authToken);
    });
}

void ORVODoorStreamManager::fetchServerTime() {
    enqueue([](ORVODoorStreamManager& self) {
        if (!self.stopped_ && self.isConnected()) self.knock_->fetchServerTime();
    });
}

// Cuts the link to the connection on the calling thread and returns true only for the first call.
// stop and the destructor both come through here, so the session is destroyed at most once.
// Holding sessionMutex_ throughout means connectStream either created its session before this
// point, and it is destroyed here, or sees stopped_ and creates none.
bool ORVODoorStreamManager::detachFromKnock() {
    platform::MutexLock lock(sessionMutex_);
    if (stopped_) return false;
    stopped_ = true;
    knock_->setDelegate({});
    if (sessionCreated_) knock_->destroyDoorSession();
    return true;
}

void ORVODoorStreamManager::stop() { stop(nullptr); }

void ORVODoorStreamManager::stop(std::function<void()> completion) {
    const bool first = detachFromKnock();
    if (completion) {
        // Added before the operation is posted, so that the operation finds it. A repeated stop
        // fails nothing again but still gets its completion called.
        platform::MutexLock lock(mutex_);
        stopCompletions_.push_back(std::move(completion));
    }
    // Operations already waiting see the stop: events do nothing, dispatches
    // fail their request at once. Then everything in flight fails, and the
    // completions follow the failure callbacks on the handler queue. When the
    // manager is released first, its release does both.
    std::weak_ptr<ORVODoorStreamManager> weak = weak_from_this();
    operationInbox_->post([weak, first] {
        auto self = weak.lock();
        if (!self) return;
        // The failures have to be posted before the completions: both go through the serial
        // handler queue, and a caller may take its completion to mean that its requests have been
        // answered.
        if (first) self->failEverything();
        self->postStopCompletions();
    });
}

void ORVODoorStreamManager::postStopCompletions() {
    std::vector<std::function<void()>> completions;
    {
        // Swapping the list out makes each completion run once even when several stops are queued,
        // with later passes finding an empty list. The lock is released before any completion
        // runs, so a completion may call stop again.
        platform::MutexLock lock(mutex_);
        completions.swap(stopCompletions_);
    }
    for (auto& completion : completions)
        if (!handlerInbox_->post(completion)) completion();
}

// Ends each request in flight and resets the flags. It does not assert the operation queue,
// because the destructor calls it from whichever thread drops the last reference.
void ORVODoorStreamManager::failEverything() {
    if (timerHandle_) clock_->cancel(timerHandle_);
    timerHandle_ = 0;
    // Oldest first, so callers hear of their requests in the order they made them.
    for (const auto& id : requestIDsInFlight([](const ORVOOMSRequestData&) { return true; })) {
        // The loop walks a copied list of IDs because failOMSRequestWithID erases from the map.
        // Each ID is looked up again before its entry is used.
        auto it = requestIDToRequestMap_.find(id);
        if (it != requestIDToRequestMap_.end()) failOMSRequestWithID(id, disconnectedCode(*it->second.request));
    }
    // This must stay after the loop. endRequest erases each time-out through the iterator kept in
    // the request's entry, and clearing the structure first would leave those iterators dangling.
    timeouts_.clear();
    if (isAuthenticated()) setAuthenticated(false);
    if (isConnected()) setConnected(false);
}

std::optional<std::string> ORVODoorStreamManager::notificationNameForType(std::uint64_t type) const {
    // Indexed directly by the numeric notification type, so the order here must follow the values
    // of those constants. A new type needs an entry here and a new upper bound in the check below.
    static const char* const formats[] = {
        ORVOStreamManagerDidAuthenticateNotificationFormat, ORVOStreamManagerDidConnectNotificationFormat,
        ORVOStreamManagerDidFailToAuthenticateFormat, ORVOStreamManagerDidReceiveServerTimeFormat,
        ORVOStreamManagerDidDisconnectNotificationFormat};
    if (type > ORVOStreamManagerNotificationTypeDidDisconnect) {
        WDXLogError("Notification name not defined for notification type: %lu",
                    Value(static_cast<unsigned long long>(type)));
        PLATFORM_ASSERT_FAILURE("Failed to generate door notification name");
        WDXLogError("Failed to generate door notification name");
        return std::nullopt;
    }
    std::string name = formats[type];
    // Each format must contain the placeholder: if find came back empty-handed, replace would
    // throw std::out_of_range.
    name.replace(name.find("%@"), 2, notificationPrefix_);
    return name;
}

// The manager itself is passed as the notification's sender. A type without a name has already
// been logged and asserted, and nothing is posted for it.
void ORVODoorStreamManager::post(std::uint64_t type, Value userInfo) {
    auto name = notificationNameForType(type);
    if (!name) return;
    platform::NotificationCenter::defaultCenter().post(*name, this, std::move(userInfo));
}

void ORVODoorStreamManager::setConnected(bool connected) { isConnected_.set(connected); }
void ORVODoorStreamManager::setAuthenticated(bool authenticated) { isAuthenticated_.set(authenticated); }

platform::ObservationToken ORVODoorStreamManager::observeIsConnected(std::function<void(bool)> callback, bool initial) {
    return isConnected_.observe(std::move(callback), initial);
}

platform::ObservationToken ORVODoorStreamManager::observeIsAuthenticated(std::function<void(bool)> callback,
                                                                         bool initial) {
    return isAuthenticated_.observe(std::move(callback), initial);
}

platform::ObservationToken ORVODoorStreamManager::doorStreamAuthenticatedSignal(std::function<void(bool)> next,
                                                                                std::function<void()> completed) {
    // Held through a shared pointer to give it an identity: std::function objects cannot be
    // compared with each other, and the token needs to find exactly this entry to remove it.
    auto completion = std::make_shared<std::function<void()>>(std::move(completed));
    {
        platform::MutexLock lock(mutex_);
        signalCompletions_.push_back(completion);
    }
    auto token = std::make_shared<platform::ObservationToken>(isAuthenticated_.observe(std::move(next), true));
    std::weak_ptr<ORVODoorStreamManager> weak = weak_from_this();
    // Resetting the returned token ends the observation and withdraws the completion, so completed
    // is called only for subscriptions still open when the manager is destroyed. The weak
    // reference keeps the token from extending the manager's life and lets it be reset after the
    // manager is gone.
    return platform::ObservationToken([weak, token, completion]() mutable {
        token->reset();
        if (auto self = weak.lock()) {
            platform::MutexLock lock(self->mutex_);
            auto& list = self->signalCompletions_;
            list.erase(std::remove(list.begin(), list.end(), completion), list.end());
        }
    });
}

std::shared_ptr<ORVODoorPushMessageDelegate> ORVODoorStreamManager::pushMessageDelegate() const {
    // The delegate is held weakly, so the result is null once its owner has released it. Callers
    // keep the returned pointer for as long as they use it.
    return pushMessageDelegate_.get().lock();
}

void ORVODoorStreamManager::setPushMessageDelegate(std::weak_ptr<ORVODoorPushMessageDelegate> delegate) {
    pushMessageDelegate_.set(std::move(delegate));
}

std::shared_ptr<WDXAgentInfo> ORVODoorStreamManager::UAInfo() const {
    platform::MutexLock lock(mutex_);
    return UAInfo_;
}

std::shared_ptr<ORVOLocationBundle> ORVODoorStreamManager::locationBundle() const {
    platform::MutexLock lock(mutex_);
    return locationBundle_;
}

// --- connection events -------------------------------------------------------------------

void ORVODoorStreamManager::knockDidConnectTCPSocketWithDoor(WDXKnock& knock) {
    if (!isOwnKnock(knock)) return;
    // This runs on the connection's side, not in an operation. bufferedCount_ mirrors the size of
    // bufferedRequestIDs_ so that the figure can be read here without touching the list, which
    // belongs to the operation queue.
    WDXLogInfo("[ORVODoorStreamManager] socket connected with operations count : %lu, buffered requests count : %lu",
               countValue(operationQueue_->operationCount()), countValue(bufferedCount_.load()));
    enqueue([](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        // The session start is handed to the connection first, so that it goes ahead of the
        // buffered requests. The flag is set before the notification is posted, so an observer
        // that checks it finds the manager connected.
        self.startDoorSession();
        self.setConnected(true);
        self.retryBufferedRequestWhichRequiresAuth(false);
        self.post(ORVOStreamManagerNotificationTypeDidConnect);
    });
}

void ORVODoorStreamManager::knockDidAuthenticateWithAuthInfo(WDXKnock& knock, const Value& authInfo) {
    if (!isOwnKnock(knock)) return;
    WDXLogInfo("[ORVODoorStreamManager] door authenticated with operations count : %lu, buffered requests count : %lu",
               countValue(operationQueue_->operationCount()), countValue(bufferedCount_.load()));
    enqueue([authInfo](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        self.setAuthenticated(true);
        // Requests that need authentication have been held back since the connect event, which
        // released only the others.
        self.retryBufferedRequestWhichRequiresAuth(true);
        self.post(ORVOStreamManagerNotificationTypeDidAuthenticate, authInfo);
    });
}

void ORVODoorStreamManager::knockDidFailToAuthenticateDoorSessionWithError(WDXKnock& knock,
                                                                           const std::optional<std::string>& error) {
    if (!isOwnKnock(knock)) return;
    enqueue([error](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        // Buffered requests that need authentication are kept: a later successful attempt can
        // still send them. Otherwise they end by time-out, disconnect or stop.
        self.setAuthenticated(false);
        auto e = ORVOStreamManagerError(authFailureCode(error));
        self.post(ORVOStreamManagerNotificationTypeDidFailToAuthenticate,
                  Value(Dictionary{{ORVOStreamManagerNotificationsUserInfoKeyError,
                                    Value(std::static_pointer_cast<platform::Object>(e))}}));
    });
}

void ORVODoorStreamManager::knockDidReadOMSResponse(WDXKnock& knock, const Value& response) {
    if (!isOwnKnock(knock)) return;
    enqueue([response](ORVODoorStreamManager& self) {
        if (!self.stopped_) self.readResponse(response);
    });
}

// Reads the record, then routes it by type: an error or a result goes to the request with the same
// ID, while an unknown type is logged and leaves its request in flight until the time-out.
void ORVODoorStreamManager::readResponse(const Value& response) {
    // A "payload" or "error" that is not an object must not cost the whole
    // answer: the record is read without it, and the value as it came is
    // handed to the answer's own reading below.
    std::shared_ptr<ORVOOMSResponseData> data;
    const Value& payload = response["payload"];
    const Value& errorObject = response["error"];
    if ((payload.isNil() || payload.isDictionary()) && (errorObject.isNil() || errorObject.isDictionary())) {
        data = orvo_modelFromJSONDictionary<ORVOOMSResponseData>(response);
    } else if (const Dictionary* fields = response.asDictionary()) {
        // Works on a copy so that the original response stays whole. With a payload of [1, 2], the
        // record is read without the field, but the array is still passed on below. A request with
        // a response class then gets a nil value, and one without a class gets the array itself.
        Dictionary rest = *fields;
        if (!payload.isNil() && !payload.isDictionary()) rest.remove("payload");
        if (!errorObject.isNil() && !errorObject.isDictionary()) rest.remove("error");
        data = orvo_modelFromJSONDictionary<ORVOOMSResponseData>(Value(std::move(rest)));
    }
    // An unreadable response answers nothing; its request ends by its time-out.
    if (!data) return;
    if (!data->requestID) {
        WDXLogInfo("[OMS-REQUEST] Dropping a response without request ID");
        return;
    }
    const std::string& id = *data->requestID;
    switch (data->type) {
        case ORVOOMSResponseTypeError:
            successOMSRequestWithServiceErrorForRequestID(id, response["error"]);
            break;
        case ORVOOMSResponseTypeResult:
            successOMSRequestWithResponseForRequestID(id, data->fragment, response["payload"]);
            break;
        default:
            // The response's body stays out of the log: its ID and type name only.
            WDXLogError("Unknown type of packet received, [requestID: %@] [type: %@]", Value(id),
                        Value(response["type"].isString() ? response["type"] : Value("(not text)")));
            break;
    }
}

void ORVODoorStreamManager::knockDidReadOMSMessage(WDXKnock& knock, const Value& message) {
    if (!isOwnKnock(knock)) return;
    enqueue([message](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        // The delegate is called on the operation queue, not the handler queue, so a slow delegate
        // holds up dispatches, answers and time-outs.
        if (auto delegate = self.pushMessageDelegate()) delegate->doorStreamManagerDidReadPushMessage(self, message);
    });
}

void ORVODoorStreamManager::knockDidReceiveServerTime(WDXKnock&, platform::Date serverTime) {
    enqueue([serverTime](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        self.post(ORVOStreamManagerNotificationTypeDidReceiveServerTime,
                  Value(Dictionary{{ORVOStreamManagerNotificationsUserInfoKeyServerTime, Value(serverTime)}}));
    });
}

void ORVODoorStreamManager::knockDidDisconnectDoorSocketOnError(WDXKnock& knock, std::uint64_t) {
    if (!isOwnKnock(knock)) return;
    WDXLogInfo("[ORVODoorStreamManager] door did disconnect with operations count : %lu, buffered requests count : %lu",
               countValue(operationQueue_->operationCount()), countValue(bufferedCount_.load()));
    enqueue([](ORVODoorStreamManager& self) {
        if (self.stopped_) return;
        self.setAuthenticated(false);
        self.setConnected(false);
        // Requests that may fail only after their time-out survive the disconnect. Those still in
        // the buffer are sent after a reconnect, while those already written just wait for an
        // answer or their time-out.
        self.failEligibleRequests();
        self.post(ORVOStreamManagerNotificationTypeDidDisconnect);
    });
}

void ORVODoorStreamManager::knockLastDoorTCPSocketCompressionStatistics(
    WDXKnock&, const WDXNetworkStreamCompressionAdapterStatistics&) {}

void ORVODoorStreamManager::knockDidReceiveErrorFromDoor(WDXKnock& knock, const std::string& error) {
    if (!isOwnKnock(knock)) return;
    // The block gets its own reference to the analytics object and none to the manager, so the
    // event is still logged if the manager is released before the main queue runs it.
    auto analytics = analyticsManager_;
    if (!analytics) return;
    platform::Queue::main()->async([analytics, error] {
        Dictionary params;
        if (!error.empty()) params.set("errorMessage", Value(error));
        analytics->logEventWithName("DoorError", params);
    });
}

std::optional<std::string> ORVODoorStreamManager::knockUAInfoString(WDXKnock& knock) {
    if (!isOwnKnock(knock)) return std::nullopt;
    // UAInfo returns a shared pointer taken under the lock, so the JSON is built without holding
    // mutex_ and a concurrent authenticate call cannot pull the object away.
    auto info = UAInfo();
    if (!info) return std::nullopt;
    return orvo_JSONString(Value(orvo_dictionaryRepresentation(*info)));
}

Value ORVODoorStreamManager::knockLocationBundle(WDXKnock& knock) {
    if (!isOwnKnock(knock)) return {};
    auto bundle = locationBundle();
    return bundle ? bundle->orvo_JSONDictionary() : Value();
}

// --- request side --------------------------------------------------------------------------

double ORVODoorStreamManager::timeoutForQOS(std::uint64_t QOS) {
    // Seconds a request may take, counted from its dispatch. A value outside 0 to 4 gives 0, which
    // makes the request due at once: it may still be sent, but it ends at the next timer pass.
    switch (QOS) {
        case 3:
            return 10.0;
        case 0:
        case 1:
        case 2:
        case 4:
            return 30.0;
        default:
            return 0.0;
    }
}

std::string ORVODoorStreamManager::nextRequestID() {
    // The counter tells apart requests made in the same millisecond, and dispatch also stores it
    // as the request's age. At 1000.25 seconds on the clock, the third request gets
    // "oms-request-ios-1000250-3".
    onOperationQueue();
    ++requestIDCounter_;
    auto milliseconds = static_cast<unsigned long long>(std::floor(clock_->date().secondsSince1970 * 1000.0));
    return "oms-request-ios-" + std::to_string(milliseconds) + "-" + std::to_string(requestIDCounter_);
}

void ORVODoorStreamManager::dispatchOMSRequestWithRequestUniquingID(
    std::optional<std::string> requestUniquingID, std::uint64_t QOS, std::optional<std::string> nodeID,
    std::string serviceName, std::string version, std::string method, ORVOOMSRequestPayload payload, bool requiresAuth,
    const ORVOModelSchema* fragmentClass, const ORVOModelSchema* responseClass, FragmentBlock fragmentHandler,
    bool logsRequest, SuccessBlock success, FailureBlock failure) {
    dispatch(std::move(requestUniquingID), QOS, std::move(nodeID), std::move(serviceName), std::move(version),
             std::move(method), std::move(payload), requiresAuth, fragmentClass, responseClass,
             std::move(fragmentHandler), logsRequest, std::move(success), std::move(failure));
}

void ORVODoorStreamManager::dispatchOMSRequestQOS(std::uint64_t QOS, std::optional<std::string> nodeID,
                                                  std::string serviceName, std::string version, std::string method,
                                                  ORVOOMSRequestPayload payload, bool requiresAuth,
                                                  const ORVOModelSchema* fragmentClass,
                                                  const ORVOModelSchema* responseClass, FragmentBlock fragmentHandler,
                                                  bool logsRequest, SuccessBlock success, FailureBlock failure) {
    // With no uniquing ID, a request made through this entry is not subject to the duplicate
    // check.
    dispatch(std::nullopt, QOS, std::move(nodeID), std::move(serviceName), std::move(version), std::move(method),
             std::move(payload), requiresAuth, fragmentClass, responseClass, std::move(fragmentHandler), logsRequest,
             std::move(success), std::move(failure));
}

void ORVODoorStreamManager::dispatch(std::optional<std::string> uniquingID, std::uint64_t QOS,
                                     std::optional<std::string> nodeID, std::string serviceName, std::string version,
                                     std::string method, ORVOOMSRequestPayload payload, bool requiresAuth,
                                     const ORVOModelSchema* fragmentClass, const ORVOModelSchema* responseClass,
                                     FragmentBlock fragmentHandler, bool logsRequest, SuccessBlock success,
                                     FailureBlock failure) {
    // The record is made here, so that a dispatch still waiting when the
    // manager is released can fail its request instead of losing it.
    auto request = std::make_shared<ORVOOMSRequestData>(
        std::string(), std::move(uniquingID), QOS, requiresAuth, std::move(nodeID), std::move(serviceName),
        std::move(version), std::move(method), std::move(payload), fragmentClass, responseClass,
        std::move(fragmentHandler), logsRequest, std::move(success), std::move(failure), serviceDomain_);
    std::weak_ptr<ORVODoorStreamManager> weak = weak_from_this();
    // The handler queue is captured separately because the manager may be gone by the time this
    // runs. If the queue is gone too, or refuses the operation, the failure block is called right
    // here.
    std::weak_ptr<platform::OperationQueue> handlerQueue = OMSResponseHandlerQueue_;
    operationInbox_->post([weak, handlerQueue, request] {
        auto self = weak.lock();
        if (!self) {
            // Released before the dispatch ran: the caller still hears of it.
            if (!request->failureBlock) return;
            auto fail = [request] { request->failureBlock(ORVOStreamManagerError(disconnectedCode(*request))); };
            auto queue = handlerQueue.lock();
            if (!queue || !queue->addOperation(fail)) fail();
            return;
        }
        auto& s = *self;
        const auto& uniquing = request->requestUniquingID();
        // A duplicate is dropped silently: neither its success block nor its failure block is
        // called. The uniquing ID counts as taken only while the first request is in flight, since
        // endRequest frees it.
        if (uniquing && s.requestUniquingIDs_.count(*uniquing)) {
            WDXLogInfo(
                "[OMS-REQUEST] Drop duplicate [uniquingRequestID: %@, nodeID -> %@, serviceName -> %@, method -> %@]",
                Value(*uniquing), request->nodeID ? Value(*request->nodeID) : Value(), Value(request->serviceName),
                Value(request->method));
            return;
        }
        if (uniquing) s.requestUniquingIDs_.insert(*uniquing);
        request->setRequestID(s.nextRequestID());
        const std::string id = request->requestID();
        // The end iterator means "no time-out scheduled", and endRequest tests for it. That
        // matters for the stopped case below, where the request ends before scheduleTimeout has
        // run.
        s.requestIDToRequestMap_[id] = InFlight{request, false, s.timeouts_.end(), s.requestIDCounter_};
        ++s.inFlightCount_;
        // The request is registered even after a stop, so that it fails through the same path as
        // the others, and endRequest takes back the uniquing ID and the count.
        if (s.stopped_) {
            s.failOMSRequestWithID(id, disconnectedCode(*request));
            return;
        }
        // The time-out starts before the choice between sending and buffering, so time spent in
        // the buffer counts. A request with QOS 3 that waits 4 seconds for a connection has 6 of
        // its 10 seconds left when it is sent.
        s.scheduleTimeout(timeoutForQOS(request->QOS), id);
        if (s.isConnected() && (!request->requiresAuth || s.isAuthenticated())) {
            s.reallyDispatchOMSRequest(request);
        } else {
            WDXLogInfo("[OMS-REQUEST] Added to buffer [requestID: %@] [service : %@] [method : %@]", Value(id),
                       Value(request->serviceName), Value(request->method));
            // The flag, the ID list and the counter describe the same fact and must change
            // together; removeFromBuffer is their counterpart.
            s.requestIDToRequestMap_[id].buffered = true;
            s.bufferedRequestIDs_.push_back(id);
            ++s.bufferedCount_;
        }
    });
}

void ORVODoorStreamManager::reallyDispatchOMSRequest(const std::shared_ptr<ORVOOMSRequestData>& request) {
    if (!PLATFORM_ASSERT(request, "OMSRequest")) return;
    PLATFORM_ASSERT(operationQueue_->isCurrent(), "[NSOperationQueue currentQueue] == self.operationQueue");
    WDXLogInfo("[OMS-REQUEST] enqueue [requestID: %@]", Value(request->requestID()));
    ErrorPtr error;
    Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*request, &error);
    if (json.isNil()) {
        // A caller error; the request is not written and ends by its time-out.
        PLATFORM_ASSERT_FAILURE("The OMS request %@ has no JSON form: %@", Value(request->requestID()),
                                Value(error ? error->description() : std::string("(no error)")));
        return;
    }
    knock_->sendOMSRequest(json, request->requiresAuth, request->logsRequest);
}

bool ORVODoorStreamManager::onOperationQueue() const {
    return PLATFORM_ASSERT(operationQueue_->isCurrent(), "[NSOperationQueue currentQueue] == self.operationQueue");
}

// Sends the buffered requests whose need for authentication equals the argument and leaves the
// others in the buffer. It works from a copied list, since removeFromBuffer changes
// bufferedRequestIDs_ along the way.
void ORVODoorStreamManager::retryBufferedRequestWhichRequiresAuth(bool requiresAuth) {
    if (!onOperationQueue()) return;
    std::vector<std::pair<std::uint64_t, std::string>> order;
    order.reserve(bufferedRequestIDs_.size());
    for (const auto& id : bufferedRequestIDs_) {
        auto it = requestIDToRequestMap_.find(id);
        if (!PLATFORM_ASSERT(it != requestIDToRequestMap_.end(), "Request must not be nil")) continue;
        order.emplace_back(it->second.request->QOS, id);
    }
    // Higher QOS goes first, and the stable sort keeps the order of arrival among equals: A with
    // 1, B with 3 and C with 1 are sent as B, A, C.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [qos, id] : order) {
        auto it = requestIDToRequestMap_.find(id);
        if (it == requestIDToRequestMap_.end() || it->second.request->requiresAuth != requiresAuth) continue;
        WDXLogInfo("[OMS-REQUEST] enqueue from buffer [requestID: %@], [auth: %@]", Value(id),
                   Value(requiresAuth ? 1 : 0));
        // Taken out of the buffer before it is sent, so that the next connect or authenticate
        // event does not send it a second time. The map entry stays, so the iterator is still good
        // on the next line.
        removeFromBuffer(id);
        reallyDispatchOMSRequest(it->second.request);
    }
}

void ORVODoorStreamManager::removeFromBuffer(const std::string& requestID) {
    auto it = requestIDToRequestMap_.find(requestID);
    if (it == requestIDToRequestMap_.end() || !it->second.buffered) return;
    it->second.buffered = false;
    // Relies on the flag checked above: a request marked as buffered is in the list. Were it
    // missing, erase would be given the end iterator, which is undefined behaviour.
    bufferedRequestIDs_.erase(std::find(bufferedRequestIDs_.begin(), bufferedRequestIDs_.end(), requestID));
    --bufferedCount_;
}

void ORVODoorStreamManager::failEligibleRequests() {
    if (!onOperationQueue()) return;
    for (const auto& id :
         requestIDsInFlight([](const ORVOOMSRequestData& r) { return !r.failRequestOnlyAfterTimeout(); })) {
        auto it = requestIDToRequestMap_.find(id);
        if (it != requestIDToRequestMap_.end()) failOMSRequestWithID(id, disconnectedCode(*it->second.request));
    }
}

// Returns the IDs of matching requests, oldest first, as copies that stay good while the caller
// ends requests.
std::vector<std::string> ORVODoorStreamManager::requestIDsInFlight(
    const std::function<bool(const ORVOOMSRequestData&)>& test) const {
    std::vector<std::pair<std::uint64_t, std::string>> found;
    for (const auto& [id, entry] : requestIDToRequestMap_)
        if (test(*entry.request)) found.emplace_back(entry.sequence, id);
    // Sorted by sequence number because the IDs do not sort by age as text: one ending in "-10"
    // comes before one ending in "-9" with the same time stamp.
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    ids.reserve(found.size());
    for (auto& [sequence, id] : found) ids.push_back(std::move(id));
    return ids;
}

// --- time-outs: one ordered structure, one clock wake-up for its earliest entry ----------

void ORVODoorStreamManager::scheduleTimeout(double seconds, const std::string& requestID) {
    auto due = clock_->monotonicNow() + platform::Clock::toDuration(seconds);
    // Entries with the same due time are kept side by side. The iterator is stored with the
    // request so that endRequest can remove exactly this entry without a search.
    auto entry = timeouts_.emplace(due, requestID);
    requestIDToRequestMap_[requestID].timeout = entry;
    armTimer();
}

void ORVODoorStreamManager::armTimer() {
    if (timeouts_.empty()) {
        if (timerHandle_) clock_->cancel(timerHandle_);
        timerHandle_ = 0;
        return;
    }
    auto due = timeouts_.begin()->first;
    // A timer that wakes early or on time is left alone, even if the request it was set for has
    // since ended; fireTimeouts then finds nothing due and arms it again. With a timer set for 30,
    // a new request due at 15 replaces it, and after 15 it is set for 30 again.
    if (timerHandle_ && timerDue_ <= due) return;
    if (timerHandle_) clock_->cancel(timerHandle_);
    timerDue_ = due;
    std::weak_ptr<ORVODoorStreamManager> weak = weak_from_this();
    timerHandle_ = clock_->schedule(due, [weak] {
        auto self = weak.lock();
        if (!self) return;
        // The clock's callback only queues the work, since the time-outs and the map belong to the
        // operation queue.
        self->enqueue([](ORVODoorStreamManager& s) { s.fireTimeouts(); });
    });
}

void ORVODoorStreamManager::fireTimeouts() {
    // The timer has fired, so its handle is spent. If it were kept, armTimer would compare against
    // the old due time, take the timer as still pending and arm nothing.
    timerHandle_ = 0;
    auto now = clock_->monotonicNow();
    while (!timeouts_.empty() && timeouts_.begin()->first <= now) {
        // Copied, because ending the request erases the entry that holds this string.
        std::string id = timeouts_.begin()->second;
        auto it = requestIDToRequestMap_.find(id);
        if (it == requestIDToRequestMap_.end()) {
            timeouts_.erase(timeouts_.begin());
            continue;
        }
        long code = ORVOStreamManagerErrorTimeout;
        // A request still in the buffer was held back, not left unanswered, so it reports what it
        // was waiting for instead of a time-out.
        if (it->second.buffered) code = disconnectedCode(*it->second.request);
        failOMSRequestWithID(id, code);  // removes its entry
    }
    armTimer();
}

// --- answers -------------------------------------------------------------------------------

void ORVODoorStreamManager::successOMSRequestWithResponseForRequestID(const std::string& requestID, bool isFragment,
                                                                      const Value& responseData) {
    if (!onOperationQueue()) return;
    auto it = requestIDToRequestMap_.find(requestID);
    if (it == requestIDToRequestMap_.end()) {
        WDXLogInfo("[OMS-REQUEST] Dropping an answer for a request that is not in flight [requestID: %@]",
                   Value(requestID));
        return;
    }
    // A reference into the map entry, good only until successOMSRequestWithID below ends the
    // request. Do not use it after that call.
    const auto& request = it->second.request;
    // Fragments and the final answer may have different models. With no model class, the JSON
    // value is handed over as it came.
    const ORVOModelSchema* schema = isFragment ? request->fragmentClass : request->responseClass;
    Value value = responseData;
    if (schema) {
        ErrorPtr error;
        ORVOModelPtr model;
        if (responseData.isDictionary()) {
            model = ORVOJSONAdapter::modelOfClass(*schema, responseData, &error);
        } else {
            error = platform::Error::make(ORVOJSONMapperErrorDomain, ORVOJSONMapperErrorInvalidJSONDictionary);
        }
        if (!model) {
            // The payload stays out of the log, and so does the error's user
            // info, which quotes the offending value: domain, code and size only.
            WDXLogError(
                "Parsing of OMS response failed with error, %@\npayload, %@",
                Value(error ? error->domain() + " " + std::to_string(error->code()) : std::string("(no error)")),
                Value(platform::format("<%lu entries>", countValue(responseData.count()))));
            // An answer that cannot be read as its model still completes the request, with a nil
            // value; the failure block is not called for it.
            value = Value();
        } else {
            value = Value(std::static_pointer_cast<platform::Object>(model));
        }
    }
    // A fragment leaves the request in flight and does not extend its time-out, so the final
    // answer has to arrive within the time counted from the dispatch.
    if (isFragment) {
        invokeFragmentListenerForRequestWithID(requestID, value);
    } else {
        successOMSRequestWithID(requestID, nullptr, value);
    }
}

void ORVODoorStreamManager::successOMSRequestWithServiceErrorForRequestID(const std::string& requestID,
                                                                          const Value& errorData) {
    if (!onOperationQueue()) return;
    if (!requestIDToRequestMap_.count(requestID)) {
        WDXLogInfo("[OMS-REQUEST] Dropping an answer for a request that is not in flight [requestID: %@]",
                   Value(requestID));
        return;
    }
    // An error reported by the service counts as an answer: it arrives as the first argument of
    // the success block. The failure block is for requests that ended without one, through a
    // disconnect, stop or time-out.
    std::shared_ptr<ORVOOMSErrorResponseData> record;
    if (errorData.isDictionary()) record = orvo_modelFromJSONDictionary<ORVOOMSErrorResponseData>(errorData);
    successOMSRequestWithID(requestID, std::move(record), Value());
}

void ORVODoorStreamManager::invokeFragmentListenerForRequestWithID(const std::string& requestID,
                                                                   const Value& response) {
    auto it = requestIDToRequestMap_.find(requestID);
    if (it == requestIDToRequestMap_.end()) return;
    // A request that is already being answered must not be sent again from the buffer on the next
    // connect.
    removeFromBuffer(requestID);
    auto request = it->second.request;
    // The block shares ownership of the request, so the fragment can still be delivered after the
    // request has ended and left the map.
    handlerInbox_->post([request, response] {
        WDXLogInfo("[OMS-REQUEST] [FRAGMENT] [requestID: %@]", Value(request->requestID()));
        if (request->fragmentBlock) request->fragmentBlock(response);
    });
}

// The one place where a request leaves the map, its time-out, its uniquing ID and the counters. It
// returns the request to the first caller and null afterwards, so a late answer after a time-out
// calls nothing and each request gets at most one final block. The ID passed in must not refer to
// a string stored in the map or the time-outs, because callers still log it after the erase.
std::shared_ptr<ORVOOMSRequestData> ORVODoorStreamManager::endRequest(const std::string& requestID) {
    auto it = requestIDToRequestMap_.find(requestID);
    if (it == requestIDToRequestMap_.end()) return nullptr;
    // This has to come before the map entry is erased, because removeFromBuffer looks the request
    // up there to learn whether it is buffered.
    removeFromBuffer(requestID);
    auto request = std::move(it->second.request);
    if (it->second.timeout != timeouts_.end()) timeouts_.erase(it->second.timeout);
    if (const auto& uniquing = request->requestUniquingID()) requestUniquingIDs_.erase(*uniquing);
    requestIDToRequestMap_.erase(it);
    --inFlightCount_;
    return request;
}

void ORVODoorStreamManager::successOMSRequestWithID(const std::string& requestID,
                                                    std::shared_ptr<ORVOOMSErrorResponseData> error,
                                                    const Value& response) {
    auto request = endRequest(requestID);
    if (!request) return;
    WDXLogInfo("[OMS-REQUEST] [SUCCESS] [requestID: %@]", Value(requestID));
    // After every fragment delivered before it, on the same queue.
    handlerInbox_->post([request, error = std::move(error), response] {
        if (request->successBlock) request->successBlock(error, response);
    });
}

// Ends a request with an error code. The failure block goes through the same serial queue as
// successes and fragments, so a caller first gets the fragments posted before the failure.
void ORVODoorStreamManager::failOMSRequestWithID(const std::string& requestID, long errorCode) {
    auto request = endRequest(requestID);
    if (!request) return;
    WDXLogError("[OMS-REQUEST] [FAIL] [requestID : %@], [errorCode: %@]", Value(requestID),
                Value(static_cast<long long>(errorCode)));
    auto error = ORVOStreamManagerError(errorCode);
    handlerInbox_->post([request, error] {
        if (request->failureBlock) request->failureBlock(error);
    });
}
