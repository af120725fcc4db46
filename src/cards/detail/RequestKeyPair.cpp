#include "cards/detail/RequestKeyPair.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cards/detail/AuthUtil.h"
#include "foundation/WDXLog.h"
#include "platform/core/Base64.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"
#include "security/ORVOPublicKey.h"

namespace cards::detail {

namespace {

using PKey = platform::EvpPkeyPtr;
using PKeyCtx = platform::EvpPkeyCtxPtr;

// DER SubjectPublicKeyInfo of a P-256 key (id-ecPublicKey, named curve
// prime256v1) up to its uncompressed point, which follows in 65 bytes.
constexpr std::array<unsigned char, 26> kP256SPKIPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                           0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                           0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kP256PointSize = 65;

// A new P-256 key pair from one key-generation context set up once for the
// curve (a context per key would build the curve's group anew each time);
// the context is used under a lock, one generation at a time.
PKey newP256Key() {
    struct Generator {
        platform::Mutex mutex;
        PKeyCtx context;
    };
    // Never destroyed: a request may still run while the process exits.
    static Generator* generator = [] {
        auto* g = new Generator;
        g->context.reset(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
        if (g->context && (EVP_PKEY_keygen_init(g->context.get()) != 1 ||
                           EVP_PKEY_CTX_set_group_name(g->context.get(), "P-256") != 1))
            g->context.reset();
        return g;
    }();
    if (!generator->context) return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    platform::MutexLock lock(generator->mutex);
    EVP_PKEY* made = nullptr;
    const int generated = EVP_PKEY_generate(generator->context.get(), &made);
    PKey key(made);
    return generated == 1 ? std::move(key) : nullptr;
}

// The point of a DER SubjectPublicKeyInfo of the form above, or null.
const unsigned char* p256Point(const platform::Bytes& der) {
    if (der.size() != kP256SPKIPrefix.size() + kP256PointSize ||
        !std::equal(kP256SPKIPrefix.begin(), kP256SPKIPrefix.end(), der.begin()) || der[kP256SPKIPrefix.size()] != 0x04)
        return nullptr;
    return der.data() + kP256SPKIPrefix.size();
}

// A P-256 public key of its uncompressed point, read with a context made
// ready for reading (EVP_PKEY_fromdata_init). libcrypto refuses a point
// that is not on the curve; the uncompressed form cannot be infinity.
PKey p256KeyOfPoint(EVP_PKEY_CTX* reader, const unsigned char* point) {
    char group[] = "prime256v1";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<unsigned char*>(point), kP256PointSize),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* made = nullptr;
    if (EVP_PKEY_fromdata(reader, &made, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        EVP_PKEY_free(made);
        return nullptr;
    }
    return PKey(made);
}

PKeyCtx newPointReader() {
    PKeyCtx reader(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (reader && EVP_PKEY_fromdata_init(reader.get()) != 1) reader.reset();
    return reader;
}

// Any other DER goes through the general decoder.
PKey parsedPublicKey(const platform::Bytes& der) {
    if (const unsigned char* point = p256Point(der)) {
        PKeyCtx reader = newPointReader();
        return reader ? p256KeyOfPoint(reader.get(), point) : nullptr;
    }
    if (der.empty() || der.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    const unsigned char* cursor = der.data();
    return PKey(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

}  // namespace

std::shared_ptr<const RequestKeyPair> RequestKeyPair::generate() {
    PKey key = newP256Key();
    std::array<unsigned char, kP256PointSize> point{};
    std::size_t length = 0;
    if (!key ||
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(), point.size(),
                                        &length) != 1 ||
        length != kP256PointSize || point[0] != 0x04) {
        return nullptr;
    }
    std::array<char, kP256SPKIPrefix.size() + kP256PointSize> spki{};
    std::memcpy(spki.data(), kP256SPKIPrefix.data(), kP256SPKIPrefix.size());
    std::memcpy(spki.data() + kP256SPKIPrefix.size(), point.data(), point.size());
    WDXLogInfo("Generated Public Key");
    WDXLogInfo("Generated Private Key");
    return std::shared_ptr<const RequestKeyPair>(
        new RequestKeyPair(std::move(key), platform::base64Encode(std::string_view(spki.data(), spki.size()))));
}

RequestKeyPair::RequestKeyPair(PKey key, std::string publicKey)
    : key_(std::move(key)),
      publicKey_(std::move(publicKey)),
      agreement_(EVP_PKEY_CTX_new(key_.get(), nullptr)),
      pointReader_(newPointReader()) {
    if (agreement_ && EVP_PKEY_derive_init(agreement_.get()) != 1) agreement_.reset();
}

std::optional<platform::Bytes> RequestKeyPair::sharedSecretWith(const ORVOPublicKey& serverKey) const {
    const platform::Bytes& der = serverKey.publicKeyData();
    const unsigned char* point = p256Point(der);
    PKey peer = point && pointReader_ ? p256KeyOfPoint(pointReader_.get(), point) : parsedPublicKey(der);
    if (peer && point && agreement_) {
        // Our own key is P-256 and the point has just been read as one: the
        // prepared context only has to multiply.
        std::size_t length = 32;
        platform::Bytes secret(length);
        if (EVP_PKEY_derive_set_peer_ex(agreement_.get(), peer.get(), 0) == 1 &&
            EVP_PKEY_derive(agreement_.get(), secret.data(), &length) == 1 && length == 32)
            return secret;
        platform::secureWipe(secret);
        WDXLogError("No shared secret: the key agreement failed");
        return std::nullopt;
    }
    return AuthUtil::sharedSecretOfKeys(key_.get(), peer.get(), der.size());
}

std::shared_ptr<PreparedRequestKeyPair> PreparedRequestKeyPair::make(std::shared_ptr<platform::Queue> queue) {
    return std::make_shared<PreparedRequestKeyPair>(std::move(queue));
}

std::shared_ptr<const RequestKeyPair> PreparedRequestKeyPair::take() {
    std::shared_ptr<const RequestKeyPair> pair;
    {
        platform::MutexLock lock(mutex_);
        pair = std::move(prepared_);
        prepared_.reset();
    }
    return pair ? pair : RequestKeyPair::generate();
}

void PreparedRequestKeyPair::prepareNext() {
    {
        platform::MutexLock lock(mutex_);
        if (discarded_ || making_ || prepared_) return;
        making_ = true;
    }
    std::weak_ptr<PreparedRequestKeyPair> weak = weak_from_this();
    bool posted = queue_->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        auto pair = RequestKeyPair::generate();
        platform::MutexLock lock(self->mutex_);
        self->making_ = false;
        // A pair made after discard() goes at once.
        if (!self->discarded_) self->prepared_ = std::move(pair);
    });
    if (!posted) {
        platform::MutexLock lock(mutex_);
        making_ = false;
    }
}

void PreparedRequestKeyPair::discard() {
    std::shared_ptr<const RequestKeyPair> released;
    platform::MutexLock lock(mutex_);
    discarded_ = true;
    released = std::move(prepared_);
    prepared_.reset();
}

std::weak_ptr<const RequestKeyPair> PreparedRequestKeyPair::prepared() {
    platform::MutexLock lock(mutex_);
    return prepared_;
}

}  // namespace cards::detail
