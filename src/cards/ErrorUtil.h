// ErrorUtil: reads the SDK-authentication service's error body from a failed
// request's error and classifies it by its "errorCode" (exact,
// case-sensitive): "ER006" invalid resource, "ER008" resource not found,
// "ER007" tenant authentication failure. Class operations; any thread.
//
// For hosts: a failure callback of VantorCardManager that comes from the
// service carries the answer's text in its user info ("body"); this is the
// one place that reads the service's own code from it, so that a refused
// tenant token (isTenantAuthFailureError) can be told from other failures
// without parsing user info. parsedErrorUserInfoFromError gives the whole
// body (errorCode, errorType, errorMessage, traceId).
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "cards/SdkAuthModels.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

class ErrorUtil {
public:
    // The error body, or null when the error has no "body" text or it is not
    // a JSON object of that shape.
    static SdkAuthErrorUserInfoPtr parsedErrorUserInfoFromError(const platform::ErrorPtr& error);
    static bool isErrorCodeInError(const platform::ErrorPtr& error, const std::string& errorCode);
    static bool isInvalidResourceError(const platform::ErrorPtr& error) { return isErrorCodeInError(error, "ER006"); }
    static bool isResourceNotFoundError(const platform::ErrorPtr& error) { return isErrorCodeInError(error, "ER008"); }
    static bool isTenantAuthFailureError(const platform::ErrorPtr& error) { return isErrorCodeInError(error, "ER007"); }
};

CARDSERVICES_API_END
