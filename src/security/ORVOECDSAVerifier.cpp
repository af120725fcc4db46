#include "security/ORVOECDSAVerifier.h"

#include <openssl/ec.h>

#include "security/OpenSSLHandles.h"

namespace {

struct EcdsaSigFree {
    void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
};

bool verifyDER(EVP_PKEY* key, const platform::Bytes& message, const unsigned char* signature, std::size_t length) {
    security::EvpMdCtxPtr context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature, length, message.data(), message.size()) == 1;
}

}  // namespace

bool ORVOECDSAVerifier::verifyDERSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                           const platform::Bytes& signature) {
    auto key = publicKey.EVP_PKEY();
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC || signature.empty()) {
        return false;
    }
    return verifyDER(key.get(), message, signature.data(), signature.size());
}

bool ORVOECDSAVerifier::verifyRawSignature(const ORVOPublicKey& publicKey, const platform::Bytes& message,
                                           const platform::Bytes& signature) {
    auto key = publicKey.EVP_PKEY();
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC) {
        return false;
    }
    // The size of the curve's order (the key's bit count) fixes the width of each half.
    const int bits = EVP_PKEY_get_bits(key.get());
    const std::size_t half = bits > 0 ? static_cast<std::size_t>(bits + 7) / 8 : 0;
    if (half == 0 || signature.size() != 2 * half) {
        return false;
    }
    BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(half), nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + half, static_cast<int>(half), nullptr);
    std::unique_ptr<ECDSA_SIG, EcdsaSigFree> sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int length = i2d_ECDSA_SIG(sig.get(), &der);
    const bool ok = length > 0 && verifyDER(key.get(), message, der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return ok;
}
