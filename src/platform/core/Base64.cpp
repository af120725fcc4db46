/*
 * Converts bytes to base64 text and back. One encoder and one decoder serve both the standard and
 * the URL-safe form, which pass in their own alphabet and say whether padding is used. Decoding is
 * strict and gives nullopt at the first rule broken, while empty input gives an empty result.
 */
#include "platform/core/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each three bytes become four characters; one or two bytes left over become two or three, filled
// up to four with "=" if pad is set. The single byte 0x4D gives indexes 19 and 16, so "TQ==", or
// "TQ" without padding.
std::string encode(const std::uint8_t* p, std::size_t n, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (n - i == 1) {
        std::uint32_t v = p[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (n - i == 2) {
        std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text, const char* alphabet, bool padded) {
    std::array<int, 256> table;
    table.fill(-1);
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    std::size_t n = text.size();
    std::size_t padding = 0;
    if (padded) {
        if (n % 4 != 0) return std::nullopt;
        // At most two "=" are dropped. A third stays in the text and fails the table lookup, so
        // "A===" is refused.
        while (padding < 2 && n > 0 && text[n - 1] == '=') {
            --n;
            ++padding;
        }
    } else if (n % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(n * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) return std::nullopt;
        // Old bits fall off the top of the unsigned accumulator harmlessly, since at most 12 are
        // pending. "TQ" leaves four zero bits after 0x4D, while "TR" leaves 0001 and is refused.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits must be zero, so every text has one decoding only.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64Encode(const Bytes& data) { return encode(data.data(), data.size(), kStd, true); }
std::string base64Encode(std::string_view data) {
    return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), kStd, true);
}
std::optional<Bytes> base64Decode(std::string_view text) { return decode(text, kStd, true); }

std::string base64UrlEncode(const Bytes& data) { return encode(data.data(), data.size(), kUrl, false); }
std::string base64UrlEncode(std::string_view data) {
    return encode(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), kUrl, false);
}
std::optional<Bytes> base64UrlDecode(std::string_view text) { return decode(text, kUrl, false); }

}  // namespace platform
