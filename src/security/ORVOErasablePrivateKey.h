// ORVOErasablePrivateKey: an EC private key held as DER bytes (SEC1
// ECPrivateKey when made here; PKCS#8 PrivateKeyInfo is read as well). The
// key owns its buffer alone and overwrites it with zeros when it is released
// or replaced. The bytes are parsed into libcrypto's key once, on the first
// operation that needs it, and that key is kept with the record until the
// bytes are replaced or the record is released (libcrypto clears the scalar
// when it frees the key). No error text or log line shows the bytes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOErasablePrivateKey;
CARDSERVICES_DETAIL_BEGIN
namespace security::detail {
platform::EvpPkeyPtr evpKey(const ORVOErasablePrivateKey& privateKey);
}
CARDSERVICES_DETAIL_END

class ORVOErasablePrivateKey : public platform::Object, public platform::KeyedCoding {
public:
    // The archive key of the one coded field.
    static constexpr const char* kCoderKeyPrivateKeyData = "PrivateKeyData";

    // A key with no bytes (what decoding starts from).
    ORVOErasablePrivateKey() = default;
    // Takes the buffer over in place: pass it with std::move so that no
    // other copy of the key's bytes stays behind.
    explicit ORVOErasablePrivateKey(platform::Bytes&& privateKeyData) : privateKeyData_(std::move(privateKeyData)) {}
    static std::shared_ptr<ORVOErasablePrivateKey> make(platform::Bytes&& privateKeyData) {
        return std::make_shared<ORVOErasablePrivateKey>(std::move(privateKeyData));
    }
    ~ORVOErasablePrivateKey() override;
    ORVOErasablePrivateKey(const ORVOErasablePrivateKey&) = delete;
    ORVOErasablePrivateKey& operator=(const ORVOErasablePrivateKey&) = delete;

    // Rebuilds the key of a private scalar (unsigned big-endian, any length)
    // on the curve given by its libcrypto NID. A scalar that is not in
    // 1 … order − 1 is refused. Null with an error of ORVOKeyErrorDomain when
    // the key cannot be made.
    [[nodiscard]] static std::shared_ptr<ORVOErasablePrivateKey> withSlicedKeyData(const platform::Bytes& scalar,
                                                                                   int curveName,
                                                                                   platform::ErrorPtr* error = nullptr);

    const platform::Bytes& privateKeyData() const { return privateKeyData_; }
    // Replaces the bytes; the old ones are zeroed first.
    void setPrivateKeyData(platform::Bytes&& privateKeyData);

    // The private scalar, unsigned big-endian, (bits + 7) / 8 bytes (fewer
    // than 32 when its top byte is zero). Nil with an error when the key does
    // not parse or the scalar cannot be read.
    [[nodiscard]] std::optional<platform::Bytes> slicedPrivateKeyData(platform::ErrorPtr* error = nullptr) const;
    // The key as DER PKCS#8 PrivateKeyInfo; nil with an error on failure.
    [[nodiscard]] std::optional<platform::Bytes> encodedPrivateKeyData(platform::ErrorPtr* error = nullptr) const;
    // Whether the parsed scalar carries a negative sign; nil when the key does not parse.
    std::optional<bool> isPrivateKeyNegative() const;

    std::string className() const override { return "ORVOErasablePrivateKey"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override { return privateKeyData_.size(); }
    // Never the bytes: only their count.
    std::string description() const override;

    // The bytes as one data object under "PrivateKeyData"; a missing entry
    // decodes as a key with no bytes, one of another kind fails the decoding.
    // The archive itself is a copy of the key that its holder must guard.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    friend platform::EvpPkeyPtr security::detail::evpKey(const ORVOErasablePrivateKey& privateKey);

    platform::Bytes privateKeyData_;
    // The bytes as libcrypto's key, parsed on first use; reset with the bytes.
    mutable platform::Mutex parsedMutex_;
    mutable platform::EvpPkeyPtr parsed_ CS_GUARDED_BY(parsedMutex_);
};

using ORVOErasablePrivateKeyPtr = std::shared_ptr<ORVOErasablePrivateKey>;

CARDSERVICES_API_END
