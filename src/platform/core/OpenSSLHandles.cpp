#include "platform/core/OpenSSLHandles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

namespace platform {

void EvpPkeyFree::operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
void EvpPkeyCtxFree::operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
void EvpCipherCtxFree::operator()(EVP_CIPHER_CTX* p) const noexcept { EVP_CIPHER_CTX_free(p); }
void EvpMdCtxFree::operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
void BignumClearFree::operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
void BnCtxFree::operator()(BN_CTX* p) const noexcept { BN_CTX_free(p); }
void EcGroupFree::operator()(EC_GROUP* p) const noexcept { EC_GROUP_free(p); }
void EcPointClearFree::operator()(EC_POINT* p) const noexcept { EC_POINT_clear_free(p); }
void EcdsaSigFree::operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
void OsslParamFree::operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
void OsslParamBldFree::operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
void Pkcs8PrivKeyInfoFree::operator()(PKCS8_PRIV_KEY_INFO* p) const noexcept { PKCS8_PRIV_KEY_INFO_free(p); }
void BioFree::operator()(BIO* p) const noexcept { BIO_free(p); }

void OpenSSLBuffer::reset() noexcept {
    if (data_) {
        if (secret_)
            OPENSSL_clear_free(data_, length_);
        else
            OPENSSL_free(data_);
    }
    data_ = nullptr;
    length_ = 0;
}

}  // namespace platform
