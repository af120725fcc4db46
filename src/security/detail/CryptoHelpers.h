// The encodings and digests the security subsystem uses, under the short
// names its code calls: standard and URL-safe base64, SHA-256 and HMAC-SHA256
// (all from the foundation's data and string additions), plus a lenient
// base64 decoder and the wiping of secrets, which nothing public offers.
// Private to the subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/DataAdditions.h"
#include "foundation/StringAdditions.h"
#include "platform/core/Base64.h"
#include "platform/core/Value.h"

namespace security::detail {

// Standard base64 (A–Z, a–z, 0–9, "+", "/"), completed with "=", no line breaks.
inline std::string base64Encode(const std::uint8_t* data, std::size_t length) {
    return orvo_base64EncodedString(ORVOByteSpan(data, length));
}
inline std::string base64Encode(const platform::Bytes& data) { return orvo_base64EncodedString(data); }

// Strict decoding: empty for any character outside the alphabet (line breaks
// and blanks included), misplaced "=", or text not completed to a multiple of four.
inline std::optional<platform::Bytes> base64DecodeStrict(std::string_view text) {
    return orvo_dataFromBase64String(text);
}

// Lenient decoding: characters outside the alphabet and "=" are dropped
// first, then the rest is decoded strictly; empty when it is still not base64.
std::optional<platform::Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text);

// Standard base64 text with "=" removed, "+" turned into "-" and "/" into "_".
inline std::string base64URLFromBase64(std::string_view base64) {
    return orvo_base64URLEncodedStringFromBase64String(base64);
}
inline std::string base64URLEncode(const platform::Bytes& data) { return orvo_base64URLEncodedString(data); }
inline std::string base64URLEncode(std::string_view text) { return platform::base64UrlEncode(text); }

// The 32-byte SHA-256 digest; empty only when libcrypto fails.
inline platform::Bytes sha256(const std::uint8_t* data, std::size_t length) {
    return orvo_SHA256(ORVOByteSpan(data, length));
}
inline platform::Bytes sha256(const platform::Bytes& data) { return orvo_SHA256(ORVOByteSpan(data)); }

// The 32-byte HMAC-SHA256 of the message under the key; empty only when libcrypto fails.
inline platform::Bytes hmacSHA256(const platform::Bytes& key, const std::uint8_t* message, std::size_t length) {
    return orvo_HMACUsingSHA256WithSecret(ORVOByteSpan(message, length), key);
}
inline platform::Bytes hmacSHA256(const platform::Bytes& key, const platform::Bytes& message) {
    return orvo_HMACUsingSHA256WithSecret(ORVOByteSpan(message), key);
}

// Overwrites the bytes with zeros in a way the compiler may not drop.
void cleanse(platform::Bytes& bytes);

}  // namespace security::detail
