// Value: the one dynamic value type of the framework.
//
// A Value is immutable and cheap to copy (scalars inline, everything else
// behind a shared pointer). It stands for everything the platform treats as
// an object: nil (an empty Value), the null marker that JSON null becomes,
// booleans (kept apart from numbers), signed and unsigned 64-bit integers,
// doubles, UTF-8 strings, bytes, dates, URLs, arrays, insertion-ordered
// dictionaries with string keys, and model objects.
//
// Equality and hashing follow the platform's rules: numbers (booleans
// included) compare by value, strings by their code units, collections
// member by member, model objects through Object::isEqual.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class Value;
class Dictionary;
using Array = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// A point in time, as seconds since 1970-01-01T00:00:00Z.
struct Date {
    double secondsSince1970 = 0;

    static Date now();
    static Date fromSecondsSinceReferenceDate(double s) { return Date{s + kReferenceDateOffset}; }
    double secondsSinceReferenceDate() const { return secondsSince1970 - kReferenceDateOffset; }
    auto operator<=>(const Date&) const = default;

    // 2001-01-01T00:00:00Z, the platform's reference date, in seconds since 1970.
    static constexpr double kReferenceDateOffset = 978307200.0;
};

// A URL kept as its absolute text; parsing helpers live with the URL operations.
struct Url {
    std::string text;
    bool operator==(const Url&) const = default;
};

// Base of every model object that can travel inside a Value (wire models,
// records kept in stores). Subclasses name their class and say how they
// compare; the default compares identity.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const { return std::hash<const void*>{}(this); }
    virtual std::string description() const;
};

class Value {
public:
    enum class Type : std::uint8_t {
        Nil,         // no value (the platform's nil)
        Null,        // the null marker
        Bool,
        Int,         // signed 64-bit
        UInt,        // unsigned 64-bit above INT64_MAX, or declared unsigned
        Double,
        String,
        Data,
        Date,
        Url,
        Array,
        Dictionary,
        Object,
    };

    Value() noexcept : type_(Type::Nil), i_(0) {}
    Value(std::nullptr_t) noexcept : Value() {}

    static Value null();
    static Value boolean(bool b);
    static Value integer(std::int64_t i);
    static Value unsignedInteger(std::uint64_t u);
    static Value real(double d);
    static Value string(std::string s);
    static Value data(Bytes b);
    static Value date(Date d);
    static Value url(std::string text);
    static Value array(Array a);
    static Value dictionary(Dictionary d);
    static Value object(std::shared_ptr<Object> o);

    // Convenience constructors; the bool one is explicit so that pointers and
    // string literals never turn into booleans.
    explicit Value(bool b) noexcept : type_(Type::Bool), b_(b) {}
    Value(int i) noexcept : type_(Type::Int), i_(i) {}
    Value(long i) noexcept : type_(Type::Int), i_(i) {}
    Value(long long i) noexcept : type_(Type::Int), i_(i) {}
    Value(unsigned u) noexcept : type_(Type::Int), i_(u) {}
    Value(unsigned long u) noexcept;
    Value(unsigned long long u) noexcept;
    Value(double d) noexcept : type_(Type::Double), d_(d) {}
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(Bytes b);
    Value(Date d) noexcept : type_(Type::Date), d_(d.secondsSince1970) {}
    Value(Url u);
    Value(Array a);
    Value(std::initializer_list<Value> a);
    Value(Dictionary d);
    Value(std::shared_ptr<Object> o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

    Value(const Value&) = default;
    Value(Value&&) noexcept = default;
    Value& operator=(const Value&) = default;
    Value& operator=(Value&&) noexcept = default;
    ~Value() = default;

    Type type() const { return type_; }
    bool isNil() const { return type_ == Type::Nil; }
    bool isNull() const { return type_ == Type::Null; }
    // Neither nil nor the null marker.
    bool hasValue() const { return type_ != Type::Nil && type_ != Type::Null; }
    explicit operator bool() const { return type_ != Type::Nil; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isInteger() const { return type_ == Type::Int || type_ == Type::UInt; }
    bool isDouble() const { return type_ == Type::Double; }
    // Any number, booleans included (the platform's booleans are numbers).
    bool isNumber() const { return type_ == Type::Bool || type_ == Type::Int || type_ == Type::UInt || type_ == Type::Double; }
    bool isString() const { return type_ == Type::String; }
    bool isData() const { return type_ == Type::Data; }
    bool isDate() const { return type_ == Type::Date; }
    bool isUrl() const { return type_ == Type::Url; }
    bool isArray() const { return type_ == Type::Array; }
    bool isDictionary() const { return type_ == Type::Dictionary; }
    bool isObject() const { return type_ == Type::Object; }
    bool isCollection() const { return isArray() || isDictionary(); }

    // Checked accessors: the value when the type matches, else nullopt/null.
    std::optional<bool> asBool() const;            // Bool only
    std::optional<std::int64_t> asInt64() const;   // Int, or UInt that fits
    std::optional<std::uint64_t> asUInt64() const; // UInt, or non-negative Int
    std::optional<double> asNumber() const;        // any number, as double
    const std::string* asString() const;
    const Bytes* asData() const;
    std::optional<Date> asDate() const;
    const Url* asUrl() const;
    const Array* asArray() const;
    const Dictionary* asDictionary() const;
    const std::shared_ptr<Object>* asObject() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        auto* o = asObject();
        return o ? std::dynamic_pointer_cast<T>(*o) : nullptr;
    }

    // Number conversions in the platform's spirit: booleans give 0/1, doubles
    // are truncated, anything that is not a number gives the fallback.
    bool boolValue(bool fallback = false) const;
    std::int64_t int64Value(std::int64_t fallback = 0) const;
    std::uint64_t uint64Value(std::uint64_t fallback = 0) const;
    double doubleValue(double fallback = 0) const;

    // Unchecked references for callers that have checked the type; empty
    // text / collections for other types.
    const std::string& stringRef() const;
    const Bytes& dataRef() const;
    const Array& arrayRef() const;
    const Dictionary& dictionaryRef() const;

    // Dictionary lookup (nil when not a dictionary or no such key) and
    // array indexing (nil when out of range or not an array).
    Value operator[](std::string_view key) const;
    Value operator[](std::size_t index) const;
    Value operator[](int index) const { return index < 0 ? Value() : (*this)[static_cast<std::size_t>(index)]; }
    Value operator[](const char* key) const { return (*this)[std::string_view(key)]; }
    // Count of an array, dictionary, string (bytes) or data; 0 otherwise.
    std::size_t count() const;

    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    std::size_t hash() const;

    // The platform's description, used by "%@" in log lines and formats.
    std::string description() const;

    // A short name of the type for error texts ("dictionary", "string", ...).
    static const char* typeName(Type t);
    const char* typeName() const { return typeName(type_); }

private:
    struct Payload;
    Type type_;
    union {
        bool b_;
        std::int64_t i_;
        std::uint64_t u_;
        double d_;
    };
    std::shared_ptr<const void> p_;  // string, bytes, url, array, dictionary; Object for objects

    friend class Dictionary;
};

// An insertion-ordered dictionary with string keys. Setting an existing key
// replaces its value in place (the key keeps its position).
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);
    Dictionary(const Dictionary& other) : entries_(other.entries_) {}
    Dictionary(Dictionary&& other) noexcept : entries_(std::move(other.entries_)) { other.index_.reset(); }
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    // nullptr when absent.
    const Value* find(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    Value get(std::string_view key) const;
    Value operator[](std::string_view key) const { return get(key); }

    void set(std::string key, Value value);
    // Builds a dictionary from entries in order; for a key given more than
    // once the first position is kept with the last value. Faster than
    // repeated set() for readers that build whole dictionaries at once.
    static Dictionary fromEntries(std::vector<Entry>&& entries);
    bool remove(std::string_view key);
    void reserve(std::size_t n) { entries_.reserve(n); }
    std::vector<std::string> keys() const;
    std::vector<Value> values() const;

    bool operator==(const Dictionary& other) const;  // same keys with equal values, order ignored

private:
    std::optional<std::size_t> indexOf(std::string_view key) const;
    void rebuildIndex() const;

    std::vector<Entry> entries_;
    // Built lazily once the dictionary is large enough for a linear scan to hurt.
    // Keys point into entries_, so copies never share it.
    mutable std::unique_ptr<std::unordered_map<std::string_view, std::size_t>> index_;
};

// Hash functor so Values can key unordered containers.
struct ValueHash {
    std::size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace platform
