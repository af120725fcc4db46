// The precomputed-nonce signature is only offered by libcrypto's EC_KEY
// interface, which OpenSSL 3 keeps for compatibility; the provider
// interface always draws the nonce inside the signature.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cards/detail/ES256Nonce.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace cards::detail {

namespace {

struct EcKeyFree {
    void operator()(EC_KEY* key) const noexcept { EC_KEY_free(key); }
};
using EcKeyPtr = std::unique_ptr<EC_KEY, EcKeyFree>;

// libcrypto's EC_KEY view of a P-256 private key (kept with the key, so
// taking it again costs nothing), or null. The curve is read from that view
// by its number: asking the key for its group's name goes through libcrypto's
// parameter lookup on every signature.
EcKeyPtr p256PrivateECKey(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return nullptr;
    EcKeyPtr ec(EVP_PKEY_get1_EC_KEY(key));
    if (!ec || !EC_KEY_get0_private_key(ec.get())) return nullptr;
    const EC_GROUP* group = EC_KEY_get0_group(ec.get());
    if (!group || EC_GROUP_get_curve_name(group) != NID_X9_62_prime256v1) return nullptr;
    return ec;
}

// What libcrypto makes nonces with: a P-256 key of its own, made once and
// never released, from which the making reads the group (it also wants a
// private key present, though a nonce does not depend on it). It never signs.
EC_KEY* nonceKey() {
    static EC_KEY* key = [] {
        EC_KEY* made = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
        if (made && EC_KEY_generate_key(made) != 1) {
            EC_KEY_free(made);
            made = nullptr;
        }
        return made;
    }();
    return key;
}

}  // namespace

ES256Nonce::ES256Nonce(platform::BignumPtr kinv, platform::BignumPtr r) : kinv_(std::move(kinv)), r_(std::move(r)) {}

ES256Nonce::~ES256Nonce() = default;

std::unique_ptr<ES256Nonce> ES256Nonce::make() {
    EC_KEY* key = nonceKey();
    if (!key) return nullptr;
    BIGNUM* kinv = nullptr;
    BIGNUM* r = nullptr;
    const int made = ECDSA_sign_setup(key, nullptr, &kinv, &r);
    platform::BignumPtr heldKinv(kinv);
    platform::BignumPtr heldR(r);
    if (made != 1 || !kinv || !r) return nullptr;
    return std::unique_ptr<ES256Nonce>(new ES256Nonce(std::move(heldKinv), std::move(heldR)));
}

std::optional<platform::Bytes> ES256Nonce::sign(std::unique_ptr<ES256Nonce> nonce, EVP_PKEY* key,
                                                std::string_view message) {
    if (!nonce) return std::nullopt;
    EcKeyPtr ec = p256PrivateECKey(key);
    if (!ec) return std::nullopt;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);
    platform::EcdsaSigPtr sig(ECDSA_do_sign_ex(digest, sizeof digest, nonce->kinv_.get(), nonce->r_.get(), ec.get()));
    nonce.reset();
    return rawSignature(sig.get());
}

std::optional<platform::Bytes> ES256Nonce::rawSignature(const ECDSA_SIG* sig) {
    if (!sig) return std::nullopt;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(sig, &r, &s);
    platform::Bytes raw(64);
    if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) return std::nullopt;
    return raw;
}

}  // namespace cards::detail
