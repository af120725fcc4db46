// Owning handles for the libcrypto objects the security subsystem hands out
// or keeps inside one operation. Each handle frees its object exactly once;
// no raw free call appears elsewhere in the subsystem.
#pragma once

#include <memory>

#include <openssl/bn.h>
#include <openssl/evp.h>

namespace security {

struct EvpPkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct EvpCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
// Big numbers that may hold secrets are cleared before they are freed.
struct BignumClearFree {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
};

// A libcrypto key owned by its holder; null when a parse or import failed.
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using BignumPtr = std::unique_ptr<BIGNUM, BignumClearFree>;

}  // namespace security
