// ORVOSignablePayload: the base model of every signed payload. Its signature
// travels in its own header dictionary ("signature", "signatoryJID"), which
// the signing authority fills; every other field it declares is signed
// through the canonical signable string (ORVOSignatureUtil).
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// "headers": where a JSON object carries its signature headers, and the name
// of a payload's header field.
extern const char* const ORVORequestPayloadHeaderKey;
// "signature": standard base64 of the prefixed signature.
extern const char* const ORVORequestPayloadHeaderSignatureKey;
// "signatoryJID": the signer's user session JID at the moment of signing.
extern const char* const ORVORequestPayloadHeaderSignatoryJIDKey;

class ORVOSignablePayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOSignablePayload)

    // Nil until the payload is signed or read from JSON.
    std::optional<platform::Dictionary> headers;

    // headers["signatoryJID"] and headers["signature"]; empty without headers
    // or when the entry is not text.
    std::optional<std::string> signatoryJID() const;
    std::optional<std::string> signature() const;

    // Field name -> key path of the fields that are signed, and under which
    // key. The class's JSON key map unless a subclass says otherwise; the
    // "headers" entry is left out when the payload is signed.
    virtual platform::Dictionary propertyNameToSigningKeyMapping() const;

    // The JSON key map of a model class: every mapped property's name with
    // its (first) JSON key path.
    static platform::Dictionary JSONKeyPathsByPropertyKey(const ORVOModelSchema& schema);
};

using ORVOSignablePayloadPtr = std::shared_ptr<ORVOSignablePayload>;

CARDSERVICES_API_END
