#include "security/ORVOPublicKeyCertificate.h"

#include "foundation/NamedValueTransformers.h"
#include "security/detail/CryptoHelpers.h"

const char* const ORVOCertificateTypePublicKey = "PUBLIC_KEY";
const char* const ORVOCertificatePurposeDebit = "DEBIT";
const char* const ORVOCertificatePurposeTransact = "transact";

using C = ORVOPublicKeyCertificate;

ORVO_MODEL_PROPERTIES_DERIVED(ORVOPublicKeyCertificate, ORVOSignablePayload,
                              property("certID", &C::certID).transformer(ORVOStringValueTransformerName),
                              property("type", &C::type),
                              property("issuerJID", &C::issuerJID).transformer(ORVOStringValueTransformerName),
                              property("subjectJID", &C::subjectJID).transformer(ORVOStringValueTransformerName),
                              property("issuedOn", &C::issuedOn).transformer(ORVOTimestampValueTransformerName),
                              property("validTill", &C::validTill).transformer(ORVOTimestampValueTransformerName),
                              property("isRevoked", &C::isRevoked).transformer(ORVOBooleanValueTransformerName),
                              property("publicKey", &C::publicKey).unmapped(),
                              property("purposeWithAttributes", &C::purposeWithAttributes),
                              property("certificateAttributes", &C::certificateAttributes),
                              property("base64EncodedPublicKey", &C::base64EncodedPublicKey))

ORVOPublicKeyCertificate::ORVOPublicKeyCertificate(
    std::optional<std::string> certID, std::optional<std::string> type, std::optional<std::string> issuerJID,
    std::optional<std::string> subjectJID, std::optional<platform::Date> issuedOn,
    std::optional<platform::Date> validTill, bool isRevoked, std::optional<platform::Bytes> publicKey,
    std::optional<platform::Dictionary> purposeWithAttributes, std::optional<platform::Dictionary> certAttributes)
    : certID(std::move(certID)),
      type(std::move(type)),
      issuerJID(std::move(issuerJID)),
      subjectJID(std::move(subjectJID)),
      issuedOn(issuedOn),
      validTill(validTill),
      isRevoked(isRevoked),
      publicKey(std::move(publicKey)),
      purposeWithAttributes(std::move(purposeWithAttributes)),
      certificateAttributes(std::move(certAttributes)) {
    if (this->publicKey) {
        base64EncodedPublicKey = security::detail::base64Encode(*this->publicKey);
    }
}

ORVOPublicKeyPtr ORVOPublicKeyCertificate::publicKeyFromBase64EncodedPublicKey() const {
    if (!base64EncodedPublicKey) {
        return nullptr;
    }
    return ORVOPublicKey::fromBase64String(*base64EncodedPublicKey);
}
