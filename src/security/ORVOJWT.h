// ORVOJWT: a compact JWS (RFC 7515/7519) over a claims dictionary, signed
// with HMAC-SHA256 under a shared secret. Holds the algorithm code and the
// claims; builds the token on demand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOJWT {
public:
    // 1 is HS256, the only code with a name; 0 means none.
    static constexpr std::uint64_t kAlgorithmHS256 = 1;

    // `payloads`: the claims, a JSON-serialisable dictionary (an empty value is a caller error at encoding).
    ORVOJWT(std::uint64_t algorithm, platform::Value payloads)
        : algorithm_(algorithm), payloads_(std::move(payloads)) {}

    std::uint64_t algorithm() const { return algorithm_; }
    const platform::Value& payloads() const { return payloads_; }

    // header.claims.signature, each base64url; empty after a report for code 0
    // or empty claims, silently for an unnamed code, and when the claims are not JSON.
    std::optional<std::string> encodedJWTTokenWithSecret(const platform::Bytes& secret) const;
    // {"alg": name, "typ": "JWT"}, or empty when the code has no name.
    platform::Value headers() const;

    static std::optional<std::string> algorithmNameString(std::uint64_t algorithm);
    // base64url of the dictionary's compact UTF-8 JSON text; empty when it is not JSON.
    static std::optional<std::string> base64URLEncodedStringForDictionary(const platform::Value& dictionary);

private:
    std::uint64_t algorithm_;
    platform::Value payloads_;
};

CARDSERVICES_API_END
