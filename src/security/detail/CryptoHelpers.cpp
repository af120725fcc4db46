/*
 * Filters base64 text before strict decoding, and wipes secret bytes in place.
 */
#include "security/detail/CryptoHelpers.h"

#include <openssl/crypto.h>

namespace security::detail {

namespace {

bool isBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<platform::Bytes> base64DecodeIgnoringUnknownCharacters(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        // "=" is kept because the strict decoder needs complete padding: "QU I=" becomes "QUI="
        // and decodes to the two bytes of "AB".
        if (c == '=' || isBase64Character(c)) {
            kept.push_back(c);
        }
    }
    return base64DecodeStrict(kept);
}

void cleanse(platform::Bytes& bytes) {
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

}  // namespace security::detail
