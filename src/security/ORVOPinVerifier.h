// ORVOPinVerifier: the stored form that decides whether a PIN is right. New
// verifiers are salted PBKDF2-HMAC-SHA256 digests behind a format marker:
//     "orvo-pin-v1$<iterations>$<base64 salt>$<base64 digest>"
// An earlier unsalted form (base64 of the PIN's SHA-256, 44 characters) is
// still recognised so that a device can move to the new form on its next
// right PIN. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"

CARDSERVICES_API_BEGIN

class ORVOPinVerifier {
public:
    static constexpr const char* kFormatMarker = "orvo-pin-v1";
    static constexpr std::uint32_t kIterations = 100000;
    static constexpr std::size_t kSaltBytes = 16;
    static constexpr std::size_t kDigestBytes = 32;

    enum class Result {
        Match,       // the PIN is right
        Mismatch,    // the PIN is wrong
        Unreadable,  // no verifier, or one in no known form
    };

    // A new verifier with a fresh salt; nullopt with *error when no random
    // bytes or no digest could be had.
    static std::optional<std::string> makeVerifier(std::string_view pin, platform::ErrorPtr* error = nullptr);
    // Compares in constant time; *isLegacy tells whether the stored form is the earlier unsalted one.
    static Result verify(std::string_view pin, std::string_view stored, bool* isLegacy = nullptr);
};

CARDSERVICES_API_END
