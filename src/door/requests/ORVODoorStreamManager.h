// ORVODoorStreamManager: the one request channel to the servers.
//
// It sits on one Door connection object (WDXKnock), which it owns and whose
// delegate it is. On the request side it gives each OMS request an ID, drops
// a request whose uniquing ID is still in flight, holds requests back while
// the connection is down (or, for requests that need it, the session is not
// authenticated), writes them, times them out by QOS on one timer structure
// driven by the clock, matches responses and fragments to them and ends each
// request exactly once. On the connection side it starts the Door session,
// tracks the connected and authenticated state, posts the connection
// notifications under the host's prefix, hands server pushes to its
// push-message delegate and reports Door errors to analytics.
//
// All state changes and request operations run on `operationQueue`; every
// callback of a request (fragments, then its one success or failure) runs on
// `OMSResponseHandlerQueue`, in the order the events happened. `stop` and
// the manager's release fail every request still waiting or in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CardServicesExport.h"
#include "door/protocol/WDXKnock.h"
#include "door/requests/DoorStreamAdditions.h"
#include "door/requests/ORVOOMSRecords.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class ORVOAnalyticsManager;
class ORVOLocationBundle;
class WDXAgentInfo;
class ORVODoorStreamManager;
CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
class SerialInbox;
}
CARDSERVICES_DETAIL_END

// Notification names: the host's prefix in place of "%@".
extern const char* const
    ORVOStreamManagerDidAuthenticateNotificationFormat;                  // "%@StreamManagerDidAuthenticateNotification"
extern const char* const ORVOStreamManagerDidConnectNotificationFormat;  // "%@StreamManagerDidConnectNotification"
extern const char* const ORVOStreamManagerDidFailToAuthenticateFormat;   // "%@StreamManagerDidFailToAuthenticate"
extern const char* const ORVOStreamManagerDidReceiveServerTimeFormat;    // "%@StreamManagerDidReceiveServerTime"
extern const char* const
    ORVOStreamManagerDidDisconnectNotificationFormat;  // "%@StreamManagerDidDisconnectNotification"
// User-info keys: the refused authentication's error, the server time (a date).
extern const char* const ORVOStreamManagerNotificationsUserInfoKeyError;
extern const char* const ORVOStreamManagerNotificationsUserInfoKeyServerTime;

enum ORVOStreamManagerNotificationType : std::uint64_t {
    ORVOStreamManagerNotificationTypeDidAuthenticate = 0,
    ORVOStreamManagerNotificationTypeDidConnect = 1,
    ORVOStreamManagerNotificationTypeDidFailToAuthenticate = 2,
    ORVOStreamManagerNotificationTypeDidReceiveServerTime = 3,
    ORVOStreamManagerNotificationTypeDidDisconnect = 4,
};

// Receives the "message" object of every server "message" packet, on the
// manager's operation queue.
class ORVODoorPushMessageDelegate {
public:
    virtual ~ORVODoorPushMessageDelegate() = default;
    virtual void doorStreamManagerDidReadPushMessage(ORVODoorStreamManager& manager,
                                                     const platform::Value& message) = 0;
};

class ORVODoorStreamManager : public WDXKnockDelegate, public std::enable_shared_from_this<ORVODoorStreamManager> {
public:
    using SuccessBlock = ORVOOMSRequestData::SuccessBlock;
    using FailureBlock = ORVOOMSRequestData::FailureBlock;
    using FragmentBlock = ORVOOMSRequestData::FragmentBlock;

    // Makes the manager the connection object's delegate; both flags start
    // NO. `serviceDomain` is the host-name suffix of every request's "to"
    // address; it has no default, and an empty one (or no connection
    // object) is a precondition failure that gives nullptr. Time-outs and
    // request IDs follow the clock shared at creation (Clock::shared()).
    static std::shared_ptr<ORVODoorStreamManager> create(std::shared_ptr<WDXKnock> knock,
                                                         std::shared_ptr<WDXAgentInfo> agentInfo,
                                                         std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
                                                         std::string notificationPrefix, std::string serviceDomain);
    // Logs "Deallocating", stops, and fails whatever is still in flight.
    ~ORVODoorStreamManager() override;
    ORVODoorStreamManager(const ORVODoorStreamManager&) = delete;
    ORVODoorStreamManager& operator=(const ORVODoorStreamManager&) = delete;

    // --- connection side --------------------------------------------------------

    // Asks the connection object to create its Door session (and connect)
    // unless connected already.
    void connectStream();
    // Keeps the agent description and location record for the "auth" packet
    // and, while connected and not authenticated, authenticates the session.
    void authenticateStreamWithAuthData(const std::optional<std::string>& authData,
                                        const std::optional<std::string>& authToken,
                                        std::shared_ptr<WDXAgentInfo> UAInfo,
                                        std::shared_ptr<ORVOLocationBundle> locationBundle);
    // Asks for the server time while connected (notification type 3).
    void fetchServerTime();
    // Detaches from the connection object, destroys the Door session and
    // fails every request waiting or in flight (code 1 when it requires
    // authentication, 0 otherwise); requests dispatched afterwards fail the
    // same way at once. Both flags become NO. Final: the manager does not
    // connect again. It returns at once; the failure callbacks it causes run
    // later, on OMSResponseHandlerQueue.
    void stop();
    // The same; `completion` then runs on OMSResponseHandlerQueue once every
    // failure callback this stop causes (and every callback queued before
    // them) has run, also when the manager is released meanwhile or was
    // stopped already. A host that tears down what those callbacks use
    // waits for it.
    void stop(std::function<void()> completion);

    // The notification name of a type 0-4; nothing (after an assertion
    // report) for any other type.
    std::optional<std::string> notificationNameForType(std::uint64_t type) const;

    bool isConnected() const { return isConnected_.get(); }
    bool isAuthenticated() const { return isAuthenticated_.get(); }
    // Every set of the flag, on the thread that sets it (the operation queue).
    [[nodiscard]] platform::ObservationToken observeIsConnected(std::function<void(bool)> callback,
                                                                bool initial = false);
    [[nodiscard]] platform::ObservationToken observeIsAuthenticated(std::function<void(bool)> callback,
                                                                    bool initial = false);
    // The values of isAuthenticated: the current one at once, then every
    // value set; `completed` runs when the manager is released.
    [[nodiscard]] platform::ObservationToken doorStreamAuthenticatedSignal(std::function<void(bool)> next,
                                                                           std::function<void()> completed = {});

    std::shared_ptr<ORVODoorPushMessageDelegate> pushMessageDelegate() const;
    void setPushMessageDelegate(std::weak_ptr<ORVODoorPushMessageDelegate> delegate);

    const std::shared_ptr<platform::OperationQueue>& operationQueue() const { return operationQueue_; }
    const std::shared_ptr<platform::OperationQueue>& OMSResponseHandlerQueue() const {
        return OMSResponseHandlerQueue_;
    }
    const std::shared_ptr<WDXKnock>& knock() const { return knock_; }
    const std::shared_ptr<WDXAgentInfo>& agentInfo() const { return agentInfo_; }
    const std::shared_ptr<ORVOAnalyticsManager>& analyticsManager() const { return analyticsManager_; }
    const std::string& notificationPrefix() const { return notificationPrefix_; }
    const std::string& serviceDomain() const { return serviceDomain_; }
    std::shared_ptr<WDXAgentInfo> UAInfo() const;
    std::shared_ptr<ORVOLocationBundle> locationBundle() const;

    // --- request side -----------------------------------------------------------

    // Sends one OMS request; callable on any thread. `payload` is nullptr
    // or a model (a plain dictionary does not compile, see
    // ORVOOMSRequestPayload); the classes may be null (raw dictionaries are
    // handed on). A uniquing ID still in flight drops the
    // request without any callback.
    void dispatchOMSRequestWithRequestUniquingID(std::optional<std::string> requestUniquingID, std::uint64_t QOS,
                                                 std::optional<std::string> nodeID, std::string serviceName,
                                                 std::string version, std::string method, ORVOOMSRequestPayload payload,
                                                 bool requiresAuth, const ORVOModelSchema* fragmentClass,
                                                 const ORVOModelSchema* responseClass, FragmentBlock fragmentHandler,
                                                 bool logsRequest, SuccessBlock success, FailureBlock failure);
    // The same with no uniquing ID.
    void dispatchOMSRequestQOS(std::uint64_t QOS, std::optional<std::string> nodeID, std::string serviceName,
                               std::string version, std::string method, ORVOOMSRequestPayload payload,
                               bool requiresAuth, const ORVOModelSchema* fragmentClass,
                               const ORVOModelSchema* responseClass, FragmentBlock fragmentHandler, bool logsRequest,
                               SuccessBlock success, FailureBlock failure);

    // 10 s for QOS 3, 30 s for QOS 0, 1, 2 and 4, 0 s for any other value.
    static double timeoutForQOS(std::uint64_t QOS);
    // "oms-request-ios-<milliseconds>-<counter>"; operation queue only.
    std::string nextRequestID();

    // Requests in flight and buffered ones; readable from any thread.
    std::size_t requestsInFlightCount() const { return inFlightCount_.load(); }
    std::size_t bufferedRequestsCount() const { return bufferedCount_.load(); }

    // --- steps run on the operation queue by the connection events ---------------
    // Each is a precondition failure (reported, nothing done) off that queue,
    // like nextRequestID.

    // Writes the buffered requests whose requires-auth flag equals the
    // argument, highest QOS first (buffer order among equals).
    void retryBufferedRequestWhichRequiresAuth(bool requiresAuth);
    // Fails every request in flight that is not QOS 3 (code 1 when it
    // requires authentication, 0 otherwise).
    void failEligibleRequests();
    // A result or fragment arrived.
    void successOMSRequestWithResponseForRequestID(const std::string& requestID, bool isFragment,
                                                   const platform::Value& responseData);
    // A service error arrived.
    void successOMSRequestWithServiceErrorForRequestID(const std::string& requestID, const platform::Value& errorData);
    // Hands the session "start" with the agent description to the connection.
    void startDoorSession();

    // --- WDXKnockDelegate --------------------------------------------------------
    void knockDidConnectTCPSocketWithDoor(WDXKnock&) override;
    void knockDidAuthenticateWithAuthInfo(WDXKnock&, const platform::Value& authInfo) override;
    void knockDidFailToAuthenticateDoorSessionWithError(WDXKnock&, const std::optional<std::string>& error) override;
    void knockDidReadOMSResponse(WDXKnock&, const platform::Value& response) override;
    void knockDidReadOMSMessage(WDXKnock&, const platform::Value& message) override;
    void knockDidReceiveServerTime(WDXKnock&, platform::Date serverTime) override;
    void knockDidDisconnectDoorSocketOnError(WDXKnock&, std::uint64_t flag) override;
    void knockLastDoorTCPSocketCompressionStatistics(WDXKnock&,
                                                     const WDXNetworkStreamCompressionAdapterStatistics&) override;
    void knockDidReceiveErrorFromDoor(WDXKnock&, const std::string& error) override;
    std::optional<std::string> knockUAInfoString(WDXKnock&) override;
    platform::Value knockLocationBundle(WDXKnock&) override;

private:
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    ORVODoorStreamManager(Passkey, std::shared_ptr<WDXKnock> knock, std::shared_ptr<WDXAgentInfo> agentInfo,
                          std::shared_ptr<ORVOAnalyticsManager> analyticsManager, std::string notificationPrefix,
                          std::string serviceDomain);

private:
    using TimeoutMap = std::multimap<platform::Clock::TimePoint, std::string>;
    struct InFlight {
        std::shared_ptr<ORVOOMSRequestData> request;
        bool buffered = false;
        TimeoutMap::iterator timeout;
        std::uint64_t sequence = 0;  // the request ID's counter: dispatch order
    };
    // The IDs of the requests in flight that pass the test, in dispatch order.
    std::vector<std::string> requestIDsInFlight(const std::function<bool(const ORVOOMSRequestData&)>& test) const;

    // Runs fn on the operation queue while the manager exists.
    void enqueue(std::function<void(ORVODoorStreamManager&)> fn);
    bool isOwnKnock(WDXKnock& knock) const;
    void dispatch(std::optional<std::string> uniquingID, std::uint64_t QOS, std::optional<std::string> nodeID,
                  std::string serviceName, std::string version, std::string method, ORVOOMSRequestPayload payload,
                  bool requiresAuth, const ORVOModelSchema* fragmentClass, const ORVOModelSchema* responseClass,
                  FragmentBlock fragmentHandler, bool logsRequest, SuccessBlock success, FailureBlock failure);
    void reallyDispatchOMSRequest(const std::shared_ptr<ORVOOMSRequestData>& request);
    void scheduleTimeout(double seconds, const std::string& requestID);
    void armTimer();
    void fireTimeouts();
    void invokeFragmentListenerForRequestWithID(const std::string& requestID, const platform::Value& response);
    void successOMSRequestWithID(const std::string& requestID, std::shared_ptr<ORVOOMSErrorResponseData> error,
                                 const platform::Value& response);
    void failOMSRequestWithID(const std::string& requestID, long errorCode);
    // Takes the request out of every collection; null when it was not in flight.
    std::shared_ptr<ORVOOMSRequestData> endRequest(const std::string& requestID);
    void removeFromBuffer(const std::string& requestID);
    void failEverything();
    // Stops once: leaves the connection object and destroys the session it
    // created; false when stopped already.
    bool detachFromKnock();
    // Reports a precondition failure when not on the operation queue.
    bool onOperationQueue() const;
    // Hands the waiting stop completions to the handler queue, behind the
    // callbacks already there.
    void postStopCompletions();
    void post(std::uint64_t type, platform::Value userInfo = {});
    void setConnected(bool connected);
    void setAuthenticated(bool authenticated);
    void readResponse(const platform::Value& response);

    const std::shared_ptr<WDXKnock> knock_;
    const std::shared_ptr<WDXAgentInfo> agentInfo_;
    const std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    const std::string notificationPrefix_;
    const std::string serviceDomain_;
    const std::shared_ptr<platform::Clock> clock_;
    // Declared in this order so that the operation queue, destroyed first,
    // drains into a handler queue that still exists.
    std::shared_ptr<platform::OperationQueue> OMSResponseHandlerQueue_;
    std::shared_ptr<platform::OperationQueue> operationQueue_;
    // Every hand-off to the two queues goes through these, in order: tasks
    // posted while one operation waits join it (one wake-up per burst).
    std::shared_ptr<wdx::detail::SerialInbox> operationInbox_;
    std::shared_ptr<wdx::detail::SerialInbox> handlerInbox_;

    platform::Observable<bool> isConnected_{false};
    platform::Observable<bool> isAuthenticated_{false};
    // Written together under sessionMutex_ (with the session's creation or
    // destruction); stopped_ is read alone elsewhere.
    platform::Mutex sessionMutex_;
    std::atomic<bool> stopped_{false};
    bool sessionCreated_ CS_GUARDED_BY(sessionMutex_) = false;
    std::atomic<std::size_t> inFlightCount_{0};
    std::atomic<std::size_t> bufferedCount_{0};

    platform::Synchronized<std::weak_ptr<ORVODoorPushMessageDelegate>> pushMessageDelegate_;
    mutable platform::Mutex mutex_;  // the fields below
    std::shared_ptr<WDXAgentInfo> UAInfo_ CS_GUARDED_BY(mutex_);
    std::shared_ptr<ORVOLocationBundle> locationBundle_ CS_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<std::function<void()>>> signalCompletions_ CS_GUARDED_BY(mutex_);
    std::vector<std::function<void()>> stopCompletions_ CS_GUARDED_BY(mutex_);

    // Operation queue only.
    std::uint64_t requestIDCounter_ = 0;
    std::unordered_map<std::string, InFlight> requestIDToRequestMap_;
    std::vector<std::string> bufferedRequestIDs_;
    std::unordered_set<std::string> requestUniquingIDs_;
    TimeoutMap timeouts_;
    platform::Clock::Handle timerHandle_ = 0;
    platform::Clock::TimePoint timerDue_{};
};

CARDSERVICES_API_END
