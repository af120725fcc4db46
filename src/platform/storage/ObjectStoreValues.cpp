/*
 * Turns the values assigned to attributes into the column values SQLite keeps, and back again.
 * coerceAttributeValue first brings a value into its attribute's own form; columnValue then makes
 * the column value from it without checking the type again, so the two belong in that order, and
 * attributeValue reverses columnValue when a row is read. Transformable attributes pass through
 * their transformer, if they have one, and then through encodeJson, with decodeJson and the
 * transformer in the opposite order on the way back. constantColumnValue does the like for
 * predicate constants, with looser rules for numbers. The functions share no state and report
 * failure by returning false.
 */
#include "platform/storage/ObjectStoreValues.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/core/UTF8.h"
#include "platform/storage/ObjectStoreError.h"

namespace platform::objectstore {

// SQLite derives a column's affinity from these names. "JSON TEXT" contains TEXT and so gets text
// affinity, while BOOLEAN and TIMESTAMP match none of its patterns and get numeric affinity, which
// keeps a whole REAL as an INTEGER.
const char* columnType(AttributeType type) {
    switch (type) {
        case AttributeType::String:
            return "TEXT";
        case AttributeType::Int64:
            return "INTEGER";
        case AttributeType::Double:
            return "REAL";
        case AttributeType::Bool:
            return "BOOLEAN";
        case AttributeType::Date:
            return "TIMESTAMP";
        case AttributeType::Data:
            return "BLOB";
        case AttributeType::Transformable:
            return "JSON TEXT";
    }
    return "BLOB";
}

namespace {

// Gives the integer a double stands for exactly: 3.0 gives 3, while 3.5, NaN and the infinities
// give false and leave out untouched.
bool integralDoubleToInt(double d, std::int64_t* out) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The range is checked before the cast, because casting a double outside it is undefined.
    // -2^63 is itself an int64 and passes; 2^63 is one more than the largest int64, so the upper
    // bound is exclusive.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    *out = static_cast<std::int64_t>(d);
    return true;
}

}  // namespace

// Writes out only on success and reason only on a mismatch, so a caller can keep its old value
// when this returns false.
bool coerceAttributeValue(const AttributeDescription& attribute, const Value& value, Value* out, std::string* reason) {
    // Anything is accepted here; whether it can be stored is found out later, when columnValue
    // runs the transformer and encodeJson.
    if (attribute.type == AttributeType::Transformable) {
        *out = value;
        return true;
    }
    // An absent value fits an attribute of any type and is normalised to nil, so the cases below
    // deal with real values only.
    if (!value.hasValue()) {
        *out = Value();
        return true;
    }
    // Returns false so that a case can fill in the reason and leave in one statement.
    auto mismatch = [&] {
        *reason = std::string("a value of type ") + value.typeName() + " does not fit the " +
                  attributeTypeName(attribute.type) + " attribute " + attribute.name;
        return false;
    };
    switch (attribute.type) {
        case AttributeType::String:
            if (!value.isString()) return mismatch();
            *out = value;
            return true;
        case AttributeType::Int64: {
            if (value.isBool()) {
                *out = Value(static_cast<std::int64_t>(value.boolValue()));
                return true;
            }
            if (auto i = value.asInt64()) {
                *out = Value(*i);
                return true;
            }
            // A double is taken only when no part of it is lost: 3.0 is kept as 3, while 3.5 or
            // 1e300 is a mismatch instead of being rounded or cut.
            std::int64_t i = 0;
            if (value.isDouble() && integralDoubleToInt(*value.asNumber(), &i)) {
                *out = Value(i);
                return true;
            }
            return mismatch();
        }
        case AttributeType::Double:
            if (!value.isNumber()) return mismatch();
            *out = Value(value.doubleValue());
            return true;
        case AttributeType::Bool: {
            if (value.isBool()) {
                *out = value;
                return true;
            }
            auto n = value.asNumber();
            // Numbers stand for a Bool only when they are exactly 0 or 1; 2 or 0.5 is a mismatch,
            // not true.
            if (n && (*n == 0 || *n == 1)) {
                *out = Value(*n == 1);
                return true;
            }
            return mismatch();
        }
        case AttributeType::Date:
            if (!value.isDate()) return mismatch();
            *out = value;
            return true;
        case AttributeType::Data:
            if (!value.isData()) return mismatch();
            *out = value;
            return true;
        // Already returned at the top; the case is listed so that the switch names each attribute
        // type.
        case AttributeType::Transformable:
            break;
    }
    return mismatch();
}

// Expects a value that coerceAttributeValue has accepted. error may be null, and out is left as it
// was on failure. A null marker in a transformable attribute does not become NULL at once but goes
// on to the transformer and the JSON form, as it may be a value of its own there.
bool columnValue(const AttributeDescription& attribute, const Value& value, Value* out, ErrorPtr* error) {
    if (value.isNil() || (!value.hasValue() && attribute.type != AttributeType::Transformable)) {
        *out = Value();
        return true;
    }
    switch (attribute.type) {
        case AttributeType::String:
        case AttributeType::Data:
            *out = value;
            return true;
        case AttributeType::Int64:
            *out = Value(value.int64Value());
            return true;
        // SQLite keeps NaN as NULL; say so here too, so that unsaved and
        // saved objects compare alike.
        case AttributeType::Double: {
            double d = value.doubleValue();
            *out = std::isnan(d) ? Value() : Value(d);
            return true;
        }
        case AttributeType::Bool:
            *out = Value(static_cast<std::int64_t>(value.boolValue()));
            return true;
        case AttributeType::Date: {
            // The type is not checked here: anything but a date would be stored as a default Date.
            // NaN seconds become NULL, as for doubles.
            double d = value.asDate().value_or(Date{}).secondsSince1970;
            *out = std::isnan(d) ? Value() : Value(d);
            return true;
        }
        case AttributeType::Transformable: {
            // Starts as the value itself and is replaced by the transformer's result, so the steps
            // below are the same with and without a transformer.
            Value plain = value;
            if (attribute.transformer) {
                auto stored = attribute.transformer->storedValue(value);
                if (!stored) {
                    if (error) {
                        *error = Error::withDescription(
                            kCocoaErrorDomain, ObjectStoreError::ValidationValue,
                            "The transformer of the attribute " + attribute.name + " could not store its value");
                    }
                    return false;
                }
                plain = *stored;
            }
            // A transformer may turn a value into nil. That is stored as NULL, not as JSON text,
            // and attributeValue then gives nil back without calling the transformer.
            if (plain.isNil()) {
                *out = Value();
                return true;
            }
            std::string json;
            if (!encodeJson(plain, &json)) {
                if (error) {
                    *error = Error::withDescription(
                        kCocoaErrorDomain, ObjectStoreError::ValidationValue,
                        "The value of the attribute " + attribute.name + " holds an object that needs a transformer");
                }
                return false;
            }
            *out = Value(std::move(json));
            return true;
        }
    }
    return false;
}

// NULL reads as nil for each type, before the transformer or the JSON reader is asked. error may
// be null.
bool attributeValue(const AttributeDescription& attribute, const Value& column, Value* out, ErrorPtr* error) {
    if (column.isNil()) {
        *out = Value();
        return true;
    }
    switch (attribute.type) {
        case AttributeType::String:
        case AttributeType::Data:
        case AttributeType::Int64:
        case AttributeType::Double:
            *out = column;
            return true;
        case AttributeType::Bool:
            *out = Value(column.int64Value() != 0);
            return true;
        // Read as a number of either kind: numeric affinity lets SQLite hand back 86400.0 as the
        // integer 86400.
        case AttributeType::Date:
            *out = Value(Date{column.doubleValue()});
            return true;
        case AttributeType::Transformable: {
            Value plain;
            // Undoes columnValue in reverse: first the JSON text, then the transformer, which
            // therefore sees the same plain form it once returned.
            if (!column.isString() || !decodeJson(column.stringRef(), &plain)) {
                if (error) {
                    *error = Error::withDescription(
                        kCocoaErrorDomain, ObjectStoreError::CoreData,
                        "The stored value of the attribute " + attribute.name + " is not readable");
                }
                return false;
            }
            if (attribute.transformer) {
                auto v = attribute.transformer->attributeValue(plain);
                if (!v) {
                    if (error) {
                        *error = Error::withDescription(
                            kCocoaErrorDomain, ObjectStoreError::CoreData,
                            "The transformer of the attribute " + attribute.name + " could not read its stored value");
                    }
                    return false;
                }
                plain = std::move(*v);
            }
            *out = std::move(plain);
            return true;
        }
    }
    return false;
}

// Nil fits none of the types here and gives false, so a test against nil has to be handled before
// this is called.
bool constantColumnValue(const AttributeDescription& attribute, const Value& constant, Value* out) {
    switch (attribute.type) {
        case AttributeType::String:
            if (!constant.isString()) return false;
            *out = constant;
            return true;
        case AttributeType::Int64:
        case AttributeType::Double:
        case AttributeType::Bool:
            // The constant keeps its own number type instead of being forced into the attribute's,
            // so that comparing an Int64 attribute with 2.5 compares with 2.5 and not with 2.
            // Integers are tried first to stay exact; one above the int64 range is compared as a
            // double.
            if (constant.isBool()) {
                *out = Value(static_cast<std::int64_t>(constant.boolValue()));
            } else if (auto i = constant.asInt64()) {
                *out = Value(*i);
            } else if (constant.isNumber()) {
                *out = Value(constant.doubleValue());
            } else {
                return false;
            }
            return true;
        case AttributeType::Date:
            if (!constant.isDate()) return false;
            *out = Value(constant.asDate()->secondsSince1970);
            return true;
        case AttributeType::Data:
            if (!constant.isData()) return false;
            *out = constant;
            return true;
        case AttributeType::Transformable:
            return false;
    }
    return false;
}

// ---- JSON form ----
//
// The stored text is platform::json's compact form of a plain tree in which
// the values JSON cannot hold are tagged (see encodeJson). Rows written by
// earlier versions (which did not escape "/" and wrote control characters as
// \u00xx) are the same JSON and read alike.

namespace {

// Deepest nesting of arrays and dictionaries a stored value may have; a tag
// adds one level in the text.
constexpr std::size_t kMaxJsonDepth = 256;

// A tag is a dictionary with this single key. It cannot be confused with stored data, because
// toTree adds a "$" to a dictionary's own keys that begin with one.
Value tagged(const char* tag, Value value) { return Value(Dictionary{{tag, std::move(value)}}); }

// The plain tree of a value; false for model objects, keys that are not
// valid UTF-8 and nesting deeper than kMaxJsonDepth.
bool toTree(const Value& v, Value* out, std::size_t depth) {
    // The value itself is depth 0 and each array or dictionary around an element adds one, so 256
    // levels pass and the next is refused. This also bounds the recursion.
    if (depth > kMaxJsonDepth) return false;
    switch (v.type()) {
        case Value::Type::Nil:
        // JSON has one null for both, so a nil inside an array or dictionary reads back as the
        // null marker.
        case Value::Type::Null:
            *out = Value::null();
            return true;
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
            *out = v;
            return true;
        case Value::Type::Double: {
            const double d = *v.asNumber();
            if (std::isnan(d))
                *out = tagged("$double", Value("nan"));
            else if (std::isinf(d))
                *out = tagged("$double", Value(d < 0 ? "-inf" : "inf"));
            else
                *out = v;
            return true;
        }
        // JSON text must be valid UTF-8, so a string that is not is kept byte for byte as base64
        // under its own tag and comes back as a string, not as data.
        case Value::Type::String:
            *out =
                isValidUTF8(v.stringRef()) ? v : tagged("$text", Value(base64Encode(std::string_view(v.stringRef()))));
            return true;
        case Value::Type::Data:
            *out = tagged("$data", Value(base64Encode(v.dataRef())));
            return true;
        case Value::Type::Url:
            *out = tagged("$url", Value(v.asUrl()->text));
            return true;
        case Value::Type::Date: {
            const double seconds = v.asDate()->secondsSince1970;
            // Stored as the number the date is; a whole number of seconds
            // without a fraction, as it always was.
            std::int64_t whole = 0;
            *out = tagged("$date", integralDoubleToInt(seconds, &whole) ? Value(whole) : Value(seconds));
            // JSON has no number for NaN or infinite seconds, so such a date is refused even
            // though out has been written.
            return std::isfinite(seconds);
        }
        case Value::Type::Array: {
            Array items;
            items.reserve(v.arrayRef().size());
            for (const auto& e : v.arrayRef()) {
                Value item;
                if (!toTree(e, &item, depth + 1)) return false;
                items.push_back(std::move(item));
            }
            *out = Value(std::move(items));
            return true;
        }
        case Value::Type::Dictionary: {
            Dictionary dict;
            dict.reserve(v.dictionaryRef().size());
            for (const auto& [key, value] : v.dictionaryRef()) {
                // A key has to stay a string and cannot be replaced by a tag, so one key of
                // invalid UTF-8 refuses the whole value.
                if (!isValidUTF8(key)) return false;
                Value item;
                if (!toTree(value, &item, depth + 1)) return false;
                // The key "$date" is written "$$date" and "$$x" is written "$$$x"; fromTree takes
                // exactly one "$" off again. Empty keys are left alone.
                dict.set(!key.empty() && key[0] == '$' ? "$" + key : key, std::move(item));
            }
            *out = Value(std::move(dict));
            return true;
        }
        case Value::Type::Object:
            return false;
    }
    return false;
}

// Whether toTree gives the value back unchanged wherever json::write
// accepts it: no key to escape, no nesting beyond the limit.
bool isOwnTree(const Value& v, std::size_t depth) {
    // Must count depth as toTree does, or the short way in encodeJson would accept values the long
    // way refuses.
    if (depth > kMaxJsonDepth) return false;
    if (const Array* a = v.asArray()) {
        for (const auto& e : *a)
            if (!isOwnTree(e, depth + 1)) return false;
    } else if (const Dictionary* d = v.asDictionary()) {
        for (const auto& [key, value] : *d)
            if ((!key.empty() && key[0] == '$') || !isOwnTree(value, depth + 1)) return false;
    }
    // Scalars pass here even when they need a tag, such as NaN or a date. json::write then refuses
    // them, and encodeJson falls back to toTree.
    return true;
}

// Reads what tagged wrote. An unknown tag or content of the wrong kind gives false, so damaged
// text is reported instead of turning into an ordinary dictionary.
bool fromTagged(std::string_view tag, const Value& v, Value* out) {
    if (tag == "$date") {
        if (!v.isNumber() || v.isBool()) return false;
        *out = Value(Date{v.doubleValue()});
        return true;
    }
    const std::string* text = v.asString();
    if (!text) return false;
    if (tag == "$data" || tag == "$text") {
        auto bytes = base64Decode(*text);
        if (!bytes) return false;
        *out = tag == "$data" ? Value(std::move(*bytes)) : Value(std::string(bytes->begin(), bytes->end()));
        return true;
    }
    if (tag == "$url") {
        *out = Value(Url{*text});
        return true;
    }
    if (tag == "$double") {
        if (*text == "nan")
            *out = Value(std::numeric_limits<double>::quiet_NaN());
        else if (*text == "inf")
            *out = Value(std::numeric_limits<double>::infinity());
        else if (*text == "-inf")
            *out = Value(-std::numeric_limits<double>::infinity());
        else
            return false;
        return true;
    }
    return false;
}

// The value of a plain tree read from the store: tags resolved, "$$" keys
// given back their one "$".
bool fromTree(const Value& v, Value* out) {
    if (const Array* a = v.asArray()) {
        Array items;
        items.reserve(a->size());
        for (const auto& e : *a) {
            Value item;
            if (!fromTree(e, &item)) return false;
            items.push_back(std::move(item));
        }
        *out = Value(std::move(items));
        return true;
    }
    const Dictionary* d = v.asDictionary();
    if (!d) {
        *out = v;
        return true;
    }
    // A sole key with one leading "$" is a tag: {"$date": 5} is a date, while {"$$date": 5} is a
    // dictionary whose key is "$date". A bare "$" counts as a tag too and is refused, as toTree
    // writes that key as "$$".
    if (d->size() == 1) {
        const auto& [key, value] = *d->begin();
        if (!key.empty() && key[0] == '$' && (key.size() < 2 || key[1] != '$')) return fromTagged(key, value, out);
    }
    Dictionary dict;
    dict.reserve(d->size());
    for (const auto& [key, value] : *d) {
        std::string_view k = key;
        if (!k.empty() && k[0] == '$') {
            if (k.size() < 2 || k[1] != '$') return false;  // a tag inside a larger object
            k.remove_prefix(1);
        }
        Value item;
        if (!fromTree(value, &item)) return false;
        dict.set(std::string(k), std::move(item));
    }
    *out = Value(std::move(dict));
    return true;
}

}  // namespace

// Clears out first, so it is empty whenever this returns false.
bool encodeJson(const Value& value, std::string* out) {
    out->clear();
    json::WriteOptions options;
    // An attribute may hold a lone string or number, so a text without an array or object around
    // it has to be legal here and in decodeJson.
    options.fragmentsAllowed = true;
    options.integralDoublesWithFraction = true;
    // Most stored values are their own plain tree: they are written as they
    // are, without building a copy. The writer refuses everything a tag
    // would stand for (nil, bytes, dates, URLs, models, NaN and infinite
    // doubles, invalid UTF-8); those go the long way below.
    if (isOwnTree(value, 0)) {
        if (auto text = json::write(value, options)) {
            *out = std::move(*text);
            return true;
        }
    }
    Value tree;
    if (!toTree(value, &tree, 0)) return false;
    auto text = json::write(tree, options);
    if (!text) return false;
    *out = std::move(*text);
    return true;
}

bool decodeJson(std::string_view text, Value* out) {
    json::ParseOptions options;
    options.fragmentsAllowed = true;
    // The text may nest deeper than the value, since a tag puts one more object around the
    // innermost one; the limit leaves room for that. It also bounds fromTree, which has no depth
    // check of its own.
    options.maxDepth = kMaxJsonDepth + 2;
    Value tree = json::parse(text, options);
    if (tree.isNil()) return false;
    return fromTree(tree, out);
}

}  // namespace platform::objectstore
