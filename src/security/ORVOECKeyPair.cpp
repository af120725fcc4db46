/*
 * Generates EC keys with libcrypto and turns them into DER. generateKeyPairForCurveName sets up a
 * key-generation context, makes one key and serializes its public and private forms through the
 * two security::detail helpers defined below. Both forms come from the same key, so a generated
 * pair belongs together. A failure at any step gives null and an error, not half a pair.
 */
#include "security/ORVOECKeyPair.h"

#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "security/ORVOKeyErrors.h"
#include "security/detail/KeyHandles.h"
#include "security/detail/Report.h"

const int ORVOECKeyASN1Flag = OPENSSL_EC_NAMED_CURVE;

namespace {

// Passes on the cause that a DER helper reported and builds an error from the code and description
// only when there is none. The null result lets a caller return this call directly.
std::shared_ptr<ORVOECKeyPair> failGeneration(platform::ErrorPtr* error, ORVOKeyErrorCode code,
                                              platform::ErrorPtr cause, const char* description) {
    security::detail::setError(error, cause ? std::move(cause) : security::detail::keyError(code, description));
    return nullptr;
}

}  // namespace

std::shared_ptr<ORVOECKeyPair> ORVOECKeyPair::generateKeyPair(platform::ErrorPtr* error) {
    return generateKeyPairForCurveName(ORVOECCurveP256, error);
}

std::shared_ptr<ORVOECKeyPair> ORVOECKeyPair::generateKeyPairForCurveName(int curveName, platform::ErrorPtr* error) {
    using Code = ORVOKeyErrorCode;
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    if (!context) {
        ORVO_SECURITY_REPORT("Param generation failed");
        return failGeneration(error, Code::GenerationFailed, nullptr, "Param generation failed");
    }
    // The curve is named on the key-generation operation itself; libcrypto 3
    // writes every DER form with the curve's OID (the named-curve encoding).
    if (EVP_PKEY_keygen_init(context.get()) != 1) {
        ORVO_SECURITY_REPORT("Key geenration context creation failed");
        return failGeneration(error, Code::GenerationFailed, nullptr, "Key geenration context creation failed");
    }
    // Both settings belong to an initialized key-generation operation, so they must come after
    // EVP_PKEY_keygen_init and before EVP_PKEY_keygen.
    if (EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), curveName) != 1 ||
        EVP_PKEY_CTX_set_ec_param_enc(context.get(), ORVOECKeyASN1Flag) != 1) {
        ORVO_SECURITY_REPORT("Key generation failed");
        return failGeneration(error, Code::GenerationFailed, nullptr, "Key generation failed");
    }
    EVP_PKEY* generated = nullptr;
    const bool made = EVP_PKEY_keygen(context.get(), &generated) == 1;
    // The handle takes the raw pointer before the result is checked, so the key is freed on every
    // return below.
    platform::EvpPkeyPtr key(generated);
    if (!made || !key) {
        ORVO_SECURITY_REPORT("Key generation failed");
        return failGeneration(error, Code::GenerationFailed, nullptr, "Key generation failed");
    }
    platform::ErrorPtr cause;
    auto publicDER = security::detail::publicKeyDER(key.get(), &cause);
    if (!publicDER) {
        return failGeneration(error, Code::SerializationFailed, std::move(cause), "Public Key serialization failed");
    }
    WDXLogInfo("Generated Public Key");
    auto privateDER = security::detail::privateKeyDER(key.get(), &cause);
    if (!privateDER) {
        return failGeneration(error, Code::SerializationFailed, std::move(cause), "Private Key serialization failed");
    }
    WDXLogInfo("Generated Private Key");
    return make(ORVOPublicKey::make(std::move(*publicDER)), ORVOErasablePrivateKey::make(std::move(*privateDER)));
}

std::optional<platform::Bytes> security::detail::publicKeyDER(const EVP_PKEY* key, platform::ErrorPtr* error) {
    // With a null output i2d_PUBKEY only measures. The second call writes and moves its pointer
    // past the end, which is why it gets a separate cursor. A null key counts as length 0 and
    // takes the failure branch.
    const int length = key ? i2d_PUBKEY(key, nullptr) : 0;
    platform::Bytes out(length > 0 ? static_cast<std::size_t>(length) : 0);
    unsigned char* cursor = out.data();
    if (length <= 0 || i2d_PUBKEY(key, &cursor) != length) {
        ORVO_SECURITY_REPORT("Public Key serialization failed");
        security::detail::setError(error, security::detail::keyError(ORVOKeyErrorCode::SerializationFailed,
                                                                     "Public Key serialization failed"));
        return std::nullopt;
    }
    return out;
}

std::optional<platform::Bytes> security::detail::privateKeyDER(const EVP_PKEY* key, platform::ErrorPtr* error) {
    platform::OpenSSLBuffer der;
    // The buffer is marked before libcrypto writes the private key into it. The result is a copy,
    // which generateKeyPairForCurveName moves on into an ORVOErasablePrivateKey.
    der.markSecret();
    der.setLength(key ? i2d_PrivateKey(key, der.out()) : 0);
    if (der.size() == 0 || !der.data()) {
        ORVO_SECURITY_REPORT("Private Key serialization failed");
        security::detail::setError(error, security::detail::keyError(ORVOKeyErrorCode::SerializationFailed,
                                                                     "Private Key serialization failed"));
        return std::nullopt;
    }
    return platform::Bytes(der.data(), der.data() + der.size());
}

std::string ORVOECKeyPair::description() const {
    // Only the public key is described, which keeps private key material out of printed text. A
    // pair without a public key prints "(null)".
    return "<ORVOECKeyPair: public " + (publicKey_ ? publicKey_->description() : std::string("(null)")) + ">";
}
