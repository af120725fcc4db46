/*
 * Reads and writes a currency code with a whole count, and supplies the matching amount object.
 * JSON fills the two public fields through the property table, with countTransformer checking the
 * number; the two factories fill them directly and also store the amount. amount() builds whatever
 * is still absent from the two fields, under the payload's mutex, and keeps it.
 */
#include "collections/money/ORVOCurrencyPayload.h"

#include <cmath>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ValueTransformer.h"
#include "platform/core/ThreadAnnotations.h"

using platform::ErrorPtr;
using platform::Value;

namespace {

// The JSON count: an integer within the signed 64-bit range, or a double
// holding one; anything else takes the invalid-value path rather than a
// wrapped or truncated count.
ValueTransformerPtr countTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            // An absent count is no error: it passes through as an empty value without touching
            // the success flag.
            if (!value.hasValue()) return Value();
            if (value.isInteger() || value.isBool()) {
                // An integer that does not fit the signed range gives nothing here, is no flag
                // either, and so ends at the invalid-value handler. A JSON true counts as 1 and
                // false as 0.
                if (auto count = value.asInt64()) return Value::integer(*count);
                if (auto flag = value.asBool()) return Value::integer(*flag ? 1 : 0);
            } else if (value.isDouble()) {
                const double d = *value.asNumber();
                // The upper bound is exclusive because 2^63 is the first double past the range,
                // and casting it would be undefined. So 12.0 becomes 12, while 12.5, infinity and
                // 2^63 are refused.
                if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
                    d < 9223372036854775808.0) {
                    return Value::integer(static_cast<std::int64_t>(d));
                }
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        },
        [](const Value& value, bool*, ErrorPtr*) -> Value { return value; });
}

}  // namespace

ORVO_MODEL_PROPERTIES(ORVOCurrencyPayload,
                      property("currency", &ORVOCurrencyPayload::currency).transformer(ORVOStringValueTransformerName),
                      property("amountValue", &ORVOCurrencyPayload::amountValue)
                          .key("amount")
                          .transformer(std::function<ValueTransformerPtr()>(countTransformer)))

std::shared_ptr<ORVOCurrencyPayload> ORVOCurrencyPayload::initWithCurrencyType(std::optional<std::string> currencyType,
                                                                               ORVOCurrencyPtr amount) {
    auto payload = std::make_shared<ORVOCurrencyPayload>();
    payload->currency = std::move(currencyType);
    // The count must be read before `amount` is moved from below. A null amount gives the count 0,
    // and amount() later builds a zero amount in the given code.
    payload->amountValue = amount ? amount->fractionalCurrencyValue() : 0;
    platform::MutexLock lock(payload->amountMutex_);
    payload->amount_ = std::move(amount);
    return payload;
}

std::shared_ptr<ORVOCurrencyPayload> ORVOCurrencyPayload::initWithCurrencyType(std::optional<std::string> currencyType,
                                                                               std::int64_t amountValue) {
    auto payload = std::make_shared<ORVOCurrencyPayload>();
    payload->currency = std::move(currencyType);
    payload->amountValue = amountValue;
    // The code is taken from the payload because currencyType has already been moved from.
    auto amount = ORVOCurrency::initWithFractionalCurrencyValue(amountValue, payload->currency);
    platform::MutexLock lock(payload->amountMutex_);
    payload->amount_ = std::move(amount);
    return payload;
}

ORVOCurrencyPtr ORVOCurrencyPayload::amount() const {
    platform::MutexLock lock(amountMutex_);
    // Building under the lock gives simultaneous first readers the same object. Once kept, it does
    // not follow later changes to amountValue or currency.
    if (!amount_) amount_ = ORVOCurrency::initWithFractionalCurrencyValue(amountValue, currency);
    return amount_;
}
