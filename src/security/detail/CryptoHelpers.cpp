#include "security/detail/CryptoHelpers.h"

#include <array>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace security::detail {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(const std::uint8_t* data, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        std::uint32_t n = (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(kAlphabet[(n >> 6) & 63]);
        out.push_back(kAlphabet[n & 63]);
    }
    if (std::size_t rest = length - i; rest > 0) {
        std::uint32_t n = std::uint32_t(data[i]) << 16;
        if (rest == 2) {
            n |= std::uint32_t(data[i + 1]) << 8;
        }
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<platform::Bytes> base64DecodeStrict(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    platform::Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t n = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                // Padding only at the end of the last quantum, at most two.
                if (!last || j < 2) {
                    return std::nullopt;
                }
                ++padding;
                n <<= 6;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;
            }
            const std::int8_t v = kDecodeTable[static_cast<unsigned char>(c)];
            if (v < 0) {
                return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) {
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<std::uint8_t>(n));
        }
    }
    return out;
}

std::optional<platform::Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (c == '=' || kDecodeTable[static_cast<unsigned char>(c)] >= 0) {
            kept.push_back(c);
        }
    }
    return base64DecodeStrict(kept);
}

std::string base64URLFromBase64(std::string base64) {
    std::string out;
    out.reserve(base64.size());
    for (char c : base64) {
        if (c == '=') {
            continue;
        }
        out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return out;
}

platform::Bytes sha256(const std::uint8_t* data, std::size_t length) {
    platform::Bytes digest(32);
    unsigned int written = 0;
    if (EVP_Digest(data, length, digest.data(), &written, EVP_sha256(), nullptr) != 1 || written != digest.size()) {
        return {};
    }
    return digest;
}

platform::Bytes hmacSHA256(const platform::Bytes& key, const std::uint8_t* message, std::size_t length) {
    platform::Bytes mac(32);
    unsigned int written = 0;
    static const std::uint8_t kEmpty = 0;
    // libcrypto wants a non-null key pointer even for an empty key.
    const void* keyBytes = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
    if (key.size() > static_cast<std::size_t>(INT32_MAX) ||
        HMAC(EVP_sha256(), keyBytes, static_cast<int>(key.size()), length == 0 ? &kEmpty : message, length, mac.data(),
             &written) == nullptr ||
        written != mac.size()) {
        return {};
    }
    return mac;
}

void cleanse(platform::Bytes& bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

}  // namespace security::detail
