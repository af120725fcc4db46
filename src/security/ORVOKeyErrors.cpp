/*
 * Builds the errors of EC key operations, passing the enum's number as the code under one shared
 * domain.
 */
#include "security/ORVOKeyErrors.h"

const char* const ORVOKeyErrorDomain = "ORVOKeyErrorDomain";

namespace security::detail {

platform::ErrorPtr keyError(ORVOKeyErrorCode code, std::string description) {
    return platform::Error::withDescription(ORVOKeyErrorDomain, static_cast<long>(code), std::move(description));
}

}  // namespace security::detail
