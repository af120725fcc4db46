/*
 * Maps errors of the stream manager's domain to name strings and a connectivity test, using the
 * numeric code alone.
 */
#include "door/requests/DoorStreamAdditions.h"

#include <array>

#include "foundation/StringAdditions.h"

const char* const ORVOStreamManagerErrorDomain = "ORVOStreamManagerErrorDomain";

platform::ErrorPtr ORVOStreamManagerError(long code) {
    return platform::Error::make(ORVOStreamManagerErrorDomain, code);
}

std::string orvo_unifiedErrorType(const platform::Error& error) {
    // The position is the error code, so the order must follow the enum: code 3 gives
    // "InvalidUserException".
    static const std::array<const char*, 9> names = {
        "NotConnectedError",        "NotAuthenticatedError",     "TimeoutError",
        "InvalidUserException",     "InvalidAuthTokenException", "UnknownError",
        "InvalidAuthDataException", "InvalidNonceException",     "BackingSessionExpiredException"};
    // The range test comes before the cast because a negative code would turn into a huge index.
    // Code 9 falls through to the same name as code 5.
    if (error.domain() == ORVOStreamManagerErrorDomain && error.code() >= 0 &&
        error.code() < static_cast<long>(names.size()))
        return names[static_cast<std::size_t>(error.code())];
    return "UnknownError";
}

std::optional<std::string> orvo_unifiedErrorMessage(const platform::Error&) { return std::nullopt; }

bool orvo_isNoInternetError(const platform::Error& error) {
    return wdx_caseInsensitiveEqual(error.domain(), ORVOStreamManagerErrorDomain) && error.code() >= 0 &&
           error.code() <= 2;
}
