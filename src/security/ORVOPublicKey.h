// ORVOPublicKey: an EC public key as it travels, the DER bytes of an X.509
// SubjectPublicKeyInfo (91 bytes for P-256). The record keeps exactly the
// bytes it was given and never checks them; it may even hold none, and every
// value derived from it is then empty. Parsing happens anew in each
// operation that needs a libcrypto key. Keyed coding keeps the bytes under
// "PublicKeyData".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

// The name under which the JSON transformer between base64 text and a
// public key is registered: "ORVOPublicKeyDataValueTransformerName".
extern const char* const ORVOPublicKeyDataValueTransformerName;

class ORVOPublicKey : public platform::Object, public platform::KeyedCoding {
public:
    // The archive key of the one coded field.
    static constexpr const char* kCoderKeyPublicKeyData = "PublicKeyData";

    // A record with no bytes (what decoding starts from).
    ORVOPublicKey() = default;
    explicit ORVOPublicKey(platform::Bytes publicKeyData) : publicKeyData_(std::move(publicKeyData)) {}
    static std::shared_ptr<ORVOPublicKey> make(platform::Bytes publicKeyData) {
        return std::make_shared<ORVOPublicKey>(std::move(publicKeyData));
    }
    // A record of the strictly decoded standard base64 text; text that does
    // not decode gives a record with no bytes (what the JSON transformer reads).
    static std::shared_ptr<ORVOPublicKey> fromBase64String(std::string_view text);

    const platform::Bytes& publicKeyData() const { return publicKeyData_; }

    // Standard base64 of the bytes without line breaks; nil without bytes.
    std::optional<std::string> base64EncodedString() const;
    // The first 3 bytes of SHA-256 over the UTF-8 of the base64 text; nil without bytes.
    std::optional<platform::Bytes> publicKeyIdentifier() const;

    std::string className() const override { return "ORVOPublicKey"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

    // The bytes as one data object under "PublicKeyData"; a missing entry
    // decodes as a record with no bytes, one of another kind fails the decoding.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    platform::Bytes publicKeyData_;
};

using ORVOPublicKeyPtr = std::shared_ptr<ORVOPublicKey>;

CARDSERVICES_API_END
