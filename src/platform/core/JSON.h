// JSON reading and writing for Value, in the platform's dialect.
//
// Reading parses with simdjson straight into a Value tree:
// - the text must be UTF-8 (a leading UTF-8 byte-order mark is skipped);
//   invalid UTF-8, unpaired surrogates in "\u" escapes and unescaped control
//   characters are refused;
//   JSON null becomes the null marker (Value::null());
// - the top level must be an array or an object unless fragmentsAllowed is set;
// - containers may nest at most maxDepth deep (default 512, as the platform's
//   reader); deeper text is refused with an error naming the position;
// - a key that appears twice in one object keeps the position of its first
//   appearance and the value of its last (the platform keeps the last value);
// - integers that fit a signed 64-bit integer read as Int, larger ones up to
//   UINT64_MAX as UInt; integers beyond that, and numbers with a fraction or an
//   exponent, read as Double (the nearest double); numbers beyond the double
//   range (1e400) are refused; "-0" reads as the integer 0, "-0.0" as -0.0.
// Failures return nil and fill the error slot with an error of domain
// "NSCocoaErrorDomain", code 3840, whose localized description names the
// cause, the line and the column (1-based, in characters); the byte offset
// sits under "NSJSONSerializationErrorIndex".
//
// Writing is our own, byte for byte as the platform's writer:
// - compact form without blanks, or the pretty form: two-blank indents, one
//   member per line, "key" : value, empty containers written as "[\n\n]" and
//   "{\n\n}" (with the closing bracket indented), no final line feed;
// - keys in dictionary order, or sorted by code point with sortedKeys;
// - strings: '"' and '\' escaped with a backslash, '/' written as "\/",
//   control characters as \b \f \n \r \t or \u00xx, everything else (non-ASCII
//   included) written raw as UTF-8;
// - integers in decimal; doubles in the shortest form that reads back to the
//   same double: plain digits for decimal exponents from -4 to 15 ("0.1",
//   "100", "0.0001"), otherwise exponent form with at least two exponent
//   digits ("1e+20", "1e-05", "1.5e+300"); an integral double is written
//   without ".0" and -0.0 as "-0";
// - booleans true/false, the null marker null.
// Nil, data, dates, URLs, model objects, NaN or infinite doubles, strings or
// keys that are not valid UTF-8, nesting deeper than kMaxDepthLimit and a
// top level other than an array or a dictionary (unless fragmentsAllowed)
// make writing fail with an error of domain "NSCocoaErrorDomain", code 3851.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform::json {

inline constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
// The platform's "data is corrupted / not in the expected format" code.
inline constexpr long kReadErrorCode = 3840;
// Writing an object that JSON cannot hold.
inline constexpr long kWriteErrorCode = 3851;
// User-info keys of a read error: the byte offset of the fault and the
// developer-facing text (the same text as the localized description).
inline constexpr const char* kErrorIndexKey = "NSJSONSerializationErrorIndex";
inline constexpr const char* kDebugDescriptionKey = "NSDebugDescription";

inline constexpr std::size_t kDefaultMaxDepth = 512;
// The largest nesting either direction accepts; a larger maxDepth is lowered to it.
inline constexpr std::size_t kMaxDepthLimit = 4096;

struct ParseOptions {
    // Accept a top-level string, number, boolean or null.
    bool fragmentsAllowed = false;
    // Deepest nesting of arrays and objects accepted (1 allows "[]" and "{}" only).
    std::size_t maxDepth = kDefaultMaxDepth;
};

struct WriteOptions {
    bool prettyPrinted = false;
    bool sortedKeys = false;
    // Accept a top-level string, number, boolean or null.
    bool fragmentsAllowed = false;
    // Write an integral double with ".0" ("1.0", "-0.0") so that it reads
    // back as a double, not an integer; for our own stored forms, never for
    // peers (the platform writes "1").
    bool integralDoublesWithFraction = false;
};

// The value the text holds, or nil with *error set.
Value parse(std::string_view text, const ParseOptions& options = {}, ErrorPtr* error = nullptr);
Value parse(const Bytes& data, const ParseOptions& options = {}, ErrorPtr* error = nullptr);

// A value inside a text being read in place (see read()): a view into the
// parsed text, cheap to copy and valid only while the reader runs.
class Element {
public:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

    Kind kind() const { return kind_; }
    bool isNull() const { return kind() == Kind::Null; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // The text of a string element; empty for other kinds.
    std::string_view string() const {
        return kind_ == Kind::String ? std::string_view(text_.data, text_.size) : std::string_view();
    }
    // Members of an array or object (0 for other kinds).
    std::size_t count() const;

    // The Value parse() makes of this element: the null marker for null,
    // Int/UInt/Double/Bool for numbers and booleans, and so on. Scalars other
    // than strings cost no allocation.
    Value toValue() const {
        switch (kind_) {
            case Kind::Null:
                return Value::null();
            case Kind::Bool:
                return Value(scalar_.b);
            case Kind::Int:
                return Value::integer(scalar_.i);
            case Kind::UInt:
                return Value::unsignedInteger(scalar_.u);
            case Kind::Double:
                return Value::real(scalar_.d);
            case Kind::String:
                return Value(std::string(string()));
            case Kind::Array:
            case Kind::Object:
                break;
        }
        return containerValue();
    }

    // Calls f(element) for each element of an array, in order, until f returns false.
    template <class F>
    void forEachElement(F&& f) const {
        visitElements(&f, [](void* context, const Element& e) {
            return (*static_cast<std::remove_reference_t<F>*>(context))(e);
        });
    }
    // Calls f(key, value) for each member of an object, in text order (a key
    // given twice is seen twice), until f returns false.
    template <class F>
    void forEachMember(F&& f) const {
        visitMembers(&f, [](void* context, std::string_view key, const Element& e) {
            return (*static_cast<std::remove_reference_t<F>*>(context))(key, e);
        });
    }

private:
    friend struct ElementAccess;
    void visitElements(void* context, bool (*visit)(void*, const Element&)) const;
    void visitMembers(void* context, bool (*visit)(void*, std::string_view, const Element&)) const;
    Value containerValue() const;

    // A string's text, a number's or boolean's value, or for arrays and
    // objects the parser's own element, kept opaque so that this header does
    // not pull in the parser's.
    union {
        struct {
            const char* data;
            std::size_t size;
        } text_;
        union {
            bool b;
            std::int64_t i;
            std::uint64_t u;
            double d;
        } scalar_;
        alignas(8) unsigned char raw_[16];
    };
    Kind kind_ = Kind::Null;
};

// Reads the text in place: it is parsed and checked exactly as parse() does
// (same rules, same errors), then `reader` gets its top-level element.
// Nothing is built until the reader asks for it, which makes this the fast
// way for readers that turn a text straight into typed fields. Elements must
// not outlive the call. The reader may itself parse or read other texts.
// False with *error set when the text is refused (the reader is not called).
bool read(std::string_view text, const ParseOptions& options, ErrorPtr* error,
          const std::function<void(const Element&)>& reader);

// The JSON text of the value, or nullopt with *error set.
std::optional<std::string> write(const Value& value, const WriteOptions& options = {}, ErrorPtr* error = nullptr);
// The same, written into `text` in place of what it held, reusing its
// storage (for callers that write one document after another). False with
// *error set; `text` is then empty.
bool writeInto(std::string& text, const Value& value, const WriteOptions& options = {}, ErrorPtr* error = nullptr);
// The same into bytes after their first `offset` bytes, which stay (zeros
// when `data` is shorter), for a text behind a header. False with *error
// set; `data` then holds the first `offset` bytes only.
bool writeInto(Bytes& data, std::size_t offset, const Value& value, const WriteOptions& options = {},
               ErrorPtr* error = nullptr);

// Whether write() would succeed without options: an array or dictionary at the
// top, holding only strings, finite numbers, booleans, null markers, arrays and
// dictionaries, all text valid UTF-8.
bool isValidJSONObject(const Value& value);

}  // namespace platform::json

CARDSERVICES_API_END
