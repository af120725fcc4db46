#include "platform/core/OpenSSLHandles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>

namespace {

// libcrypto frees its global locks and tables in an exit handler of its own,
// while threads that are still running then (a connection's socket thread, a
// worker no one joins) may be using them. Initialised before anything else
// in the process, it registers no such handler: the system takes the memory
// back when the process ends.
__attribute__((constructor(101))) void initialiseOpenSSLWithoutExitHandler() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

}  // namespace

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
