/*
 * Registers the JSON properties of three payload models; the URL query record alone needs a
 * conversion, which parses its text into a dictionary on reading and serialises it again on
 * writing.
 */
#include "foundation/ORVOPayloads.h"

#include "foundation/DictionaryAdditions.h"
#include "foundation/StringAdditions.h"

using platform::ErrorPtr;
using platform::Value;

ORVO_MODEL_PROPERTIES(ORVOEmptyPayload)

ORVO_MODEL_PROPERTIES(ORVODictionaryPayload, property("dictionaryPayload", &ORVODictionaryPayload::dictionaryPayload))

namespace {

// The query record's value travels as JSON text.
ValueTransformerPtr jsonTextDictionaryTransformer() {
    return ValueTransformer::make(
        [](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (const auto* text = v.asString()) return orvo_JSONDictionary(*text);
            return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        },
        [](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isDictionary()) {
                // A dictionary that yields no JSON text falls through to the invalid-value handler
                // below, just as a value that is no dictionary does, so both are reported the same
                // way.
                if (auto text = orvo_JSONString(v)) return Value(*text);
            }
            return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        });
}

}  // namespace

ORVO_MODEL_PROPERTIES(
    ORVOSerializedURLQueryParams, property("type", &ORVOSerializedURLQueryParams::type),
    property("value", &ORVOSerializedURLQueryParams::value).transformer(jsonTextDictionaryTransformer()))
