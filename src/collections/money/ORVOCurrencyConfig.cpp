/*
 * Turns the JSON of one currency into an ORVOCurrencyConfig and back, one field at a time. The
 * property table at the end pairs each key with a field and a transformer. Positions, separators
 * and grouping go through name tables, where a text's index is the enumeration's number. The ratio
 * has its own transformer, which rejects a bad value where the name tables fall back to a default.
 */
#include "collections/money/ORVOCurrencyConfig.h"

#include <array>
#include <cmath>
#include <string_view>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ValueTransformer.h"

using platform::ErrorPtr;
using platform::Value;

namespace {

// A text-to-number enumeration: a text outside the table (or none) reads as
// `fallback`; a number outside the table writes no value.
template <std::size_t N>
std::function<ValueTransformerPtr()> enumTransformer(std::array<std::string_view, N> names, std::uint64_t fallback) {
    // Both lambdas keep their own copy of the table, because they outlive this call.
    return [names, fallback] {
        return ValueTransformer::make(
            [names, fallback](const Value& value, bool*, ErrorPtr*) -> Value {
                if (const auto* text = value.asString()) {
                    for (std::size_t i = 0; i < N; ++i)
                        if (*text == names[i]) return Value(static_cast<unsigned long long>(i));
                }
                // Reached by an unknown text, a non-text value and no value alike; success is left
                // untouched, so an enumeration never fails the reading.
                return Value(static_cast<unsigned long long>(fallback));
            },
            [names](const Value& value, bool*, ErrorPtr*) -> Value {
                const auto number = value.asUInt64();
                if (!number || *number >= N) return Value();
                return Value(std::string(names[*number]));
            });
    };
}

// The order in these tables is part of the mapping: "POSTFIX" is at index 1 because Postfix is 1.
// Reordering a table without its enumeration would swap meanings silently.
constexpr std::array<std::string_view, 2> kPositionNames{"PREFIX", "POSTFIX"};
constexpr std::array<std::string_view, 2> kSeparatorNames{".", ","};
constexpr std::array<std::string_view, 2> kGroupingNames{"LAKH", "MILLION"};

// The smallest units per main unit: what the number transformer reads, when
// it is a whole number from 0 to 10^18. A negative, fractional or huge ratio
// would turn every amount of the currency into a wrong count, so it fails
// the reading instead.
ValueTransformerPtr divisionsTransformer() {
    constexpr double kMaxDivisions = 1e18;
    return ValueTransformer::make(
        [](const Value& value, bool* success, ErrorPtr* error) -> Value {
            if (!value.hasValue()) return Value();
            const auto numbers = ValueTransformer::valueTransformerForName(ORVONumberValueTransformerName);
            const Value number = numbers ? numbers->transformedValue(value) : Value();
            if (auto whole = number.asUInt64()) {
                if (*whole <= static_cast<std::uint64_t>(kMaxDivisions)) return Value::unsignedInteger(*whole);
            } else if (auto real = number.asNumber(); real && number.isDouble()) {
                // The range is tested before the cast, since converting a double outside the
                // target's range is undefined. 100.0 gives 100; 0.5 fails the trunc test, and NaN
                // fails the comparisons.
                if (*real >= 0 && *real <= kMaxDivisions && std::trunc(*real) == *real)
                    return Value::unsignedInteger(static_cast<std::uint64_t>(*real));
            }
            return ValueTransformer::orvo_handleInvalidValue(value, success, error);
        },
        [](const Value& value, bool*, ErrorPtr*) -> Value { return value; });
}

}  // namespace

// Each enumeration's fallback equals the initial value of its field in the class, so change the
// two together. The separators share a table but fall back differently, 0 for the fraction and 1
// for the thousands.
ORVO_MODEL_PROPERTIES(
    ORVOCurrencyConfig,
    property("currencyCode", &ORVOCurrencyConfig::currencyCode).transformer(ORVOStringValueTransformerName),
    property("displayName", &ORVOCurrencyConfig::displayName).transformer(ORVOStringValueTransformerName),
    property("displayNamePosition", &ORVOCurrencyConfig::displayNamePosition)
        .transformer(enumTransformer(kPositionNames, 0)),
    property("displaySymbol", &ORVOCurrencyConfig::displaySymbol).transformer(ORVOStringValueTransformerName),
    property("displaySymbolPosition", &ORVOCurrencyConfig::displaySymbolPosition)
        .transformer(enumTransformer(kPositionNames, 0)),
    property("divisionsInUnit", &ORVOCurrencyConfig::divisionsInUnit)
        .transformer(std::function<ValueTransformerPtr()>(divisionsTransformer)),
    property("fractionSeparationSymbol", &ORVOCurrencyConfig::fractionSeparationSymbol)
        .transformer(enumTransformer(kSeparatorNames, 0)),
    property("thousandSeparationSymbol", &ORVOCurrencyConfig::thousandSeparationSymbol)
        .transformer(enumTransformer(kSeparatorNames, 1)),
    property("digitGrouping", &ORVOCurrencyConfig::digitGrouping).transformer(enumTransformer(kGroupingNames, 1)),
    property("locale", &ORVOCurrencyConfig::locale).transformer(ORVOStringValueTransformerName))
