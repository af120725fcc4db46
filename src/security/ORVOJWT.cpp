/*
 * Builds an HS256 token in which header and claims are each turned into JSON and base64url, joined
 * with a dot and signed. The algorithm code decides the header, and a code without a name stops
 * the build before anything is signed. ORVOJWE uses the same dictionary encoding for its own
 * header.
 */
#include "security/ORVOJWT.h"

#include "platform/core/JSON.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/Report.h"

std::optional<std::string> ORVOJWT::encodedJWTTokenWithSecret(const platform::Bytes& secret) const {
    if (algorithm_ == 0) {
        ORVO_SECURITY_REPORT("Alogrithm must be defined");
        return std::nullopt;
    }
    if (payloads_.isNil()) {
        ORVO_SECURITY_REPORT("Payloads must not be nil");
        return std::nullopt;
    }
    const platform::Value header = headers();
    if (header.isNil()) {
        return std::nullopt;
    }
    auto segment1 = base64URLEncodedStringForDictionary(header);
    auto segment2 = base64URLEncodedStringForDictionary(payloads_);
    if (!segment1 || !segment2) {
        return std::nullopt;
    }
    // The signature covers exactly these characters, and the same string opens the token, so the
    // JSON is not written a second time.
    std::string signingInput = *segment1 + "." + *segment2;
    platform::Bytes signature = security::detail::hmacSHA256(
        secret, reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
    // An empty signature means that the HMAC failed; no token with an empty last segment is
    // returned.
    if (signature.empty()) {
        return std::nullopt;
    }
    return signingInput + "." + security::detail::base64URLEncode(signature);
}

platform::Value ORVOJWT::headers() const {
    auto name = algorithmNameString(algorithm_);
    if (!name) {
        return {};
    }
    return platform::Dictionary{{"alg", *name}, {"typ", "JWT"}};
}

std::optional<std::string> ORVOJWT::algorithmNameString(std::uint64_t algorithm) {
    if (algorithm == kAlgorithmHS256) {
        return std::string("HS256");
    }
    return std::nullopt;
}

std::optional<std::string> ORVOJWT::base64URLEncodedStringForDictionary(const platform::Value& dictionary) {
    // Rejects other JSON values such as arrays, since both token kinds need an object here.
    if (!dictionary.isDictionary()) {
        return std::nullopt;
    }
    platform::ErrorPtr error;
    auto text = platform::json::write(dictionary, {}, &error);
    if (!text) {
        WDXLogError("Could not convert JSON dictionary into data. [Error = %@]", error);
        return std::nullopt;
    }
    return security::detail::base64URLEncode(std::string_view(*text));
}
