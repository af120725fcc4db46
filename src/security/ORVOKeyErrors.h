// The error domain of EC key generation, parsing and export, so that callers
// of those operations receive a failure they can test instead of an empty key.
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

// "ORVOKeyErrorDomain"
extern const char* const ORVOKeyErrorDomain;

enum class ORVOKeyErrorCode : long {
    GenerationFailed = 1,     // a libcrypto step of key generation or rebuild failed
    SerializationFailed = 2,  // a key could not be written as DER
    ParseFailed = 3,          // stored or given DER bytes do not parse as a key
    InvalidScalar = 4,        // a private scalar outside 1 … order − 1 of the curve
};

CARDSERVICES_DETAIL_BEGIN
namespace security::detail {
// An error of the key domain whose localized description is the text given.
platform::ErrorPtr keyError(ORVOKeyErrorCode code, std::string description);
using platform::setError;
}  // namespace security::detail
CARDSERVICES_DETAIL_END

CARDSERVICES_API_END
