// ORVOMockResponse: one mocked answer for the requests of one service and
// method, optionally narrowed by a test on the request's JSON dictionary.
// It answers with a "result" carrying its response payload, or, without
// one, with an "error" carrying its error payload. Immutable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOMockResponse {
public:
    // Answers whether the mock applies to the request (its JSON dictionary).
    using RequestVerificationBlock = std::function<bool(const platform::Value& request)>;

    ORVOMockResponse(std::string serviceName, std::string methodName, RequestVerificationBlock requestVerificationBlock,
                     std::optional<platform::Dictionary> responsePayload,
                     std::optional<platform::Dictionary> errorPayload);

    const std::string& serviceName() const { return serviceName_; }
    const std::string& methodName() const { return methodName_; }
    const RequestVerificationBlock& requestVerificationBlock() const { return requestVerificationBlock_; }
    const std::optional<platform::Dictionary>& responsePayload() const { return responsePayload_; }
    const std::optional<platform::Dictionary>& errorPayload() const { return errorPayload_; }

    // True when service and method equal the mock's exactly (letter case
    // counts) and the mock has no verification test, or a request is given
    // (not nil) and the test accepts it.
    bool isMockResponseForServiceName(const std::string& serviceName, const std::string& methodName,
                                      const platform::Value& request) const;

private:
    const std::string serviceName_;
    const std::string methodName_;
    const RequestVerificationBlock requestVerificationBlock_;
    const std::optional<platform::Dictionary> responsePayload_;
    const std::optional<platform::Dictionary> errorPayload_;
};

using ORVOMockResponsePtr = std::shared_ptr<const ORVOMockResponse>;

CARDSERVICES_API_END
