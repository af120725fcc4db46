// Owning handles for libcrypto objects. Each handle frees its object exactly
// once, clearing it first where it may hold secrets; code that makes a
// libcrypto object keeps it in one of these from the call that made it, and
// no raw free call appears elsewhere. The header names the libcrypto types by
// their structure tags only, so a header that hands out a handle does not
// pull in the OpenSSL headers.
#pragma once

#include <cstddef>
#include <memory>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

struct evp_pkey_st;
struct evp_pkey_ctx_st;
struct evp_cipher_ctx_st;
struct evp_md_ctx_st;
struct bignum_st;
struct bignum_ctx;
struct ec_group_st;
struct ec_point_st;
struct ECDSA_SIG_st;
struct ossl_param_st;
struct ossl_param_bld_st;
struct pkcs8_priv_key_info_st;
struct bio_st;

namespace platform {

struct EvpPkeyFree {
    void operator()(evp_pkey_st* p) const noexcept;
};
struct EvpPkeyCtxFree {
    void operator()(evp_pkey_ctx_st* p) const noexcept;
};
struct EvpCipherCtxFree {
    void operator()(evp_cipher_ctx_st* p) const noexcept;
};
struct EvpMdCtxFree {
    void operator()(evp_md_ctx_st* p) const noexcept;
};
// Big numbers may hold secrets: they are cleared before they are freed.
struct BignumClearFree {
    void operator()(bignum_st* p) const noexcept;
};
struct BnCtxFree {
    void operator()(bignum_ctx* p) const noexcept;
};
struct EcGroupFree {
    void operator()(ec_group_st* p) const noexcept;
};
struct EcPointClearFree {
    void operator()(ec_point_st* p) const noexcept;
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG_st* p) const noexcept;
};
struct OsslParamFree {
    void operator()(ossl_param_st* p) const noexcept;
};
struct OsslParamBldFree {
    void operator()(ossl_param_bld_st* p) const noexcept;
};
struct Pkcs8PrivKeyInfoFree {
    void operator()(pkcs8_priv_key_info_st* p) const noexcept;
};
struct BioFree {
    void operator()(bio_st* p) const noexcept;
};

// A libcrypto key owned by its holder; null when a parse or import failed.
using EvpPkeyPtr = std::unique_ptr<evp_pkey_st, EvpPkeyFree>;
using EvpPkeyCtxPtr = std::unique_ptr<evp_pkey_ctx_st, EvpPkeyCtxFree>;
using EvpCipherCtxPtr = std::unique_ptr<evp_cipher_ctx_st, EvpCipherCtxFree>;
using EvpMdCtxPtr = std::unique_ptr<evp_md_ctx_st, EvpMdCtxFree>;
using BignumPtr = std::unique_ptr<bignum_st, BignumClearFree>;
using BnCtxPtr = std::unique_ptr<bignum_ctx, BnCtxFree>;
using EcGroupPtr = std::unique_ptr<ec_group_st, EcGroupFree>;
using EcPointPtr = std::unique_ptr<ec_point_st, EcPointClearFree>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG_st, EcdsaSigFree>;
using OsslParamPtr = std::unique_ptr<ossl_param_st, OsslParamFree>;
using OsslParamBldPtr = std::unique_ptr<ossl_param_bld_st, OsslParamBldFree>;
using Pkcs8PrivKeyInfoPtr = std::unique_ptr<pkcs8_priv_key_info_st, Pkcs8PrivKeyInfoFree>;
using BioPtr = std::unique_ptr<bio_st, BioFree>;

// A buffer libcrypto allocated (the output of an i2d_… call); freed with
// OPENSSL_free, or cleared first when it is marked secret.
class OpenSSLBuffer {
public:
    OpenSSLBuffer() = default;
    OpenSSLBuffer(const OpenSSLBuffer&) = delete;
    OpenSSLBuffer& operator=(const OpenSSLBuffer&) = delete;
    ~OpenSSLBuffer() { reset(); }

    // Where an i2d_… call stores the buffer it allocates; `length` is what it returned.
    unsigned char** out() {
        reset();
        return &data_;
    }
    void setLength(int length) { length_ = length > 0 ? static_cast<std::size_t>(length) : 0; }
    // Clears the bytes before they are freed.
    void markSecret() { secret_ = true; }
    const unsigned char* data() const { return data_; }
    std::size_t size() const { return length_; }
    void reset() noexcept;

private:
    unsigned char* data_ = nullptr;
    std::size_t length_ = 0;
    bool secret_ = false;
};

}  // namespace platform

CARDSERVICES_API_END
