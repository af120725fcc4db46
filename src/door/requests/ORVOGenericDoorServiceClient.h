// ORVOGenericDoorServiceClient: a ready Door service client whose service
// name and version are given at creation. It claims no service error, so
// every service error maps into "ORVOBaseDoorServiceErrorDomain" (100, or
// 101 for an invalid signature). Its requests answer with the raw response
// payload dictionary, through callbacks or through a task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/requests/ORVOBaseDoorServiceClient.h"
#include "platform/dispatch/Promise.h"

CARDSERVICES_API_BEGIN

class ORVOGenericDoorServiceClient : public ORVOBaseDoorServiceClient {
public:
    // The task of a request: the raw response payload on success, the error on
    // failure; cancelled when the request manager dropped the request because
    // a request with its uniquing ID was still in flight.
    using Task = platform::Promise<platform::Value>;

    ORVOGenericDoorServiceClient(std::shared_ptr<ORVODoorStreamManager> doorStream, std::string service,
                                 std::string version, std::shared_ptr<ORVOAnalyticsManager> analyticsManager);

    const std::string& service() const { return service_; }
    const std::string& version() const { return version_; }
    std::string serviceName() const override { return service_; }
    std::string versionNumber() const override { return version_; }

    // Sends the request with the uniquing ID as the tag (so the request
    // manager sees "<method>.<uniquingID>") and no response class.
    void dispatchOMSRequestWithRequestUniquingID(std::optional<std::string> requestUniquingID, std::uint64_t QOS,
                                                 std::optional<std::string> nodeID, const std::string& method,
                                                 ORVOOMSRequestPayload payload, bool requiresAuth,
                                                 ResponseBlock success, FailureBlock failure);
    // The same, answered through the returned task, which completes on the
    // request manager's callback queue.
    std::shared_ptr<Task> dispatchOMSRequestTaskForRequestUniquingID(std::optional<std::string> requestUniquingID,
                                                                     std::uint64_t QOS,
                                                                     std::optional<std::string> nodeID,
                                                                     const std::string& method,
                                                                     ORVOOMSRequestPayload payload, bool requiresAuth);

private:
    const std::string service_;
    const std::string version_;
};

using ORVOGenericDoorServiceClientPtr = std::shared_ptr<ORVOGenericDoorServiceClient>;

CARDSERVICES_API_END
