/*
 * Binds the JSON keys of a card answer to the members that receive them, and writes the text form
 * of three of the four classes. The nested parts are read through orvo_nestedModel, so one mapping
 * of GetCardResponse also fills BinRange, SensitiveView and, below it, SensitiveViewValue. The
 * property vectors is the one without a transformer. The descriptions do not follow the whole
 * tree: GetCardResponse only tells whether its nested parts are there, while SensitiveView prints
 * its value's own description.
 */
#include "cards/GetCardResponse.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"

ORVO_MODEL_PROPERTIES(BinRange, property("bin", &BinRange::bin).transformer(ORVOStringValueTransformerName),
                      property("range", &BinRange::range).transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(
    SensitiveViewValue,
    property("serverPublicKey", &SensitiveViewValue::serverPublicKey).transformer(ORVOStringValueTransformerName),
    property("encryptedData", &SensitiveViewValue::encryptedData).transformer(ORVOStringValueTransformerName),
    property("iv", &SensitiveViewValue::iv).transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(SensitiveView, property("algo", &SensitiveView::algo).transformer(ORVOStringValueTransformerName),
                      property("value", &SensitiveView::value).transformer(orvo_nestedModel<SensitiveViewValue>()))

ORVO_MODEL_PROPERTIES(
    GetCardResponse, property("cardID", &GetCardResponse::cardID).transformer(ORVOStringValueTransformerName),
    property("crn", &GetCardResponse::crn).transformer(ORVOStringValueTransformerName),
    property("cardType", &GetCardResponse::cardType).transformer(ORVOStringValueTransformerName),
    property("maskedPan", &GetCardResponse::maskedPan).transformer(ORVOStringValueTransformerName),
    property("cardStatus", &GetCardResponse::cardStatus).transformer(ORVOStringValueTransformerName),
    property("associatedAt", &GetCardResponse::associatedAt).transformer(ORVOStringValueTransformerName),
    property("orderDetails", &GetCardResponse::orderDetails).transformer(ORVOStringValueTransformerName),
    property("tenantAttributes", &GetCardResponse::tenantAttributes).transformer(ORVOStringValueTransformerName),
    property("binRange", &GetCardResponse::binRange).transformer(orvo_nestedModel<BinRange>()),
    property("vectors", &GetCardResponse::vectors),
    property("cardSku", &GetCardResponse::cardSku).transformer(ORVOStringValueTransformerName),
    property("headers", &GetCardResponse::headers).transformer(ORVOStringValueTransformerName),
    property("sensitiveView", &GetCardResponse::sensitiveView).transformer(orvo_nestedModel<SensitiveView>()))

namespace {
// Takes the place of a value that must not be printed. An optional holding an empty string still
// counts as present, because the callers pass has_value().
const char* presence(bool present) { return present ? "<present>" : "(null)"; }
}  // namespace

std::string SensitiveViewValue::description() const {
    // The size is that of the text as received, before any base64 decoding: a 24-character string
    // gives "24 characters", though it holds at most 18 bytes.
    return "<SensitiveViewValue: serverPublicKey = " + std::string(presence(serverPublicKey.has_value())) +
           ", encryptedData = " +
           (encryptedData ? "<" + std::to_string(encryptedData->size()) + " characters>" : std::string("(null)")) +
           ", iv = " + presence(iv.has_value()) + ">";
}

std::string SensitiveView::description() const {
    // The nested description does its own redaction, so a field added to SensitiveViewValue has to
    // be hidden there, not here.
    return "<SensitiveView: algo = " + algo.value_or("(null)") +
           ", value = " + (value ? value->description() : std::string("(null)")) + ">";
}

std::string GetCardResponse::description() const {
    // An answer with only cardID and maskedPan set prints the ID in full, maskedPan as present and
    // the rest as (null). Fields such as orderDetails, tenantAttributes and headers are left out
    // altogether, so their absence from this text says nothing about the answer.
    return "<GetCardResponse: cardID = " + cardID.value_or("(null)") + ", cardType = " + cardType.value_or("(null)") +
           ", cardStatus = " + cardStatus.value_or("(null)") + ", maskedPan = " + presence(maskedPan.has_value()) +
           ", crn = " + presence(crn.has_value()) + ", binRange = " + presence(binRange != nullptr) +
           ", sensitiveView = " + presence(sensitiveView != nullptr) + ">";
}
