/*
 * Encrypts a text into a five-part JWE token. Each call makes a fresh content key and IV, wraps
 * the key for the recipient with RSA and seals the text with it. The encoded header is made first
 * because it is both the first segment and the data that the GCM tag authenticates. Once the
 * content key exists, every way out wipes it.
 */
#include "security/ORVOJWE.h"

#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOJWT.h"
#include "security/ORVORSA.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/Report.h"

namespace {

// 16 bytes are the 128 bits that "A128GCM" in the header promises, and 12 bytes are its 96-bit IV.
constexpr std::size_t kContentKeyLength = 16;
constexpr std::size_t kIVLength = 12;
constexpr std::size_t kKidLength = 6;

// The first `count` characters (code points) of UTF-8 text; nil when it has fewer.
std::optional<std::string> leadingCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count; ++n) {
        if (end >= text.size()) {
            return std::nullopt;
        }
        // Takes the lead byte and then its continuation bytes (10xxxxxx), so no character is
        // split: "é", bytes C3 A9, moves the end by 2 but counts once.
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::optional<std::string> ORVOJWE::encodedJWETokenWithPublicKey(std::string_view publicKey) const {
    auto kid = leadingCharacters(publicKey, kKidLength);
    if (!kid) {
        ORVO_SECURITY_REPORT("Public key must have at least 6 characters");
        return std::nullopt;
    }
    platform::Dictionary header = headers().dictionaryRef();
    header.set("kid", *kid);
    auto segment1 = base64URLEncodedStringForDictionary(platform::Value(std::move(header)));
    if (!segment1) {
        return std::nullopt;
    }

    auto contentKey = ORVOCryptoUtil::generateRandomDataOfLength(kContentKeyLength);
    if (!contentKey) {
        WDXLogError("JWE content key could not be generated");
        return std::nullopt;
    }
    auto encryptedKey = ORVORSA::encryptDataPublicKey(*contentKey, publicKey);
    if (!encryptedKey || encryptedKey->empty()) {
        security::detail::cleanse(*contentKey);
        WDXLogError("JWE content key could not be wrapped for the public key");
        return std::nullopt;
    }
    auto iv = ORVOCryptoUtil::generateRandomDataOfLength(kIVLength);
    if (!iv) {
        security::detail::cleanse(*contentKey);
        WDXLogError("JWE IV could not be generated");
        return std::nullopt;
    }
    // The tag covers the encoded header's text, so the token must carry segment1 unchanged or
    // decryption fails.
    const platform::Bytes aad(segment1->begin(), segment1->end());
    const platform::Bytes plain(plainText_.begin(), plainText_.end());
    auto sealed = ORVOCryptoFunctions::encryptPlainData(plain, aad, *contentKey, *iv);
    // Wiped before the result is tested, so that success and failure both pass through here.
    security::detail::cleanse(*contentKey);
    if (!sealed) {
        WDXLogError("JWE content could not be encrypted");
        return std::nullopt;
    }
    return *segment1 + "." + security::detail::base64URLEncode(*encryptedKey) + "." +
           security::detail::base64URLEncode(*iv) + "." + security::detail::base64URLEncode(sealed->cipherData()) +
           "." + security::detail::base64URLEncode(sealed->authenticationTag());
}

platform::Value ORVOJWE::headers() {
    return platform::Dictionary{{"alg", "RSA-OAEP"}, {"enc", "A128GCM"}, {"cty", "JWT"}};
}

std::optional<std::string> ORVOJWE::base64URLEncodedStringForDictionary(const platform::Value& dictionary) {
    return ORVOJWT::base64URLEncodedStringForDictionary(dictionary);
}
