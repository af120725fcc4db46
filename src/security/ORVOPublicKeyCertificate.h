// ORVOPublicKeyCertificate: the server-issued, signed certificate of a user's
// public key. The key bytes never travel in JSON: only their base64 text
// does, so a certificate read from JSON has no key bytes and rebuilds the key
// from that text. As a signable payload every field but its headers enters
// its signable string.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOSignablePayload.h"

CARDSERVICES_API_BEGIN

// Certificate values: "PUBLIC_KEY", "DEBIT", "transact".
extern const char* const ORVOCertificateTypePublicKey;
extern const char* const ORVOCertificatePurposeDebit;
extern const char* const ORVOCertificatePurposeTransact;

class ORVOPublicKeyCertificate : public ORVOSignablePayload {
public:
    ORVO_MODEL(ORVOPublicKeyCertificate)

    ORVOPublicKeyCertificate() = default;
    // Keeps every argument as given (headers empty) and sets
    // base64EncodedPublicKey to the standard base64 text of the key bytes.
    ORVOPublicKeyCertificate(std::optional<std::string> certID, std::optional<std::string> type,
                             std::optional<std::string> issuerJID, std::optional<std::string> subjectJID,
                             std::optional<platform::Date> issuedOn, std::optional<platform::Date> validTill,
                             bool isRevoked, std::optional<platform::Bytes> publicKey,
                             std::optional<platform::Dictionary> purposeWithAttributes,
                             std::optional<platform::Dictionary> certAttributes);

    std::optional<std::string> certID;
    std::optional<std::string> type;
    std::optional<std::string> issuerJID;
    std::optional<std::string> subjectJID;
    std::optional<platform::Date> issuedOn;
    std::optional<platform::Date> validTill;
    bool isRevoked = false;
    // SubjectPublicKeyInfo DER; not in JSON.
    std::optional<platform::Bytes> publicKey;
    std::optional<platform::Dictionary> purposeWithAttributes;
    std::optional<platform::Dictionary> certificateAttributes;
    std::optional<std::string> base64EncodedPublicKey;

    // A key record of the bytes decoded from base64EncodedPublicKey (no
    // bytes when the text is not base64); null when there is no text.
    ORVOPublicKeyPtr publicKeyFromBase64EncodedPublicKey() const;
};

using ORVOPublicKeyCertificatePtr = std::shared_ptr<ORVOPublicKeyCertificate>;

CARDSERVICES_API_END
