/*
 * Holds a server's certificate chain with its verification result, and derives the SHA-256 hash of
 * each certificate's public key info through OpenSSL, once and on demand.
 */
#include "platform/net/ServerTrust.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform {

ServerTrust::ServerTrust(std::string host, int port, std::vector<Bytes> certificates, bool chainVerified)
    : host_(std::move(host)), port_(port), certificates_(std::move(certificates)), chainVerified_(chainVerified) {}

const std::vector<Bytes>& ServerTrust::publicKeySHA256s() const {
    // Threads that arrive during the first call wait for it; afterwards the vector no longer
    // changes, so the returned reference can be read without a lock.
    std::call_once(hashed_, [this] {
        publicKeyHashes_.reserve(certificates_.size());
        for (const auto& der : certificates_) publicKeyHashes_.push_back(publicKeySHA256OfCertificate(der));
    });
    return publicKeyHashes_;
}

Bytes ServerTrust::publicKeySHA256OfCertificate(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_X509 moves the pointer it is given, hence the separate p.
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return {};
    Bytes out;
    unsigned char* spki = nullptr;
    // With spki null, OpenSSL allocates the output buffer, which is why it is released with
    // OPENSSL_free below. A length of zero or less leaves the result empty.
    int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &spki);
    if (length > 0) {
        out.resize(32);
        unsigned int mdLength = 0;
        if (EVP_Digest(spki, static_cast<size_t>(length), out.data(), &mdLength, EVP_sha256(), nullptr) != 1 ||
            mdLength != 32)
            out.clear();
    }
    OPENSSL_free(spki);
    X509_free(cert);
    return out;
}

}  // namespace platform
