// Small encodings and digests the security subsystem needs on its own:
// standard and URL-safe base64, SHA-256 and HMAC-SHA256 over libcrypto, and
// the common report of a failed step. Private to the subsystem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace security::detail {

// Standard base64 (A–Z, a–z, 0–9, "+", "/"), completed with "=", no line breaks.
std::string base64Encode(const std::uint8_t* data, std::size_t length);
inline std::string base64Encode(const platform::Bytes& data) {
    return base64Encode(data.data(), data.size());
}

// Strict decoding: nil for any character outside the alphabet (line breaks
// and blanks included), misplaced "=", or text not completed to a multiple of four.
std::optional<platform::Bytes> base64DecodeStrict(std::string_view text);

// Lenient decoding: characters outside the alphabet and "=" are dropped
// first, then the rest is decoded strictly; nil when it is still not base64.
std::optional<platform::Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text);

// Standard base64 text with "=" removed, "+" turned into "-" and "/" into "_".
std::string base64URLFromBase64(std::string base64);
inline std::string base64URLEncode(const platform::Bytes& data) {
    return base64URLFromBase64(base64Encode(data));
}
inline std::string base64URLEncode(std::string_view text) {
    return base64URLFromBase64(base64Encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The 32-byte SHA-256 digest; empty only when libcrypto fails.
platform::Bytes sha256(const std::uint8_t* data, std::size_t length);
inline platform::Bytes sha256(const platform::Bytes& data) {
    return sha256(data.data(), data.size());
}

// The 32-byte HMAC-SHA256 of the message under the key; empty only when libcrypto fails.
platform::Bytes hmacSHA256(const platform::Bytes& key, const std::uint8_t* message, std::size_t length);
inline platform::Bytes hmacSHA256(const platform::Bytes& key, const platform::Bytes& message) {
    return hmacSHA256(key, message.data(), message.size());
}

// Overwrites the bytes with zeros in a way the compiler may not drop.
void cleanse(platform::Bytes& bytes);

}  // namespace security::detail
