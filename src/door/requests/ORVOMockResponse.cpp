/*
 * Holds a mocked answer and decides whether it fits a request, first by exact service and method
 * name, then by the optional test.
 */
#include "door/requests/ORVOMockResponse.h"

#include <utility>

ORVOMockResponse::ORVOMockResponse(std::string serviceName, std::string methodName,
                                   RequestVerificationBlock requestVerificationBlock,
                                   std::optional<platform::Dictionary> responsePayload,
                                   std::optional<platform::Dictionary> errorPayload)
    : serviceName_(std::move(serviceName)),
      methodName_(std::move(methodName)),
      requestVerificationBlock_(std::move(requestVerificationBlock)),
      responsePayload_(std::move(responsePayload)),
      errorPayload_(std::move(errorPayload)) {}

bool ORVOMockResponse::isMockResponseForServiceName(const std::string& serviceName, const std::string& methodName,
                                                    const platform::Value& request) const {
    if (serviceName != serviceName_ || methodName != methodName_) return false;
    if (!requestVerificationBlock_) return true;
    // The nil check stands first, so the test is never called without a request; a mock with a
    // test therefore never matches a nil request.
    return !request.isNil() && requestVerificationBlock_(request);
}
