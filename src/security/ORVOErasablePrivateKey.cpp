/*
 * Builds, stores and exports EC private keys, keeping the DER bytes as the master copy and
 * libcrypto's parsed key as a cache beside them. withSlicedKeyData runs rebuildOnce, which turns a
 * raw scalar into DER, and wraps the result in a new record. The exports and the sign test all get
 * their key from evpKey, which parses the bytes on first use under parsedMutex_ and hands out a
 * counted reference. Replacing the bytes must drop the cached key too, since evpKey does not
 * compare the two.
 */
#include "security/ORVOErasablePrivateKey.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "platform/core/ThreadAnnotations.h"
#include "security/ORVOKeyErrors.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/detail/Report.h"

namespace {

// Upper bound on rebuildOnce calls for one scalar; a scalar that is out of range ends the loop
// after the first.
constexpr int kRebuildAttempts = 3;

// The outcome of one rebuild attempt: the DER, or the failure's report.
struct RebuildResult {
    std::optional<platform::Bytes> der;
    // Read together with failure only when der is empty; the fail helper sets both.
    ORVOKeyErrorCode code = ORVOKeyErrorCode::GenerationFailed;
    std::string failure;
};

// Derives the public point from the scalar, hands both to libcrypto as parameters of an "EC" key
// and writes that key as DER. The scalar's size is cast to int here, so the caller must bound it
// first, as withSlicedKeyData does.
RebuildResult rebuildOnce(const platform::Bytes& scalar, int curveName) {
    RebuildResult result;
    auto fail = [&result](ORVOKeyErrorCode code, std::string text) {
        result.code = code;
        result.failure = std::move(text);
        return result;
    };
    // Secure allocation puts the scalar in libcrypto's secure heap when the process has set one
    // up, and in ordinary memory otherwise.
    platform::BignumPtr priv(BN_secure_new());
    if (!priv || !BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), priv.get())) {
        return fail(ORVOKeyErrorCode::GenerationFailed, "Key generation from sliced private key failed");
    }
    platform::EcGroupPtr group(EC_GROUP_new_by_curve_name(curveName));
    const char* groupName = OBJ_nid2sn(curveName);
    if (!group || !groupName) {
        return fail(ORVOKeyErrorCode::GenerationFailed, "Key generation from sliced private key failed");
    }
    // The order belongs to the group and must not be freed. With order n, the scalars 0 and n both
    // give the point at infinity, and n + 1 would give the same public key as 1, so only 1 to n −
    // 1 pass. An empty scalar converts to 0 and is refused here as well.
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    if (BN_is_zero(priv.get()) || !order || BN_cmp(priv.get(), order) >= 0) {
        return fail(ORVOKeyErrorCode::InvalidScalar,
                    "Key generation from sliced private key failed: scalar out of range");
    }
    platform::BnCtxPtr bnContext(BN_CTX_secure_new());
    platform::EcPointPtr point(EC_POINT_new(group.get()));
    if (!bnContext || !point) {
        return fail(ORVOKeyErrorCode::GenerationFailed, "Key generation from sliced private key failed: EC_POINT_new");
    }
    // The scalar goes in the generator's place and the other point and factor are null, so the
    // result is scalar × generator, the public key.
    if (EC_POINT_mul(group.get(), point.get(), priv.get(), nullptr, nullptr, bnContext.get()) != 1) {
        return fail(ORVOKeyErrorCode::GenerationFailed, "Key generation from sliced private key failed: EC_POINT_mul");
    }
    // One format byte and two coordinates: 1 + 2 × 66 = 133 for P-521, while P-256 uses 1 + 2 × 32
    // = 65. A curve that needs more room makes the conversion return 0, which the check below
    // turns into a failure.
    unsigned char pointBytes[133];  // the uncompressed point of the largest prime curve (P-521)
    const std::size_t pointLength = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                                       pointBytes, sizeof pointBytes, bnContext.get());
    if (pointLength == 0) {
        return fail(ORVOKeyErrorCode::GenerationFailed,
                    "Key generation from sliced private key failed: EC_KEY_set_public_key");
    }
    // The builder may hold only pointers to the name, the scalar and the point until
    // OSSL_PARAM_BLD_to_param copies them, so all three must outlive that call. Length 0 for the
    // name tells libcrypto to measure the string itself.
    platform::OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, pointBytes, pointLength) != 1) {
        return fail(ORVOKeyErrorCode::GenerationFailed,
                    "Key generation from sliced private key failed: EC_KEY_set_private_key");
    }
    platform::OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* made = nullptr;
    const bool built = params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                       EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_KEYPAIR, params.get()) == 1;
    // Takes ownership before the result is tested, so that a key is freed on the failure path too.
    platform::EvpPkeyPtr key(made);
    if (!built || !key) {
        return fail(ORVOKeyErrorCode::GenerationFailed,
                    "Key generation from sliced private key failed: EC_KEY_set_private_key");
    }
    platform::ErrorPtr encodingError;
    // The encoder's own error stays local; the caller is told SerializationFailed with a fixed
    // text.
    result.der = security::detail::privateKeyDER(key.get(), &encodingError);
    if (!result.der) {
        return fail(ORVOKeyErrorCode::SerializationFailed, "Private Key serialization failed");
    }
    return result;
}

}  // namespace

// The bytes are wiped while the vector still owns them, since freeing a vector does not clear its
// memory.
ORVOErasablePrivateKey::~ORVOErasablePrivateKey() { security::detail::cleanse(privateKeyData_); }

// Drops the cached key, wipes the old bytes and then takes the new buffer, all under the lock
// evpKey uses, so no parse can run between the steps. Without the reset, evpKey would go on
// returning the old key. Handles given out earlier stay valid through their own references.
void ORVOErasablePrivateKey::setPrivateKeyData(platform::Bytes&& privateKeyData) {
    platform::MutexLock lock(parsedMutex_);
    parsed_.reset();
    security::detail::cleanse(privateKeyData_);
    privateKeyData_ = std::move(privateKeyData);
}

std::shared_ptr<ORVOErasablePrivateKey> ORVOErasablePrivateKey::withSlicedKeyData(const platform::Bytes& scalar,
                                                                                  int curveName,
                                                                                  platform::ErrorPtr* error) {
    // Leading zero bytes lengthen a scalar without changing its value, so the limit is well above
    // any curve's size. It also keeps the cast to int in rebuildOnce in range.
    if (scalar.size() > 1024) {
        ORVO_SECURITY_REPORT("Key generation from sliced private key failed: scalar out of range");
        security::detail::setError(
            error, security::detail::keyError(ORVOKeyErrorCode::InvalidScalar,
                                              "Key generation from sliced private key failed: scalar out of range"));
        return nullptr;
    }
    RebuildResult last;
    for (int attempt = 0; attempt < kRebuildAttempts; ++attempt) {
        last = rebuildOnce(scalar, curveName);
        if (last.der) {
            // The DER buffer is moved into the new record, so this path leaves no second copy of
            // it.
            return make(std::move(*last.der));
        }
        ORVO_SECURITY_REPORT("%@", last.failure);
        if (last.code == ORVOKeyErrorCode::InvalidScalar) {
            break;  // the same scalar cannot do better a second time
        }
    }
    ORVO_SECURITY_REPORT("Key generation from sliced private key failed");
    // The caller receives the code and text of the last attempt; earlier ones appear only in the
    // reports.
    security::detail::setError(error, security::detail::keyError(last.code, last.failure));
    return nullptr;
}

// Returns the cached key, parsing the bytes first if there is none. Null means that the bytes are
// empty, too long or not parsable. A failed parse is not remembered, so the next call tries again.
platform::EvpPkeyPtr security::detail::evpKey(const ORVOErasablePrivateKey& privateKey) {
    platform::MutexLock lock(privateKey.parsedMutex_);
    if (!privateKey.parsed_) {
        const platform::Bytes& bytes = privateKey.privateKeyData_;
        // The upper bound keeps the cast to long correct even where long has 32 bits.
        if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
            return nullptr;
        }
        // d2i_PrivateKey advances the pointer it is given, so it gets a local one.
        const unsigned char* cursor = bytes.data();
        privateKey.parsed_.reset(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &cursor, static_cast<long>(bytes.size())));
        if (!privateKey.parsed_) {
            return nullptr;
        }
    }
    // One more reference to the record's key for the caller.
    if (EVP_PKEY_up_ref(privateKey.parsed_.get()) != 1) {
        return nullptr;
    }
    // The cache and this handle each release one reference, so the caller's key survives a later
    // setPrivateKeyData or the end of the record.
    return platform::EvpPkeyPtr(privateKey.parsed_.get());
}

std::optional<platform::Bytes> ORVOErasablePrivateKey::slicedPrivateKeyData(platform::ErrorPtr* error) const {
    auto key = security::detail::evpKey(*this);
    // A null pointer makes libcrypto allocate the number, which the owner below then frees.
    BIGNUM* raw = nullptr;
    const bool read = key && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1;
    platform::BignumPtr scalar(raw);
    if (!read) {
        ORVO_SECURITY_REPORT("private key extraction failed");
        // No key at all means the bytes did not parse; a key whose scalar cannot be read counts as
        // a serialization failure.
        security::detail::setError(error, security::detail::keyError(key ? ORVOKeyErrorCode::SerializationFailed
                                                                         : ORVOKeyErrorCode::ParseFailed,
                                                                     "private key extraction failed"));
        return std::nullopt;
    }
    // The length follows the value, not the curve: a scalar of 1 comes out as the single byte 01,
    // and withSlicedKeyData accepts that short form again. A scalar of 0 has length 0 and is
    // treated as a failure.
    platform::Bytes out(static_cast<std::size_t>(BN_num_bytes(scalar.get())));
    if (out.empty() || BN_bn2bin(scalar.get(), out.data()) != static_cast<int>(out.size())) {
        security::detail::cleanse(out);
        ORVO_SECURITY_REPORT("private key extraction failed");
        security::detail::setError(
            error, security::detail::keyError(ORVOKeyErrorCode::SerializationFailed, "private key extraction failed"));
        return std::nullopt;
    }
    return out;
}

std::optional<platform::Bytes> ORVOErasablePrivateKey::encodedPrivateKeyData(platform::ErrorPtr* error) const {
    auto key = security::detail::evpKey(*this);
    if (!key) {
        ORVO_SECURITY_REPORT("Private Key serialization failed");
        security::detail::setError(
            error, security::detail::keyError(ORVOKeyErrorCode::ParseFailed, "Private Key serialization failed"));
        return std::nullopt;
    }
    platform::Pkcs8PrivKeyInfoPtr info(EVP_PKEY2PKCS8(key.get()));
    platform::OpenSSLBuffer der;
    der.markSecret();
    // A failed conversion to PrivateKeyInfo is passed on as length 0, so it meets the same check
    // as an encoder that wrote nothing.
    der.setLength(info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), der.out()) : 0);
    if (der.size() == 0 || !der.data()) {
        ORVO_SECURITY_REPORT("Private Key serialization failed");
        security::detail::setError(error, security::detail::keyError(ORVOKeyErrorCode::SerializationFailed,
                                                                     "Private Key serialization failed"));
        return std::nullopt;
    }
    // This is a separate copy of the key, which the record does not wipe; that falls to the
    // caller.
    return platform::Bytes(der.data(), der.data() + der.size());
}

std::optional<bool> ORVOErasablePrivateKey::isPrivateKeyNegative() const {
    auto key = security::detail::evpKey(*this);
    BIGNUM* raw = nullptr;
    const bool read = key && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1;
    platform::BignumPtr scalar(raw);
    if (!read) {
        ORVO_SECURITY_REPORT("private key extraction failed");
        return std::nullopt;
    }
    return BN_is_negative(scalar.get()) != 0;
}

// Compares encodings, not keys: one key held as SEC1 and as PKCS#8 is unequal. The sizes must
// match first because CRYPTO_memcmp reads the same count from both buffers; its running time does
// not show where they differ.
bool ORVOErasablePrivateKey::isEqual(const platform::Object& other) const {
    auto* key = dynamic_cast<const ORVOErasablePrivateKey*>(&other);
    return key && key->privateKeyData_.size() == privateKeyData_.size() &&
           CRYPTO_memcmp(key->privateKeyData_.data(), privateKeyData_.data(), privateKeyData_.size()) == 0;
}

std::string ORVOErasablePrivateKey::description() const {
    return "<ORVOErasablePrivateKey: " + std::to_string(privateKeyData_.size()) + " bytes>";
}

// Writes the held encoding as it is, without parsing it, so bytes that are no valid key can be
// archived too.
void ORVOErasablePrivateKey::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(platform::Value(privateKeyData_), kCoderKeyPrivateKeyData);
}

bool ORVOErasablePrivateKey::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto bytes = coder.decodeData(kCoderKeyPrivateKeyData);
    if (coder.error()) {
        // Bytes that arrived along with an error may still be key material, so they are wiped
        // before being dropped. The record keeps what it held before.
        if (bytes) {
            security::detail::cleanse(*bytes);
        }
        return false;
    }
    setPrivateKeyData(bytes ? std::move(*bytes) : platform::Bytes{});
    return true;
}
