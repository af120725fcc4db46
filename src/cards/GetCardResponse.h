// GetCardResponse: the card service's answer to a card request, read through
// the JSON model mapper, with its nested parts BinRange, SensitiveView and
// SensitiveViewValue. Text fields go through the string transformer (a
// number becomes its decimal text; an object or array makes the answer
// unmappable). Descriptions never show the masked number or the encrypted
// sensitive value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class BinRange : public ORVOModel {
public:
    ORVO_MODEL(BinRange)
    std::optional<std::string> bin;
    std::optional<std::string> range;
};

// The encrypted sensitive value: the server's P-256 key, the cipher text and
// the 16-byte initial counter block, each as standard base64.
class SensitiveViewValue : public ORVOModel {
public:
    ORVO_MODEL(SensitiveViewValue)
    std::optional<std::string> serverPublicKey;
    std::optional<std::string> encryptedData;
    std::optional<std::string> iv;

    std::string description() const override;
};

class SensitiveView : public ORVOModel {
public:
    ORVO_MODEL(SensitiveView)
    std::optional<std::string> algo;  // carried, not consulted
    std::shared_ptr<SensitiveViewValue> value;

    std::string description() const override;
};

class GetCardResponse : public ORVOModel {
public:
    ORVO_MODEL(GetCardResponse)
    std::optional<std::string> cardID;
    std::optional<std::string> crn;
    std::optional<std::string> cardType;
    std::optional<std::string> maskedPan;
    std::optional<std::string> cardStatus;
    std::optional<std::string> associatedAt;
    std::optional<std::string> orderDetails;
    std::optional<std::string> tenantAttributes;
    std::shared_ptr<BinRange> binRange;
    std::optional<platform::Array> vectors;
    std::optional<std::string> cardSku;
    std::optional<std::string> headers;
    std::shared_ptr<SensitiveView> sensitiveView;

    // Card ID, type and status; the other fields only as present or absent.
    std::string description() const override;
};

using GetCardResponsePtr = std::shared_ptr<GetCardResponse>;

CARDSERVICES_API_END
