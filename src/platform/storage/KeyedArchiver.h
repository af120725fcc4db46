// Keyed archives: the platform's way of storing an object graph as one
// binary property list, for our own classes that support keyed coding.
//
// The layout is the platform's:
//   {"$version": 100000, "$archiver": "NSKeyedArchiver",
//    "$top": {"root": UID}, "$objects": ["$null", ...]}
// Every object lives once in "$objects" and is referred to by its UID (index);
// UID 0 is nil. A coded object is a dictionary of its fields plus "$class", a
// UID of {"$classname": name, "$classes": [name, superclasses..., "NSObject"]}.
// Values are written as the platform writes them: strings, numbers and data
// as plain property-list objects; dates as {"NS.time": seconds since 2001};
// arrays as {"NS.objects": [UIDs]}; dictionaries as {"NS.keys": [UIDs],
// "NS.objects": [UIDs]}; URLs as {"NS.base": nil, "NS.relative": UID}; the
// null marker as an NSNull object; booleans, integers and doubles encoded
// with encodeBool/encodeInt64/encodeDouble sit inline in their object.
//
// Decoding is closed: the caller lists the classes it accepts, every field is
// decoded with the classes (and value kinds) it may hold, and anything else
// (an unlisted class, a field of the wrong type, a UID out of range, a
// reference cycle, nesting deeper than kMaxDepth, an archive whose decoding
// would take more than maxObjects steps or produce more bytes of text and
// data than PropertyList allows for the archive's size, every reference to a
// shared object counted again) makes the whole decoding fail with
// an error; nothing is half-built and nothing crashes. Error texts name keys
// and classes, never decoded values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/PropertyList.h"

CARDSERVICES_API_BEGIN

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// An object that writes its fields into a keyed archive and reads them back.
// A coding class derives from Object (whose className() is the name written
// as "$classname") and from KeyedCoding, and is default-constructible.
class KeyedCoding {
public:
    virtual ~KeyedCoding() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
    // Reads the fields back into a default-constructed object. Returning false
    // (or calling coder.failWithError) rejects the object and the archive.
    virtual bool initWithCoder(KeyedUnarchiver& coder) = 0;
    // The names written after the class's own in "$classes".
    virtual std::vector<std::string> archiveSuperclassNames() const { return {"NSObject"}; }
};

// One class an unarchiver may create: a coding class with its factory, or one
// of the platform's value classes by name ("NSString", "NSNumber", "NSData",
// "NSDate", "NSArray", "NSDictionary", "NSURL", "NSNull").
struct KeyedClass {
    std::string name;
    std::function<std::shared_ptr<Object>()> make;  // empty for value classes

    template <class T>
    static KeyedClass of() {
        static_assert(std::is_base_of_v<Object, T> && std::is_base_of_v<KeyedCoding, T>,
                      "a coding class derives from Object and KeyedCoding");
        return KeyedClass{classNameOf<T>(), [] { return std::static_pointer_cast<Object>(std::make_shared<T>()); }};
    }
    static KeyedClass named(std::string name) { return KeyedClass{std::move(name), nullptr}; }

    // The archive name of a coding class (its className()).
    template <class T>
    static const std::string& classNameOf() {
        static const std::string name = std::make_shared<T>()->className();
        return name;
    }
};
using KeyedClassList = std::vector<KeyedClass>;

// The platform's value-class names, as written in archives.
namespace keyed {
inline constexpr const char* kString = "NSString";
inline constexpr const char* kNumber = "NSNumber";
inline constexpr const char* kData = "NSData";
inline constexpr const char* kDate = "NSDate";
inline constexpr const char* kArray = "NSArray";
inline constexpr const char* kDictionary = "NSDictionary";
inline constexpr const char* kUrl = "NSURL";
inline constexpr const char* kNull = "NSNull";
}  // namespace keyed

// Writes a keyed archive. Made by archivedData; a coding class sees it in
// encodeWithCoder.
class KeyedArchiver {
public:
    static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
    enum Code : long {
        CoderReadCorrupt = 4864,    // not a keyed archive, or one we refuse
        CoderValueNotFound = 4865,  // the root object is missing
        CoderInvalidValue = 4866,   // a value that cannot be archived
    };
    // Deepest nesting of objects and collections in either direction.
    static constexpr std::size_t kMaxDepth = 256;

    // The archive of the root: a coding object, or a string, number, data,
    // date, URL, null marker, array or dictionary (of any of these). Nil with
    // *error set when some value cannot be archived.
    static std::optional<Bytes> archivedData(const Value& root, ErrorPtr* error = nullptr,
                                             PropertyList::Format format = PropertyList::Format::Binary);

    // Field encoders for encodeWithCoder. encodeObject stores the value in
    // "$objects" and a UID under the key (nil stores UID 0); the scalar ones
    // store the value inline.
    void encodeObject(const Value& value, std::string_view key);
    void encodeBool(bool value, std::string_view key);
    void encodeInt64(std::int64_t value, std::string_view key);
    void encodeInteger(std::int64_t value, std::string_view key) { encodeInt64(value, key); }
    void encodeDouble(double value, std::string_view key);

    // Makes the archiving fail with the error (the first one is kept).
    void failWithError(ErrorPtr error);

private:
    KeyedArchiver() = default;
    std::uint64_t encodeValue(const Value& value);
    std::uint64_t encodeArray(const Array& items);
    std::uint64_t encodeDictionary(const Dictionary& entries);
    std::uint64_t encodeObject(const std::shared_ptr<Object>& object);
    std::uint64_t classUid(const std::string& name, const std::vector<std::string>& superclasses);
    std::uint64_t newSlot();
    void setField(std::string_view key, Value value);
    bool failed() const { return error_ != nullptr; }

    Array objects_;
    std::vector<Dictionary*> frames_;                              // fields of the objects being encoded
    std::unordered_map<std::string_view, std::uint64_t> strings_;  // texts held by objects_
    std::unordered_map<std::string, std::uint64_t> classes_;
    std::unordered_map<const Object*, std::uint64_t> done_;
    std::unordered_set<const Object*> inProgress_;
    std::uint64_t nullUid_ = 0;
    std::size_t depth_ = 0;
    ErrorPtr error_;
};

// Bounds of what KeyedUnarchiver accepts.
struct KeyedUnarchiverOptions {
    // Bounds of the property list itself.
    PropertyListReadOptions plist{};
    // Most objects decoding may visit (shared objects count once per reference).
    std::size_t maxObjects = 1u << 20;
};

// Reads a keyed archive against a closed list of classes. Made by the static
// functions; a coding class sees it in initWithCoder.
class KeyedUnarchiver {
public:
    using Options = KeyedUnarchiverOptions;

    // The root of the archive, decoded with only the listed classes allowed
    // at the root and for coding classes anywhere. Nil with *error set when
    // the data is not a keyed archive, names a class outside the list, or any
    // field fails its check.
    static Value unarchivedObjectOfClasses(const KeyedClassList& classes, const Bytes& data, ErrorPtr* error = nullptr,
                                           const Options& options = {});
    // The root as a T (which is the only class allowed at the root); `more`
    // lists the further coding classes its fields may hold.
    template <class T>
    static std::shared_ptr<T> unarchivedObjectOfClass(const Bytes& data, ErrorPtr* error = nullptr,
                                                      KeyedClassList more = {}, const Options& options = {}) {
        more.push_back(KeyedClass::of<T>());
        Value v = unarchive(more, {KeyedClass::classNameOf<T>()}, data, error, options);
        return v.objectAs<T>();
    }

    // Field decoders for initWithCoder. A missing key gives nil / nullopt /
    // zero without an error; a present key whose value is not of the asked
    // kind fails the decoding. `classes` names the classes a field may hold;
    // it applies to collection members too.
    bool containsValueForKey(std::string_view key) const;
    Value decodeObjectOfClasses(const std::vector<std::string>& classes, std::string_view key);
    template <class T>
    std::shared_ptr<T> decodeObjectOfClass(std::string_view key) {
        return decodeObjectOfClasses({KeyedClass::classNameOf<T>()}, key).template objectAs<T>();
    }
    std::optional<std::string> decodeString(std::string_view key);
    std::optional<Bytes> decodeData(std::string_view key);
    std::optional<Date> decodeDate(std::string_view key);
    Value decodeNumber(std::string_view key);
    std::optional<std::string> decodeUrl(std::string_view key);
    // An array / dictionary whose members are of the listed classes.
    std::optional<Array> decodeArrayOf(std::vector<std::string> classes, std::string_view key);
    std::optional<Dictionary> decodeDictionaryOf(std::vector<std::string> classes, std::string_view key);
    // Inline scalars (any number is accepted; an integer must fit).
    bool decodeBool(std::string_view key);
    std::int64_t decodeInt64(std::string_view key);
    std::int64_t decodeInteger(std::string_view key) { return decodeInt64(key); }
    double decodeDouble(std::string_view key);

    // Makes the decoding fail with the error (the first one is kept).
    void failWithError(ErrorPtr error);
    const ErrorPtr& error() const { return error_; }

private:
    KeyedUnarchiver(const KeyedClassList& classes, const Array& objects, const Options& options)
        : classes_(classes), objects_(objects), options_(options), state_(objects.size(), 0) {}
    static Value unarchive(const KeyedClassList& classes, const std::vector<std::string>& rootClasses,
                           const Bytes& data, ErrorPtr* error, const Options& options);

    Value decodeUid(std::uint64_t uid, const std::vector<std::string>& allowed);
    // The members of a decoded object, by the class its "$class" names.
    Value decodeArray(std::uint64_t uid, const Dictionary& fields, const std::vector<std::string>& allowed);
    Value decodeDictionary(std::uint64_t uid, const Dictionary& fields, const std::vector<std::string>& allowed);
    Value decodeValueObject(std::string_view name, const Dictionary& fields);
    Value decodeCodedObject(std::uint64_t uid, std::string_view name, const Dictionary& fields,
                            std::size_t bytesBefore);
    // The references of the list `key` into out; false (and the decoding fails) if any is not one.
    bool referenceList(std::uint64_t uid, std::string_view name, const Dictionary& fields, const char* key, Array& out);
    Value decodeField(std::string_view key, const std::vector<std::string>& allowed);
    const Value* field(std::string_view key) const;
    const std::string* classNameOf(const Dictionary& object, std::uint64_t uid);
    Value fail(const std::string& text);
    // Counts bytes of text and data the result holds; false (and the
    // decoding fails) past maxBytes_.
    bool charge(std::size_t bytes);

    const KeyedClassList& classes_;
    const Array& objects_;
    const Options& options_;
    std::vector<std::uint8_t> state_;  // coding objects: 0 not seen, 1 being decoded, 2 done
    struct Decoded {
        Value value;
        std::size_t bytes = 0;  // what decoding it produced, counted again at each further reference
    };
    std::unordered_map<std::uint64_t, Decoded> decoded_;
    std::vector<const Dictionary*> frames_;
    std::size_t depth_ = 0;
    std::size_t steps_ = 0;
    std::size_t bytes_ = 0;
    std::size_t maxBytes_ = 0;
    ErrorPtr error_;
};

}  // namespace platform

CARDSERVICES_API_END
