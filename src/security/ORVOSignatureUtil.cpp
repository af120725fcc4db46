#include "security/ORVOSignatureUtil.h"

#include "security/detail/CryptoHelpers.h"
#include "security/detail/Report.h"

std::optional<platform::Bytes> ORVOSignatureUtil::sharedSecretFromUserPrivateKey(
    const ORVOErasablePrivateKey& userPrivateKey, const ORVOPublicKey& peerPublicKey) {
    auto privateKey = userPrivateKey.EVP_PKEY();
    if (!privateKey) {
        // Only the size of the private key's bytes, never the bytes.
        ORVO_SECURITY_REPORT("userKey EVP_PKEY generation failed. privateKeyData: (%lu bytes)",
                             static_cast<unsigned long>(userPrivateKey.privateKeyData().size()));
        return std::nullopt;
    }
    auto peerKey = peerPublicKey.EVP_PKEY();
    if (!peerKey) {
        ORVO_SECURITY_REPORT("userKey EVP_PKEY generation failed. publicKeyData: %@",
                             peerPublicKey.base64EncodedString().value_or("(null)"));
        return std::nullopt;
    }
    security::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey.get(), nullptr));
    std::size_t length = 0;
    // Setting the peer validates its point and checks that both keys share the curve.
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer(context.get(), peerKey.get()) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length == 0) {
        ORVO_SECURITY_REPORT("shared secret generation failed");
        return std::nullopt;
    }
    platform::Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1) {
        security::detail::cleanse(secret);
        ORVO_SECURITY_REPORT("shared secret generation failed");
        return std::nullopt;
    }
    secret.resize(length);
    WDXLogInfo("Successfully generated shared secret");
    return secret;
}
