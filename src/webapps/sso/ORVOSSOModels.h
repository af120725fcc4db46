// The records of single sign-on: the login parameters the login page gets
// in its query, and the server's answer that comes back base64-encoded in
// the callback's "response" parameter.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "door/requests/ORVOOMSRecords.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOPublicKeyCertificate.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOSSOErrorDomain;  // "ORVOSSOErrorDomain"

enum ORVOSSOErrorCode : long {
    ORVOSSOErrorKeySaveFailed = 1,          // the secure store did not take the private key
    ORVOSSOErrorResponseUnreadable = 2,     // the callback's response is not base64 JSON of the answer
    ORVOSSOErrorSharedSecretFailed = 3,     // no shared secret from the key pair and the transient key
    ORVOSSOErrorCredentialsIncomplete = 4,  // no shared secret or session JID after sign-up
    ORVOSSOErrorServerRefused = 5,          // the callback carried the server's error record
};

struct ORVOSSOLoginParams {
    ORVOPublicKeyPtr publicKey;
    std::optional<std::string> resourceJID;
    std::optional<platform::Url> redirectUrl;
    std::optional<std::string> appCode;
    std::optional<std::string> version;

    // Keys equal the field names; missing values are left out; the public
    // key as standard base64 of its SubjectPublicKeyInfo DER bytes.
    platform::Dictionary JSONDictionary() const;
};

struct ORVOSSOCallbackParams {
    std::optional<std::string> authToken;
    std::shared_ptr<ORVOPublicKeyCertificate> certificate;
    std::optional<std::string> resourceJID;
    ORVOPublicKeyPtr transientPublicKey;
    std::optional<platform::Date> validTill;

    // Reads the answer from the standard base64 text of its UTF-8 JSON
    // object; nullopt with an ORVOSSOErrorResponseUnreadable error when the
    // text, the JSON or a field does not read, or the answer lacks the
    // session JID or the transient public key sign-up needs.
    static std::optional<ORVOSSOCallbackParams> fromBase64Response(const std::string& base64,
                                                                   platform::ErrorPtr* error);
};

// The server's error record in "errorResponse": standard base64 of the
// UTF-8 JSON of ORVOOMSErrorResponseData; null when it does not read.
std::shared_ptr<ORVOOMSErrorResponseData> orvo_SSOErrorResponseFromBase64(const std::string& base64);

CARDSERVICES_API_END
