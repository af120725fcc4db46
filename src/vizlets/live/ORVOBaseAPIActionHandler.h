// ORVOBaseAPIActionHandler: runs the API actions of a Vizlet action. Each
// action becomes one task: an OMS request on the Door connection (channel
// "door", QOS 3) or an HTTPS call (channel "quorlin", GET or POST) through
// a pinned client made for that action. When every task has finished, the
// caller gets one response per task, in the order the tasks finished.
//
// The host sets up one shared instance with the Door request channel, its
// auth object, the HTTP user agent and the analytics relay.
//
// A run starts on the caller's thread (the main thread); tasks finish on the
// Door manager's callback queue or the HTTP client's completion queue, and
// the completion comes on the thread that finishes the last task. The
// responses of a run and the clients kept per task are guarded by locks, so
// tasks finishing on several threads, and several runs at once, are safe.
// A Door action dropped because a request with its uniquing ID is still in
// flight finishes as cancelled. Log lines carry the channel, end point and
// status of an action, never its payload, headers or answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "cards/ORVOHTTPSessionClient.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOGenericDoorServiceClient.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Promise.h"
#include "vizlets/data/ORVOVizletAction.h"
#include "vizlets/live/ORVOBaseAPIActionResponse.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

// A pinned HTTPS client for one API action's base URL; its session token
// comes from the host's auth object.
class ORVOGenericHTTPSessionClient : public ORVOHTTPSessionClient {
public:
    using Task = platform::Promise<platform::Value>;

    ORVOGenericHTTPSessionClient(const platform::Url& baseURL, std::weak_ptr<ORVOVizletAuthManager> authManager,
                                 std::string clientIdentifier, const std::string& userAgent);

    const std::string& identifier() const { return identifier_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }

    std::string clientIdentifier() const override { return identifier_; }
    // Nil when the auth object is gone.
    std::optional<std::string> sessionAuthToken() const override;

    // The end point is service, version and method joined by single slashes
    // (empty parts left out); the success callback gets the decoded answer.
    void dispatchPOSTRequestWithPayload(const ORVOModel* payload, const std::string& service,
                                        const std::string& version, const std::string& method, bool requiresAuth,
                                        const ORVOHTTPHeaders& headers, SuccessBlock success, FailureBlock failure);
    void dispatchGETRequestWithPayload(const ORVOModel* payload, const std::string& service, const std::string& version,
                                       const std::string& method, bool requiresAuth, const ORVOHTTPHeaders& headers,
                                       SuccessBlock success, FailureBlock failure);
    // The same as tasks, returned at once.
    std::shared_ptr<Task> dispatchPOSTRequestTaskForPayload(const ORVOModel* payload, const std::string& service,
                                                            const std::string& version, const std::string& method,
                                                            bool requiresAuth, const ORVOHTTPHeaders& headers);
    std::shared_ptr<Task> dispatchGETRequestTaskForPayload(const ORVOModel* payload, const std::string& service,
                                                           const std::string& version, const std::string& method,
                                                           bool requiresAuth, const ORVOHTTPHeaders& headers);

private:
    const std::string identifier_;
    const std::weak_ptr<ORVOVizletAuthManager> authManager_;
};

// "HTTPAPIActionClientIdentifier": the identifier of API action HTTP clients.
extern const char* const ORVOHTTPAPIActionClientIdentifier;

class ORVOBaseAPIActionHandler : public std::enable_shared_from_this<ORVOBaseAPIActionHandler> {
public:
    using Task = platform::Promise<platform::Value>;
    using TaskPtr = std::shared_ptr<Task>;
    using Completion = std::function<void(const std::vector<ORVOBaseAPIActionResponsePtr>& responses)>;
    // The Door and HTTP actions use QOS 3.
    static constexpr std::uint64_t kAPIActionQOS = 3;

    // Creates the shared instance the first time; later calls do nothing
    // until resetSharedInstance.
    static void setupSharedInstanceWithDoorStreamManager(std::shared_ptr<ORVODoorStreamManager> doorStreamManager,
                                                         std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                         std::string userAgent,
                                                         std::shared_ptr<ORVOAnalyticsManager> analyticsManager);
    // Nil, with an ERROR line, before set-up.
    static std::shared_ptr<ORVOBaseAPIActionHandler> sharedInstance();
    static void resetSharedInstance();

    ORVOBaseAPIActionHandler(std::shared_ptr<ORVODoorStreamManager> doorStreamManager,
                             std::weak_ptr<ORVOVizletAuthManager> authManager, std::string userAgent,
                             std::shared_ptr<ORVOAnalyticsManager> analyticsManager);

    const std::shared_ptr<ORVODoorStreamManager>& doorStreamManager() const { return doorStreamManager_; }
    std::shared_ptr<ORVOVizletAuthManager> authManager() const { return authManager_.lock(); }
    const std::string& userAgent() const { return userAgent_; }
    const std::shared_ptr<ORVOAnalyticsManager>& analyticsManager() const { return analyticsManager_; }
    // How many clients are kept for running tasks.
    std::size_t clientsPerTaskCount() const;

    // Runs the actions; the completion (may be empty) gets one response per
    // task made, in finish order. A list without tasks completes during the call.
    void handleBaseAPIActions(const std::vector<std::shared_ptr<ORVOBaseAPIAction>>& actions, Completion completion);

    TaskPtr taskForDoorAPIAction(const ORVOAPIAction& action);
    TaskPtr taskForHTTPGetAPIAction(const ORVOAPIAction& action);
    TaskPtr taskForHTTPPostAPIAction(const ORVOAPIAction& action);
    void addClientInstance(std::shared_ptr<void> client, const TaskPtr& task);
    void clearClientInstanceForTask(const TaskPtr& task);

    // The response of a finished task: cancelled 2 (no response), failed 3
    // (the error's response body), else 1 (the result).
    static ORVOBaseAPIActionResponsePtr responseForFinishedTask(const Task& task,
                                                                std::shared_ptr<ORVOBaseAPIAction> action);

private:
    TaskPtr taskForHTTPAPIAction(const ORVOAPIAction& action, bool post);

    const std::shared_ptr<ORVODoorStreamManager> doorStreamManager_;
    const std::weak_ptr<ORVOVizletAuthManager> authManager_;
    const std::string userAgent_;
    const std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    mutable platform::Mutex clientsMutex_;
    std::map<const Task*, std::shared_ptr<void>> clientsPerTask_ CS_GUARDED_BY(clientsMutex_);
};

CARDSERVICES_API_END
