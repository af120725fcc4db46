// CardJWTGenerator: the card JWS of a card request, the value of the header
// "X-Orvo-JWS": a compact ES256 JWS (RFC 7515) whose header is
// {"alg":"ES256"} and whose claims are {"cardID","exp","clientPublicKey"} in
// that order without blanks, signed with the device key registered as the
// SDK session's resource, so the card service can tie the request to the
// registered device. "clientPublicKey" is the request's own key, for which
// the service encrypts the card's sensitive value. Class operations; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Value.h"
#include "security/ORVOErasablePrivateKey.h"

namespace cards::detail {

class ES256Nonce;

class CardJWTGenerator {
public:
    // The token lifetime behind "exp" unless the card manager sets another.
    static constexpr double kDefaultLifetimeSeconds = 300;

    // The card JWS for the card ID and client public key, signed with the
    // signing key, with the lifetime in seconds and the present ("exp" =
    // whole seconds of now + lifetime). Empty when the card ID is not UTF-8
    // or signing fails.
    static std::optional<std::string> generateJWTUsingCardID(const std::string& cardID,
                                                             const std::string& clientPublicKey,
                                                             const ORVOErasablePrivateKey& signingKey,
                                                             double lifetimeSeconds, platform::Date now);
    // The same, signed with a nonce made ahead of time, which the signature
    // uses up; without one the signature draws its own.
    static std::optional<std::string> generateJWTUsingCardID(const std::string& cardID,
                                                             const std::string& clientPublicKey,
                                                             const ORVOErasablePrivateKey& signingKey,
                                                             double lifetimeSeconds, platform::Date now,
                                                             std::unique_ptr<ES256Nonce> nonce);
    // The claims text: {"cardID":…,"exp":…,"clientPublicKey":…}.
    static std::optional<std::string> claimsText(const std::string& cardID, std::int64_t exp,
                                                 const std::string& clientPublicKey);
    // ECDSA P-256 with SHA-256 over the message: R and S, 32 bytes each,
    // big-endian. Nil when the key is not a P-256 private key.
    static std::optional<platform::Bytes> signES256(const ORVOErasablePrivateKey& key, std::string_view message);
};

}  // namespace cards::detail
