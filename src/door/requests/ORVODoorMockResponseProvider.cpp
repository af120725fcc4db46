/*
 * Keeps a list of canned answers and builds a complete reply dictionary from the first one that
 * fits a request. Additions are queued on a serial queue and change the list under the mutex,
 * while lookups copy the list under the same mutex and search the copy. A lookup made right after
 * an add call may therefore miss the new mock; code that needs it must first wait for the serial
 * queue.
 */
#include "door/requests/ORVODoorMockResponseProvider.h"

#include <utility>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Value;

ORVODoorMockResponseProvider::ORVODoorMockResponseProvider()
    : serialQueue_(platform::OperationQueue::makeSerial("orvo-door-mock-response-provider")) {}

// Queued additions hold a raw pointer to this object, so they must finish before the mutex and the
// list are destroyed.
ORVODoorMockResponseProvider::~ORVODoorMockResponseProvider() { serialQueue_->waitUntilAllOperationsAreFinished(); }

std::vector<ORVOMockResponsePtr> ORVODoorMockResponseProvider::mockedResponses() const {
    platform::MutexLock lock(mutex_);
    return mockedResponses_;
}

void ORVODoorMockResponseProvider::addMockResponseForService(const std::string& serviceName,
                                                             const std::string& methodName,
                                                             std::optional<platform::Dictionary> responsePayload) {
    addMockResponseForService(serviceName, methodName, nullptr, std::move(responsePayload));
}

void ORVODoorMockResponseProvider::addMockResponseForService(
    const std::string& serviceName, const std::string& methodName,
    ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
    std::optional<platform::Dictionary> responsePayload) {
    // A missing payload becomes an empty dictionary because mockedResponseForRequest tells a
    // result from an error by which payload is present.
    addMockForService(serviceName, methodName, std::move(requestVerificationBlock),
                      responsePayload ? std::move(responsePayload) : platform::Dictionary(), std::nullopt);
}

void ORVODoorMockResponseProvider::addMockErrorForService(
    const std::string& serviceName, const std::string& methodName,
    ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
    std::optional<platform::Dictionary> errorPayload) {
    addMockForService(serviceName, methodName, std::move(requestVerificationBlock), std::nullopt,
                      errorPayload ? std::move(errorPayload) : platform::Dictionary());
}

void ORVODoorMockResponseProvider::addMockForService(
    const std::string& serviceName, const std::string& methodName,
    ORVOMockResponse::RequestVerificationBlock requestVerificationBlock,
    std::optional<platform::Dictionary> responsePayload, std::optional<platform::Dictionary> errorPayload) {
    auto mock = std::make_shared<const ORVOMockResponse>(serviceName, methodName, std::move(requestVerificationBlock),
                                                         std::move(responsePayload), std::move(errorPayload));
    serialQueue_->addOperation([this, mock] {
        // Checked inside the operation, so an empty name is reported on the serial queue after the
        // add call has returned, and nothing is added.
        if (!PLATFORM_ASSERT(!mock->serviceName().empty(), "") || !PLATFORM_ASSERT(!mock->methodName().empty(), "")) {
            return;
        }
        platform::MutexLock lock(mutex_);
        for (const auto& existing : mockedResponses_) {
            // The null value stands for "no request". The search and the push below share one
            // lock, so readers never see a half-made change. A new mock with a verification test
            // is dropped too if one without a test is already there, as lookups would stop at the
            // earlier one.
            if (existing->isMockResponseForServiceName(mock->serviceName(), mock->methodName(), Value())) {
                WDXLogInfo("Duplicate addMockRequest for service: %@, method: %@", mock->serviceName(),
                           mock->methodName());
                return;
            }
        }
        mockedResponses_.push_back(mock);
    });
}

ORVOMockResponsePtr ORVODoorMockResponseProvider::mockResponseForServiceName(const std::string& serviceName,
                                                                             const std::string& methodName,
                                                                             const Value& request) const {
    // A snapshot: verification tests run outside the lock.
    for (const auto& mock : mockedResponses()) {
        if (mock->isMockResponseForServiceName(serviceName, methodName, request)) return mock;
    }
    return nullptr;
}

std::string ORVODoorMockResponseProvider::serviceNameFromAddress(const std::string& to) {
    const auto at = to.rfind('@');
    std::string service = at == std::string::npos ? to : to.substr(at + 1);
    const auto dot = service.find('.');
    if (dot != std::string::npos) service.resize(dot);
    return service;
}

Value ORVODoorMockResponseProvider::mockedResponseForRequest(const Value& request) const {
    const Value to = request["to"];
    const Value method = request["method"];
    if (!PLATFORM_ASSERT(to.isString(), "") || !PLATFORM_ASSERT(method.isString(), "")) return Value();
    auto mock = mockResponseForServiceName(serviceNameFromAddress(to.stringRef()), method.stringRef(), request);
    if (!mock) return Value();
    platform::Dictionary answer{{"from", to}};
    // Left out of the answer when the request carries none.
    if (const Value requestID = request["requestID"]) answer.set("requestID", requestID);
    // The response payload is tested first, so a mock registered through addMockForService with
    // both payloads answers as a result.
    if (mock->responsePayload()) {
        answer.set("type", Value("result"));
        answer.set("payload", Value(*mock->responsePayload()));
    } else if (mock->errorPayload()) {
        answer.set("type", Value("error"));
        answer.set("error", Value(*mock->errorPayload()));
    } else {
        // Only a direct addMockForService call with neither payload leads here, since the other
        // add methods fill one in.
        PLATFORM_ASSERT_FAILURE("Invalid mock response with neither response nor error payloads");
        return Value();
    }
    return Value(std::move(answer));
}
