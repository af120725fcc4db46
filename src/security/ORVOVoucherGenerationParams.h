// ORVOVoucherGenerationParams: voucher key material the host keeps (a
// private key, its public key, the minting secret and the minter ID), as one
// keyed-archivable record. Decoding accepts only the declared class or value
// kind under each key. The minting secret is zeroed when the record goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

CARDSERVICES_API_BEGIN

class ORVOVoucherGenerationParams : public platform::Object, public platform::KeyedCoding {
public:
    static constexpr const char* kCoderKeyPrivateKey = "PrivateKey";
    static constexpr const char* kCoderKeyPublicKey = "PublicKey";
    static constexpr const char* kCoderKeyMintingSecret = "MintingSecretKey";
    static constexpr const char* kCoderKeyMinterID = "MinterIDKey";

    ORVOVoucherGenerationParams() = default;
    ORVOVoucherGenerationParams(ORVOErasablePrivateKeyPtr privateKey, ORVOPublicKeyPtr publicKey,
                                std::optional<platform::Bytes> mintingSecret, std::optional<std::string> minterID)
        : privateKey_(std::move(privateKey)),
          publicKey_(std::move(publicKey)),
          mintingSecret_(std::move(mintingSecret)),
          minterID_(std::move(minterID)) {}
    ~ORVOVoucherGenerationParams() override;
    ORVOVoucherGenerationParams(const ORVOVoucherGenerationParams&) = delete;
    ORVOVoucherGenerationParams& operator=(const ORVOVoucherGenerationParams&) = delete;

    const ORVOErasablePrivateKeyPtr& privateKey() const { return privateKey_; }
    const ORVOPublicKeyPtr& publicKey() const { return publicKey_; }
    const std::optional<platform::Bytes>& mintingSecret() const { return mintingSecret_; }
    const std::optional<std::string>& minterID() const { return minterID_; }

    // "PrivateKey", "PublicKey", "MintingSecretKey", "MinterIDKey", in this order.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;
    // The classes an archived record may hold.
    static platform::KeyedClassList archiveClasses();

    std::string className() const override { return "ORVOVoucherGenerationParams"; }
    // Never the key or the secret.
    std::string description() const override;

private:
    ORVOErasablePrivateKeyPtr privateKey_;
    ORVOPublicKeyPtr publicKey_;
    std::optional<platform::Bytes> mintingSecret_;
    std::optional<std::string> minterID_;
};

using ORVOVoucherGenerationParamsPtr = std::shared_ptr<ORVOVoucherGenerationParams>;

CARDSERVICES_API_END
