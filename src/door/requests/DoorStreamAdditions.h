// The transport error domain of the request manager and the operations on
// platform errors that name its errors.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

// Transport failures of requests (codes 0 to 2) and of the Door session
// authentication (codes 3 to 8). Errors of this domain carry no user info.
extern const char* const ORVOStreamManagerErrorDomain;

enum ORVOStreamManagerErrorCode : long {
    ORVOStreamManagerErrorNotConnected = 0,
    ORVOStreamManagerErrorNotAuthenticated = 1,
    ORVOStreamManagerErrorTimeout = 2,
    ORVOStreamManagerErrorInvalidUser = 3,
    ORVOStreamManagerErrorInvalidAuthToken = 4,
    ORVOStreamManagerErrorUnknown = 5,
    ORVOStreamManagerErrorInvalidAuthData = 6,
    ORVOStreamManagerErrorInvalidNonce = 7,
    ORVOStreamManagerErrorBackingSessionExpired = 8,
};

// An error of the domain with the code and no user info.
platform::ErrorPtr ORVOStreamManagerError(long code);

// The unified type name ("NotConnectedError" ... "BackingSessionExpiredException")
// for codes 0 to 8 of exactly "ORVOStreamManagerErrorDomain"; "UnknownError"
// for every other error.
std::string orvo_unifiedErrorType(const platform::Error& error);
// No message, for every error.
std::optional<std::string> orvo_unifiedErrorMessage(const platform::Error& error);
// True for codes 0, 1 and 2 of "ORVOStreamManagerErrorDomain", the domain
// compared without regard to case.
bool orvo_isNoInternetError(const platform::Error& error);

CARDSERVICES_API_END
