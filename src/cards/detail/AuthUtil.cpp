#include "cards/detail/AuthUtil.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "cards/ErrorUtil.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/Base64.h"
#include "platform/core/OpenSSLHandles.h"
#include "security/SecurityValueTransformers.h"
#include "security/detail/KeyHandles.h"

namespace {

bool isP256(EVP_PKEY* key) {
    if (!key || !EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof group, &length) != 1) return false;
    return std::strcmp(group, "prime256v1") == 0;
}

}  // namespace

std::optional<std::string> AuthUtil::generateAuthDataUsingUserSessionJID(const std::string& userSessionJID,
                                                                         std::int64_t sessionNonce,
                                                                         const ORVOErasablePrivateKey& userPrivateKey,
                                                                         const ORVOPublicKey& serverPublicKey) {
    auto secret = generateSharedSecretUsingUserPrivateKey(userPrivateKey, serverPublicKey);
    if (!secret) return std::nullopt;
    std::string authData = generateAuthDataUsingUserSessionJID(userSessionJID, sessionNonce, *secret);
    OPENSSL_cleanse(secret->data(), secret->size());
    return authData;
}

std::string AuthUtil::generateAuthDataUsingUserSessionJID(const std::string& userSessionJID, std::int64_t sessionNonce,
                                                          const platform::Bytes& sharedSecret) {
    // The nonce in decimal, without sign (the service's nonces are never negative).
    const std::uint64_t nonce = sessionNonce < 0 ? 0 : static_cast<std::uint64_t>(sessionNonce);
    const std::string text = userSessionJID + ":" + std::to_string(nonce);
    platform::Bytes mac = orvo_HMACUsingSHA256WithSecret(text, sharedSecret);
    platform::Bytes bytes;
    bytes.reserve(9 + text.size());
    bytes.push_back(0x01);
    bytes.insert(bytes.end(), mac.begin(), mac.begin() + std::min<std::size_t>(8, mac.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return platform::base64Encode(bytes);
}

std::optional<platform::Bytes> AuthUtil::generateSharedSecretUsingUserPrivateKey(
    const ORVOErasablePrivateKey& userPrivateKey, const ORVOPublicKey& serverPublicKey) {
    auto privateKey = security::detail::evpKey(userPrivateKey);
    if (!isP256(privateKey.get())) {
        WDXLogError("No shared secret: the device private key is not a usable P-256 key (%lu bytes)",
                    static_cast<unsigned long>(userPrivateKey.privateKeyData().size()));
        return std::nullopt;
    }
    auto peerKey = security::detail::evpKey(serverPublicKey);
    if (!isP256(peerKey.get())) {
        WDXLogError("No shared secret: the server public key is not a usable P-256 key (%lu bytes)",
                    static_cast<unsigned long>(serverPublicKey.publicKeyData().size()));
        return std::nullopt;
    }
    // The raw X coordinate of the shared point, as ORVOSignatureUtil derives
    // it, from the keys parsed once above.
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != 32) {
        WDXLogError("No shared secret: the key agreement failed");
        return std::nullopt;
    }
    platform::Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != 32) {
        OPENSSL_cleanse(secret.data(), secret.size());
        WDXLogError("No shared secret: the key agreement failed");
        return std::nullopt;
    }
    return secret;
}

bool AuthUtil::isUsableP256PublicKey(const ORVOPublicKey& key) {
    auto parsed = security::detail::evpKey(key);
    return isP256(parsed.get());
}

ORVOPublicKeyPtr AuthUtil::parsedBase64EncodedPublicKey(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    orvo_registerSecurityValueTransformers();
    auto transformer = ValueTransformer::valueTransformerForName(ORVOPublicKeyDataValueTransformerName);
    if (!transformer) return nullptr;
    return transformer->transformedValue(platform::Value(*text)).objectAs<ORVOPublicKey>();
}

SdkAuthErrorUserInfoPtr AuthUtil::parsedErrorUserInfoFromError(const platform::ErrorPtr& error) {
    return ErrorUtil::parsedErrorUserInfoFromError(error);
}

bool AuthUtil::isInvalidResourceError(const platform::ErrorPtr& error) {
    return ErrorUtil::isErrorCodeInError(error, "ER009");
}
