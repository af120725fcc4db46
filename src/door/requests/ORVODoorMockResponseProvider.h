// ORVODoorMockResponseProvider: the mocked answers a host registers for
// development and tests, one per service and method, kept in registration
// order (the first match wins) for the provider's life. Additions run one at
// a time on the provider's serial queue after the add call has returned;
// lookups may run on any thread and see the list as it stands.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "door/requests/ORVOMockResponse.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/dispatch/OperationQueue.h"

CARDSERVICES_API_BEGIN

class ORVODoorMockResponseProvider {
public:
    ORVODoorMockResponseProvider();
    ~ORVODoorMockResponseProvider();
    ORVODoorMockResponseProvider(const ORVODoorMockResponseProvider&) = delete;
    ORVODoorMockResponseProvider& operator=(const ORVODoorMockResponseProvider&) = delete;

    const std::shared_ptr<platform::OperationQueue>& serialQueue() const { return serialQueue_; }
    // The registered mocks, in registration order.
    std::vector<ORVOMockResponsePtr> mockedResponses() const;

    // A "result" mock (an empty payload when none is given).
    void addMockResponseForService(const std::string& serviceName, const std::string& methodName,
                                   std::optional<platform::Dictionary> responsePayload);
    void addMockResponseForService(const std::string& serviceName, const std::string& methodName,
                                   ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
                                   std::optional<platform::Dictionary> responsePayload);
    // An "error" mock (an empty error object when none is given).
    void addMockErrorForService(const std::string& serviceName, const std::string& methodName,
                                ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
                                std::optional<platform::Dictionary> errorPayload);
    // Schedules the addition and returns at once. An empty service or method
    // is a caller error. A mock without verification test already registered
    // for the same service and method makes the addition a duplicate: an INFO
    // line, nothing added.
    void addMockForService(const std::string& serviceName, const std::string& methodName,
                           ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
                           std::optional<platform::Dictionary> responsePayload,
                           std::optional<platform::Dictionary> errorPayload);

    // The first registered mock that applies, or null.
    ORVOMockResponsePtr mockResponseForServiceName(const std::string& serviceName, const std::string& methodName,
                                                   const platform::Value& request) const;
    // The mocked "responseData" of a request's JSON dictionary ("to",
    // "requestID", "version", "method", "payload"): "from" and "requestID"
    // from the request, "type" "result" with "payload" or "error" with
    // "error". Nil when no mock applies (or after a caller error: a request
    // without "to" or "method", a mock with neither payload).
    platform::Value mockedResponseForRequest(const platform::Value& request) const;

    // The service name of a "to" address: after its last "@", before its first ".".
    static std::string serviceNameFromAddress(const std::string& to);

private:
    std::shared_ptr<platform::OperationQueue> serialQueue_;
    mutable platform::Mutex mutex_;  // mockedResponses_
    std::vector<ORVOMockResponsePtr> mockedResponses_ CS_GUARDED_BY(mutex_);
};

using ORVODoorMockResponseProviderPtr = std::shared_ptr<ORVODoorMockResponseProvider>;

CARDSERVICES_API_END
