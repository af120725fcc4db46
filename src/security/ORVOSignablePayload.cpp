/*
 * Answers for a payload's signature headers and for the map that tells the signable-string walk
 * which fields to write and under which key. Both header accessors share one lookup, which yields
 * nothing for missing headers, a missing entry or an entry that is not text. The map is built anew
 * from the schema on each call, and a subclass changes what is signed by overriding it.
 */
#include "security/ORVOSignablePayload.h"

const char* const ORVORequestPayloadHeaderKey = "headers";
const char* const ORVORequestPayloadHeaderSignatureKey = "signature";
const char* const ORVORequestPayloadHeaderSignatoryJIDKey = "signatoryJID";

ORVO_MODEL_PROPERTIES(ORVOSignablePayload, property("headers", &ORVOSignablePayload::headers))

namespace {
std::optional<std::string> headerText(const std::optional<platform::Dictionary>& headers, const char* key) {
    if (!headers) {
        return std::nullopt;
    }
    const platform::Value* value = headers->find(key);
    if (!value || !value->isString()) {
        return std::nullopt;
    }
    return value->stringRef();
}
}  // namespace

std::optional<std::string> ORVOSignablePayload::signatoryJID() const {
    return headerText(headers, ORVORequestPayloadHeaderSignatoryJIDKey);
}

std::optional<std::string> ORVOSignablePayload::signature() const {
    return headerText(headers, ORVORequestPayloadHeaderSignatureKey);
}

platform::Dictionary ORVOSignablePayload::propertyNameToSigningKeyMapping() const {
    return JSONKeyPathsByPropertyKey(modelSchema());
}

platform::Dictionary ORVOSignablePayload::JSONKeyPathsByPropertyKey(const ORVOModelSchema& schema) {
    platform::Dictionary map;
    for (const auto& property : schema.properties()) {
        if (property.isMapped()) {
            // A property may have several key paths; the first alone names its signed line.
            map.set(property.name(), platform::Value(property.keyPaths().front()));
        }
    }
    return map;
}
