// Hexadecimal text: the digit tables every encoder uses, bytes as hex text,
// digit values, and the text form of a version-4 UUID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

enum class HexCase { Lower, Upper };

// Appends the byte as two hexadecimal digits.
inline void appendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Lower) {
    const char* digits = letters == HexCase::Upper ? kHexDigitsUpper : kHexDigitsLower;
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
}

// The bytes as hexadecimal text, two digits a byte.
inline std::string hexString(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::Lower) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) appendHexByte(out, b, letters);
    return out;
}

// The value (0 to 15) of a hexadecimal digit of either case, or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Sixteen random bytes as a version-4 (RFC 4122 variant) UUID in its
// 36-character upper-case form: the version and variant bits are set here.
inline std::string uuidV4String(std::span<const std::uint8_t, 16> random) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        std::uint8_t b = random[i];
        if (i == 6) b = static_cast<std::uint8_t>((b & 0x0F) | 0x40);
        if (i == 8) b = static_cast<std::uint8_t>((b & 0x3F) | 0x80);
        appendHexByte(out, b, HexCase::Upper);
    }
    return out;
}

}  // namespace platform

CARDSERVICES_API_END
