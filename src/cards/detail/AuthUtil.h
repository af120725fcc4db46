// AuthUtil: the SDK-authentication constructions: the authentication data
// that proves possession of the device key (0x01, the first 8 bytes of
// HMAC-SHA256 under the ECDH secret over "<identity>:<nonce>", then that
// text, all in standard base64), the ECDH shared secret, the parsing of the
// service's public key and of the error body. Class operations; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cards/SdkAuthModels.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

struct evp_pkey_st;

namespace cards::detail {

class AuthUtil {
public:
    // The authentication data under the ECDH secret of the two keys; empty
    // (after an ERROR line) when no secret can be agreed, so that nothing is
    // ever MACed under an empty key.
    static std::optional<std::string> generateAuthDataUsingUserSessionJID(const std::string& userSessionJID,
                                                                          std::int64_t sessionNonce,
                                                                          const ORVOErasablePrivateKey& userPrivateKey,
                                                                          const ORVOPublicKey& serverPublicKey);
    // The authentication data under a given secret.
    static std::string generateAuthDataUsingUserSessionJID(const std::string& userSessionJID, std::int64_t sessionNonce,
                                                           const platform::Bytes& sharedSecret);
    // The raw 32-byte X coordinate of the ECDH point. Keys that come from
    // outside are checked first: empty (with an ERROR line that shows no key)
    // when either key does not parse or is not a P-256 key.
    static std::optional<platform::Bytes> generateSharedSecretUsingUserPrivateKey(
        const ORVOErasablePrivateKey& userPrivateKey, const ORVOPublicKey& serverPublicKey);
    // The same for a P-256 private key and a server key libcrypto has read
    // already (null when it could not): the ERROR line gives the server key's
    // size in bytes, never the key.
    static std::optional<platform::Bytes> sharedSecretOfKeys(evp_pkey_st* privateKey, evp_pkey_st* serverKey,
                                                             std::size_t serverKeyBytes);
    // The key of the named transformer "ORVOPublicKeyDataValueTransformerName"
    // for the text; null for a missing or empty text.
    static ORVOPublicKeyPtr parsedBase64EncodedPublicKey(const std::optional<std::string>& text);
    // The error body of a failed answer ("body" of the error's user info),
    // or null when there is none or it is not such a JSON object.
    static SdkAuthErrorUserInfoPtr parsedErrorUserInfoFromError(const platform::ErrorPtr& error);
    // True when the error body carries the code "ER009" (not used by the SDK's own flow).
    static bool isInvalidResourceError(const platform::ErrorPtr& error);
    // True when the key parses as a P-256 public key.
    static bool isUsableP256PublicKey(const ORVOPublicKey& key);
};

}  // namespace cards::detail
