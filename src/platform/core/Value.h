// Value: the one dynamic value type of the framework.
//
// A Value is immutable and cheap to copy: 16 bytes, scalars inline, everything
// else in one reference-counted block shared by all copies. It stands for
// everything the platform treats as an object: nil (an empty Value), the null
// marker that JSON null becomes, booleans (kept apart from numbers), signed and
// unsigned 64-bit integers, doubles, UTF-8 strings, bytes, dates, URLs, arrays,
// insertion-ordered dictionaries with string keys, and model objects.
//
// Equality and hashing follow the platform's rules: numbers (booleans
// included) compare by value, strings by their code units, collections
// member by member, model objects through Object::isEqual.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Value;
class Array;
class Dictionary;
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
        Nil,   // no value (the platform's nil)
        Null,  // the null marker
        Bool,
        Int,   // signed 64-bit
        UInt,  // unsigned 64-bit above INT64_MAX, or declared unsigned
        Double,
        String,
        Data,
        Date,
        Url,
        Array,
        Dictionary,
        Object,
    };

    Value() noexcept : type_(Type::Nil), s_{.i = 0} {}
    Value(std::nullptr_t) noexcept : Value() {}

    static Value null() noexcept;
    static Value boolean(bool b) noexcept;
    static Value integer(std::int64_t i) noexcept;
    static Value unsignedInteger(std::uint64_t u) noexcept;
    static Value real(double d) noexcept;
    static Value string(std::string s);
    static Value data(Bytes b);
    static Value date(Date d) noexcept;
    static Value url(std::string text);
    static Value array(Array a);
    // An array of the given values in order, built in one allocation; the
    // values are moved from.
    static Value arrayMovingFrom(std::span<Value> values);
    static Value dictionary(Dictionary d);
    // A dictionary of keys[i] to values[i] in order, built in one allocation;
    // the values are moved from. For a key given more than once the first
    // position is kept with the last value. The spans must be of one length.
    static Value dictionaryMovingFrom(std::span<const std::string_view> keys, std::span<Value> values);
    static Value object(std::shared_ptr<Object> o);

    // Convenience constructors; the bool one is explicit so that pointers and
    // string literals never turn into booleans.
    explicit Value(bool b) noexcept : type_(Type::Bool), s_{.b = b} {}
    Value(int i) noexcept : type_(Type::Int), s_{.i = i} {}
    Value(long i) noexcept : type_(Type::Int), s_{.i = i} {}
    Value(long long i) noexcept : type_(Type::Int), s_{.i = i} {}
    Value(unsigned u) noexcept : type_(Type::Int), s_{.i = u} {}
    Value(unsigned long u) noexcept;
    Value(unsigned long long u) noexcept;
    Value(double d) noexcept : type_(Type::Double), s_{.d = d} {}
    Value(const char* s);
    Value(std::string s);
    Value(std::string_view s);
    Value(Bytes b);
    Value(Date d) noexcept : type_(Type::Date), s_{.d = d.secondsSince1970} {}
    Value(Url u);
    Value(Array a);
    Value(std::initializer_list<Value> a);
    Value(Dictionary d);
    Value(std::shared_ptr<Object> o);
    template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
    Value(std::shared_ptr<T> o) : Value(std::static_pointer_cast<Object>(std::move(o))) {}

    Value(const Value& o) noexcept : type_(o.type_), s_(o.s_) {
        if (hasBlock(type_)) s_.p->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Value(Value&& o) noexcept : type_(o.type_), s_(o.s_) {
        o.type_ = Type::Nil;
        o.s_.i = 0;
    }
    // Assignment is to a named value only: a lookup hands back a copy (see
    // operator[] here and in Dictionary), and storing into that copy would
    // change nothing, so such a statement does not compile.
    Value& operator=(const Value& o) & noexcept {
        if (hasBlock(o.type_)) o.s_.p->refs.fetch_add(1, std::memory_order_relaxed);
        const Type oldType = type_;
        const Storage old = s_;
        type_ = o.type_;
        s_ = o.s_;
        if (hasBlock(oldType)) release(oldType, old.p);
        return *this;
    }
    Value& operator=(Value&& o) & noexcept {
        if (this != &o) {
            const Type oldType = type_;
            const Storage old = s_;
            type_ = o.type_;
            s_ = o.s_;
            o.type_ = Type::Nil;
            o.s_.i = 0;
            if (hasBlock(oldType)) release(oldType, old.p);
        }
        return *this;
    }
    ~Value() {
        if (hasBlock(type_)) release(type_, s_.p);
    }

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
    bool isNumber() const {
        return type_ == Type::Bool || type_ == Type::Int || type_ == Type::UInt || type_ == Type::Double;
    }
    bool isString() const { return type_ == Type::String; }
    bool isData() const { return type_ == Type::Data; }
    bool isDate() const { return type_ == Type::Date; }
    bool isUrl() const { return type_ == Type::Url; }
    bool isArray() const { return type_ == Type::Array; }
    bool isDictionary() const { return type_ == Type::Dictionary; }
    bool isObject() const { return type_ == Type::Object; }
    bool isCollection() const { return isArray() || isDictionary(); }

    // Checked accessors: the value when the type matches, else nullopt/null.
    std::optional<bool> asBool() const;             // Bool only
    std::optional<std::int64_t> asInt64() const;    // Int, or UInt that fits
    std::optional<std::uint64_t> asUInt64() const;  // UInt, or non-negative Int
    std::optional<double> asNumber() const;         // any number, as double
    const std::string* asString() const noexcept;
    const Bytes* asData() const noexcept;
    std::optional<Date> asDate() const noexcept;
    const Url* asUrl() const noexcept;
    const Array* asArray() const noexcept;
    const Dictionary* asDictionary() const noexcept;
    const std::shared_ptr<Object>* asObject() const noexcept;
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
    const std::string& stringRef() const noexcept;
    const Bytes& dataRef() const noexcept;
    const Array& arrayRef() const noexcept;
    const Dictionary& dictionaryRef() const noexcept;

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

    // Clears the bytes of the strings and data this value alone holds, and
    // of those in arrays and dictionaries it alone holds; a block another
    // Value shares is left as it is. For trees made only to be written or
    // read (archives) that carried keys or tokens, before they are freed.
    void wipeUnshared() const noexcept;

    // A short name of the type for error texts ("dictionary", "string", ...).
    static const char* typeName(Type t);
    const char* typeName() const { return typeName(type_); }

private:
    // Head of every payload block: the count of Values that share it.
    struct Block {
        std::atomic<std::uint32_t> refs{1};
    };
    // A payload block: the count, then the payload itself. Which T a block
    // holds follows from the Value's type tag, so no virtual call is needed
    // to destroy it.
    template <class T>
    struct Node final : Block {
        template <class... A>
        explicit Node(A&&... args) : value(std::forward<A>(args)...) {}
        T value;
    };
    union Storage {
        bool b;
        std::int64_t i;
        std::uint64_t u;
        double d;
        Block* p;
    };

    // String, Data, Url, Array, Dictionary and Object keep their payload in a block.
    static constexpr std::uint32_t kBlockTypes =
        1u << static_cast<unsigned>(Type::String) | 1u << static_cast<unsigned>(Type::Data) |
        1u << static_cast<unsigned>(Type::Url) | 1u << static_cast<unsigned>(Type::Array) |
        1u << static_cast<unsigned>(Type::Dictionary) | 1u << static_cast<unsigned>(Type::Object);
    static bool hasBlock(Type t) noexcept { return (kBlockTypes >> static_cast<unsigned>(t)) & 1u; }

    template <class T, class... A>
    Value(Type t, std::in_place_type_t<T>, A&&... args) : type_(t), s_{.p = new Node<T>(std::forward<A>(args)...)} {}
    template <class T>
    const T& payload() const noexcept {
        return static_cast<const Node<T>*>(s_.p)->value;
    }

    // Drops one reference; the last one destroys the block. A count of one
    // seen with acquire ordering means no other Value shares the block, so
    // the common case of releasing an unshared tree skips the atomic update.
    static void release(Type t, Block* b) noexcept {
        if (b->refs.load(std::memory_order_acquire) == 1 || b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(t, b);
    }
    static void destroy(Type t, Block* b) noexcept;

    // Handed out by the unchecked references for other types.
    static const std::string kEmptyString;
    static const Bytes kEmptyBytes;
    static const Array kEmptyArray;
    static const Dictionary kEmptyDictionary;

    Type type_;
    Storage s_;

    friend class Dictionary;
};

CARDSERVICES_DETAIL_BEGIN
namespace detail {

// The storage under Array and Dictionary: one contiguous run of elements,
// either in storage of its own (capacity_ > 0) or in a Value's payload block
// right after its header (capacity_ 0; such a run is only ever reached as
// const, so it never grows, shrinks or gives its storage away).
template <class T>
class ElementRun {
protected:
    ElementRun() noexcept = default;
    ElementRun(const ElementRun&) = delete;
    ElementRun& operator=(const ElementRun&) = delete;
    ~ElementRun() { releaseRun(); }

    // Destroys the elements and gives back storage of its own.
    void releaseRun() noexcept {
        std::destroy_n(data_, size_);
        if (capacity_ != 0) ::operator delete(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }
    // Moves the elements into storage of its own with room for `capacity`
    // (elements move without throwing).
    void reallocateRun(std::size_t capacity) {
        auto* fresh = static_cast<T*>(::operator new(capacity * sizeof(T)));
        std::uninitialized_move_n(data_, size_, fresh);
        const std::size_t n = size_;
        releaseRun();
        data_ = fresh;
        size_ = n;
        capacity_ = capacity;
    }
    // Takes the other run's elements into this empty run: its storage when
    // that is its own, otherwise the elements one by one.
    void takeRun(ElementRun& other) {
        if (other.capacity_ == 0 && other.size_ != 0) {
            reallocateRun(other.size_);
            for (std::size_t i = 0; i < other.size_; ++i) new (data_ + size_++) T(std::move(other.data_[i]));
            return;
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    void swapRun(ElementRun& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace detail
CARDSERVICES_DETAIL_END

// An array of Values: one contiguous run, used as std::vector is. An array of
// its own keeps its elements in storage it allocates; one built straight into
// a Value by Value::arrayMovingFrom(values) keeps them in the Value's payload
// block, so that reading a JSON array costs one allocation.
class Array : private detail::ElementRun<Value> {
public:
    using value_type = Value;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = Value&;
    using const_reference = const Value&;
    using pointer = Value*;
    using const_pointer = const Value*;
    using iterator = Value*;
    using const_iterator = const Value*;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Array() noexcept = default;
    Array(std::initializer_list<Value> values);
    explicit Array(size_type n);
    Array(size_type n, const Value& value);
    // Delegates first so that a throw midway runs the destructor.
    template <std::input_iterator It>
    Array(It first, It last) : Array() {
        if constexpr (std::sized_sentinel_for<It, It>) reserve(static_cast<size_type>(last - first));
        for (; first != last; ++first) emplace_back(*first);
    }
    Array(const std::vector<Value>& values);
    Array(std::vector<Value>&& values);
    Array(const Array& other);
    Array(Array&& other) noexcept;
    Array& operator=(const Array& other);
    Array& operator=(Array&& other) noexcept;
    Array& operator=(std::initializer_list<Value> values);
    ~Array() = default;

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_type capacity() const { return capacity_; }
    Value* data() { return data_; }
    const Value* data() const { return data_; }
    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    const_iterator cbegin() const { return data_; }
    const_iterator cend() const { return data_ + size_; }
    reverse_iterator rbegin() { return reverse_iterator(end()); }
    reverse_iterator rend() { return reverse_iterator(begin()); }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
    Value& operator[](size_type i) { return data_[i]; }
    const Value& operator[](size_type i) const { return data_[i]; }
    // Checked access: std::out_of_range beyond the end.
    Value& at(size_type i);
    const Value& at(size_type i) const;
    Value& front() { return data_[0]; }
    const Value& front() const { return data_[0]; }
    Value& back() { return data_[size_ - 1]; }
    const Value& back() const { return data_[size_ - 1]; }

    void reserve(size_type n);
    void clear() noexcept;
    void push_back(const Value& value) { emplace_back(value); }
    void push_back(Value&& value) { emplace_back(std::move(value)); }
    template <class... A>
    Value& emplace_back(A&&... args);
    void pop_back() noexcept;
    void resize(size_type n);
    void resize(size_type n, const Value& value);
    iterator insert(const_iterator pos, const Value& value);
    iterator insert(const_iterator pos, Value&& value);
    // As with std::vector, the range must not lie in this array.
    template <std::input_iterator It>
    iterator insert(const_iterator pos, It first, It last) {
        const size_type at = static_cast<size_type>(pos - data_);
        const size_type before = size_;
        if constexpr (std::sized_sentinel_for<It, It>) makeRoom(static_cast<size_type>(last - first));
        for (; first != last; ++first) emplace_back(*first);
        rotateTail(at, before);
        return data_ + at;
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last);
    template <std::input_iterator It>
    void assign(It first, It last) {
        clear();
        insert(end(), first, last);
    }
    void swap(Array& other) noexcept;

    bool operator==(const Array& other) const;

private:
    void grow() { reallocateRun(capacity_ == 0 ? (size_ < 4 ? 4 : size_ * 2) : capacity_ * 2); }
    // Room for `n` more elements, growing geometrically.
    void makeRoom(size_type n) {
        if (size_ + n > capacity_) reallocateRun(std::max(size_ + n, capacity_ * 2));
    }
    // Brings the elements appended after `before` to position `at`.
    void rotateTail(size_type at, size_type before) noexcept;

    friend class Value;
};

// An insertion-ordered dictionary with string keys. Setting an existing key
// replaces its value in place (the key keeps its position).
//
// The entries sit in one contiguous run. A dictionary of its own keeps them
// in storage it allocates; one built straight into a Value by
// Value::dictionaryMovingFrom(keys, values) keeps them in the Value's payload
// block, so that reading a JSON object costs one allocation.
class Dictionary : private detail::ElementRun<std::pair<std::string, Value>> {
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = const Entry*;

    Dictionary() noexcept = default;
    Dictionary(std::initializer_list<Entry> entries);
    Dictionary(const Dictionary& other);
    // The key index follows a move: it points into the entries' storage, which moves with them.
    Dictionary(Dictionary&& other) noexcept;
    Dictionary& operator=(const Dictionary& other);
    Dictionary& operator=(Dictionary&& other) noexcept;
    ~Dictionary();

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    std::span<const Entry> entries() const { return {data_, size_}; }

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
    void reserve(std::size_t n);
    std::vector<std::string> keys() const;
    std::vector<Value> values() const;

    bool operator==(const Dictionary& other) const;  // same keys with equal values, order ignored

private:
    using Index = std::unordered_map<std::string_view, std::size_t>;

    std::optional<std::size_t> indexOf(std::string_view key) const;
    const Index* buildIndex() const;
    void dropIndex() noexcept { delete index_.exchange(nullptr, std::memory_order_relaxed); }
    // Moves the entries into storage of its own with room for `capacity`.
    void reallocate(std::size_t capacity) {
        reallocateRun(capacity);
        dropIndex();  // the keys moved
    }
    // Appends an entry whose key is known to be absent; room must be reserved.
    void appendUnchecked(std::string&& key, Value&& value) noexcept {
        new (data_ + size_) Entry(std::move(key), std::move(value));
        ++size_;
    }

    // Built lazily once the dictionary is large enough for a linear scan to hurt.
    // Keys point into the entries, so copies never share it. Lookups in one shared
    // dictionary may run on several threads at once: the first finished index
    // is published with a compare-and-swap and the others are dropped.
    mutable std::atomic<Index*> index_{nullptr};

    friend class Value;
};

// ---- Value's inline fast paths ----

template <class... A>
inline Value& Array::emplace_back(A&&... args) {
    if (size_ == capacity_) {
        // The argument may be an element of this array: make the value before growing.
        Value made = Value(std::forward<A>(args)...);
        grow();
        return *new (data_ + size_++) Value(std::move(made));
    }
    return *new (data_ + size_++) Value(std::forward<A>(args)...);
}

inline Value::Value(const char* s) : type_(s ? Type::String : Type::Nil), s_{.i = 0} {
    if (s) s_.p = new Node<std::string>(s);
}
inline Value::Value(std::string s) : Value(Type::String, std::in_place_type<std::string>, std::move(s)) {}
inline Value::Value(std::string_view s) : Value(Type::String, std::in_place_type<std::string>, s) {}
inline Value::Value(Bytes b) : Value(Type::Data, std::in_place_type<Bytes>, std::move(b)) {}
inline Value::Value(Url u) : Value(Type::Url, std::in_place_type<Url>, std::move(u)) {}
inline Value::Value(Array a) : Value(Type::Array, std::in_place_type<Array>, std::move(a)) {}
inline Value::Value(std::initializer_list<Value> a) : Value(Type::Array, std::in_place_type<Array>, a) {}
inline Value::Value(Dictionary d) : Value(Type::Dictionary, std::in_place_type<Dictionary>, std::move(d)) {}

inline Value Value::null() noexcept {
    Value v;
    v.type_ = Type::Null;
    return v;
}
inline Value Value::boolean(bool b) noexcept { return Value(b); }
inline Value Value::integer(std::int64_t i) noexcept { return Value(static_cast<long long>(i)); }
inline Value Value::unsignedInteger(std::uint64_t u) noexcept {
    Value v;
    v.type_ = Type::UInt;
    v.s_.u = u;
    return v;
}
inline Value Value::real(double d) noexcept { return Value(d); }
inline Value Value::string(std::string s) { return Value(std::move(s)); }
inline Value Value::data(Bytes b) { return Value(std::move(b)); }
inline Value Value::date(Date d) noexcept { return Value(d); }
inline Value Value::url(std::string text) { return Value(Url{std::move(text)}); }
inline Value Value::array(Array a) { return Value(std::move(a)); }
inline Value Value::dictionary(Dictionary d) { return Value(std::move(d)); }

inline std::optional<bool> Value::asBool() const {
    if (type_ == Type::Bool) return s_.b;
    return std::nullopt;
}
inline std::optional<std::int64_t> Value::asInt64() const {
    if (type_ == Type::Int) return s_.i;
    if (type_ == Type::UInt && s_.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(s_.u);
    return std::nullopt;
}
inline std::optional<std::uint64_t> Value::asUInt64() const {
    if (type_ == Type::UInt) return s_.u;
    if (type_ == Type::Int && s_.i >= 0) return static_cast<std::uint64_t>(s_.i);
    return std::nullopt;
}
inline std::optional<double> Value::asNumber() const {
    switch (type_) {
        case Type::Bool:
            return s_.b ? 1.0 : 0.0;
        case Type::Int:
            return static_cast<double>(s_.i);
        case Type::UInt:
            return static_cast<double>(s_.u);
        case Type::Double:
            return s_.d;
        default:
            return std::nullopt;
    }
}
inline const std::string* Value::asString() const noexcept {
    return type_ == Type::String ? &payload<std::string>() : nullptr;
}
inline const Bytes* Value::asData() const noexcept { return type_ == Type::Data ? &payload<Bytes>() : nullptr; }
inline std::optional<Date> Value::asDate() const noexcept {
    if (type_ == Type::Date) return Date{s_.d};
    return std::nullopt;
}
inline const Url* Value::asUrl() const noexcept { return type_ == Type::Url ? &payload<Url>() : nullptr; }
inline const Array* Value::asArray() const noexcept { return type_ == Type::Array ? &payload<Array>() : nullptr; }
inline const Dictionary* Value::asDictionary() const noexcept {
    return type_ == Type::Dictionary ? &payload<Dictionary>() : nullptr;
}
inline const std::shared_ptr<Object>* Value::asObject() const noexcept {
    return type_ == Type::Object ? &payload<std::shared_ptr<Object>>() : nullptr;
}

inline const std::string& Value::stringRef() const noexcept {
    return type_ == Type::String ? payload<std::string>() : kEmptyString;
}
inline const Bytes& Value::dataRef() const noexcept { return type_ == Type::Data ? payload<Bytes>() : kEmptyBytes; }
inline const Array& Value::arrayRef() const noexcept { return type_ == Type::Array ? payload<Array>() : kEmptyArray; }
inline const Dictionary& Value::dictionaryRef() const noexcept {
    return type_ == Type::Dictionary ? payload<Dictionary>() : kEmptyDictionary;
}

static_assert(sizeof(Value) == 16, "a Value is a type tag and one word");

// Hash functor so Values can key unordered containers.
struct ValueHash {
    std::size_t operator()(const Value& v) const { return v.hash(); }
};

}  // namespace platform

CARDSERVICES_API_END
