/*
 * Builds two-way converters between text and security objects and publishes them by name in the
 * transformer registry. In each pair the first function turns text into the object and the second
 * turns it back. An empty Value comes back empty without touching success or error, while a value
 * of an unexpected kind goes to orvo_handleInvalidValue with both. securityTransformer() registers
 * before it looks a name up, so its callers need no set-up call.
 */
#include "security/SecurityValueTransformers.h"

#include <mutex>

#include "security/ORVOJID.h"
#include "security/ORVOPublicKey.h"
#include "security/detail/CryptoHelpers.h"

using platform::ErrorPtr;
using platform::Value;

namespace security::detail {

ValueTransformerPtr makePublicKeyDataValueTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) {
                return Value();
            }
            if (const auto* text = value.asString()) {
                // Text that is not strict base64 still gives a record, one with no bytes.
                return Value(ORVOPublicKey::fromBase64String(*text));
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        },
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) {
                return Value();
            }
            if (auto key = value.objectAs<ORVOPublicKey>()) {
                auto text = key->base64EncodedString();
                // A key that yields no text gives an empty Value and is not reported as a failure.
                return text ? Value(std::move(*text)) : Value();
            }
            // Raw bytes are accepted in place of a key object: 01 02 03 becomes "AQID".
            if (const auto* bytes = value.asData()) {
                return Value(base64Encode(*bytes));
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        });
}

ValueTransformerPtr makeJIDJSONTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) {
                return Value();
            }
            if (const auto* text = value.asString()) {
                return Value(ORVOJID::make(*text));
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        },
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) {
                return Value();
            }
            if (auto jid = value.objectAs<ORVOJID>()) {
                return jid->string() ? Value(*jid->string()) : Value();
            }
            // Text is already the output form, so it is returned unchanged, with no check that it
            // parses as a JID.
            if (value.isString()) {
                return value;
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        });
}

}  // namespace security::detail

void security::detail::registerValueTransformers() {
    ValueTransformer::setValueTransformer(makePublicKeyDataValueTransformer(), ORVOPublicKeyDataValueTransformerName);
    ValueTransformer::setValueTransformer(makeJIDJSONTransformer(), ORVOJIDJSONTransformer);
}

void orvo_registerSecurityValueTransformers() {
    orvo::detail::addValueTransformerRegistrar(&security::detail::registerValueTransformers);
    // The registry runs the registrar before this lookup returns.
    (void)ValueTransformer::valueTransformerForName(ORVOJIDJSONTransformer);
}

std::function<ValueTransformerPtr()> securityTransformer(std::string name) {
    // Nothing is registered or looked up until the returned function runs, and each run does both
    // again. The name is moved into the closure because the parameter is gone by then.
    return [name = std::move(name)] {
        orvo_registerSecurityValueTransformers();
        return ValueTransformer::valueTransformerForName(name);
    };
}
