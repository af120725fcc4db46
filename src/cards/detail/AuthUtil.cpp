/*
 * Builds the proof sent when a new session is requested, and reads the service's keys and errors.
 * The key pair is parsed and checked, ECDH turns it into a secret, and that secret keys the HMAC
 * inside the encoded proof. The two generateAuthDataUsingUserSessionJID overloads split this work:
 * one agrees the secret and wipes it, the other only formats and MACs. No state is kept between
 * calls.
 */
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

namespace cards::detail {

using security::detail::isP256Key;

std::optional<std::string> AuthUtil::generateAuthDataUsingUserSessionJID(const std::string& userSessionJID,
                                                                         std::int64_t sessionNonce,
                                                                         const ORVOErasablePrivateKey& userPrivateKey,
                                                                         const ORVOPublicKey& serverPublicKey) {
    auto secret = generateSharedSecretUsingUserPrivateKey(userPrivateKey, serverPublicKey);
    if (!secret) return std::nullopt;
    std::string authData = generateAuthDataUsingUserSessionJID(userSessionJID, sessionNonce, *secret);
    // The secret is wiped once the MAC has been made from it. OPENSSL_cleanse is used because a
    // plain memset on a buffer about to be released may be optimised away.
    OPENSSL_cleanse(secret->data(), secret->size());
    return authData;
}

// Example: identity "u1" and nonce 5 give the text "u1:5". The output is then 1 + 8 + 4 = 13
// bytes, which is 20 characters in base64. The text travels in clear beside the shortened MAC, so
// the receiver can recompute the MAC over the same bytes.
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

// Only the private key is checked here; the server key, which may be null after parsing, is
// checked in sharedSecretOfKeys. Both handles stay owned by this method, and the callee merely
// borrows them for the call.
std::optional<platform::Bytes> AuthUtil::generateSharedSecretUsingUserPrivateKey(
    const ORVOErasablePrivateKey& userPrivateKey, const ORVOPublicKey& serverPublicKey) {
    auto privateKey = security::detail::evpKey(userPrivateKey);
    if (!isP256Key(privateKey.get())) {
        WDXLogError("No shared secret: the device private key is not a usable P-256 key (%lu bytes)",
                    static_cast<unsigned long>(userPrivateKey.privateKeyData().size()));
        return std::nullopt;
    }
    auto peerKey = security::detail::evpKey(serverPublicKey);
    return sharedSecretOfKeys(privateKey.get(), peerKey.get(), serverPublicKey.publicKeyData().size());
}

// The private key is not tested here, so a caller that comes in directly must have established
// that it is P-256.
std::optional<platform::Bytes> AuthUtil::sharedSecretOfKeys(evp_pkey_st* privateKey, evp_pkey_st* serverKey,
                                                            std::size_t serverKeyBytes) {
    if (!isP256Key(serverKey)) {
        WDXLogError("No shared secret: the server public key is not a usable P-256 key (%lu bytes)",
                    static_cast<unsigned long>(serverKeyBytes));
        return std::nullopt;
    }
    // The raw X coordinate of the shared point, as ORVOSignatureUtil derives
    // it, from keys parsed once by the caller.
    auto secret = security::detail::p256SharedSecret(privateKey, serverKey);
    if (!secret) WDXLogError("No shared secret: the key agreement failed");
    return secret;
}

// Applies the same parse and curve test that the secret derivation applies to a server key, so a
// key refused here would also yield no secret there.
bool AuthUtil::isUsableP256PublicKey(const ORVOPublicKey& key) {
    auto parsed = security::detail::evpKey(key);
    return isP256Key(parsed.get());
}

ORVOPublicKeyPtr AuthUtil::parsedBase64EncodedPublicKey(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    // Registration has to come before the lookup by name, which can only find a transformer that
    // has been registered.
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

}  // namespace cards::detail
