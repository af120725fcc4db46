#include "platform/core/JSON.h"

#include <simdjson.h>

#include <locale.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/core/Hex.h"
#include "platform/core/UTF8.h"

namespace platform::json {

namespace {

// ---------------------------------------------------------------------------
// Errors

ErrorPtr makeError(long code, std::string text, std::optional<std::size_t> index = std::nullopt) {
    Dictionary info;
    info.set(kDebugDescriptionKey, Value(text));
    if (index) info.set(kErrorIndexKey, Value(static_cast<unsigned long long>(*index)));
    info.set(kLocalizedDescriptionKey, Value(std::move(text)));
    return Error::make(kErrorDomain, code, Value(std::move(info)));
}

// "Invalid JSON at line L, column C: cause." with the column counted in characters.
ErrorPtr readError(std::string_view text, std::size_t offset, std::string_view cause) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    std::string message = "Invalid JSON at line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    message += cause;
    message += '.';
    return makeError(kReadErrorCode, std::move(message), offset);
}

std::size_t clampDepth(std::size_t depth) { return std::clamp<std::size_t>(depth, 1, kMaxDepthLimit); }

// ---------------------------------------------------------------------------
// Diagnosis
//
// simdjson says that a text is wrong but not where. When it refuses a text,
// this strict scanner walks the text once more to find the first fault and
// name it. It also finds the integers beyond 64 bits, which simdjson refuses
// and which we read as doubles.

struct Fault {
    std::size_t offset;
    std::string cause;
};

struct Diagnosis {
    std::optional<Fault> fault;
    // Offsets just past integers that do not fit 64 bits.
    std::vector<std::size_t> bigIntegerEnds;
};

class Scanner {
public:
    Scanner(std::string_view text, const ParseOptions& options)
        : s_(text), fragmentsAllowed_(options.fragmentsAllowed), maxDepth_(clampDepth(options.maxDepth)) {}

    Diagnosis run() {
        Diagnosis d;
        d.fault = scanDocument(d);
        return d;
    }

private:
    enum class Container : std::uint8_t { Array, Object };

    bool atEnd() const { return i_ >= s_.size(); }
    unsigned char peek() const { return atEnd() ? 0 : static_cast<unsigned char>(s_[i_]); }
    void skipWhitespace() {
        while (!atEnd()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++i_;
        }
    }
    Fault fault(std::size_t at, std::string cause) const { return Fault{at, std::move(cause)}; }

    std::optional<Fault> scanDocument(Diagnosis& d) {
        skipWhitespace();
        if (atEnd()) return fault(i_, "no value (the text is empty or only white space)");
        if (!fragmentsAllowed_ && peek() != '[' && peek() != '{')
            return fault(i_, "JSON text did not start with array or object and option to allow fragments not set");

        std::vector<Container> stack;
        // Each pass reads one value, then the separators after it.
        for (;;) {
            skipWhitespace();
            const std::size_t start = i_;
            const unsigned char c = peek();
            if (atEnd()) return fault(i_, endInside(stack, "a value"));
            if (c == '[' || c == '{') {
                if (stack.size() >= maxDepth_)
                    return fault(
                        i_, "too many nested arrays or dictionaries (the limit is " + std::to_string(maxDepth_) + ")");
                stack.push_back(c == '[' ? Container::Array : Container::Object);
                ++i_;
                skipWhitespace();
                if (peek() == (c == '[' ? ']' : '}')) {
                    ++i_;
                    stack.pop_back();
                } else if (c == '[') {
                    continue;  // the first element
                } else if (auto f = scanKey(stack)) {
                    return f;
                } else {
                    continue;  // the first member's value
                }
            } else if (c == '"') {
                if (auto f = scanString()) return f;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (auto f = scanNumber(d)) return f;
            } else if (c == 't' || c == 'f' || c == 'n') {
                const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                if (s_.substr(i_, word.size()) != word)
                    return fault(start, "invalid literal (expected " + std::string(word) + ")");
                i_ += word.size();
            } else {
                return fault(start, unexpected("a value"));
            }

            // After a value: close containers, or find the separator to the next value.
            for (;;) {
                skipWhitespace();
                if (stack.empty()) {
                    if (!atEnd()) return fault(i_, "unexpected " + describeAt(i_) + " after the JSON text");
                    return std::nullopt;
                }
                const bool inArray = stack.back() == Container::Array;
                if (atEnd()) return fault(i_, endInside(stack, inArray ? "',' or ']'" : "',' or '}'"));
                const unsigned char n = peek();
                if (n == (inArray ? ']' : '}')) {
                    ++i_;
                    stack.pop_back();
                    continue;
                }
                if (n != ',') return fault(i_, unexpected(inArray ? "',' or ']' in array" : "',' or '}' in object"));
                ++i_;
                if (!inArray) {
                    if (auto f = scanKey(stack)) return f;
                }
                break;
            }
        }
    }

    // A key, the colon after it and the white space before the value.
    std::optional<Fault> scanKey(const std::vector<Container>& stack) {
        skipWhitespace();
        if (atEnd()) return fault(i_, endInside(stack, "a string key"));
        if (peek() != '"') return fault(i_, unexpected("a string key in object"));
        if (auto f = scanString()) return f;
        skipWhitespace();
        if (atEnd()) return fault(i_, endInside(stack, "':'"));
        if (peek() != ':') return fault(i_, unexpected("':' after object key"));
        ++i_;
        return std::nullopt;
    }

    std::optional<Fault> scanString() {
        const std::size_t open = i_++;
        for (;;) {
            if (atEnd()) return fault(open, "unterminated string");
            const unsigned char c = peek();
            if (c == '"') {
                ++i_;
                return std::nullopt;
            }
            if (c == '\\') {
                const unsigned char e = i_ + 1 < s_.size() ? static_cast<unsigned char>(s_[i_ + 1]) : 0;
                if (e == 'u') {
                    auto unit = hex4(i_ + 2);
                    if (!unit) return fault(i_, "invalid \\u escape (expected four hexadecimal digits)");
                    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return fault(i_, "unpaired surrogate in \\u escape");
                    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                        std::optional<unsigned> low;
                        if (s_.substr(i_ + 6, 2) == "\\u") low = hex4(i_ + 8);
                        if (!low || *low < 0xDC00 || *low > 0xDFFF)
                            return fault(i_, "unpaired surrogate in \\u escape");
                        i_ += 6;
                    }
                    i_ += 6;
                } else if (e != 0 && std::strchr("\"\\/bfnrt", e)) {
                    i_ += 2;
                } else {
                    return fault(i_, "invalid escape sequence in string");
                }
            } else if (c < 0x20) {
                return fault(i_, "unescaped control character in string");
            } else if (c < 0x80) {
                ++i_;
            } else {
                const std::size_t n = utf8SequenceLength(s_, i_);
                if (n == 0) return fault(i_, "invalid UTF-8 in string");
                i_ += n;
            }
        }
    }

    std::optional<unsigned> hex4(std::size_t at) const {
        if (at + 4 > s_.size()) return std::nullopt;
        unsigned v = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const char c = s_[k];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            v = v * 16 + digit;
        }
        return v;
    }

    std::optional<Fault> scanNumber(Diagnosis& d) {
        const std::size_t start = i_;
        const auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
        const bool negative = peek() == '-';
        if (negative) ++i_;
        const std::size_t intStart = i_;
        if (!digit()) return fault(start, "invalid number (no digits)");
        if (peek() == '0') {
            ++i_;
            if (digit()) return fault(start, "invalid number (leading zero)");
        } else {
            while (digit()) ++i_;
        }
        const std::size_t intEnd = i_;
        bool integer = true;
        if (peek() == '.') {
            integer = false;
            ++i_;
            if (!digit()) return fault(start, "invalid number (no digits after the decimal point)");
            while (digit()) ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integer = false;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digit()) return fault(start, "invalid number (no digits in the exponent)");
            while (digit()) ++i_;
        }
        const std::string_view token = s_.substr(start, i_ - start);
        if (integer) {
            const std::string_view digits = s_.substr(intStart, intEnd - intStart);
            const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
            const bool fits = digits.size() < limit.size() || (digits.size() == limit.size() && digits <= limit);
            if (fits) return std::nullopt;
            d.bigIntegerEnds.push_back(i_);
        }
        if (std::isinf(toDouble(token))) return fault(start, "number out of range");
        return std::nullopt;
    }

    static double toDouble(std::string_view token) {
        static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        const std::string copy(token);
        return strtod_l(copy.c_str(), nullptr, cLocale);
    }

    std::string describeAt(std::size_t at) const {
        const auto c = static_cast<unsigned char>(s_[at]);
        if (c >= 0x21 && c < 0x7F) return std::string("character '") + static_cast<char>(c) + "'";
        char buf[16];
        std::snprintf(buf, sizeof buf, "byte 0x%02X", c);
        return buf;
    }
    std::string unexpected(std::string_view expected) const {
        return "unexpected " + describeAt(i_) + ", expected " + std::string(expected);
    }
    static std::string endInside(const std::vector<Container>& stack, std::string_view expected) {
        std::string where = stack.empty()                      ? ""
                            : stack.back() == Container::Array ? " inside an array"
                                                               : " inside an object";
        return "unexpected end of text" + where + ", expected " + std::string(expected);
    }

    std::string_view s_;
    std::size_t i_ = 0;
    bool fragmentsAllowed_;
    std::size_t maxDepth_;
};

// ---------------------------------------------------------------------------
// Reading

// Each thread keeps one parser and buffer for reuse (simdjson needs about 14
// bytes per byte of capacity). They grow with the texts read, up to
// kCachedParserLimit; larger texts get a parser of their own. A parser grown
// beyond kKeptParserCapacity is given back at the thread's next text of at most
// that size, so a thread that reads a run of large texts reuses its memory and
// one that goes back to ordinary traffic returns it.
constexpr std::size_t kKeptParserCapacity = 1u << 20;
constexpr std::size_t kCachedParserLimit = 8u << 20;

// Turns simdjson's tree into Values, without recursion, so that deep nesting
// costs heap rather than stack. Finished values wait on one shared stack until
// their container closes, so each array and dictionary is allocated once at
// its final size. simdjson's own depth check counts a little differently from
// ours (an empty innermost container is not a level for it), so it runs one
// level looser and this builder holds the bound.
class Builder {
public:
    // Nil when the nesting exceeds the bound.
    Value build(simdjson::dom::element root, std::size_t maxDepth) {
        Value v = walk(root, maxDepth);
        release(open_);
        release(values_);
        release(keys_);
        return v;
    }

private:
    // Flattened so that simdjson's small iteration helpers are inlined here
    // (the compiler otherwise leaves some out of this hot loop).
    [[gnu::flatten]] Value walk(simdjson::dom::element root, std::size_t maxDepth) {
        simdjson::dom::element current = root;
        for (;;) {
            switch (current.type()) {
                case simdjson::dom::element_type::ARRAY:
                case simdjson::dom::element_type::OBJECT:
                    if (open_.size() >= maxDepth) return Value();
                    open_.emplace_back(current, values_.size(), keys_.size());
                    break;
                default:
                    values_.push_back(scalar(current));
            }
            // Start the next member of the innermost open container, closing finished ones.
            for (;;) {
                if (open_.empty()) return std::move(values_.back());
                if (open_.back().next(current, keys_)) break;
                close();
            }
        }
    }

    // One open array or object.
    struct Open {
        Open(simdjson::dom::element e, std::size_t valueBase, std::size_t keyBase)
            : isObject(e.type() == simdjson::dom::element_type::OBJECT), valueBase(valueBase), keyBase(keyBase) {
            if (isObject) {
                const simdjson::dom::object o = e.get_object().value_unsafe();
                memberAt = o.begin();
                memberEnd = o.end();
            } else {
                const simdjson::dom::array a = e.get_array().value_unsafe();
                elementAt = a.begin();
                elementEnd = a.end();
            }
        }

        bool next(simdjson::dom::element& child, std::vector<std::string_view>& keys) {
            if (isObject) {
                if (!(memberAt != memberEnd)) return false;
                keys.push_back(memberAt.key());
                child = memberAt.value();
                ++memberAt;
            } else {
                if (!(elementAt != elementEnd)) return false;
                child = *elementAt;
                ++elementAt;
            }
            return true;
        }

        bool isObject;
        std::size_t valueBase, keyBase;
        simdjson::dom::array::iterator elementAt, elementEnd;
        simdjson::dom::object::iterator memberAt, memberEnd;
    };

    void close() {
        const Open& o = open_.back();
        const std::span<Value> members(values_.data() + o.valueBase, values_.size() - o.valueBase);
        Value done;
        if (o.isObject) {
            done = Value::dictionaryMovingFrom(
                std::span<const std::string_view>(keys_.data() + o.keyBase, members.size()), members);
            keys_.resize(o.keyBase);
        } else {
            done = Value::arrayMovingFrom(members);
        }
        values_.resize(o.valueBase);
        values_.push_back(std::move(done));
        open_.pop_back();
    }

    // Empties a stack, keeping its storage unless a large text left it big.
    template <class T>
    static void release(std::vector<T>& stack) {
        if (stack.capacity() * sizeof(T) > kKeptStackBytes) {
            std::vector<T>().swap(stack);
        } else {
            stack.clear();
        }
    }
    static constexpr std::size_t kKeptStackBytes = 256u << 10;

    static Value scalar(simdjson::dom::element e) {
        using simdjson::dom::element_type;
        switch (e.type()) {
            case element_type::STRING:
                return Value(e.get_string().value_unsafe());
            case element_type::INT64:
                return Value::integer(e.get_int64().value_unsafe());
            case element_type::UINT64:
                return Value::unsignedInteger(e.get_uint64().value_unsafe());
            case element_type::DOUBLE:
                return Value::real(e.get_double().value_unsafe());
            case element_type::BOOL:
                return Value(e.get_bool().value_unsafe());
            case element_type::NULL_VALUE:
                return Value::null();
            case element_type::ARRAY:
            case element_type::OBJECT:
                break;
        }
        return Value();
    }

    // Kept between texts (the reader keeps one builder per thread) so that
    // their storage is not allocated again for every text.
    std::vector<Open> open_;
    std::vector<Value> values_;
    // Keys of the open objects' members; they point into simdjson's string buffer.
    std::vector<std::string_view> keys_;
};

struct ReaderState {
    simdjson::dom::parser parser;
    std::vector<char> buffer;
    Builder builder;
    // Set while a reader works on this state's document; a text read or
    // parsed meanwhile on the same thread gets a state of its own.
    bool busy = false;
};

// simdjson's depth limit counts only non-empty containers, and it refuses a
// container at its limit. Run with our bound it therefore accepts exactly the
// texts whose non-empty containers nest less deep than the bound, all of which
// are within our bound (an empty innermost container adds one level). A text
// whose non-empty containers reach the bound is refused by it and checked by
// the scanner, which applies our rule; if it is within bounds, it is parsed
// again one level looser.
simdjson::error_code runParser(ReaderState& state, std::string_view text, std::size_t simdjsonDepth,
                               simdjson::dom::element& root) {
    if (state.parser.max_depth() != simdjsonDepth || state.parser.capacity() < text.size()) {
        const std::size_t capacity = std::max(text.size(), state.parser.capacity());
        if (auto err = state.parser.allocate(capacity, simdjsonDepth)) return err;
    }
    state.buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
    if (!text.empty()) std::memcpy(state.buffer.data(), text.data(), text.size());
    std::memset(state.buffer.data() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return state.parser.parse(state.buffer.data(), text.size(), false).get(root);
}

// The thread's cached reader state, or a fresh one (kept in `own`) for texts
// above the limit and for texts read while the cached state is in use.
ReaderState& stateFor(std::string_view text, std::unique_ptr<ReaderState>& own) {
    thread_local ReaderState cached;
    if (text.size() > kCachedParserLimit || cached.busy) {
        own = std::make_unique<ReaderState>();
        return *own;
    }
    if (text.size() <= kKeptParserCapacity && cached.parser.capacity() > kKeptParserCapacity) {
        cached.parser = simdjson::dom::parser();
        std::vector<char>().swap(cached.buffer);
    }
    return cached;
}

// Parses the text with the state's parser, applying every rule of the
// reader. On success `root` is the top-level element of the state's document.
bool parseDocument(std::string_view text, const ParseOptions& options, ReaderState& state, simdjson::dom::element& root,
                   ErrorPtr* error) {
    const std::string_view original = text;
    std::size_t bomLength = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        bomLength = 3;
        text.remove_prefix(3);
    }
    if (text.size() > simdjson::SIMDJSON_MAXSIZE_BYTES) {
        setError(error, readError(original, 0, "the text is too large (" + std::to_string(text.size()) + " bytes)"));
        return false;
    }
    const std::size_t maxDepth = clampDepth(options.maxDepth);
    const auto acceptable = [&] {
        const auto type = root.type();
        return options.fragmentsAllowed || type == simdjson::dom::element_type::ARRAY ||
               type == simdjson::dom::element_type::OBJECT;
    };

    simdjson::error_code err = runParser(state, text, maxDepth, root);
    if (!err && acceptable()) return true;

    Diagnosis d = Scanner(text, options).run();
    if (d.fault) {
        setError(error, readError(original, d.fault->offset + bomLength, d.fault->cause));
        return false;
    }
    std::string patched;
    std::string_view current = text;
    if (!d.bigIntegerEnds.empty()) {
        // Integers beyond 64 bits read as doubles: mark them as such and parse again.
        patched.reserve(text.size() + 2 * d.bigIntegerEnds.size());
        std::size_t from = 0;
        for (std::size_t end : d.bigIntegerEnds) {
            patched.append(text.substr(from, end - from));
            patched += ".0";
            from = end;
        }
        patched.append(text.substr(from));
        current = patched;
        err = runParser(state, current, maxDepth, root);
        if (!err) return true;
    }
    if (err == simdjson::DEPTH_ERROR) {
        // Non-empty containers nest exactly as deep as the bound allows.
        err = runParser(state, current, maxDepth + 1, root);
        if (!err) return true;
    }
    // simdjson refused something the scanner let through: report its reason.
    setError(error, readError(original, bomLength,
                              std::string("the text could not be parsed (") + simdjson::error_message(err) + ")"));
    return false;
}

Value parseText(std::string_view text, const ParseOptions& options, ErrorPtr* error) {
    std::unique_ptr<ReaderState> own;
    ReaderState& state = stateFor(text, own);
    simdjson::dom::element root;
    if (!parseDocument(text, options, state, root, error)) return Value();
    // The document is within the depth bound; the builder's own bound is a backstop.
    Value v = state.builder.build(root, kMaxDepthLimit);
    if (!v) setError(error, readError(text, 0, "too many nested arrays or dictionaries"));
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading in place

struct ElementAccess {
    static_assert(sizeof(simdjson::dom::element) == sizeof(Element::raw_));
    static_assert(std::is_trivially_copyable_v<simdjson::dom::element>);

    static simdjson::dom::element get(const Element& e) {
        simdjson::dom::element out;
        std::memcpy(static_cast<void*>(&out), e.raw_, sizeof out);
        return out;
    }
    static Element make(simdjson::dom::element from) {
        Element e;
        using Kind = Element::Kind;
        e.kind_ = kindOf(from);
        switch (e.kind_) {
            case Kind::String: {
                const std::string_view text = from.get_string().value_unsafe();
                e.text_ = {text.data(), text.size()};
                break;
            }
            case Kind::Int:
                e.scalar_.i = from.get_int64().value_unsafe();
                break;
            case Kind::UInt:
                e.scalar_.u = from.get_uint64().value_unsafe();
                break;
            case Kind::Double:
                e.scalar_.d = from.get_double().value_unsafe();
                break;
            case Kind::Bool:
                e.scalar_.b = from.get_bool().value_unsafe();
                break;
            case Kind::Null:
                break;
            case Kind::Array:
            case Kind::Object:
                std::memcpy(e.raw_, static_cast<const void*>(&from), sizeof from);
                break;
        }
        return e;
    }
    static Element::Kind kindOf(simdjson::dom::element e) {
        using Kind = Element::Kind;
        using simdjson::dom::element_type;
        switch (e.type()) {
            case element_type::ARRAY:
                return Kind::Array;
            case element_type::OBJECT:
                return Kind::Object;
            case element_type::INT64:
                return Kind::Int;
            case element_type::UINT64:
                return Kind::UInt;
            case element_type::DOUBLE:
                return Kind::Double;
            case element_type::STRING:
                return Kind::String;
            case element_type::BOOL:
                return Kind::Bool;
            case element_type::NULL_VALUE:
                break;
        }
        return Kind::Null;
    }
};

std::size_t Element::count() const {
    if (kind_ == Kind::Array) return ElementAccess::get(*this).get_array().value_unsafe().size();
    if (kind_ == Kind::Object) return ElementAccess::get(*this).get_object().value_unsafe().size();
    return 0;
}

Value Element::containerValue() const {
    // The document was checked against the depth bound when it was read.
    thread_local Builder builder;
    return builder.build(ElementAccess::get(*this), kMaxDepthLimit);
}

// Flattened for the same reason as the builder's walk.
[[gnu::flatten]] void Element::visitElements(void* context, bool (*visit)(void*, const Element&)) const {
    if (kind_ != Kind::Array) return;
    const simdjson::dom::array a = ElementAccess::get(*this).get_array().value_unsafe();
    for (const simdjson::dom::element child : a)
        if (!visit(context, ElementAccess::make(child))) return;
}

[[gnu::flatten]] void Element::visitMembers(void* context,
                                            bool (*visit)(void*, std::string_view, const Element&)) const {
    if (kind_ != Kind::Object) return;
    const simdjson::dom::object o = ElementAccess::get(*this).get_object().value_unsafe();
    for (auto it = o.begin(), end = o.end(); it != end; ++it)
        if (!visit(context, it.key(), ElementAccess::make(it.value()))) return;
}

bool read(std::string_view text, const ParseOptions& options, ErrorPtr* error,
          const std::function<void(const Element&)>& reader) {
    std::unique_ptr<ReaderState> own;
    ReaderState& state = stateFor(text, own);
    simdjson::dom::element root;
    if (!parseDocument(text, options, state, root, error)) return false;
    state.busy = true;
    struct Release {
        ReaderState& state;
        ~Release() { state.busy = false; }
    } release{state};
    reader(ElementAccess::make(root));
    return true;
}

namespace {

// ---------------------------------------------------------------------------
// Writing

// ASCII bytes that a string cannot hold as they are: control characters, '"', '\\' and '/'.
constexpr auto kNeedsEscape = [] {
    std::array<std::uint8_t, 128> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    for (unsigned char c : {'"', '\\', '/'}) t[c] = 1;
    return t;
}();

// Copies n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two word loads
// that may overlap in the middle.
template <class Word>
inline void copyHeadAndTail(char* to, const char* from, std::size_t n) {
    Word head, tail;
    std::memcpy(&head, from, sizeof head);
    std::memcpy(&tail, from + n - sizeof tail, sizeof tail);
    std::memcpy(to, &head, sizeof head);
    std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
}

// Copies a few bytes without a library call: most of what a writer copies
// (keys, numbers, literals) is shorter than 16 bytes.
inline void copyBytes(char* to, const char* from, std::size_t n) {
    if (n >= 16)
        std::memcpy(to, from, n);
    else if (n >= 8)
        copyHeadAndTail<std::uint64_t>(to, from, n);
    else if (n >= 4)
        copyHeadAndTail<std::uint32_t>(to, from, n);
    else
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
}

// Writes into a std::string, or into bytes (a frame whose header goes in front).
template <class Text>
class Writer {
public:
    explicit Writer(const WriteOptions& options) : options_(options) {}

    std::optional<std::string> run(const Value& value, ErrorPtr* error) {
        // Room for a document the size of this thread's last one (a text grows by doubling from there).
        thread_local std::size_t lastSize = kInitialCapacity;
        out_.reserve(std::clamp(lastSize + lastSize / 8, kInitialCapacity, kMaxCapacityHint));
        if (!runInPlace(value, error)) return std::nullopt;
        lastSize = out_.size();
        return out_.take();
    }

    // Writes into the storage of `text` after its first `offset` bytes,
    // which stay; the storage is handed back either way.
    bool runInto(Text& text, const Value& value, ErrorPtr* error, std::size_t offset = 0) {
        out_.adopt(std::move(text), offset);
        const bool written = runInPlace(value, error);
        text = out_.take();
        if (!written) text.resize(offset);
        return written;
    }

private:
    static constexpr std::size_t kInitialCapacity = 128;
    static constexpr std::size_t kMaxCapacityHint = 64 * 1024;

    bool runInPlace(const Value& value, ErrorPtr* error) {
        if (!options_.fragmentsAllowed && !value.isArray() && !value.isDictionary()) {
            setError(error, makeError(kWriteErrorCode,
                                      std::string("Invalid top-level type in JSON write (") + value.typeName() + ")"));
            return false;
        }
        if (!writeTree(value)) {
            setError(error, makeError(kWriteErrorCode, std::move(failure_)));
            return false;
        }
        return true;
    }

    bool fail(std::string text) {
        failure_ = std::move(text);
        return false;
    }

    // Writes the tree without recursion, so that deep nesting costs heap rather than stack.
    bool writeTree(const Value& root) {
        const bool pretty = options_.prettyPrinted;
        // The thread's stack of open containers is kept from write to write;
        // it is moved out for the write (each thread-local access is a call).
        thread_local std::vector<Frame> kept;
        std::vector<Frame> stack = std::move(kept);
        stack.clear();
        struct GiveBack {
            std::vector<Frame>& stack;
            ~GiveBack() { kept = std::move(stack); }
        } giveBack{stack};
        const Value* current = &root;
        for (;;) {
            if (current->isArray() || current->isDictionary()) {
                if (stack.size() >= kMaxDepthLimit)
                    return fail("Too many nested arrays or dictionaries in JSON write (the limit is " +
                                std::to_string(kMaxDepthLimit) + ")");
                open(stack.emplace_back(), *current);
                out_.put(current->isArray() ? '[' : '{');
                if (pretty) out_.put('\n');
            } else if (!writeScalar(*current)) {
                return false;
            }
            // Start the next member of the innermost open container, closing finished ones.
            for (;;) {
                if (stack.empty()) return true;
                Frame& top = stack.back();
                if (top.next < top.count) {
                    const Dictionary::Entry* entry =
                        top.array ? nullptr : &top.entries[top.sorted ? order_[top.orderStart + top.next] : top.next];
                    char* placed = nullptr;
                    if (entry && !pretty) {
                        // The usual member: a plain key, written with its comma, quotes and colon at once.
                        const std::string& key = entry->first;
                        char* o = out_.room(key.size() + 4 + kPlainSlack);
                        if (top.next > 0) *o++ = ',';
                        if ((placed = placeIfPlain(o, key))) {
                            *placed++ = ':';
                            out_.commit(placed);
                        }
                    }
                    if (!placed) {
                        if (top.next > 0) pretty ? out_.put(",\n") : out_.put(',');
                        if (pretty) out_.fill(stack.size() * 2, ' ');
                        if (entry) {
                            if (!appendQuoted(entry->first))
                                return fail("Invalid dictionary key in JSON write (not valid UTF-8)");
                            pretty ? out_.put(" : ") : out_.put(':');
                        }
                    }
                    current = entry ? &entry->second : &(*top.array)[top.next];
                    ++top.next;
                    break;
                }
                if (pretty) {
                    out_.put('\n');
                    out_.fill((stack.size() - 1) * 2, ' ');
                }
                out_.put(top.array ? ']' : '}');
                if (top.sorted) order_.resize(top.orderStart);
                stack.pop_back();
            }
        }
    }

    // One open array or dictionary.
    struct Frame {
        const Array* array = nullptr;
        std::span<const Dictionary::Entry> entries;
        std::size_t count = 0;
        std::size_t next = 0;
        // When sorting: the entry indexes in key order are order_[orderStart, orderStart + count).
        std::size_t orderStart = 0;
        bool sorted = false;
    };

    // Fills a frame made in place on the stack: a frame built apart and
    // copied in would be read back in wide loads from narrower stores.
    void open(Frame& f, const Value& v) {
        if (v.isArray()) {
            f.array = &v.arrayRef();
            f.count = f.array->size();
            for (const Value& element : *f.array) prefetchBlock(element);
            return;
        }
        f.entries = v.dictionaryRef().entries();
        f.count = f.entries.size();
        for (const Dictionary::Entry& entry : f.entries) prefetchBlock(entry.second);
        if (options_.sortedKeys) {
            f.sorted = true;
            f.orderStart = order_.size();
            for (std::size_t i = 0; i < f.count; ++i) order_.push_back(i);
            const auto& e = f.entries;
            std::sort(order_.begin() + static_cast<std::ptrdiff_t>(f.orderStart), order_.end(),
                      [&e](std::size_t x, std::size_t y) { return e[x].first < e[y].first; });
        }
    }

    // Asks for the block of a string, array or dictionary ahead of its turn:
    // a tree written between other work is seldom in the nearest cache, and
    // the loads of one container's members can then overlap.
    static void prefetchBlock(const Value& v) {
        if (v.isString())
            __builtin_prefetch(&v.stringRef());
        else if (v.isDictionary())
            __builtin_prefetch(&v.dictionaryRef());
        else if (v.isArray())
            __builtin_prefetch(&v.arrayRef());
    }

    bool writeScalar(const Value& v) {
        switch (v.type()) {
            case Value::Type::Null:
                out_.put("null");
                return true;
            case Value::Type::Bool:
                *v.asBool() ? out_.put("true") : out_.put("false");
                return true;
            case Value::Type::Int:
                return writeInteger(*v.asInt64());
            case Value::Type::UInt:
                return writeInteger(*v.asUInt64());
            case Value::Type::Double:
                return writeDouble(*v.asNumber());
            case Value::Type::String:
                return writeString(v.stringRef());
            case Value::Type::Array:
            case Value::Type::Dictionary:
            case Value::Type::Nil:
            case Value::Type::Data:
            case Value::Type::Date:
            case Value::Type::Url:
            case Value::Type::Object:
                break;
        }
        std::string name = v.isObject() ? (*v.asObject())->className() : v.typeName();
        return fail("Invalid type in JSON write (" + name + ")");
    }

    template <class T>
    bool writeInteger(T n) {
        char* o = out_.room(24);
        out_.commit(std::to_chars(o, o + 24, n).ptr);
        return true;
    }

    bool writeDouble(double d) {
        if (std::isnan(d)) return fail("Invalid number value (NaN) in JSON write");
        if (std::isinf(d)) return fail("Invalid number value (infinite) in JSON write");
        const std::size_t start = out_.size();
        placeDouble(d);
        if (options_.integralDoublesWithFraction && out_.from(start).find_first_of(".e") == std::string_view::npos)
            out_.put(".0");
        return true;
    }

    // Whole numbers and eighths well below 2^32 (amounts, halves): their exact decimal digits
    // are the shortest round-tripping ones, placed without the general conversion.
    bool placeEighths(double d) {
        const double scaled = d * 8;
        if (!(std::fabs(d) < 4294967296.0) || scaled != std::trunc(scaled) || (d == 0 && std::signbit(d))) return false;
        const auto eighths = static_cast<std::int64_t>(scaled);
        const auto magnitude = static_cast<std::uint64_t>(eighths < 0 ? -eighths : eighths);
        static constexpr std::string_view kFractions[8] = {"", ".125", ".25", ".375", ".5", ".625", ".75", ".875"};
        char* const start = out_.room(32);
        char* o = start;
        if (eighths < 0) *o++ = '-';
        o = std::to_chars(o, start + 32, magnitude / 8).ptr;
        const std::string_view fraction = kFractions[magnitude % 8];
        copyBytes(o, fraction.data(), fraction.size());
        out_.commit(o + fraction.size());
        return true;
    }

    // The shortest round-tripping digits, placed as the platform prints them.
    void placeDouble(double d) {
        if (placeEighths(d)) return;
        char sci[32];
        const char* const end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
        const char* p = sci;
        char buf[48];
        char* o = buf;
        if (*p == '-') *o++ = *p++;
        const char* const e = std::find(p, end, 'e');
        char digits[24];
        int count = 0;
        for (; p < e; ++p)
            if (*p != '.') digits[count++] = *p;
        int exponent = 0;
        std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
        while (count > 1 && digits[count - 1] == '0') --count;

        const auto put = [&o](const char* from, int n) {
            std::memcpy(o, from, static_cast<std::size_t>(n));
            o += n;
        };
        const auto zeros = [&o](int n) {
            std::memset(o, '0', static_cast<std::size_t>(n));
            o += n;
        };
        if (exponent >= -4 && exponent < 16) {
            if (exponent < 0) {
                *o++ = '0';
                *o++ = '.';
                zeros(-exponent - 1);
                put(digits, count);
            } else if (count <= exponent + 1) {
                put(digits, count);
                zeros(exponent + 1 - count);
            } else {
                put(digits, exponent + 1);
                *o++ = '.';
                put(digits + exponent + 1, count - exponent - 1);
            }
        } else {
            *o++ = digits[0];
            if (count > 1) {
                *o++ = '.';
                put(digits + 1, count - 1);
            }
            *o++ = 'e';
            *o++ = exponent < 0 ? '-' : '+';
            const int magnitude = std::abs(exponent);
            if (magnitude < 10) *o++ = '0';
            o = std::to_chars(o, buf + sizeof buf, magnitude).ptr;
        }
        out_.put(std::string_view(buf, static_cast<std::size_t>(o - buf)));
    }

    bool writeString(const std::string& s) {
        // The usual string: copied as it is between its quotes.
        if (char* end = placeIfPlain(out_.room(s.size() + 2 + kPlainSlack), s)) {
            out_.commit(end);
            return true;
        }
        return appendQuoted(s) || fail("Invalid string in JSON write (not valid UTF-8)");
    }

    // Room placeIfPlain may write past the end of what it places.
    static constexpr std::size_t kPlainSlack = 16;

    // Places the text between quotes at o when it is plain ASCII that needs
    // no escape, checking and copying it in one pass; the end of what it
    // placed, or nullptr (with nothing committed) when it is not plain. The
    // room at o must hold the text, its quotes and kPlainSlack bytes more.
    // It reads whole 16-byte blocks. A text shorter than a block is read as
    // one whole block from its storage where the standard library gives every
    // string 16 bytes of it (libstdc++: the inline buffer, or a heap block made
    // only for more than 15 bytes), elsewhere from a zeroed copy; the bytes
    // after the text are masked off.
    static char* placeIfPlain(char* o, const std::string& s) {
#if defined(__SSE2__)
        const char* const p = s.data();
        const std::size_t n = s.size();
        *o++ = '"';
        if (n < 16) {
#if defined(__GLIBCXX__)
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
#else
            alignas(16) char shortText[16] = {};
            std::memcpy(shortText, p, n);
            const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(shortText));
#endif
            if (specialBytes(block) & ((1u << n) - 1)) return nullptr;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
        } else {
            std::size_t i = 0;
            for (; i + 16 <= n; i += 16) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                if (specialBytes(block)) return nullptr;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), block);
            }
            if (i < n) {
                // The last bytes as the last whole block, overlapping the one before.
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
                if (specialBytes(block)) return nullptr;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16), block);
            }
        }
        o += n;
        *o++ = '"';
        return o;
#else
        return isPlainText(s) ? placePlainQuoted(o, s) : nullptr;
#endif
    }

#if defined(__SSE2__)
    // One bit per byte of the block that a string cannot hold as it is:
    // control characters, '"', '\\', '/' and every non-ASCII byte (as a
    // signed byte, below 0x20 covers both).
    static unsigned specialBytes(__m128i block) {
        const __m128i low = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));
        const __m128i quote = _mm_cmpeq_epi8(block, _mm_set1_epi8('"'));
        const __m128i backslash = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
        const __m128i slash = _mm_cmpeq_epi8(block, _mm_set1_epi8('/'));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, quote), _mm_or_si128(backslash, slash))));
    }
#endif

    // Whether eight bytes are all ASCII that a string holds as it is.
    static bool isPlainWord(std::uint64_t w) {
        constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
        const auto hasZero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
        const std::uint64_t special = (w & kHigh) | ((w - kOnes * 0x20) & ~w & kHigh) | hasZero(w ^ (kOnes * '"')) |
                                      hasZero(w ^ (kOnes * '\\')) | hasZero(w ^ (kOnes * '/'));
        return special == 0;
    }
    static bool isPlainWord(const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        return isPlainWord(w);
    }

    // Whether the last bytes of a string, fewer than eight, are plain. Looks at
    // the string's last eight bytes (or all of a shorter one) in whole loads; a miss is no harm,
    // the caller then goes byte by byte.
    static bool isPlainTail(std::string_view s) {
        const std::size_t n = s.size();
        if (n >= 8) return isPlainWord(s.data() + n - 8);
        if (n >= 4) {
            std::uint32_t head, tail;
            std::memcpy(&head, s.data(), sizeof head);
            std::memcpy(&tail, s.data() + n - 4, sizeof tail);
            return isPlainWord(head | std::uint64_t{tail} << 32);
        }
        for (const char c : s)
            if (static_cast<unsigned char>(c) >= 0x80 || kNeedsEscape[static_cast<unsigned char>(c)]) return false;
        return true;
    }

    // Places a plain text between quotes at o; the end of what it placed.
    static char* placePlainQuoted(char* o, std::string_view s) {
        *o++ = '"';
        copyBytes(o, s.data(), s.size());
        o += s.size();
        *o++ = '"';
        return o;
    }

    // Whether the whole text is plain ASCII that needs no escape.
    static bool isPlainText(std::string_view s) {
        std::size_t i = 0;
        while (i + 8 <= s.size() && isPlainWord(s.data() + i)) i += 8;
        return i == s.size() || (i + 8 > s.size() && isPlainTail(s));
    }

    // The quoted, escaped text; false when it is not valid UTF-8.
    bool appendQuoted(std::string_view s) {
        // Room for the text and its quotes; each escape asks for room anew.
        char* o = out_.room(s.size() + 2);
        *o++ = '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size();) {
            // Skip eight plain bytes at a time; a word holding anything else goes byte by byte.
            while (i + 8 <= s.size() && isPlainWord(s.data() + i)) i += 8;
            if (i + 8 > s.size() && isPlainTail(s)) break;
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const std::size_t n = utf8SequenceLength(s, i);
                if (n == 0) return false;
                i += n;
                continue;
            }
            if (!kNeedsEscape[c]) {
                ++i;
                continue;
            }
            std::memcpy(o, s.data() + run, i - run);
            o += i - run;
            run = ++i;
            out_.commit(o);
            o = out_.room(6 + (s.size() - i) + 1);
            char escape[6] = {'\\', static_cast<char>(c), 0, 0, 0, 0};
            std::size_t length = 2;
            switch (c) {
                case '\b':
                    escape[1] = 'b';
                    break;
                case '\f':
                    escape[1] = 'f';
                    break;
                case '\n':
                    escape[1] = 'n';
                    break;
                case '\r':
                    escape[1] = 'r';
                    break;
                case '\t':
                    escape[1] = 't';
                    break;
                case '"':
                case '\\':
                case '/':
                    break;
                default: {
                    escape[1] = 'u';
                    escape[2] = escape[3] = '0';
                    escape[4] = kHexDigitsLower[c >> 4];
                    escape[5] = kHexDigitsLower[c & 15];
                    length = 6;
                }
            }
            std::memcpy(o, escape, length);
            o += length;
        }
        copyBytes(o, s.data() + run, s.size() - run);
        o += s.size() - run;
        *o++ = '"';
        out_.commit(o);
        return true;
    }

    // The text being written: a string kept at its capacity, with the write
    // position and the end of its room apart, so that appending needs no
    // zeroing or size update per piece and growing is off the common path.
    class TextBuffer {
    public:
        void reserve(std::size_t n) {
            text_.resize(n);
            place(0);
        }
        // Writes from `offset` of `text` (which holds that many bytes at
        // least), into its whole capacity.
        void adopt(Text&& text, std::size_t offset) {
            text_ = std::move(text);
            text_.resize(std::max(text_.capacity(), offset + kInitialCapacity));
            place(offset);
        }
        // Room for n more bytes at the end; write them and commit the end.
        char* room(std::size_t n) {
            if (static_cast<std::size_t>(end_ - at_) < n) [[unlikely]]
                grow(n);
            return at_;
        }
        void commit(char* end) { at_ = end; }
        void put(char c) { *room(1) = c, ++at_; }
        void put(std::string_view s) {
            copyBytes(room(s.size()), s.data(), s.size());
            at_ += s.size();
        }
        void fill(std::size_t n, char c) {
            std::memset(room(n), c, n);
            at_ += n;
        }
        std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }
        std::string_view from(std::size_t start) const { return std::string_view(begin_ + start, size() - start); }
        Text take() {
            text_.resize(size());
            begin_ = at_ = end_ = nullptr;
            return std::move(text_);
        }

    private:
        [[gnu::noinline]] void grow(std::size_t n) {
            const std::size_t length = size();
            text_.resize(std::max(text_.size() * 2, length + n));
            place(length);
        }
        void place(std::size_t length) {
            begin_ = reinterpret_cast<char*>(text_.data());
            at_ = begin_ + length;
            end_ = begin_ + text_.size();
        }
        Text text_;
        char* begin_ = nullptr;
        char* at_ = nullptr;
        char* end_ = nullptr;
    };

    WriteOptions options_;
    TextBuffer out_;
    // Key orders of the open dictionaries, when sorting.
    std::vector<std::size_t> order_;
    std::string failure_;
};

}  // namespace

Value parse(std::string_view text, const ParseOptions& options, ErrorPtr* error) {
    return parseText(text, options, error);
}

Value parse(const Bytes& data, const ParseOptions& options, ErrorPtr* error) {
    return parseText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), options, error);
}

std::optional<std::string> write(const Value& value, const WriteOptions& options, ErrorPtr* error) {
    return Writer<std::string>(options).run(value, error);
}

bool writeInto(std::string& text, const Value& value, const WriteOptions& options, ErrorPtr* error) {
    return Writer<std::string>(options).runInto(text, value, error);
}

bool writeInto(Bytes& data, std::size_t offset, const Value& value, const WriteOptions& options, ErrorPtr* error) {
    if (data.size() < offset) data.resize(offset);
    return Writer<Bytes>(options).runInto(data, value, error, offset);
}

bool isValidJSONObject(const Value& value) { return write(value).has_value(); }

}  // namespace platform::json
