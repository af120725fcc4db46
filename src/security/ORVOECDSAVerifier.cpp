/*
 * Checks ECDSA signatures over SHA-256 along one path: both public methods turn the given key into
 * a libcrypto key, refuse one that is not an EC key, and end in verifyDER. The raw form is first
 * rebuilt as DER, the encoding that libcrypto's verification takes. An unreadable key, a malformed
 * signature and a wrong one all give the same false.
 */
#include "security/ORVOECDSAVerifier.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include "platform/core/OpenSSLHandles.h"
#include "security/detail/KeyHandles.h"

namespace {

bool verifyDER(EVP_PKEY* key, const platform::Bytes& message, const unsigned char* signature, std::size_t length) {
    platform::EvpMdCtxPtr context(EVP_MD_CTX_new());
    // Failures can be 0 or negative, so each result is compared with 1.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature, length, message.data(), message.size()) == 1;
}

}  // namespace

bool ORVOECDSAVerifier::verifyDERSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                           const platform::Bytes& signature) {
    auto key = security::detail::evpKey(publicKey);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || signature.empty()) {
        return false;
    }
    return verifyDER(key.get(), message, signature.data(), signature.size());
}

bool ORVOECDSAVerifier::verifyRawSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                           const platform::Bytes& signature) {
    auto key = security::detail::evpKey(publicKey);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
        return false;
    }
    // The size of the curve's order (the key's bit count) fixes the width of each half.
    const int bits = EVP_PKEY_get_bits(key.get());
    // Rounds up to whole bytes: 256 bits give halves of 32 bytes, 521 bits give 66.
    const std::size_t half = bits > 0 ? static_cast<std::size_t>(bits + 7) / 8 : 0;
    if (half == 0 || signature.size() != 2 * half) {
        return false;
    }
    platform::BignumPtr r(BN_bin2bn(signature.data(), static_cast<int>(half), nullptr));
    platform::BignumPtr s(BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr));
    platform::EcdsaSigPtr sig(ECDSA_SIG_new());
    // ECDSA_SIG_set0 takes ownership only on success. On failure the handles still free r and s;
    // after success they must let go, or both numbers would be freed twice.
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        return false;
    }
    // The signature owns both halves now.
    (void)r.release();
    (void)s.release();
    platform::OpenSSLBuffer der;
    der.setLength(i2d_ECDSA_SIG(sig.get(), der.out()));
    return der.size() > 0 && verifyDER(key.get(), message, der.data(), der.size());
}
