// ORVOJWE: a compact JWE (RFC 7516) carrying a nested JWT, its 16-byte
// content key wrapped with RSA-OAEP (SHA-1) for the server's public key and
// the content encrypted with AES-128-GCM ("RSA-OAEP", "A128GCM").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOJWE {
public:
    explicit ORVOJWE(std::string plainText) : plainText_(std::move(plainText)) {}

    const std::string& plainText() const { return plainText_; }

    // header.encryptedKey.iv.cipherText.tag, each base64url. The key text is
    // PEM or base64 of an X.509 SubjectPublicKeyInfo of at least 6
    // characters; its first 6 characters are the header's "kid". Nil when the
    // key does not import or any step (random bytes, wrap, GCM) fails: never
    // a token with an empty segment.
    std::optional<std::string> encodedJWETokenWithPublicKey(std::string_view publicKey) const;

    // {"alg": "RSA-OAEP", "enc": "A128GCM", "cty": "JWT"}
    static platform::Value headers();
    static std::optional<std::string> base64URLEncodedStringForDictionary(const platform::Value& dictionary);

private:
    std::string plainText_;
};

CARDSERVICES_API_END
