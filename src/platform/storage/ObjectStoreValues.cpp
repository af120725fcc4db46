#include "platform/storage/ObjectStoreValues.h"

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/core/Base64.h"
#include "platform/core/UTF8.h"
#include "platform/storage/ObjectStoreError.h"

namespace platform::objectstore {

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

bool integralDoubleToInt(double d, std::int64_t* out) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    *out = static_cast<std::int64_t>(d);
    return true;
}

}  // namespace

bool coerceAttributeValue(const AttributeDescription& attribute, const Value& value, Value* out, std::string* reason) {
    if (attribute.type == AttributeType::Transformable) {
        *out = value;
        return true;
    }
    if (!value.hasValue()) {
        *out = Value();
        return true;
    }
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
        case AttributeType::Transformable:
            break;
    }
    return mismatch();
}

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
            double d = value.asDate().value_or(Date{}).secondsSince1970;
            *out = std::isnan(d) ? Value() : Value(d);
            return true;
        }
        case AttributeType::Transformable: {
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
        case AttributeType::Date:
            *out = Value(Date{column.doubleValue()});
            return true;
        case AttributeType::Transformable: {
            Value plain;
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

bool constantColumnValue(const AttributeDescription& attribute, const Value& constant, Value* out) {
    switch (attribute.type) {
        case AttributeType::String:
            if (!constant.isString()) return false;
            *out = constant;
            return true;
        case AttributeType::Int64:
        case AttributeType::Double:
        case AttributeType::Bool:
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

namespace {

constexpr std::size_t kMaxJsonDepth = 256;

bool isValidUtf8(std::string_view s) { return platform::isValidUTF8(s); }

void writeString(std::string_view s, std::string& out) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

void writeTagged(const char* tag, const std::string& text, std::string& out) {
    out += "{\"";
    out += tag;
    out += "\":";
    writeString(text, out);
    out += '}';
}

bool writeValue(const Value& v, std::string& out, std::size_t depth) {
    if (depth > kMaxJsonDepth) return false;
    switch (v.type()) {
        case Value::Type::Nil:
        case Value::Type::Null:
            out += "null";
            return true;
        case Value::Type::Bool:
            out += v.boolValue() ? "true" : "false";
            return true;
        case Value::Type::Int:
            out += std::to_string(v.int64Value());
            return true;
        case Value::Type::UInt:
            out += std::to_string(v.uint64Value());
            return true;
        case Value::Type::Double: {
            double d = *v.asNumber();
            if (std::isnan(d)) {
                writeTagged("$double", "nan", out);
            } else if (std::isinf(d)) {
                writeTagged("$double", d < 0 ? "-inf" : "inf", out);
            } else {
                char buf[64];
                auto res = std::to_chars(buf, buf + sizeof buf, d);
                std::string_view text(buf, res.ptr - buf);
                out += text;
                if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
            }
            return true;
        }
        case Value::Type::String:
            if (isValidUtf8(v.stringRef())) {
                writeString(v.stringRef(), out);
            } else {
                writeTagged("$text", base64Encode(std::string_view(v.stringRef())), out);
            }
            return true;
        case Value::Type::Data:
            writeTagged("$data", base64Encode(v.dataRef()), out);
            return true;
        case Value::Type::Url:
            writeTagged("$url", v.asUrl()->text, out);
            return true;
        case Value::Type::Date: {
            char buf[64];
            auto res = std::to_chars(buf, buf + sizeof buf, v.asDate()->secondsSince1970);
            out += "{\"$date\":";
            out.append(buf, res.ptr);
            out += '}';
            return true;
        }
        case Value::Type::Array: {
            out += '[';
            bool first = true;
            for (const auto& e : v.arrayRef()) {
                if (!first) out += ',';
                first = false;
                if (!writeValue(e, out, depth + 1)) return false;
            }
            out += ']';
            return true;
        }
        case Value::Type::Dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [key, value] : v.dictionaryRef()) {
                if (!first) out += ',';
                first = false;
                if (!isValidUtf8(key)) return false;
                writeString(!key.empty() && key[0] == '$' ? "$" + key : key, out);
                out += ':';
                if (!writeValue(value, out, depth + 1)) return false;
            }
            out += '}';
            return true;
        }
        case Value::Type::Object:
            return false;
    }
    return false;
}

bool readElement(simdjson::dom::element e, Value* out);

bool readTagged(std::string_view tag, simdjson::dom::element e, Value* out) {
    if (tag == "$date") {
        double d = 0;
        if (e.type() == simdjson::dom::element_type::DOUBLE) {
            if (e.get_double().get(d)) return false;
        } else if (e.type() == simdjson::dom::element_type::INT64) {
            std::int64_t i = 0;
            if (e.get_int64().get(i)) return false;
            d = static_cast<double>(i);
        } else {
            return false;
        }
        *out = Value(Date{d});
        return true;
    }
    std::string_view text;
    if (e.get_string().get(text) != simdjson::SUCCESS) return false;
    if (tag == "$data" || tag == "$text") {
        auto bytes = base64Decode(text);
        if (!bytes) return false;
        *out = tag == "$data" ? Value(std::move(*bytes)) : Value(std::string(bytes->begin(), bytes->end()));
        return true;
    }
    if (tag == "$url") {
        *out = Value(Url{std::string(text)});
        return true;
    }
    if (tag == "$double") {
        if (text == "nan")
            *out = Value(std::numeric_limits<double>::quiet_NaN());
        else if (text == "inf")
            *out = Value(std::numeric_limits<double>::infinity());
        else if (text == "-inf")
            *out = Value(-std::numeric_limits<double>::infinity());
        else
            return false;
        return true;
    }
    return false;
}

bool readElement(simdjson::dom::element e, Value* out) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
        case T::NULL_VALUE:
            *out = Value::null();
            return true;
        case T::BOOL: {
            bool b = false;
            if (e.get_bool().get(b)) return false;
            *out = Value(b);
            return true;
        }
        case T::INT64: {
            std::int64_t i = 0;
            if (e.get_int64().get(i)) return false;
            *out = Value(i);
            return true;
        }
        case T::UINT64: {
            std::uint64_t u = 0;
            if (e.get_uint64().get(u)) return false;
            *out = Value::unsignedInteger(u);
            return true;
        }
        case T::DOUBLE: {
            double d = 0;
            if (e.get_double().get(d)) return false;
            *out = Value(d);
            return true;
        }
        case T::STRING: {
            std::string_view t;
            if (e.get_string().get(t)) return false;
            *out = Value(std::string(t));
            return true;
        }
        case T::ARRAY: {
            Array items;
            simdjson::dom::array array;
            if (e.get_array().get(array) != simdjson::SUCCESS) return false;
            for (auto item : array) {
                Value v;
                if (!readElement(item, &v)) return false;
                items.push_back(std::move(v));
            }
            *out = Value(std::move(items));
            return true;
        }
        case T::OBJECT: {
            simdjson::dom::object object;
            if (e.get_object().get(object) != simdjson::SUCCESS) return false;
            if (object.size() == 1) {
                auto field = *object.begin();
                if (!field.key.empty() && field.key[0] == '$' && (field.key.size() < 2 || field.key[1] != '$')) {
                    return readTagged(field.key, field.value, out);
                }
            }
            Dictionary dict;
            for (auto field : object) {
                std::string_view key = field.key;
                if (!key.empty() && key[0] == '$') {
                    if (key.size() < 2 || key[1] != '$') return false;  // a tag inside a larger object
                    key.remove_prefix(1);
                }
                Value v;
                if (!readElement(field.value, &v)) return false;
                dict.set(std::string(key), std::move(v));
            }
            *out = Value(std::move(dict));
            return true;
        }
    }
    return false;
}

}  // namespace

bool encodeJson(const Value& value, std::string* out) {
    out->clear();
    return writeValue(value, *out, 0);
}

bool decodeJson(std::string_view text, Value* out) {
    thread_local simdjson::dom::parser parser;
    thread_local bool allocated = false;
    if (!allocated) {
        if (parser.allocate(simdjson::SIMDJSON_PADDING, kMaxJsonDepth) != simdjson::SUCCESS) return false;
        allocated = true;
    }
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) return false;
    return readElement(root, out);
}

}  // namespace platform::objectstore
