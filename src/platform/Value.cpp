/*
 * Implements a tagged value that holds scalars inline and keeps strings, data, collections and
 * objects behind one type-erased pointer to a const payload, plus the insertion-ordered Dictionary
 * it can contain. Constructors set tag and payload together, and accessors cast the pointer by the
 * tag alone, so the two must agree. On a type mismatch an accessor returns nothing, a caller's
 * fallback or a shared empty, depending on its family. Equality and hashing treat numbers by value
 * across types, and Dictionary builds its key index lazily during lookups.
 */
#include "platform/Value.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace platform {

namespace {

// Shared empties handed out by the unchecked references.
const std::string kEmptyString;
const Bytes kEmptyBytes;
const Array kEmptyArray;
const Dictionary kEmptyDictionary;

// Below 12 entries a lookup scans the vector; from 12 on it goes through the hash index, which
// indexOf builds when missing.
constexpr std::size_t kIndexThreshold = 12;

std::size_t mix(std::size_t h, std::size_t v) {
    return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Exact comparison of a double with integers, without rounding through double.
bool doubleEqualsInt(double d, std::int64_t i) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The upper bound is exclusive because 2^63 is an exact double but does not fit an int64, and
    // casting it would be undefined. Comparing as integers keeps 9007199254740992.0 and
    // 9007199254740993 apart; turning the integer into a double would round it to 9007199254740992
    // and call them equal.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    return static_cast<std::int64_t>(d) == i;
}
bool doubleEqualsUInt(double d, std::uint64_t u) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    if (d < 0 || d >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(d) == u;
}

// to_chars gives the shortest text that reads back as the same double, so 0.1 prints as 0.1 and
// 2.0 as 2. It writes no terminating null, hence the string is cut at res.ptr.
std::string shortestDouble(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
}

// Strings inside collection descriptions are quoted unless they are plain words.
bool needsQuotes(const std::string& s) {
    if (s.empty()) return true;
    // Bytes from 0x80 up do not force quotes, so UTF-8 words beyond ASCII stay plain; a space or a
    // hyphen does. The loop uses unsigned char because isalnum is undefined for negative values.
    for (unsigned char c : s) {
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c >= 0x80)) return true;
    }
    return false;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

void describe(const Value& v, int indent, std::string& out);

void describeInner(const Value& v, int indent, std::string& out) {
    if (v.isString()) {
        const auto& s = v.stringRef();
        out += needsQuotes(s) ? quoted(s) : s;
    } else {
        describe(v, indent, out);
    }
}

// Works in turn with description(): collections are written here, other types go to
// v.description(), which calls describe only for collections, so the two do not bounce back and
// forth. indent is the nesting depth in steps of four spaces. The caller has already placed the
// opening bracket, so only inner lines and the closing bracket are padded.
void describe(const Value& v, int indent, std::string& out) {
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string innerPad(static_cast<std::size_t>(indent + 1) * 4, ' ');
    switch (v.type()) {
        case Value::Type::Array: {
            const auto& a = v.arrayRef();
            if (a.empty()) {
                out += "(\n" + pad + ")";
                return;
            }
            out += "(\n";
            for (std::size_t i = 0; i < a.size(); ++i) {
                out += innerPad;
                describeInner(a[i], indent + 1, out);
                out += i + 1 < a.size() ? ",\n" : "\n";
            }
            out += pad + ")";
            return;
        }
        case Value::Type::Dictionary: {
            const auto& d = v.dictionaryRef();
            out += "{\n";
            for (const auto& [k, val] : d) {
                out += innerPad;
                out += needsQuotes(k) ? quoted(k) : k;
                out += " = ";
                describeInner(val, indent + 1, out);
                out += ";\n";
            }
            out += pad + "}";
            return;
        }
        default:
            out += v.description();
    }
}

}  // namespace

Date Date::now() {
    using namespace std::chrono;
    auto t = system_clock::now().time_since_epoch();
    return Date{duration_cast<duration<double>>(t).count()};
}

std::string Object::description() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buf;
}

// ---- construction ----

Value Value::null() {
    Value v;
    v.type_ = Type::Null;
    return v;
}
Value Value::boolean(bool b) { return Value(b); }
Value Value::integer(std::int64_t i) { return Value(static_cast<long long>(i)); }
// Keeps the type UInt even for small numbers, whereas the unsigned constructors store what fits as
// Int. unsignedInteger(5) and Value(5ULL) thus differ in type but still compare equal.
Value Value::unsignedInteger(std::uint64_t u) {
    Value v;
    v.type_ = Type::UInt;
    v.u_ = u;
    return v;
}
Value Value::real(double d) { return Value(d); }
Value Value::string(std::string s) { return Value(std::move(s)); }
Value Value::data(Bytes b) { return Value(std::move(b)); }
Value Value::date(Date d) { return Value(d); }
Value Value::url(std::string text) { return Value(Url{std::move(text)}); }
Value Value::array(Array a) { return Value(std::move(a)); }
Value Value::dictionary(Dictionary d) { return Value(std::move(d)); }
Value Value::object(std::shared_ptr<Object> o) { return Value(std::move(o)); }

Value::Value(unsigned long u) noexcept : Value(static_cast<unsigned long long>(u)) {}
Value::Value(unsigned long long u) noexcept {
    if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
        type_ = Type::Int;
        i_ = static_cast<std::int64_t>(u);
    } else {
        type_ = Type::UInt;
        u_ = u;
    }
}
// A std::string cannot be built from a null pointer, so the delegated constructor gets an empty
// string and the body then turns the value into Nil. A null pointer and an empty string therefore
// give different values.
Value::Value(const char* s) : Value(std::string(s ? s : "")) {
    if (!s) {
        type_ = Type::Nil;
        p_.reset();
    }
}
Value::Value(std::string s) : type_(Type::String), i_(0), p_(std::make_shared<const std::string>(std::move(s))) {}
Value::Value(std::string_view s) : Value(std::string(s)) {}
Value::Value(Bytes b) : type_(Type::Data), i_(0), p_(std::make_shared<const Bytes>(std::move(b))) {}
Value::Value(Url u) : type_(Type::Url), i_(0), p_(std::make_shared<const Url>(std::move(u))) {}
Value::Value(Array a) : type_(Type::Array), i_(0), p_(std::make_shared<const Array>(std::move(a))) {}
Value::Value(std::initializer_list<Value> a) : Value(Array(a)) {}
Value::Value(Dictionary d) : type_(Type::Dictionary), i_(0), p_(std::make_shared<const Dictionary>(std::move(d))) {}
Value::Value(std::shared_ptr<Object> o) : type_(Type::Object), i_(0) {
    // A null object becomes Nil, so a value built here with type Object holds a non-null pointer;
    // hash, description and operator== dereference it without a check.
    if (!o) {
        type_ = Type::Nil;
        return;
    }
    p_ = std::make_shared<const std::shared_ptr<Object>>(std::move(o));
}

// ---- access ----

std::optional<bool> Value::asBool() const {
    if (type_ == Type::Bool) return b_;
    return std::nullopt;
}
// Strict: Bool and Double give nothing, and a UInt passes only when it fits. int64Value is the
// converting counterpart.
std::optional<std::int64_t> Value::asInt64() const {
    if (type_ == Type::Int) return i_;
    if (type_ == Type::UInt && u_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(u_);
    return std::nullopt;
}
std::optional<std::uint64_t> Value::asUInt64() const {
    if (type_ == Type::UInt) return u_;
    if (type_ == Type::Int && i_ >= 0) return static_cast<std::uint64_t>(i_);
    return std::nullopt;
}
std::optional<double> Value::asNumber() const {
    switch (type_) {
        case Type::Bool: return b_ ? 1.0 : 0.0;
        case Type::Int: return static_cast<double>(i_);
        case Type::UInt: return static_cast<double>(u_);
        case Type::Double: return d_;
        default: return std::nullopt;
    }
}
const std::string* Value::asString() const {
    return type_ == Type::String ? static_cast<const std::string*>(p_.get()) : nullptr;
}
const Bytes* Value::asData() const { return type_ == Type::Data ? static_cast<const Bytes*>(p_.get()) : nullptr; }
std::optional<Date> Value::asDate() const {
    if (type_ == Type::Date) return Date{d_};
    return std::nullopt;
}
const Url* Value::asUrl() const { return type_ == Type::Url ? static_cast<const Url*>(p_.get()) : nullptr; }
const Array* Value::asArray() const { return type_ == Type::Array ? static_cast<const Array*>(p_.get()) : nullptr; }
const Dictionary* Value::asDictionary() const {
    return type_ == Type::Dictionary ? static_cast<const Dictionary*>(p_.get()) : nullptr;
}
const std::shared_ptr<Object>* Value::asObject() const {
    return type_ == Type::Object ? static_cast<const std::shared_ptr<Object>*>(p_.get()) : nullptr;
}

bool Value::boolValue(bool fallback) const {
    switch (type_) {
        case Type::Bool: return b_;
        case Type::Int: return i_ != 0;
        case Type::UInt: return u_ != 0;
        case Type::Double: return d_ != 0;
        default: return fallback;
    }
}
std::int64_t Value::int64Value(std::int64_t fallback) const {
    switch (type_) {
        case Type::Bool: return b_ ? 1 : 0;
        case Type::Int: return i_;
        // Wraps above the int64 range: 18446744073709551615 becomes -1, where asInt64 returns
        // nothing.
        case Type::UInt: return static_cast<std::int64_t>(u_);
        case Type::Double:
            // NaN and the infinities give 0, not the fallback, which is for non-numbers. Finite
            // values are clamped, because casting an out-of-range double is undefined, and the
            // rest truncate toward zero: -2.9 gives -2. The literal in the upper check rounds to
            // 2^63 as a double.
            if (!std::isfinite(d_)) return 0;
            if (d_ >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
            if (d_ <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(d_);
        default: return fallback;
    }
}
std::uint64_t Value::uint64Value(std::uint64_t fallback) const {
    switch (type_) {
        case Type::UInt: return u_;
        case Type::Double:
            // Negative doubles go through int64Value and wrap: -1.0 gives 18446744073709551615,
            // while -0.5 truncates to 0. NaN, both infinities and zero give 0.
            if (!std::isfinite(d_) || d_ <= 0) return d_ < 0 ? static_cast<std::uint64_t>(int64Value()) : 0;
            if (d_ >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(d_);
        default: return isNumber() ? static_cast<std::uint64_t>(int64Value()) : fallback;
    }
}
double Value::doubleValue(double fallback) const { return asNumber().value_or(fallback); }

// The reference points into the shared payload and dies with the last Value that holds it, except
// for the shared empties, which are static. A wrong type reads as empty here; the
// pointer-returning accessors tell the two apart.
const std::string& Value::stringRef() const { return isString() ? *asString() : kEmptyString; }
const Bytes& Value::dataRef() const { return isData() ? *asData() : kEmptyBytes; }
const Array& Value::arrayRef() const { return isArray() ? *asArray() : kEmptyArray; }
const Dictionary& Value::dictionaryRef() const { return isDictionary() ? *asDictionary() : kEmptyDictionary; }

// A missing key and a value that is no dictionary give the same result, so nested lookups can be
// chained without checks between the steps.
Value Value::operator[](std::string_view key) const {
    if (auto* d = asDictionary()) return d->get(key);
    return Value();
}
Value Value::operator[](std::size_t index) const {
    if (auto* a = asArray(); a && index < a->size()) return (*a)[index];
    return Value();
}
std::size_t Value::count() const {
    switch (type_) {
        case Type::Array: return asArray()->size();
        case Type::Dictionary: return asDictionary()->size();
        case Type::String: return asString()->size();
        case Type::Data: return asData()->size();
        default: return 0;
    }
}

// ---- equality and hashing ----

bool Value::operator==(const Value& o) const {
    if (isNumber() && o.isNumber()) {
        // Bool compares as the integer 0 or 1, so true equals 1 and 1.0.
        auto kindOf = [](const Value& v) { return v.type_ == Type::Bool ? Type::Int : v.type_; };
        Type a = kindOf(*this), b = kindOf(o);
        auto ival = [](const Value& v) { return v.type_ == Type::Bool ? (v.b_ ? 1 : 0) : v.i_; };
        if (a == Type::Int && b == Type::Int) return ival(*this) == ival(o);
        if (a == Type::UInt && b == Type::UInt) return u_ == o.u_;
        if (a == Type::Double && b == Type::Double) return d_ == o.d_;
        // The sign check must come first: cast to unsigned, -1 would equal 18446744073709551615.
        if (a == Type::Int && b == Type::UInt) return ival(*this) >= 0 && static_cast<std::uint64_t>(ival(*this)) == o.u_;
        if (a == Type::UInt && b == Type::Int) return ival(o) >= 0 && static_cast<std::uint64_t>(ival(o)) == u_;
        if (a == Type::Double) return b == Type::Int ? doubleEqualsInt(d_, ival(o)) : doubleEqualsUInt(d_, o.u_);
        return a == Type::Int ? doubleEqualsInt(o.d_, ival(*this)) : doubleEqualsUInt(o.d_, u_);
    }
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Nil:
        case Type::Null: return true;
        case Type::Date: return d_ == o.d_;
        case Type::String: return p_ == o.p_ || *asString() == *o.asString();
        case Type::Data: return p_ == o.p_ || *asData() == *o.asData();
        case Type::Url: return p_ == o.p_ || *asUrl() == *o.asUrl();
        // Values that share one payload are equal without a walk through it. This holds even for
        // an array containing NaN, which would not equal itself element by element.
        case Type::Array: return p_ == o.p_ || *asArray() == *o.asArray();
        case Type::Dictionary: return p_ == o.p_ || *asDictionary() == *o.asDictionary();
        case Type::Object: {
            const auto& x = *asObject();
            const auto& y = *o.asObject();
            return x == y || x->isEqual(*y);
        }
        default: return false;
    }
}

// Equal values must hash alike, which is why Bool, Int and integral Double follow one scheme:
// true, 1 and 1.0 all hash as the int64 1.
std::size_t Value::hash() const {
    switch (type_) {
        case Type::Nil: return 0;
        case Type::Null: return 0x6e756c6c;
        case Type::Bool: return std::hash<std::int64_t>{}(b_ ? 1 : 0);
        case Type::Int: return std::hash<std::int64_t>{}(i_);
        case Type::UInt: return std::hash<std::uint64_t>{}(u_);
        case Type::Double: {
            // Integral doubles hash as the integer they equal.
            if (std::isfinite(d_) && d_ == std::trunc(d_)) {
                if (d_ >= -9223372036854775808.0 && d_ < 9223372036854775808.0)
                    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(d_));
                // Integral doubles from 2^63 up to, but not including, 2^64 hash as unsigned, like
                // the UInt they can equal; larger ones equal no integer and hash as plain doubles.
                if (d_ >= 0 && d_ < 18446744073709551616.0)
                    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(d_));
            }
            return std::hash<double>{}(d_);
        }
        case Type::Date: return mix(0xda7e, std::hash<double>{}(d_));
        case Type::String: return std::hash<std::string>{}(*asString());
        case Type::Data: {
            const auto& b = *asData();
            return mix(b.size(), std::hash<std::string_view>{}(
                                     std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
        }
        case Type::Url: return mix(0x75726c, std::hash<std::string>{}(asUrl()->text));
        // Collections hash by count, as the platform does, so equal collections hash equally cheaply.
        case Type::Array: return mix(0xa77a, asArray()->size());
        // Equality ignores key order, so the hash must as well, and the count does so by itself.
        // The price is that dictionaries of one size collide.
        case Type::Dictionary: return mix(0xd1c7, asDictionary()->size());
        case Type::Object: return (*asObject())->hash();
    }
    return 0;
}

// ---- description ----

std::string Value::description() const {
    switch (type_) {
        case Type::Nil: return "(null)";
        case Type::Null: return "<null>";
        case Type::Bool: return b_ ? "1" : "0";
        case Type::Int: return std::to_string(i_);
        case Type::UInt: return std::to_string(u_);
        case Type::Double: return shortestDouble(d_);
        case Type::String: return *asString();
        case Type::Data: {
            static const char* hex = "0123456789abcdef";
            const auto& b = *asData();
            std::string out = "{length = " + std::to_string(b.size()) + ", bytes = 0x";
            // Up to 32 bytes are shown in full. Of 40 bytes the first 24 and the last 8 appear,
            // with 8 left out; the size is above 32 in that case, so size minus 8 below cannot
            // underflow.
            std::size_t shown = b.size() > 32 ? 24 : b.size();
            for (std::size_t i = 0; i < shown; ++i) {
                out += hex[b[i] >> 4];
                out += hex[b[i] & 15];
            }
            if (shown < b.size()) {
                out += " ... ";
                for (std::size_t i = b.size() - 8; i < b.size(); ++i) {
                    out += hex[b[i] >> 4];
                    out += hex[b[i] & 15];
                }
            }
            return out + "}";
        }
        case Type::Date: {
            // Floors rather than truncates, so times before the epoch fall into the right second:
            // -0.5 prints as 1969-12-31 23:59:59, not 1970-01-01 00:00:00.
            double secs = std::floor(d_);
            std::time_t t = static_cast<std::time_t>(secs);
            std::tm tm{};
            gmtime_r(&t, &tm);
            char buf[64];
            std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
            return buf;
        }
        case Type::Url: return asUrl()->text;
        case Type::Array:
        case Type::Dictionary: {
            std::string out;
            describe(*this, 0, out);
            return out;
        }
        case Type::Object: return (*asObject())->description();
    }
    return {};
}

const char* Value::typeName(Type t) {
    switch (t) {
        case Type::Nil: return "nil";
        case Type::Null: return "null";
        case Type::Bool: return "boolean";
        case Type::Int:
        case Type::UInt:
        case Type::Double: return "number";
        case Type::String: return "string";
        case Type::Data: return "data";
        case Type::Date: return "date";
        case Type::Url: return "url";
        case Type::Array: return "array";
        case Type::Dictionary: return "dictionary";
        case Type::Object: return "object";
    }
    return "unknown";
}

// ---- Dictionary ----

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    entries_.reserve(entries.size());
    // Goes through set, so a repeated key keeps its first position and takes its last value: a=1,
    // b=2, a=3 gives a=3, b=2.
    for (const auto& e : entries) set(e.first, e.second);
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        entries_ = other.entries_;
        // An index holds views into the keys of its own entries_, so the old one is stale and the
        // one in other cannot be copied. The next lookup builds a new one if the dictionary is
        // large enough.
        index_.reset();
    }
    return *this;
}
Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this != &other) {
        entries_ = std::move(other.entries_);
        index_.reset();
        other.index_.reset();
    }
    return *this;
}

// Map keys are views of the strings in entries_, not copies. Code that moves, adds or erases
// entries must therefore reset or extend the index.
void Dictionary::rebuildIndex() const {
    auto idx = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
    idx->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) idx->emplace(entries_[i].first, i);
    index_ = std::move(idx);
}

std::optional<std::size_t> Dictionary::indexOf(std::string_view key) const {
    if (entries_.size() >= kIndexThreshold) {
        if (!index_) rebuildIndex();
        auto it = index_->find(key);
        if (it == index_->end()) return std::nullopt;
        return it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return i;
    return std::nullopt;
}

// The pointer goes into entries_, so adding or removing an entry can invalidate it; get returns a
// copy instead.
const Value* Dictionary::find(std::string_view key) const {
    auto i = indexOf(key);
    return i ? &entries_[*i].second : nullptr;
}

Value Dictionary::get(std::string_view key) const {
    auto* v = find(key);
    return v ? *v : Value();
}

void Dictionary::set(std::string key, Value value) {
    // Replacing a value leaves the key string and its position alone, so the index stays valid.
    if (auto i = indexOf(key)) {
        entries_[*i].second = std::move(value);
        return;
    }
    // Must be read before the append: only then does a size equal to the capacity tell that
    // emplace_back will reallocate.
    const bool grows = entries_.size() == entries_.capacity();
    entries_.emplace_back(std::move(key), std::move(value));
    if (index_) {
        if (grows) {
            // The keys moved with the reallocation.
            index_.reset();
        } else {
            index_->emplace(entries_.back().first, entries_.size() - 1);
        }
    }
}

// Takes over the vector as it is when its keys are unique, which saves a lookup per entry. With
// duplicates it replays the entries through set, so the last value wins at the first position.
Dictionary Dictionary::fromEntries(std::vector<Entry>&& entries) {
    Dictionary d;
    const std::size_t n = entries.size();
    bool duplicates = false;
    // Comparing pairs costs at most 120 comparisons for 16 entries. Larger inputs sort views of
    // the keys, which leaves the entries in order, and look for equal neighbours.
    if (n <= 16) {
        for (std::size_t i = 1; i < n && !duplicates; ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (entries[i].first == entries[j].first) {
                    duplicates = true;
                    break;
                }
    } else {
        std::vector<std::string_view> keys;
        keys.reserve(n);
        for (const auto& e : entries) keys.emplace_back(e.first);
        std::sort(keys.begin(), keys.end());
        duplicates = std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }
    if (!duplicates) {
        d.entries_ = std::move(entries);
        return d;
    }
    d.entries_.reserve(n);
    for (auto& e : entries) d.set(std::move(e.first), std::move(e.second));
    d.index_.reset();
    return d;
}

bool Dictionary::remove(std::string_view key) {
    auto i = indexOf(key);
    if (!i) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(*i));
    // Entries after the erased one move down by one, so the stored positions and key views no
    // longer hold.
    index_.reset();
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}

std::vector<Value> Dictionary::values() const {
    std::vector<Value> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.second);
    return out;
}

// Order does not count. Keys are unique and the sizes match, so finding each key of this side in
// other is enough; no reverse pass is needed.
bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    for (const auto& [k, v] : entries_) {
        const Value* ov = other.find(k);
        if (!ov || !(*ov == v)) return false;
    }
    return true;
}

}  // namespace platform
