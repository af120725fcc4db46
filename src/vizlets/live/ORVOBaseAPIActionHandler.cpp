/*
 * Runs API actions over two transports, the Door service and plain HTTP, and hands the caller one
 * list of responses when the batch has ended. handleBaseAPIActions chooses the transport from an
 * action's channel and verb, and the chosen method creates a client for that action and returns
 * its task. The client is held in clientsPerTask_ until the whole batch is done. A finished task
 * becomes a cancelled, failed or successful response, gathered under a mutex belonging to the run.
 * The shared handler lives in a locked slot and has to be set up before it is fetched.
 */
#include "vizlets/live/ORVOBaseAPIActionHandler.h"

#include <utility>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "vizlets/data/detail/VizletMapping.h"
#include "vizlets/live/detail/VizletLogText.h"

using platform::Value;

const char* const ORVOHTTPAPIActionClientIdentifier = "HTTPAPIActionClientIdentifier";

// Matching is exact, so a status such as "success" or a missing one reads as 0, which statusName
// prints as "UNKNOWN".
ORVO_MODEL_PROPERTIES(
    ORVOBaseAPIActionResponse,
    vizlets::detail::enumProperty("status", &ORVOBaseAPIActionResponse::status_,
                                  {{"SUCCESS", 1}, {"CANCELLED", 2}, {"FAILURE", 3}}, 0),
    property("response", &ORVOBaseAPIActionResponse::response_).transformer(ORVODictionaryValueTransformerName))

namespace {

// Takes a plain integer, so a value outside the three cases still gets a name in the log.
const char* statusName(std::uint64_t status) {
    switch (status) {
        case ORVOBaseAPIActionResponseStatusSuccess:
            return "SUCCESS";
        case ORVOBaseAPIActionResponseStatusCancelled:
            return "CANCELLED";
        case ORVOBaseAPIActionResponseStatusFailure:
            return "FAILURE";
        default:
            return "UNKNOWN";
    }
}

// Strings are taken as they are, and numbers and booleans as their JSON text, so 5 becomes "5" and
// true becomes "true". Null, array and dictionary values are left out.
ORVOHTTPHeaders headersOf(const std::optional<platform::Dictionary>& headers) {
    ORVOHTTPHeaders out;
    if (!headers) return out;
    for (const auto& [name, value] : *headers) {
        if (value.isString()) {
            out.emplace_back(name, value.stringRef());
        } else if (value.isNumber() || value.isBool()) {
            platform::json::WriteOptions options;
            // A lone number or boolean is a JSON fragment, not an object or array, so the writer
            // must be told to accept it. If writing fails, the header is dropped.
            options.fragmentsAllowed = true;
            if (auto text = platform::json::write(value, options)) out.emplace_back(name, *text);
        }
    }
    return out;
}

// An action without a payload still gets a payload object, wrapping a nil value, so the dispatch
// calls always have one to work with.
std::shared_ptr<ORVODictionaryPayload> payloadOf(const ORVOAPIAction& action) {
    return std::make_shared<ORVODictionaryPayload>(action.payload ? Value(*action.payload) : Value());
}

// A function-local static is built on first use, which avoids depending on the initialization
// order of other globals.
platform::Synchronized<std::shared_ptr<ORVOBaseAPIActionHandler>>& sharedSlot() {
    static platform::Synchronized<std::shared_ptr<ORVOBaseAPIActionHandler>> shared;
    return shared;
}

}  // namespace

// ---------------------------------------------------------------------------
// ORVOGenericHTTPSessionClient

ORVOGenericHTTPSessionClient::ORVOGenericHTTPSessionClient(const platform::Url& baseURL,
                                                           std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                           std::string clientIdentifier, const std::string& userAgent)
    : ORVOHTTPSessionClient(baseURL, userAgent),
      identifier_(std::move(clientIdentifier)),
      authManager_(std::move(authManager)) {}

// The client holds the auth manager weakly and does not keep it alive; once the manager is gone,
// there is simply no token.
std::optional<std::string> ORVOGenericHTTPSessionClient::sessionAuthToken() const {
    auto auth = authManager_.lock();
    return auth ? auth->sessionAuthToken() : std::nullopt;
}

// Joins service, version and method into one endpoint and passes it to the base class. The
// qualified call selects the base version, which takes an endpoint in place of the three parts.
void ORVOGenericHTTPSessionClient::dispatchPOSTRequestWithPayload(const ORVOModel* payload, const std::string& service,
                                                                  const std::string& version, const std::string& method,
                                                                  bool requiresAuth, const ORVOHTTPHeaders& headers,
                                                                  SuccessBlock success, FailureBlock failure) {
    ORVOBaseHTTPSessionClient::dispatchPOSTRequestWithPayload(
        payload, orvo_HTTPEndPointFromService(service, version, method), nullptr, requiresAuth, headers,
        std::move(success), std::move(failure));
}

void ORVOGenericHTTPSessionClient::dispatchGETRequestWithPayload(const ORVOModel* payload, const std::string& service,
                                                                 const std::string& version, const std::string& method,
                                                                 bool requiresAuth, const ORVOHTTPHeaders& headers,
                                                                 SuccessBlock success, FailureBlock failure) {
    ORVOBaseHTTPSessionClient::dispatchGETRequestWithPayload(
        payload, orvo_HTTPEndPointFromService(service, version, method), nullptr, requiresAuth, headers,
        std::move(success), std::move(failure));
}

// Bridges the callback interface to a task: success resolves it and failure rejects it.
std::shared_ptr<ORVOGenericHTTPSessionClient::Task> ORVOGenericHTTPSessionClient::dispatchPOSTRequestTaskForPayload(
    const ORVOModel* payload, const std::string& service, const std::string& version, const std::string& method,
    bool requiresAuth, const ORVOHTTPHeaders& headers) {
    // Both callbacks hold the task, so it lasts until they are released even if the caller drops
    // it. They do not hold the client; the handler does that through addClientInstance.
    auto task = Task::make();
    dispatchPOSTRequestWithPayload(
        payload, service, version, method, requiresAuth, headers,
        [task](const Value& answer) { task->resolve(answer); },
        [task](const platform::ErrorPtr& error) { task->reject(error); });
    return task;
}

// The same bridge as for POST, over the GET dispatch.
std::shared_ptr<ORVOGenericHTTPSessionClient::Task> ORVOGenericHTTPSessionClient::dispatchGETRequestTaskForPayload(
    const ORVOModel* payload, const std::string& service, const std::string& version, const std::string& method,
    bool requiresAuth, const ORVOHTTPHeaders& headers) {
    auto task = Task::make();
    dispatchGETRequestWithPayload(
        payload, service, version, method, requiresAuth, headers,
        [task](const Value& answer) { task->resolve(answer); },
        [task](const platform::ErrorPtr& error) { task->reject(error); });
    return task;
}

// ---------------------------------------------------------------------------
// ORVOBaseAPIActionHandler

void ORVOBaseAPIActionHandler::setupSharedInstanceWithDoorStreamManager(
    std::shared_ptr<ORVODoorStreamManager> doorStreamManager, std::weak_ptr<ORVOVizletAuthManager> authManager,
    std::string userAgent, std::shared_ptr<ORVOAnalyticsManager> analyticsManager) {
    sharedSlot().withLock([&](std::shared_ptr<ORVOBaseAPIActionHandler>& shared) {
        // The check and the creation happen under one lock, so of two racing callers one creates
        // the handler and the other's arguments are ignored. A repeated setup does not replace the
        // existing handler.
        if (shared) return;
        shared = std::make_shared<ORVOBaseAPIActionHandler>(std::move(doorStreamManager), std::move(authManager),
                                                            std::move(userAgent), std::move(analyticsManager));
    });
}

// Returns null, after logging an error, when setup has not run or the instance was reset; callers
// must check. The returned pointer shares ownership, so a reset during use does not destroy the
// handler under the caller.
std::shared_ptr<ORVOBaseAPIActionHandler> ORVOBaseAPIActionHandler::sharedInstance() {
    std::shared_ptr<ORVOBaseAPIActionHandler> shared = sharedSlot().get();
    if (!shared) WDXLogError("Attempting to access shared instance before setting it up.");
    return shared;
}

// Empties the slot so that the next setup call takes effect again. Callers still holding the old
// handler keep it alive.
void ORVOBaseAPIActionHandler::resetSharedInstance() {
    // The old handler goes after the lock is let go.
    auto old = sharedSlot().exchange(nullptr);
}

ORVOBaseAPIActionHandler::ORVOBaseAPIActionHandler(std::shared_ptr<ORVODoorStreamManager> doorStreamManager,
                                                   std::weak_ptr<ORVOVizletAuthManager> authManager,
                                                   std::string userAgent,
                                                   std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : doorStreamManager_(std::move(doorStreamManager)),
      authManager_(std::move(authManager)),
      userAgent_(std::move(userAgent)),
      analyticsManager_(std::move(analyticsManager)) {}

std::size_t ORVOBaseAPIActionHandler::clientsPerTaskCount() const {
    platform::MutexLock lock(clientsMutex_);
    return clientsPerTask_.size();
}

// The key is the task's raw address and does not keep the task alive. The task must therefore live
// until its entry is cleared, or a new task at the same address could take over the entry. The
// void pointer lets the two unrelated client types share one map and still be destroyed correctly.
void ORVOBaseAPIActionHandler::addClientInstance(std::shared_ptr<void> client, const TaskPtr& task) {
    platform::MutexLock lock(clientsMutex_);
    clientsPerTask_[task.get()] = std::move(client);
}

void ORVOBaseAPIActionHandler::clearClientInstanceForTask(const TaskPtr& task) {
    // Locals are destroyed in reverse order, so declaring this before the lock makes the client's
    // destructor run after the mutex is released. Swapping the two lines would run that destructor
    // with the mutex held.
    std::shared_ptr<void> client;  // released outside the lock
    platform::MutexLock lock(clientsMutex_);
    auto it = clientsPerTask_.find(task.get());
    // Clearing a task that has no entry, or clearing one twice, does nothing.
    if (it == clientsPerTask_.end()) return;
    client = std::move(it->second);
    clientsPerTask_.erase(it);
}

ORVOBaseAPIActionResponsePtr ORVOBaseAPIActionHandler::responseForFinishedTask(
    const Task& task, std::shared_ptr<ORVOBaseAPIAction> action) {
    // Cancellation is tested first, so a cancelled task is reported as cancelled even if it also
    // carries an error. Its response has a nil body.
    if (task.isCancelled())
        return std::make_shared<ORVOBaseAPIActionResponse>(ORVOBaseAPIActionResponseStatusCancelled, Value(),
                                                           std::move(action));
    // A failure takes its body from the error. A success without a result, further down, gets a
    // nil body.
    if (auto error = task.error())
        return std::make_shared<ORVOBaseAPIActionResponse>(ORVOBaseAPIActionResponseStatusFailure,
                                                           orvo_APIResponseBody(*error), std::move(action));
    return std::make_shared<ORVOBaseAPIActionResponse>(ORVOBaseAPIActionResponseStatusSuccess,
                                                       task.result().value_or(Value()), std::move(action));
}

// Null actions, actions that are not ORVOAPIAction and unsupported channel and verb pairs produce
// no response, so the list can be shorter than the input. Responses are added as tasks finish, not
// in the order of the actions, so match them by the action each one carries.
void ORVOBaseAPIActionHandler::handleBaseAPIActions(const std::vector<std::shared_ptr<ORVOBaseAPIAction>>& actions,
                                                    Completion completion) {
    // Shared by this run's continuations, which may run on several threads.
    struct Run {
        platform::Mutex mutex;
        std::vector<ORVOBaseAPIActionResponsePtr> responses CS_GUARDED_BY(mutex);
    };
    // Held by shared pointer because the continuations can run after this method has returned.
    auto run = std::make_shared<Run>();
    std::vector<TaskPtr> tasks;
    for (const auto& action : actions) {
        if (!action) continue;
        WDXLogInfo("Received API Action: %@", vizlets::detail::loggableAPIAction(*action));
        auto api = std::dynamic_pointer_cast<ORVOAPIAction>(action);
        if (!api) continue;
        TaskPtr task;
        if (api->channel == ORVOAPIActionChannelDoor) {
            task = taskForDoorAPIAction(*api);
        } else if (api->channel == ORVOAPIActionChannelQuorlin) {
            if (api->verb == ORVOAPIActionVerbGET) task = taskForHTTPGetAPIAction(*api);
            if (api->verb == ORVOAPIActionVerbPOST) task = taskForHTTPPostAPIAction(*api);
        }
        // Still null for an unknown channel, or for a Quorlin action whose verb is neither GET nor
        // POST.
        if (!task) continue;
        // Attached before whenAll below sees the task; where continuations run in the order
        // attached, the response is in the list before the batch ends. The action is captured
        // because the response refers to it.
        task->continueWith([run, action](const Task& finished) {
            auto response = responseForFinishedTask(finished, action);
            WDXLogInfo("API Action finished: %@ status: %@", vizlets::detail::loggableAPIAction(*action),
                       statusName(response->status()));
            // Taken after the response is built and logged, so the lock covers just the push.
            platform::MutexLock lock(run->mutex);
            run->responses.push_back(std::move(response));
        });
        tasks.push_back(std::move(task));
    }
    // A weak reference keeps a pending batch from prolonging the handler's life. If the handler is
    // gone by then, its client map went with it, so clearing is skipped but the completion is
    // still called.
    auto weak = weak_from_this();
    // Capturing the task list keeps the tasks alive until their entries are cleared, which the raw
    // address keys of clientsPerTask_ depend on.
    platform::whenAll(tasks)->continueWith([weak, tasks, run, completion = std::move(completion)](const auto&) {
        if (auto self = weak.lock()) {
            for (const auto& task : tasks) self->clearClientInstanceForTask(task);
        }
        if (!completion) return;
        std::vector<ORVOBaseAPIActionResponsePtr> responses;
        {
            platform::MutexLock lock(run->mutex);
            // Copied under the lock so that the completion runs without it and can take as long as
            // it needs.
            responses = run->responses;
        }
        completion(responses);
    });
}

ORVOBaseAPIActionHandler::TaskPtr ORVOBaseAPIActionHandler::taskForDoorAPIAction(const ORVOAPIAction& action) {
    // The domain is used to extract the service name from the action's endpoint. Without a stream
    // manager the constant domain stands in.
    const std::string domain =
        doorStreamManager_ ? doorStreamManager_->serviceDomain() : std::string(ORVOServiceDomain);
    auto client = std::make_shared<ORVOGenericDoorServiceClient>(
        doorStreamManager_, orvo_extractDoorServiceNameFromServiceEndpoint(action.endPoint.value_or(""), domain),
        action.version.value_or(""), analyticsManager_);
    auto payload = payloadOf(action);
    auto task = client->dispatchOMSRequestTaskForRequestUniquingID(
        action.dedupableID, kAPIActionQOS, action.nodeID, action.method.value_or(""), payload, action.requiresAuth);
    // The entry can't be made before the dispatch, because its key is the task that the dispatch
    // returns. A task that finishes at once does no harm: clearing waits for whenAll, which is
    // called after every client of the batch is registered.
    addClientInstance(client, task);
    return task;
}

ORVOBaseAPIActionHandler::TaskPtr ORVOBaseAPIActionHandler::taskForHTTPGetAPIAction(const ORVOAPIAction& action) {
    return taskForHTTPAPIAction(action, false);
}

ORVOBaseAPIActionHandler::TaskPtr ORVOBaseAPIActionHandler::taskForHTTPPostAPIAction(const ORVOAPIAction& action) {
    return taskForHTTPAPIAction(action, true);
}

// Shared by GET and POST, which differ just in the dispatch call. Missing fields become an empty
// URL or empty strings and are not rejected here.
ORVOBaseAPIActionHandler::TaskPtr ORVOBaseAPIActionHandler::taskForHTTPAPIAction(const ORVOAPIAction& action,
                                                                                 bool post) {
    auto client = std::make_shared<ORVOGenericHTTPSessionClient>(action.baseURL.value_or(platform::Url()), authManager_,
                                                                 ORVOHTTPAPIActionClientIdentifier, userAgent_);
    auto payload = payloadOf(action);
    const auto headers = headersOf(action.headers);
    const std::string service = action.endPoint.value_or(""), version = action.version.value_or(""),
                      method = action.method.value_or("");
    // The payload is passed as a raw pointer and released when this method returns, so the
    // dispatch must finish reading it before it returns. The Door path hands over the shared
    // pointer instead.
    auto task = post ? client->dispatchPOSTRequestTaskForPayload(payload.get(), service, version, method,
                                                                 action.requiresAuth, headers)
                     : client->dispatchGETRequestTaskForPayload(payload.get(), service, version, method,
                                                                action.requiresAuth, headers);
    addClientInstance(client, task);
    return task;
}
