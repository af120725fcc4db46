#include "cards/detail/RequestKeyPair.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "cards/detail/AuthUtil.h"
#include "cards/detail/ES256Nonce.h"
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

// A key-generation context set up for the curve P-256, or null.
PKeyCtx newP256Generator() {
    PKeyCtx context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (context &&
        (EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_CTX_set_group_name(context.get(), "P-256") != 1))
        context.reset();
    return context;
}

// A new P-256 key pair from one key-generation context set up once for the
// curve (a context per key would build the curve's group anew each time);
// the context is used under a lock, one generation at a time.
PKey newP256Key() {
    struct Generator {
        Generator() : context(newP256Generator()), ready(context != nullptr) {}
        platform::Mutex mutex;
        PKeyCtx context CS_GUARDED_BY(mutex);
        const bool ready;  // whether the context could be set up
    };
    // Never destroyed: a request may still run while the process exits.
    static auto* generator = new Generator;
    if (!generator->ready) return PKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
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
    auto agreement = prepareAgreement(key.get());
    // Without a nonce the JWS signature draws its own.
    auto signingNonce = ES256Nonce::make();
    WDXLogInfo("Generated Public Key");
    WDXLogInfo("Generated Private Key");
    return std::shared_ptr<const RequestKeyPair>(
        new RequestKeyPair(std::move(key), platform::base64Encode(std::string_view(spki.data(), spki.size())),
                           std::move(agreement), std::move(signingNonce)));
}

namespace {

// The P-256 group every pair's agreement reads points and multiplies in:
// made once (building it costs about as much as a key generation), used
// read-only by any thread, never destroyed.
const EC_GROUP* p256Group() {
    static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

}  // namespace

struct RequestKeyPair::Agreement {
    const EC_GROUP* group = nullptr;
    platform::BignumPtr scalar;
    platform::EcPointPtr peer;
    platform::EcPointPtr product;
    platform::BignumPtr x;
    platform::BnCtxPtr context;
};

std::unique_ptr<RequestKeyPair::Agreement> RequestKeyPair::prepareAgreement(EVP_PKEY* key) {
    auto a = std::make_unique<Agreement>();
    a->group = p256Group();
    BIGNUM* scalar = BN_secure_new();
    a->scalar.reset(scalar);
    if (!a->group || !scalar) return nullptr;
    // The scalar passes through a buffer of our own, cleared at once.
    std::array<unsigned char, 64> buffer{};
    OSSL_PARAM params[] = {OSSL_PARAM_construct_BN(OSSL_PKEY_PARAM_PRIV_KEY, buffer.data(), buffer.size()),
                           OSSL_PARAM_construct_end()};
    const bool read =
        EVP_PKEY_get_params(key, params) == 1 && OSSL_PARAM_modified(params) && OSSL_PARAM_get_BN(params, &scalar) == 1;
    OPENSSL_cleanse(buffer.data(), buffer.size());
    if (!read || BN_is_zero(scalar)) return nullptr;
    BN_set_flags(scalar, BN_FLG_CONSTTIME);
    a->peer.reset(EC_POINT_new(a->group));
    a->product.reset(EC_POINT_new(a->group));
    a->x.reset(BN_secure_new());
    a->context.reset(BN_CTX_secure_new());
    if (!a->peer || !a->product || !a->x || !a->context) return nullptr;
    return a;
}

RequestKeyPair::RequestKeyPair(PKey key, std::string publicKey, std::unique_ptr<Agreement> agreement,
                               std::unique_ptr<ES256Nonce> signingNonce)
    : key_(std::move(key)),
      publicKey_(std::move(publicKey)),
      agreement_(std::move(agreement)),
      signingNonce_(std::move(signingNonce)) {}

RequestKeyPair::~RequestKeyPair() = default;

std::optional<platform::Bytes> RequestKeyPair::agreedSecret(const unsigned char* point) const {
    Agreement& a = *agreement_;
    // Reading the point checks that it lies on the curve; the uncompressed
    // form cannot be infinity, and a point of a prime-order curve times a
    // scalar below the order is not infinity either (checked all the same).
    if (EC_POINT_oct2point(a.group, a.peer.get(), point, kP256PointSize, a.context.get()) != 1) {
        WDXLogError("No shared secret: the server public key is not a usable P-256 key (%lu bytes)",
                    static_cast<unsigned long>(kP256SPKIPrefix.size() + kP256PointSize));
        return std::nullopt;
    }
    platform::Bytes secret(32);
    const bool agreed =
        EC_POINT_mul(a.group, a.product.get(), nullptr, a.peer.get(), a.scalar.get(), a.context.get()) == 1 &&
        EC_POINT_is_at_infinity(a.group, a.product.get()) == 0 &&
        EC_POINT_get_affine_coordinates(a.group, a.product.get(), a.x.get(), nullptr, a.context.get()) == 1 &&
        BN_bn2binpad(a.x.get(), secret.data(), 32) == 32;
    BN_clear(a.x.get());
    EC_POINT_set_to_infinity(a.group, a.product.get());
    if (agreed) return secret;
    platform::secureWipe(secret);
    WDXLogError("No shared secret: the key agreement failed");
    return std::nullopt;
}

std::unique_ptr<ES256Nonce> RequestKeyPair::takeSigningNonce() const {
    platform::MutexLock lock(nonceMutex_);
    return std::move(signingNonce_);
}

std::optional<platform::Bytes> RequestKeyPair::sharedSecretWith(const ORVOPublicKey& serverKey) const {
    const platform::Bytes& der = serverKey.publicKeyData();
    // Our own key is P-256: an uncompressed P-256 point only has to be read
    // and multiplied with the prepared state.
    if (const unsigned char* point = p256Point(der); point && agreement_) return agreedSecret(point);
    PKey peer = parsedPublicKey(der);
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
