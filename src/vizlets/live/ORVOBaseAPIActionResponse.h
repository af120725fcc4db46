// ORVOBaseAPIActionResponse: the result of one API action: its status, the
// answer, and the action it answers. Its JSON form ({"status": "SUCCESS" |
// "CANCELLED" | "FAILURE", "response": …}) is what Vizlet data templates see
// of an API answer; the action is never written or read.
#pragma once

#include <cstdint>
#include <memory>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"
#include "vizlets/data/ORVOVizletAction.h"

CARDSERVICES_API_BEGIN

enum ORVOBaseAPIActionResponseStatus : std::uint64_t {
    ORVOBaseAPIActionResponseStatusUnknown = 0,  // a status text outside the three, read from JSON
    ORVOBaseAPIActionResponseStatusSuccess = 1,
    ORVOBaseAPIActionResponseStatusCancelled = 2,
    ORVOBaseAPIActionResponseStatusFailure = 3,
};

class ORVOBaseAPIActionResponse : public ORVOModel {
public:
    ORVO_MODEL(ORVOBaseAPIActionResponse)
    ORVOBaseAPIActionResponse() = default;
    ORVOBaseAPIActionResponse(std::uint64_t status, platform::Value response,
                              std::shared_ptr<ORVOBaseAPIAction> baseAPIaction)
        : status_(status), response_(std::move(response)), baseAPIaction_(std::move(baseAPIaction)) {}

    std::uint64_t status() const { return status_; }
    // The task's result on success, the error's response body on failure,
    // nil when cancelled.
    const platform::Value& response() const { return response_; }
    const std::shared_ptr<ORVOBaseAPIAction>& baseAPIaction() const { return baseAPIaction_; }

private:
    std::uint64_t status_ = ORVOBaseAPIActionResponseStatusUnknown;
    platform::Value response_;
    std::shared_ptr<ORVOBaseAPIAction> baseAPIaction_;  // no JSON key
};

using ORVOBaseAPIActionResponsePtr = std::shared_ptr<ORVOBaseAPIActionResponse>;

CARDSERVICES_API_END
