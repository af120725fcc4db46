/*
 * Converts loosely typed values, such as those read from JSON, into strings, numbers, booleans,
 * dates, URLs, collections and bytes, and handles the opposite direction too. Each conversion
 * written here is a pair of functions, or one function used both ways, stored through
 * ValueTransformer under a name. Apart from the boolean conversion, nil passes through unchanged.
 * Input of an unsupported type goes to orvo_handleInvalidValue together with the success flag and
 * error, except that the URL pair builds its own errors. The registrations exist only once
 * registerFoundationValueTransformers has run.
 */
#include "foundation/NamedValueTransformers.h"

#include <cmath>
#include <cstdlib>

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXLog.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/core/NumberText.h"
#include "platform/core/URL.h"
#include "platform/storage/Bundle.h"

// A const at namespace scope is local to its file by default; the extern declarations in the
// header give these names external linkage, so a new one has to be declared there too. They are
// constant-initialised, so static initialisers in other files can already use them.
const char* const ORVOStringValueTransformerName = "ORVOStringValueTransformerName";
const char* const ORVONumberValueTransformerName = "ORVONumberValueTransformerName";
const char* const ORVOBooleanValueTransformerName = "ORVOBooleanValueTransformerName";
const char* const ORVOTimestampValueTransformerName = "ORVOTimestampValueTransformerName";
const char* const ORVOReferenceDateValueTransformerName = "ORVOReferenceDateValueTransformerName";
const char* const ORVOURLJSONTransformerName = "ORVOURLJSONTransformerName";
const char* const ORVODictionaryValueTransformerName = "ORVODictionaryValueTransformerName";
const char* const ORVOArrayValueTransformerName = "ORVOArrayValueTransformerName";
const char* const ORVOBase64EncodedDataValueTransformerName = "ORVOBase64EncodedDataValueTransformerName";
const char* const ORVOEscapedJSONStringTransfomerName = "ORVOEscapedJSONStringTransfomerName";

using platform::Dictionary;
using platform::ErrorPtr;
using platform::Value;

namespace {

// The double value of a text as the platform reads it: leading blanks, an
// optional sign, digits with a fraction and exponent, in the C locale; 0 when
// none (hexadecimal, "inf" and "nan" included).
double doubleValueOfText(const std::string& s) {
    auto n = platform::leadingDecimalNumber(s);
    return n ? n->value : 0;
}

// Only text is converted; anything else comes back as it was, so callers check the type first.
Value numberOf(const Value& v) {
    if (const auto* s = v.asString()) return Value(doubleValueOfText(*s));
    return v;
}

// The number of a value given in milliseconds, from a number or a numeric text.
std::optional<double> millisecondsOf(const Value& v) {
    // Text without a number counts as 0 milliseconds rather than as an error; nullopt is left for
    // other types, which the date transformer reports as invalid.
    if (v.isNumber()) return v.doubleValue();
    if (const auto* s = v.asString()) return doubleValueOfText(*s);
    return std::nullopt;
}

// Serves both directions, so a number becomes its description either way and a string is never
// turned back into a number.
Value stringTransform(const Value& v, bool* success, ErrorPtr* error) {
    if (v.isNil() || v.isString()) return v;
    if (v.isNumber()) return Value(v.description());
    return ValueTransformer::orvo_handleInvalidValue(v, success, error);
}

// Also serves both directions. Here nil becomes false, where the other conversions in this file
// keep it, and unrecognised text becomes false with a warning instead of an error.
Value booleanTransform(const Value& v, bool* success, ErrorPtr* error) {
    if (v.isNil()) return Value(false);
    if (v.isNumber()) {
        bool b = v.boolValue();
        // The warning looks at the number's integer value (0.5 is 0, 1.5 is
        // 1); a NaN or infinite double has none.
        const bool finite = !v.isDouble() || std::isfinite(v.doubleValue());
        const std::int64_t integer = v.int64Value();
        // The warning does not alter the result. A real boolean stays quiet, as do 0, 1, 0.5 and
        // 1.5, while 2 or -1 is logged.
        if (!v.isBool() && (!finite || (integer != 0 && integer != 1)))
            WDXLogWarn("Implicitly casting number [%@] to boolean [%d]", v, b ? 1 : 0);
        return Value(b);
    }
    if (const auto* s = v.asString()) {
        auto lower = [](std::string t) {
            // The cast to unsigned char is needed because std::tolower is undefined for negative
            // char values other than EOF.
            for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return t;
        };
        std::string l = lower(*s);
        // Case is ignored but blanks are not trimmed: "TRUE" matches, while " true" falls through
        // to the warning and gives false.
        if (l == "true") return Value(true);
        if (l == "false") return Value(false);
        WDXLogWarn("Implicitly casting string [%@] to boolean [NO]", v);
        return Value(false);
    }
    return ValueTransformer::orvo_handleInvalidValue(v, success, error);
}

// A text of the URL transformer's errors from the main bundle's strings,
// keyed by the text itself (the text when the bundle has none).
std::string localized(const char* text) {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->localizedStringForKey(text, "", "") : std::string(text);
}

// The URL transformer's error: description and failure-reason format looked
// up in the main bundle's strings, the reason filled with the value.
Value urlError(const char* description, const char* reasonFormat, const Value& v, ErrorPtr* error) {
    // The error is built only when the caller asked for one; nil is returned either way, so
    // callers can return this result directly.
    if (error) {
        Dictionary info;
        info.set(platform::kLocalizedDescriptionKey, Value(localized(description)));
        // The looked-up text is itself the format, so a translation must keep the single %@ that
        // takes the value.
        info.set("NSLocalizedFailureReason", Value(platform::format(localized(reasonFormat), v)));
        if (!v.isNil()) info.set(ORVOValueTransformerInputValueKey, v);
        *error = platform::Error::make(ORVOValueTransformerErrorDomain, ORVOValueTransformerErrorInvalidInput,
                                       Value(std::move(info)));
    }
    return Value();
}

void registerBasicTransformers() {
    ValueTransformer::setValueTransformer(ValueTransformer::makeReversible(stringTransform),
                                          ORVOStringValueTransformerName);
    // The forward direction keeps a number as it is and parses text; the reverse produces a double
    // from either, so the integer 3 is written as 3.0.
    ValueTransformer::setValueTransformer(ValueTransformer::make(
                                              [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                                                  if (v.isNil() || v.isNumber()) return v;
                                                  if (v.isString()) return numberOf(v);
                                                  return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                                              },
                                              [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                                                  if (v.isNil()) return v;
                                                  if (v.isString() || v.isNumber())
                                                      return Value(numberOf(v).doubleValue());
                                                  return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                                              }),
                                          ORVONumberValueTransformerName);
    ValueTransformer::setValueTransformer(ValueTransformer::makeReversible(booleanTransform),
                                          ORVOBooleanValueTransformerName);

    // Builds both date transformers; the offset is the time in seconds from 1970 to the zero point
    // of the incoming milliseconds. With offset 0, an input of 1500 becomes the date 1.5 s after
    // 1970, and the reverse gives (1.5 - 0) * 1000 = 1500. The closures capture the offset by
    // value because they outlive this call.
    auto dateTransformer = [](double epochOffsetSeconds) {
        return ValueTransformer::make(
            [epochOffsetSeconds](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                auto ms = millisecondsOf(v);
                if (!ms) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                return Value(platform::Date{*ms / 1000.0 + epochOffsetSeconds});
            },
            [epochOffsetSeconds](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                auto d = v.asDate();
                if (!d) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                // A date whose milliseconds no 64-bit integer holds (or no
                // number at all) cannot be written.
                const double ms = std::trunc((d->secondsSince1970 - epochOffsetSeconds) * 1000.0);
                // 2^63 is excluded because a 64-bit integer ends one below it, while -2^63 itself
                // fits. NaN fails both comparisons, so the negated test rejects it too; casting
                // such values would be undefined.
                if (!(ms >= -0x1p63 && ms < 0x1p63))
                    return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                return Value::integer(static_cast<std::int64_t>(ms));
            });
    };
    ValueTransformer::setValueTransformer(dateTransformer(0), ORVOTimestampValueTransformerName);
    // This offset moves the zero point: an input of 0 becomes the reference date, and that date is
    // written back as 0.
    ValueTransformer::setValueTransformer(dateTransformer(platform::Date::kReferenceDateOffset),
                                          ORVOReferenceDateValueTransformerName);

    ValueTransformer::setValueTransformer(
        ValueTransformer::make(
            [](const Value& v, bool*, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                const auto* s = v.asString();
                if (!s) return urlError("Could not convert string to URL", "Expected an NSString, got: %@.", v, error);
                auto url = platform::urlWithString(*s);
                if (!url)
                    return urlError("Could not convert string to URL", "Input URL string %@ was malformed", v, error);
                return Value(*url);
            },
            [](const Value& v, bool*, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                const auto* u = v.asUrl();
                if (!u) return urlError("Could not convert URL to string", "Expected an NSURL, got: %@.", v, error);
                return Value(u->text);
            }),
        ORVOURLJSONTransformerName);

    // One function serves both directions, so a dictionary is not written back as text; the
    // escaped JSON transformer below is the one whose reverse produces JSON text.
    ValueTransformer::setValueTransformer(
        ValueTransformer::makeReversible([](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil() || v.isDictionary()) return v;
            if (const auto* s = v.asString()) return orvo_JSONDictionary(*s);
            return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        }),
        ORVODictionaryValueTransformerName);
    ValueTransformer::setValueTransformer(
        ValueTransformer::makeReversible([](const Value& v, bool* success, ErrorPtr* error) -> Value {
            if (v.isNil() || v.isArray()) return v;
            if (const auto* s = v.asString()) return orvo_JSONArray(*s);
            return ValueTransformer::orvo_handleInvalidValue(v, success, error);
        }),
        ORVOArrayValueTransformerName);
}

void registerVantorTransformers() {
    ValueTransformer::setValueTransformer(
        ValueTransformer::make(
            [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                const auto* s = v.asString();
                if (!s) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                auto bytes = platform::base64Decode(*s);
                // Text that does not decode becomes nil without setting success or error, whereas
                // a non-string goes to the invalid-value handler.
                return bytes ? Value(std::move(*bytes)) : Value();
            },
            [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                const auto* d = v.asData();
                if (!d) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                return Value(platform::base64Encode(*d));
            }),
        ORVOBase64EncodedDataValueTransformerName);

    ValueTransformer::setValueTransformer(
        ValueTransformer::make(
            [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                const auto* s = v.asString();
                if (!s) return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                ErrorPtr parseError;
                // Parsing reports into a local error, so the caller's is written only when the
                // result is nil, which counts as failure.
                Value parsed = platform::json::parse(*s, {}, &parseError);
                if (parsed.isNil()) {
                    if (success) *success = false;
                    platform::setError(error, parseError);
                }
                return parsed;
            },
            [](const Value& v, bool* success, ErrorPtr* error) -> Value {
                if (v.isNil()) return v;
                // Only containers are written; a bare string or number is refused before the JSON
                // writer sees it.
                if (!v.isDictionary() && !v.isArray())
                    return ValueTransformer::orvo_handleInvalidValue(v, success, error);
                ErrorPtr writeError;
                auto text = platform::json::write(v, {}, &writeError);
                if (!text) {
                    if (success) *success = false;
                    platform::setError(error, writeError);
                    return Value();
                }
                return Value(std::move(*text));
            }),
        ORVOEscapedJSONStringTransfomerName);

    ValueTransformer::setValueTransformer(ORVOJSONAdapter::makeReverseDefaultModelObjectTransformer(),
                                          ORVOReverseDefaultModelObjectTransformer);
}

}  // namespace

namespace orvo::detail {
// The one function here with external linkage, and so the way for other code to start the
// registration. Every call builds the transformers anew and hands them to setValueTransformer
// under the same names.
void registerFoundationValueTransformers() {
    registerBasicTransformers();
    registerVantorTransformers();
}
}  // namespace orvo::detail
