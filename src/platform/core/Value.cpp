/*
 * Implements a tagged dynamic value and its two containers: building, releasing, converting,
 * comparing, hashing and printing. Scalars sit inside the Value, while other payloads sit in a
 * counted block that destroy() frees by type tag once the last reference goes. The two MovingFrom
 * functions place elements in the same allocation as the block and leave capacity_ at 0, which
 * tells the containers that the storage is not theirs to free. Dictionary lookups pass through
 * indexOf(), which scans small dictionaries and uses a hash index for larger ones; code that moves
 * entries must drop that index or hand it on.
 */
#include "platform/core/Value.h"

#include "platform/core/AssertionHandler.h"
#include "platform/core/CivilTime.h"
#include "platform/core/Hex.h"
#include "platform/core/NumberText.h"
#include "platform/core/detail/Quoting.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

namespace platform {

namespace {

// Size at which indexOf() changes method: 11 entries are scanned one by one, 12 are looked up
// through the hash index.
constexpr std::size_t kIndexThreshold = 12;

// Where elements of type Element start when they follow a Head in one allocation.
template <class Head, class Element>
constexpr std::size_t trailingOffset() {
    // Rounds sizeof(Head) up to a multiple of the element's alignment: a 36-byte head before
    // 8-aligned elements gives (36 + 7) / 8 * 8 = 40. Without the rounding, elements could be
    // constructed at misaligned addresses.
    return (sizeof(Head) + alignof(Element) - 1) / alignof(Element) * alignof(Element);
}

// The result depends on the order of the arguments, so swapping them at a call changes the hash.
std::size_t mix(std::size_t h, std::size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

// Exact comparison of a double with integers, without rounding through double.
bool doubleEqualsInt(double d, std::int64_t i) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The bounds are -2^63 (allowed) and 2^63 (not allowed, as the largest int64_t is one less).
    // Casting a double outside them is undefined, so this test must come before the cast.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    // Comparing as integers keeps neighbours apart: 9007199254740993 would round to
    // 9007199254740992.0 as a double and seem equal to it, but here the two integers differ.
    return static_cast<std::int64_t>(d) == i;
}
bool doubleEqualsUInt(double d, std::uint64_t u) {
    if (!std::isfinite(d) || d != std::trunc(d)) return false;
    // The excluded upper bound is 2^64. Negative zero passes, since -0.0 < 0 is false, and so
    // equals 0.
    if (d < 0 || d >= 18446744073709551616.0) return false;
    return static_cast<std::uint64_t>(d) == u;
}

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
    for (unsigned char c : s) {
        // The loop variable is unsigned because isalnum is undefined for negative char values.
        // Bytes from 0x80 up count as plain, so UTF-8 letters alone do not cause quoting.
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':' || c >= 0x80)) return true;
    }
    return false;
}

void describe(const Value& v, int indent, std::string& out);

// Handles a member of a collection. Only here are strings quoted; a string described on its own
// goes through Value::description() and stays bare.
void describeInner(const Value& v, int indent, std::string& out) {
    if (v.isString()) {
        const auto& s = v.stringRef();
        out += needsQuotes(s) ? detail::quoted(s) : s;
    } else {
        describe(v, indent, out);
    }
}

// Appends a collection over several lines, four spaces per level. The opening bracket goes where
// the caller already stands, so only member lines and the closing bracket are padded. An array of
// 1 and 2 at level 0 gives "(", "    1,", "    2" and ")" on separate lines. Other types fall to
// description(), which calls back here only for collections, so the two do not recurse endlessly.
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
                // Array members are separated by commas, with none after the last; dictionary
                // entries below each end in a semicolon.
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
                out += needsQuotes(k) ? detail::quoted(k) : k;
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
    // Converting to a duration of double keeps the fraction of a second that the clock provides.
    auto t = system_clock::now().time_since_epoch();
    return Date{duration_cast<duration<double>>(t).count()};
}

std::string Object::description() const {
    char buf[64];
    // The buffer holds only the pointer part, which is short; the class name can be of any length
    // and is therefore appended to the string instead.
    std::snprintf(buf, sizeof buf, ": %p>", static_cast<const void*>(this));
    std::string out = "<";
    out += className();
    out += buf;
    return out;
}

// ---- construction and release ----

const std::string Value::kEmptyString;
const Bytes Value::kEmptyBytes;
const Array Value::kEmptyArray;
const Dictionary Value::kEmptyDictionary;

Value Value::object(std::shared_ptr<Object> o) { return Value(std::move(o)); }

Value::Value(unsigned long u) noexcept : Value(static_cast<unsigned long long>(u)) {}
Value::Value(unsigned long long u) noexcept {
    // Values that fit are stored as Int, so ordinary unsigned numbers have the same type as signed
    // ones: 9223372036854775807 becomes Int and 9223372036854775808 becomes UInt.
    // Value::unsignedInteger() skips this choice and keeps UInt.
    if (u <= static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())) {
        type_ = Type::Int;
        s_.i = static_cast<std::int64_t>(u);
    } else {
        type_ = Type::UInt;
        s_.u = u;
    }
}
Value::Value(std::shared_ptr<Object> o) : type_(Type::Nil), s_{.i = 0} {
    // A null pointer becomes nil rather than an Object holding null. Equality, hash() and
    // description() rely on this, as they dereference the pointer without a check.
    if (!o) return;
    s_.p = new Node<std::shared_ptr<Object>>(std::move(o));
    type_ = Type::Object;
}

// Called by release() for the last reference. Block has no virtual destructor, so the tag must
// name the exact Node type that was created; a new type with a block needs a case here as well as
// a bit in kBlockTypes, or its block would leak.
void Value::destroy(Type t, Block* b) noexcept {
    switch (t) {
        case Type::String:
            delete static_cast<Node<std::string>*>(b);
            return;
        case Type::Data:
            delete static_cast<Node<Bytes>*>(b);
            return;
        case Type::Url:
            delete static_cast<Node<Url>*>(b);
            return;
        case Type::Array: {
            // Its elements may share the allocation (see Value::arrayMovingFrom).
            auto* node = static_cast<Node<Array>*>(b);
            // The destructor ends the elements, and frees their storage too if the array owns it.
            // The block is then freed with plain operator delete because a delete expression may
            // pass on sizeof(Node), which is too small for a block with elements behind it.
            node->~Node();
            ::operator delete(node);
            return;
        }
        case Type::Dictionary: {
            // Its entries may share the allocation (see Value::dictionaryMovingFrom).
            auto* node = static_cast<Node<Dictionary>*>(b);
            node->~Node();
            ::operator delete(node);
            return;
        }
        case Type::Object:
            delete static_cast<Node<std::shared_ptr<Object>>*>(b);
            return;
        default:
            return;
    }
}

// ---- access ----

bool Value::boolValue(bool fallback) const {
    switch (type_) {
        case Type::Bool:
            return s_.b;
        case Type::Int:
            return s_.i != 0;
        case Type::UInt:
            return s_.u != 0;
        case Type::Double:
            // NaN compares unequal to zero and so gives true.
            return s_.d != 0;
        default:
            return fallback;
    }
}
std::int64_t Value::int64Value(std::int64_t fallback) const {
    switch (type_) {
        case Type::Bool:
            return s_.b ? 1 : 0;
        case Type::Int:
            return s_.i;
        case Type::UInt:
            // Keeps the bit pattern, so a UInt above the int64_t maximum comes out negative;
            // asInt64() gives nullopt for it instead.
            return static_cast<std::int64_t>(s_.u);
        case Type::Double:
            if (!std::isfinite(s_.d)) return 0;
            // As a double this literal is 2^63, so the test catches exactly the values too large
            // to cast. Both ends clamp: 1e30 gives the int64_t maximum. NaN and the infinities
            // have already returned 0.
            if (s_.d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
            if (s_.d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
            return static_cast<std::int64_t>(s_.d);
        default:
            return fallback;
    }
}
std::uint64_t Value::uint64Value(std::uint64_t fallback) const {
    switch (type_) {
        case Type::UInt:
            return s_.u;
        case Type::Double:
            // Negative doubles go through the signed conversion and wrap: -1.5 truncates to -1 and
            // gives 18446744073709551615. Zero, NaN and both infinities give 0.
            if (!std::isfinite(s_.d) || s_.d <= 0) return s_.d < 0 ? static_cast<std::uint64_t>(int64Value()) : 0;
            if (s_.d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
            return static_cast<std::uint64_t>(s_.d);
        default:
            // Bool and Int take the signed route, so Int -1 also wraps to the uint64_t maximum.
            return isNumber() ? static_cast<std::uint64_t>(int64Value()) : fallback;
    }
}
double Value::doubleValue(double fallback) const { return asNumber().value_or(fallback); }

Value Value::operator[](std::string_view key) const {
    if (auto* d = asDictionary()) return d->get(key);
    return Value();
}
Value Value::operator[](std::size_t index) const {
    // Hands back a copy, which for a member with a block only adds a reference; the array itself
    // cannot be changed through it.
    if (auto* a = asArray(); a && index < a->size()) return (*a)[index];
    return Value();
}
std::size_t Value::count() const {
    switch (type_) {
        case Type::Array:
            return asArray()->size();
        case Type::Dictionary:
            return asDictionary()->size();
        case Type::String:
            return asString()->size();
        case Type::Data:
            return asData()->size();
        default:
            return 0;
    }
}

// ---- equality and hashing ----

bool Value::operator==(const Value& o) const {
    if (isNumber() && o.isNumber()) {
        // Booleans are treated as Int, which leaves three kinds to pair up: true equals 1 and 1.0.
        auto kindOf = [](const Value& v) { return v.type_ == Type::Bool ? Type::Int : v.type_; };
        Type a = kindOf(*this), b = kindOf(o);
        auto ival = [](const Value& v) { return v.type_ == Type::Bool ? (v.s_.b ? 1 : 0) : v.s_.i; };
        if (a == Type::Int && b == Type::Int) return ival(*this) == ival(o);
        if (a == Type::UInt && b == Type::UInt) return s_.u == o.s_.u;
        if (a == Type::Double && b == Type::Double) return s_.d == o.s_.d;
        // The sign is tested before the cast, otherwise Int -1 would equal UInt
        // 18446744073709551615.
        if (a == Type::Int && b == Type::UInt)
            return ival(*this) >= 0 && static_cast<std::uint64_t>(ival(*this)) == o.s_.u;
        if (a == Type::UInt && b == Type::Int) return ival(o) >= 0 && static_cast<std::uint64_t>(ival(o)) == s_.u;
        // One side is now Double and the other an integer. The exact helpers are used for both
        // orders, which keeps a == b and b == a the same.
        if (a == Type::Double) return b == Type::Int ? doubleEqualsInt(s_.d, ival(o)) : doubleEqualsUInt(s_.d, o.s_.u);
        return a == Type::Int ? doubleEqualsInt(o.s_.d, ival(*this)) : doubleEqualsUInt(o.s_.d, s_.u);
    }
    if (type_ != o.type_) return false;
    switch (type_) {
        case Type::Nil:
        case Type::Null:
            return true;
        case Type::Date:
            return s_.d == o.s_.d;
        case Type::String:
            // Copies share a block, so equal pointers settle the matter without walking the
            // contents. The same shortcut serves the cases below.
            return s_.p == o.s_.p || *asString() == *o.asString();
        case Type::Data:
            return s_.p == o.s_.p || *asData() == *o.asData();
        case Type::Url:
            return s_.p == o.s_.p || *asUrl() == *o.asUrl();
        case Type::Array:
            return s_.p == o.s_.p || *asArray() == *o.asArray();
        case Type::Dictionary:
            return s_.p == o.s_.p || *asDictionary() == *o.asDictionary();
        case Type::Object: {
            const auto& x = *asObject();
            const auto& y = *o.asObject();
            // When the pointers differ, the left object decides through its own isEqual().
            return x == y || x->isEqual(*y);
        }
        default:
            return false;
    }
}

// Values that compare equal must hash alike, across numeric types as well: true, Int 1 and Double
// 1.0 all hash as the integer 1. A change to operator== must be matched here.
std::size_t Value::hash() const {
    switch (type_) {
        case Type::Nil:
            return 0;
        case Type::Null:
            return 0x6e756c6c;
        case Type::Bool:
            return std::hash<std::int64_t>{}(s_.b ? 1 : 0);
        case Type::Int:
            return std::hash<std::int64_t>{}(s_.i);
        case Type::UInt:
            return std::hash<std::uint64_t>{}(s_.u);
        case Type::Double: {
            // Integral doubles hash as the integer they equal.
            if (std::isfinite(s_.d) && s_.d == std::trunc(s_.d)) {
                // Takes the signed range first and the unsigned one above it, with the same limits
                // as the exact comparisons. Doubles with a fraction, or beyond both ranges, equal
                // no integer and use the double hash.
                if (s_.d >= -9223372036854775808.0 && s_.d < 9223372036854775808.0)
                    return std::hash<std::int64_t>{}(static_cast<std::int64_t>(s_.d));
                if (s_.d >= 0 && s_.d < 18446744073709551616.0)
                    return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(s_.d));
            }
            return std::hash<double>{}(s_.d);
        }
        case Type::Date:
            return mix(0xda7e, std::hash<double>{}(s_.d));
        case Type::String:
            return std::hash<std::string>{}(*asString());
        case Type::Data: {
            const auto& b = *asData();
            // Views the bytes as characters so that the string hash can be used; nothing is
            // copied.
            return mix(b.size(), std::hash<std::string_view>{}(
                                     std::string_view(reinterpret_cast<const char*>(b.data()), b.size())));
        }
        case Type::Url:
            return mix(0x75726c, std::hash<std::string>{}(asUrl()->text));
        // Collections hash by count, as the platform does, so equal collections hash equally cheaply.
        case Type::Array:
            return mix(0xa77a, asArray()->size());
        case Type::Dictionary:
            return mix(0xd1c7, asDictionary()->size());
        case Type::Object:
            return (*asObject())->hash();
    }
    return 0;
}

// ---- description ----

std::string Value::description() const {
    switch (type_) {
        case Type::Nil:
            return "(null)";
        case Type::Null:
            return "<null>";
        case Type::Bool:
            return s_.b ? "1" : "0";
        case Type::Int:
            return std::to_string(s_.i);
        case Type::UInt:
            return std::to_string(s_.u);
        case Type::Double:
            return shortestDouble(s_.d);
        case Type::String:
            return *asString();
        case Type::Data: {
            const auto& b = *asData();
            std::string out = "{length = " + std::to_string(b.size()) + ", bytes = 0x";
            // Up to 32 bytes are shown whole. Longer data shows its first 24 and last 8: for 40
            // bytes, positions 0 to 23 and 32 to 39, with the dots standing for the 8 between.
            std::size_t shown = b.size() > 32 ? 24 : b.size();
            out += hexString(std::span(b.data(), shown));
            if (shown < b.size()) {
                out += " ... ";
                out += hexString(std::span(b.data() + b.size() - 8, 8));
            }
            return out + "}";
        }
        case Type::Date: {
            // Any double may arrive here (a binary property list holds one),
            // so the calendar is computed without time_t.
            auto t = civilTimeOf(s_.d);
            char buf[96];
            // Without a calendar date the raw seconds are printed, with 17 significant digits,
            // enough to identify the double exactly.
            if (!t) {
                snprintfC(buf, sizeof buf, "<date %.17g seconds since 1970>", s_.d);
                return buf;
            }
            std::snprintf(buf, sizeof buf, "%s-%02d-%02d %02d:%02d:%02d +0000", yearText(t->year).c_str(), t->month,
                          t->day, t->hour, t->minute, t->second);
            return buf;
        }
        case Type::Url:
            return asUrl()->text;
        case Type::Array:
        case Type::Dictionary: {
            std::string out;
            describe(*this, 0, out);
            return out;
        }
        case Type::Object:
            return (*asObject())->description();
    }
    return {};
}

// The three numeric types share one name, while booleans have their own even though isNumber()
// accepts them.
const char* Value::typeName(Type t) {
    switch (t) {
        case Type::Nil:
            return "nil";
        case Type::Null:
            return "null";
        case Type::Bool:
            return "boolean";
        case Type::Int:
        case Type::UInt:
        case Type::Double:
            return "number";
        case Type::String:
            return "string";
        case Type::Data:
            return "data";
        case Type::Date:
            return "date";
        case Type::Url:
            return "url";
        case Type::Array:
            return "array";
        case Type::Dictionary:
            return "dictionary";
        case Type::Object:
            return "object";
    }
    return "unknown";
}

// ---- Array ----

Array::Array(std::initializer_list<Value> values) : Array(values.begin(), values.end()) {}

// Makes n nil elements. The size grows with each element, so the run always describes just the
// elements that exist.
Array::Array(size_type n) : Array() {
    reserve(n);
    while (size_ < n) new (data_ + size_++) Value();
}

Array::Array(size_type n, const Value& value) : Array() {
    reserve(n);
    while (size_ < n) new (data_ + size_++) Value(value);
}

Array::Array(const std::vector<Value>& values) : Array(values.begin(), values.end()) {}

Array::Array(std::vector<Value>&& values)
    : Array(std::make_move_iterator(values.begin()), std::make_move_iterator(values.end())) {}

// Copies the Values, not their payloads: strings and nested collections stay shared with the
// source through their counts.
Array::Array(const Array& other) : Array(other.begin(), other.end()) {}

// Leaves the source empty when it owns its storage; elements inside a Value's block are moved out
// one by one, since that storage cannot change hands.
Array::Array(Array&& other) noexcept { takeRun(other); }

Array& Array::operator=(const Array& other) {
    if (this != &other) {
        // The copy is complete before anything here changes, so a failed allocation leaves this
        // array as it was. The old elements go when the temporary does.
        Array copy(other);
        swap(copy);
    }
    return *this;
}

Array& Array::operator=(Array&& other) noexcept {
    if (this != &other) {
        // The old contents move into the temporary by the swap and are destroyed only after this
        // array holds its new ones.
        Array taken(std::move(other));
        swap(taken);
    }
    return *this;
}

Array& Array::operator=(std::initializer_list<Value> values) {
    Array copy(values);
    swap(copy);
    return *this;
}

void Array::swap(Array& other) noexcept { swapRun(other); }

Value& Array::at(size_type i) {
    if (i >= size_)
        throw std::out_of_range("Array::at: index " + std::to_string(i) + " beyond count " + std::to_string(size_));
    return data_[i];
}
// The cast only reuses the range check; nothing is modified through it.
const Value& Array::at(size_type i) const { return const_cast<Array*>(this)->at(i); }

void Array::reserve(size_type n) {
    // The second test matters for a run inside a Value's block, whose capacity_ is 0: with 5
    // elements there, reserve(3) would otherwise move 5 elements into room for 3.
    if (n > capacity_ && n > size_) reallocateRun(n);
}

void Array::clear() noexcept {
    // The storage and capacity_ stay for reuse.
    std::destroy_n(data_, size_);
    size_ = 0;
}

void Array::pop_back() noexcept {
    // The array must not be empty, as size_ - 1 would wrap around.
    std::destroy_at(data_ + size_ - 1);
    --size_;
}

void Array::resize(size_type n) { resize(n, Value()); }

void Array::resize(size_type n, const Value& value) {
    if (n <= size_) {
        // Shrinking, or keeping the same size, never allocates and keeps the capacity.
        std::destroy(data_ + n, data_ + size_);
        size_ = n;
        return;
    }
    const Value fill = value;  // `value` may be an element that growing moves
    reserve(n);
    while (size_ < n) new (data_ + size_++) Value(fill);
}

Array::iterator Array::insert(const_iterator pos, const Value& value) {
    // The position is kept as an index because appending may move the elements and leave pos
    // dangling.
    const size_type at = static_cast<size_type>(pos - data_);
    const size_type before = size_;
    // Appending first lets emplace_back() deal with a value that is itself an element of this
    // array.
    emplace_back(value);
    rotateTail(at, before);
    return data_ + at;
}

Array::iterator Array::insert(const_iterator pos, Value&& value) {
    const size_type at = static_cast<size_type>(pos - data_);
    const size_type before = size_;
    emplace_back(std::move(value));
    rotateTail(at, before);
    return data_ + at;
}

void Array::rotateTail(size_type at, size_type before) noexcept {
    // Inserting x at 1 into [a, b, c] first appends it, giving [a, b, c, x]; rotating positions 1
    // to 3 so that position 3 comes first gives [a, x, b, c]. The order within each part is kept.
    std::rotate(data_ + at, data_ + before, data_ + size_);
}

Array::iterator Array::erase(const_iterator first, const_iterator last) {
    const size_type at = static_cast<size_type>(first - data_);
    const size_type count = static_cast<size_type>(last - first);
    if (count == 0) return data_ + at;
    // Closes the gap by moving the tail down, then destroys the surplus at the end. Erasing
    // positions 1 and 2 of [a, b, c, d, e] moves d and e to 1 and 2, and the last two slots are
    // destroyed.
    std::move(data_ + at + count, data_ + size_, data_ + at);
    std::destroy(data_ + size_ - count, data_ + size_);
    size_ -= count;
    return data_ + at;
}

bool Array::operator==(const Array& other) const {
    return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

Value Value::arrayMovingFrom(std::span<Value> values) {
    const std::size_t n = values.size();
    // One allocation: the block, then the elements.
    constexpr std::size_t kElementsAt = trailingOffset<Node<Array>, Value>();
    void* raw = ::operator new(kElementsAt + n * sizeof(Value));
    auto* node = new (raw) Node<Array>();
    Array& a = node->value;
    // Only data_ and size_ are set. With capacity_ left at 0, the array destroys these elements
    // but does not free their storage, which goes with the block.
    a.data_ = reinterpret_cast<Value*>(static_cast<char*>(raw) + kElementsAt);
    // Moving a Value cannot throw, so the block, which no Value owns yet, cannot leak here. Each
    // source is left nil.
    for (Value& v : values) new (a.data_ + a.size_++) Value(std::move(v));
    Value out;
    out.type_ = Type::Array;
    out.s_.p = node;
    return out;
}

// ---- Dictionary ----

// Constructors that can throw midway delegate to the default one first, so
// that a throw runs the destructor over the entries made so far.

Dictionary::Dictionary(std::initializer_list<Entry> entries) : Dictionary() {
    reserve(entries.size());
    // Goes through set(), so a repeated key keeps its first position and takes the last value.
    for (const auto& e : entries) set(e.first, e.second);
}

Dictionary::Dictionary(const Dictionary& other) : Dictionary() {
    if (other.size_ == 0) return;
    // Allocates exactly the size needed. The source's index is not copied, as its keys view the
    // source's strings.
    reallocate(other.size_);
    for (const auto& e : other) {
        new (data_ + size_) Entry(e);
        // Counted only once the entry is complete: copying the key may throw, and the destructor
        // must then see finished entries alone.
        ++size_;
    }
}

Dictionary::Dictionary(Dictionary&& other) noexcept {
    // Must be read before takeRun(), which resets the source's capacity_ to 0.
    const bool ownStorage = other.capacity_ != 0;
    takeRun(other);
    // The key index points into the entries: it follows them when their storage is taken over.
    if (ownStorage) index_.store(other.index_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
}

// The index goes first, while the strings it views still exist; the base class then destroys the
// entries.
Dictionary::~Dictionary() { delete index_.load(std::memory_order_relaxed); }

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        Dictionary copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Dictionary& Dictionary::operator=(Dictionary&& other) noexcept {
    if (this != &other) {
        Dictionary taken(std::move(other));
        swapRun(taken);
        // The index pointers are exchanged along with the runs, so each index stays with the
        // entries it views. The old pair is freed with the temporary.
        Index* theirs = taken.index_.exchange(nullptr, std::memory_order_relaxed);
        taken.index_.store(index_.exchange(theirs, std::memory_order_relaxed), std::memory_order_relaxed);
    }
    return *this;
}

void Dictionary::reserve(std::size_t n) {
    if (n > capacity_ && n > size_) reallocate(n);
}

// Maps each key to its position. The map is filled privately and published only when complete,
// because several threads may be reading this dictionary.
const Dictionary::Index* Dictionary::buildIndex() const {
    auto idx = std::make_unique<Index>();
    idx->reserve(size_ * 2);
    for (std::size_t i = 0; i < size_; ++i) idx->emplace(data_[i].first, i);
    Index* expected = nullptr;
    // The release side makes the filled map visible to a thread that loads the pointer with
    // acquire in indexOf(). If another index is already there, expected receives it and the
    // unique_ptr frees this one.
    if (index_.compare_exchange_strong(expected, idx.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return idx.release();
    return expected;  // another thread published its index first
}

std::optional<std::size_t> Dictionary::indexOf(std::string_view key) const {
    // The index is built on the first lookup at this size, even when that lookup comes from set()
    // or remove(). The views in it stay valid only while the entries stay where they are.
    if (size_ >= kIndexThreshold) {
        const Index* idx = index_.load(std::memory_order_acquire);
        if (!idx) idx = buildIndex();
        auto it = idx->find(key);
        if (it == idx->end()) return std::nullopt;
        return it->second;
    }
    for (std::size_t i = 0; i < size_; ++i)
        if (data_[i].first == key) return i;
    return std::nullopt;
}

// The pointer leads into the entries, so it is valid only until they are moved or removed.
const Value* Dictionary::find(std::string_view key) const {
    auto i = indexOf(key);
    return i ? &data_[*i].second : nullptr;
}

Value Dictionary::get(std::string_view key) const {
    auto* v = find(key);
    return v ? *v : Value();
}

void Dictionary::set(std::string key, Value value) {
    if (auto i = indexOf(key)) {
        // The key is untouched, so positions and any index remain right.
        data_[*i].second = std::move(value);
        return;
    }
    // Capacity runs 4, 8, 16, 32 when nothing was reserved. Reallocating also drops the index,
    // because a short string keeps its characters inside itself and they move with the entry.
    if (size_ == capacity_) reallocate(std::max<std::size_t>(4, size_ * 2));
    appendUnchecked(std::move(key), std::move(value));
    // Keeps an existing index complete. It must view the stored key, not the parameter, which has
    // been moved from.
    if (Index* idx = index_.load(std::memory_order_relaxed)) idx->emplace(data_[size_ - 1].first, size_ - 1);
}

namespace {

// Equal keys have equal fingerprints; most unequal keys of a small dictionary differ in them.
std::uint64_t fingerprint(std::string_view key) {
    const std::size_t n = key.size();
    if (n == 0) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(key[i])); };
    // Packs the length into the low 40 bits and the first, middle and last bytes above it. For
    // "id" the length is 2 and the bytes are 0x69, 0x64 and 0x64, giving 0x6464690000000002. The
    // middle index n / 2 is below n for any non-empty key.
    return (static_cast<std::uint64_t>(n) & 0xFFFFFFFFFFu) | byte(0) << 40 | byte(n / 2) << 48 | byte(n - 1) << 56;
}

// Whether any key occurs twice; `key(i)` gives the i-th key as a string_view.
template <class KeyAt>
bool hasRepeatedKeys(std::size_t n, KeyAt key) {
    constexpr std::size_t kSmall = 16;
    // Up to 16 keys need no heap memory and at most 120 comparisons of fingerprints; the texts are
    // compared only when these match.
    if (n <= kSmall) {
        std::uint64_t prints[kSmall];
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view k = key(i);
            prints[i] = fingerprint(k);
            for (std::size_t j = 0; j < i; ++j)
                if (prints[j] == prints[i] && key(j) == k) return true;
        }
        return false;
    }
    // Sorted by hash, and by the key itself where hashes meet, so that even
    // keys made to collide cost no more than a sort.
    struct Key {
        std::size_t hash;
        std::string_view text;
    };
    std::vector<Key> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) keys.push_back({std::hash<std::string_view>{}(key(i)), key(i)});
    std::sort(keys.begin(), keys.end(),
              [](const Key& x, const Key& y) { return x.hash != y.hash ? x.hash < y.hash : x.text < y.text; });
    // After sorting, equal keys stand side by side, so checking neighbours is enough.
    return std::adjacent_find(keys.begin(), keys.end(), [](const Key& x, const Key& y) {
               return x.hash == y.hash && x.text == y.text;
           }) != keys.end();
}

}  // namespace

Dictionary Dictionary::fromEntries(std::vector<Entry>&& entries) {
    Dictionary d;
    d.reserve(entries.size());
    // The check runs before any key is moved. Without repeats, entries are appended with no
    // lookup, for which the reserve() above has made the room.
    if (!hasRepeatedKeys(entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].first; })) {
        for (auto& e : entries) d.appendUnchecked(std::move(e.first), std::move(e.second));
    } else {
        for (auto& e : entries) d.set(std::move(e.first), std::move(e.second));
        // set() may have built an index along the way; it is dropped here and built again if a
        // lookup needs it.
        d.dropIndex();
    }
    entries.clear();
    return d;
}

Value Value::dictionaryMovingFrom(std::span<const std::string_view> keys, std::span<Value> values) {
    // Taking the shorter length keeps the loops below within both spans.
    const std::size_t n = std::min(keys.size(), values.size());
    PLATFORM_ASSERT_PARAM(keys.size() == values.size());
    // One allocation: the block, then the entries.
    constexpr std::size_t kEntriesAt = trailingOffset<Node<Dictionary>, Dictionary::Entry>();
    void* raw = ::operator new(kEntriesAt + n * sizeof(Dictionary::Entry));
    auto* node = new (raw) Node<Dictionary>();
    Dictionary& d = node->value;
    d.data_ = reinterpret_cast<Dictionary::Entry*>(static_cast<char*>(raw) + kEntriesAt);
    // Making a key may allocate and throw. With the Value already holding the block, unwinding
    // destroys the entries made so far and frees the allocation.
    Value out;
    out.type_ = Type::Dictionary;
    out.s_.p = node;  // from here on the Value owns the block
    // The key is made straight from its view.
    const auto place = [&](std::size_t i) {
        new (d.data_ + d.size_) Dictionary::Entry(std::piecewise_construct, std::forward_as_tuple(keys[i]),
                                                  std::forward_as_tuple(std::move(values[i])));
        // Raised only after the entry is complete, so a throw in between leaves no half-made entry
        // counted.
        ++d.size_;
    };
    if (!hasRepeatedKeys(n, [&](std::size_t i) { return keys[i]; })) {
        for (std::size_t i = 0; i < n; ++i) place(i);
        return out;
    }
    // A repeated key keeps its first position and takes the later value.
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Records where the key would go if it is new. Keys a, b, a with values 1, 2, 3 place a at
        // 0 and b at 1; the third finds a at 0 and replaces 1 by 3. The slot reserved for it
        // simply stays unused.
        auto [at, fresh] = seen.emplace(keys[i], d.size_);
        if (!fresh) {
            d.data_[at->second].second = std::move(values[i]);
            continue;
        }
        place(i);
    }
    return out;
}

bool Dictionary::remove(std::string_view key) {
    auto i = indexOf(key);
    if (!i) return false;
    // Moves the later entries down by one, which keeps insertion order at a cost that grows with
    // the entries behind the key. The emptied last slot is then destroyed.
    std::move(data_ + *i + 1, data_ + size_, data_ + *i);
    std::destroy_at(data_ + size_ - 1);
    --size_;
    // Positions after the removed key have shifted and their strings have moved, so the index is
    // no longer valid.
    dropIndex();
    return true;
}

std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(size_);
    for (const auto& e : *this) out.push_back(e.first);
    return out;
}

std::vector<Value> Dictionary::values() const {
    std::vector<Value> out;
    out.reserve(size_);
    for (const auto& e : *this) out.push_back(e.second);
    return out;
}

bool Dictionary::operator==(const Dictionary& other) const {
    if (size() != other.size()) return false;
    // Keys are unique and the sizes match, so finding each of these entries in the other
    // dictionary proves equality without a second pass.
    for (const auto& [k, v] : *this) {
        const Value* ov = other.find(k);
        if (!ov || !(*ov == v)) return false;
    }
    return true;
}

void Value::wipeUnshared() const noexcept {
    // The type is tested first because scalars have no block to read. A count of one means no
    // other Value sees the payload, so it may be overwritten despite being const.
    if (!hasBlock(type_) || s_.p->refs.load(std::memory_order_acquire) != 1) return;
    switch (type_) {
        case Type::String: {
            const std::string& text = payload<std::string>();
            // explicit_bzero is used because a compiler may drop a plain memset on memory that is
            // about to be freed. The length stays, so the text becomes that many zero bytes.
            if (!text.empty()) explicit_bzero(const_cast<char*>(text.data()), text.size());
            return;
        }
        case Type::Data: {
            const Bytes& bytes = payload<Bytes>();
            if (!bytes.empty()) explicit_bzero(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
            return;
        }
        case Type::Array:
            // Each member checks its own count, so a string that some other Value also holds is
            // skipped even inside an unshared array.
            for (const Value& item : payload<Array>()) item.wipeUnshared();
            return;
        case Type::Dictionary:
            for (const auto& entry : payload<Dictionary>()) entry.second.wipeUnshared();
            return;
        default:
            return;
    }
}

}  // namespace platform
