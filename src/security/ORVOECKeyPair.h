// ORVOECKeyPair: an EC private key and its public key, set once at creation,
// and the one source of new EC keys in the system (P-256 unless a curve is
// named). The pair never checks that its two keys belong together.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

CARDSERVICES_API_BEGIN

// libcrypto's named-curve flag (OPENSSL_EC_NAMED_CURVE): every DER form names the curve by its OID.
extern const int ORVOECKeyASN1Flag;
// libcrypto's NID of prime256v1 (P-256), the one curve the system uses.
inline constexpr int ORVOECCurveP256 = 415;

class ORVOECKeyPair : public platform::Object {
public:
    ORVOECKeyPair(ORVOPublicKeyPtr publicKey, ORVOErasablePrivateKeyPtr privateKey)
        : publicKey_(std::move(publicKey)), privateKey_(std::move(privateKey)) {}
    static std::shared_ptr<ORVOECKeyPair> make(ORVOPublicKeyPtr publicKey, ORVOErasablePrivateKeyPtr privateKey) {
        return std::make_shared<ORVOECKeyPair>(std::move(publicKey), std::move(privateKey));
    }

    // A fresh P-256 pair; null with an error of ORVOKeyErrorDomain on failure.
    [[nodiscard]] static std::shared_ptr<ORVOECKeyPair> generateKeyPair(platform::ErrorPtr* error = nullptr);
    // A fresh pair on the curve given by its libcrypto NID; null with an error on failure.
    [[nodiscard]] static std::shared_ptr<ORVOECKeyPair> generateKeyPairForCurveName(
        int curveName, platform::ErrorPtr* error = nullptr);

    const ORVOPublicKeyPtr& publicKey() const { return publicKey_; }
    const ORVOErasablePrivateKeyPtr& privateKey() const { return privateKey_; }

    std::string className() const override { return "ORVOECKeyPair"; }
    std::string description() const override;

private:
    ORVOPublicKeyPtr publicKey_;
    ORVOErasablePrivateKeyPtr privateKey_;
};

using ORVOECKeyPairPtr = std::shared_ptr<ORVOECKeyPair>;

CARDSERVICES_API_END
