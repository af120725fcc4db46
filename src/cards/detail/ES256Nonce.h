// ES256Nonce: the one-time secret of one ECDSA P-256 signature, made ahead
// of the signature: libcrypto draws k from its private random generator and
// keeps k^-1 and r (the X coordinate of k·G, reduced by the group order).
// The signature then costs a few modular multiplications instead of a
// scalar multiplication. A nonce signs once: sign() takes it and releases
// it, which clears both numbers; one that is never used is cleared when it
// is released.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/OpenSSLHandles.h"
#include "platform/core/Value.h"

namespace cards::detail {

class ES256Nonce {
public:
    // A new nonce for a signature on P-256. Null when libcrypto cannot make one.
    static std::unique_ptr<ES256Nonce> make();

    // The ES256 signature of the message (ECDSA over its SHA-256) with the
    // P-256 private key `key` and the nonce, which is used up either way:
    // R and S, 32 bytes each, big-endian. Nil when the key is not a P-256
    // private key or signing fails.
    static std::optional<platform::Bytes> sign(std::unique_ptr<ES256Nonce> nonce, evp_pkey_st* key,
                                               std::string_view message);

    // R and S of a libcrypto signature, 32 bytes each, big-endian (the JWS
    // form); nil without a signature.
    static std::optional<platform::Bytes> rawSignature(const ECDSA_SIG_st* sig);

    ES256Nonce(const ES256Nonce&) = delete;
    ES256Nonce& operator=(const ES256Nonce&) = delete;
    ~ES256Nonce();

private:
    ES256Nonce(platform::BignumPtr kinv, platform::BignumPtr r);

    platform::BignumPtr kinv_;
    platform::BignumPtr r_;
};

}  // namespace cards::detail
