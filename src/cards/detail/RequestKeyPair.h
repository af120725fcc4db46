// RequestKeyPair: the P-256 key pair of one card request, kept as
// libcrypto's key from its generation to the decryption of the answer. The
// card service encrypts the card's sensitive value for its public half, sent
// as standard base64 of the DER SubjectPublicKeyInfo (named curve,
// uncompressed point, the bytes the DER encoder writes). Nothing of it is
// written out in DER and read back; the private half never leaves libcrypto,
// whose release of the key overwrites the private scalar.
//
// PreparedRequestKeyPair holds the next request's pair, made ahead of time on
// a queue of its owner's, so that a request only takes it. A pair is handed
// out once and never again; the owner asks for the next one once a request
// has taken its pair and gone out. When none is ready (the first request, or several at once) the request
// makes its own. The prepared pair is released (and so wiped) when it is
// replaced, and by discard(), after which no more are made.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/OpenSSLHandles.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Queue.h"

class ORVOPublicKey;

namespace cards::detail {

class ES256Nonce;

class RequestKeyPair {
public:
    // A new pair, or null when libcrypto cannot make one.
    static std::shared_ptr<const RequestKeyPair> generate();

    // Standard base64 of the public key's DER SubjectPublicKeyInfo (124 characters).
    const std::string& base64PublicKey() const { return publicKey_; }

    // The raw X coordinate of the ECDH point with the server's key, or
    // nullopt (after an ERROR line) when it is not a usable P-256 key. For
    // the one answer the pair was made for: it uses the agreement state
    // made with the pair (one thread at a time).
    std::optional<platform::Bytes> sharedSecretWith(const ORVOPublicKey& serverKey) const;

    // The nonce for the signature of the request's card JWS, made with the
    // pair: the first call takes it, every later call gets null.
    std::unique_ptr<ES256Nonce> takeSigningNonce() const;

    RequestKeyPair(const RequestKeyPair&) = delete;
    RequestKeyPair& operator=(const RequestKeyPair&) = delete;
    ~RequestKeyPair();

private:
    // Made with the pair (off the request's path), so that the agreement
    // with an uncompressed P-256 point only reads the point and multiplies:
    // the private scalar (constant-time, cleared when released), the points
    // the server's key and the product are read into and a secure
    // big-number context, with the process's one P-256 group. Null when
    // libcrypto could not make them; the agreement then takes the general way.
    struct Agreement;

    RequestKeyPair(platform::EvpPkeyPtr key, std::string publicKey, std::unique_ptr<Agreement> agreement,
                   std::unique_ptr<ES256Nonce> signingNonce);
    static std::unique_ptr<Agreement> prepareAgreement(evp_pkey_st* key);
    std::optional<platform::Bytes> agreedSecret(const unsigned char* point) const;

    platform::EvpPkeyPtr key_;
    std::string publicKey_;
    std::unique_ptr<Agreement> agreement_;
    mutable platform::Mutex nonceMutex_;
    mutable std::unique_ptr<ES256Nonce> signingNonce_ CS_GUARDED_BY(nonceMutex_);
};

class PreparedRequestKeyPair : public std::enable_shared_from_this<PreparedRequestKeyPair> {
public:
    // Pairs are made on `queue`.
    static std::shared_ptr<PreparedRequestKeyPair> make(std::shared_ptr<platform::Queue> queue);

    // The prepared pair, or a new one when none is ready. Null only when
    // libcrypto cannot make a pair.
    std::shared_ptr<const RequestKeyPair> take();
    // Posts the making of the next pair to the queue, unless one is ready or
    // being made. Callers post it once their request is on its way, so that
    // waking the queue costs the request nothing.
    void prepareNext();
    // Releases the prepared pair; none is made any more.
    void discard();
    // The pair waiting for the next request, if any (for tests).
    std::weak_ptr<const RequestKeyPair> prepared();

    explicit PreparedRequestKeyPair(std::shared_ptr<platform::Queue> queue) : queue_(std::move(queue)) {}

private:
    std::shared_ptr<platform::Queue> queue_;
    platform::Mutex mutex_;
    std::shared_ptr<const RequestKeyPair> prepared_ CS_GUARDED_BY(mutex_);
    bool making_ CS_GUARDED_BY(mutex_) = false;
    bool discarded_ CS_GUARDED_BY(mutex_) = false;
};

}  // namespace cards::detail
