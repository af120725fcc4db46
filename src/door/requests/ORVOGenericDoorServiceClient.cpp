/*
 * Sends OMS requests for one service whose name and version are fixed at construction, answering
 * through callbacks or through a promise. The task form is built on the callback form, which
 * forwards to the base client's simple dispatch. Its two callbacks share one completion object, so
 * the task settles when either callback runs or when both have been released.
 */
#include "door/requests/ORVOGenericDoorServiceClient.h"

#include <utility>

using platform::ErrorPtr;
using platform::Value;

namespace {

// Shared by a request's two answer callbacks: when the request manager lets
// go of both without calling either (a dropped duplicate), the task is
// cancelled instead of staying open for ever.
class TaskCompletion {
public:
    explicit TaskCompletion(std::shared_ptr<ORVOGenericDoorServiceClient::Task> task) : task_(std::move(task)) {}
    // Also runs after a normal answer, so it relies on cancel() leaving an already settled task as
    // it is.
    ~TaskCompletion() { task_->cancel(); }
    // A copy's destruction would cancel the task while the other copy still waits for the answer.
    TaskCompletion(const TaskCompletion&) = delete;
    TaskCompletion& operator=(const TaskCompletion&) = delete;
    void succeed(const Value& response) { task_->resolve(response); }
    void fail(const ErrorPtr& error) { task_->reject(error); }

private:
    std::shared_ptr<ORVOGenericDoorServiceClient::Task> task_;
};

}  // namespace

ORVOGenericDoorServiceClient::ORVOGenericDoorServiceClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                                           std::string service, std::string version,
                                                           std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : ORVOBaseDoorServiceClient(std::move(doorStream), std::move(analyticsManager)),
      service_(std::move(service)),
      version_(std::move(version)) {}

void ORVOGenericDoorServiceClient::dispatchOMSRequestWithRequestUniquingID(
    std::optional<std::string> requestUniquingID, std::uint64_t QOS, std::optional<std::string> nodeID,
    const std::string& method, ORVOOMSRequestPayload payload, bool requiresAuth, ResponseBlock success,
    FailureBlock failure) {
    // The null response class makes success receive the raw payload. Since the tag is joined to
    // the method name, ID "7" under two different methods does not collide.
    dispatchSimpleOMSRequestWithQOS(QOS, std::move(requestUniquingID), std::move(nodeID), method, requiresAuth, nullptr,
                                    std::move(payload), std::move(success), std::move(failure));
}

std::shared_ptr<ORVOGenericDoorServiceClient::Task>
ORVOGenericDoorServiceClient::dispatchOMSRequestTaskForRequestUniquingID(
    std::optional<std::string> requestUniquingID, std::uint64_t QOS, std::optional<std::string> nodeID,
    const std::string& method, ORVOOMSRequestPayload payload, bool requiresAuth) {
    auto task = Task::make();
    auto completion = std::make_shared<TaskCompletion>(task);
    dispatchOMSRequestWithRequestUniquingID(
        std::move(requestUniquingID), QOS, std::move(nodeID), method, std::move(payload), requiresAuth,
        [completion](const Value& response) { completion->succeed(response); },
        [completion](const ErrorPtr& error) { completion->fail(error); });
    // The callbacks hold their own reference to the task, so a caller may discard it without
    // stopping the request.
    return task;
}
