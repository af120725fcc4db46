#include "security/ORVOPublicKey.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"

const char* const ORVOPublicKeyDataValueTransformerName = "ORVOPublicKeyDataValueTransformerName";

std::shared_ptr<ORVOPublicKey> ORVOPublicKey::fromBase64String(std::string_view text) {
    auto bytes = security::detail::base64DecodeStrict(text);
    return make(bytes ? std::move(*bytes) : platform::Bytes{});
}

std::optional<std::string> ORVOPublicKey::base64EncodedString() const {
    if (publicKeyData_.empty()) {
        return std::nullopt;
    }
    return security::detail::base64Encode(publicKeyData_);
}

std::optional<platform::Bytes> ORVOPublicKey::publicKeyIdentifier() const {
    auto text = base64EncodedString();
    if (!text) {
        return std::nullopt;
    }
    auto digest = security::detail::sha256(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (digest.size() < 3) {
        return std::nullopt;
    }
    return platform::Bytes(digest.begin(), digest.begin() + 3);
}

platform::EvpPkeyPtr security::detail::evpKey(const ORVOPublicKey& publicKey) {
    const platform::Bytes& bytes = publicKey.publicKeyData();
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        return nullptr;
    }
    const unsigned char* cursor = bytes.data();
    platform::EvpPkeyPtr key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(bytes.size())));
    // Trailing bytes behind the structure mean the record is not one key.
    if (!key || cursor != bytes.data() + bytes.size()) {
        return nullptr;
    }
    // An EC key must name its curve by OID: explicit curve parameters (which
    // may carry a forged cofactor or generator) are not the record's format.
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_EC) {
        char encoding[32] = {};
        if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_ENCODING, encoding, sizeof encoding,
                                           nullptr) != 1 ||
            std::string_view(encoding) != OSSL_PKEY_EC_ENCODING_GROUP) {
            return nullptr;
        }
    }
    return key;
}

bool ORVOPublicKey::isEqual(const platform::Object& other) const {
    auto* key = dynamic_cast<const ORVOPublicKey*>(&other);
    return key && key->publicKeyData_ == publicKeyData_;
}

std::size_t ORVOPublicKey::hash() const { return platform::Value(publicKeyData_).hash(); }

std::string ORVOPublicKey::description() const {
    auto text = base64EncodedString();
    return "<ORVOPublicKey: " + (text ? *text : std::string("(no bytes)")) + ">";
}

void ORVOPublicKey::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeObject(platform::Value(publicKeyData_), kCoderKeyPublicKeyData);
}

bool ORVOPublicKey::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto bytes = coder.decodeData(kCoderKeyPublicKeyData);
    if (coder.error()) {
        return false;
    }
    publicKeyData_ = bytes ? std::move(*bytes) : platform::Bytes{};
    return true;
}
