/*
 * Turns a Value tree into a keyed archive and back: a property list whose "$objects" table holds
 * each encoded item in a numbered slot, with references between items stored as slot numbers
 * (UIDs). Archiving walks the tree from the root, reserves a slot per item and lets coded objects
 * write their fields through the archiver into the dictionary on top of frames_. Unarchiving
 * checks the envelope, then follows UIDs from the root, testing each object against the classes
 * allowed at that reference and counting visits, nesting and bytes. In both directions the first
 * error is kept and makes later encode or decode calls return empty results, so a coding class may
 * run through its fields and leave the error check to the caller. Slot 0 stands for nil on both
 * sides.
 */
#include "platform/storage/KeyedArchiver.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {

// Written to "$version" and compared for equality on reading, so changing it makes existing
// archives unreadable.
constexpr std::int64_t kArchiveVersion = 100000;
constexpr const char* kArchiverName = "NSKeyedArchiver";

ErrorPtr coderError(long code, const std::string& text) {
    return Error::withDescription(KeyedArchiver::kErrorDomain, code, text);
}

// Mutable variants are archived under their own names; they decode as the
// immutable class.
std::string_view baseClassName(std::string_view name) {
    if (name == "NSMutableString") return keyed::kString;
    if (name == "NSMutableArray") return keyed::kArray;
    if (name == "NSMutableDictionary") return keyed::kDictionary;
    if (name == "NSMutableData") return keyed::kData;
    // The result may view the argument itself, so the caller's text must outlive it.
    return name;
}

// Exact names only: a class is not accepted because one of its superclasses is listed.
bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// KeyedArchiver

std::optional<Bytes> KeyedArchiver::archivedData(const Value& root, ErrorPtr* error, PropertyList::Format format) {
    KeyedArchiver archiver;
    // Slot 0 must be taken before anything is encoded: encodeValue returns 0 for nil, and nullUid_
    // uses 0 to mean "not made yet".
    archiver.objects_.push_back(Value("$null"));
    std::uint64_t rootUid = archiver.encodeValue(root);
    // The returned UID can't show a failure, since 0 is also the answer for a nil root; only the
    // recorded error tells them apart.
    if (archiver.failed()) {
        setError(error, archiver.error_);
        return std::nullopt;
    }
    Dictionary top;
    top.set("root", PropertyListUID::make(rootUid));
    Dictionary archive;
    archive.set("$version", Value::integer(kArchiveVersion));
    archive.set("$archiver", Value(kArchiverName));
    archive.set("$top", Value(std::move(top)));
    // The table moves out here, so the archiver must encode nothing afterwards: its lookup maps
    // still hold indexes into it.
    archive.set("$objects", Value(std::move(archiver.objects_)));
    // Archives carry keys and tokens: what only the archive held is cleared
    // before it is freed.
    const Value tree(std::move(archive));
    auto bytes = PropertyList::write(tree, format, error);
    // Done before anyone looks at the outcome of the write, so the tree is cleared when writing
    // failed too.
    tree.wipeUnshared();
    return bytes;
}

// Only the first error is kept, since later ones tend to follow from it. A null error is replaced
// by a general one, so a coding class that calls this has surely stopped the archiving.
void KeyedArchiver::failWithError(ErrorPtr error) {
    if (!error_) error_ = error ? std::move(error) : coderError(CoderInvalidValue, "The archiving failed.");
}

// Appends an empty placeholder and returns its index; the first call gives 1, after "$null".
// Callers reserve their slot before encoding members and fill it afterwards by index, never
// through a kept reference, because nested calls append to the table and may move its elements.
std::uint64_t KeyedArchiver::newSlot() {
    objects_.push_back(Value());
    return objects_.size() - 1;
}

// Writes into the dictionary of the object whose encodeWithCoder is running, the innermost one
// when objects nest.
void KeyedArchiver::setField(std::string_view key, Value value) {
    if (failed()) return;
    if (frames_.empty()) {
        failWithError(coderError(CoderInvalidValue, "A field was encoded outside encodeWithCoder."));
        return;
    }
    // Names starting with '$' are kept for the format: encodeObject adds "$class" to the same
    // dictionary once the object has written its fields. The empty test comes first because key[0]
    // needs a character.
    if (key.empty() || key[0] == '$') {
        failWithError(coderError(CoderInvalidValue, "Invalid field key \"" + std::string(key) + "\"."));
        return;
    }
    frames_.back()->set(std::string(key), std::move(value));
}

// The value goes into the table and the field holds only its UID. A nil value still creates the
// field, with UID 0, which containsValueForKey later reports as absent.
void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    if (failed()) return;
    std::uint64_t uid = encodeValue(value);
    setField(key, PropertyListUID::make(uid));
}

// Scalars are stored directly in the object's fields, without a slot of their own. They must be
// read back with decodeBool, decodeInt64 or decodeDouble, since decodeField accepts nothing but
// references.
void KeyedArchiver::encodeBool(bool value, std::string_view key) { setField(key, Value(value)); }
void KeyedArchiver::encodeInt64(std::int64_t value, std::string_view key) { setField(key, Value::integer(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { setField(key, Value::real(value)); }

// Each class name gets one description slot, shared by all its objects. The superclass list of the
// first call is the one written; a later call with the same name returns the cached UID without
// looking at its list.
std::uint64_t KeyedArchiver::classUid(const std::string& name, const std::vector<std::string>& superclasses) {
    if (auto it = classes_.find(name); it != classes_.end()) return it->second;
    // "$classes" runs from the class itself to its superclasses.
    Array names{Value(name)};
    for (const auto& s : superclasses) names.push_back(Value(s));
    Dictionary d;
    d.set("$classes", Value(std::move(names)));
    d.set("$classname", Value(name));
    std::uint64_t uid = newSlot();
    objects_[uid] = Value(std::move(d));
    classes_.emplace(name, uid);
    return uid;
}

// Returns the slot of the value, or 0 both for nil and on failure, so callers that loop must check
// failed(). For the array ["a", "a"] as root, the array takes slot 1, "a" slot 2 and the class
// description slot 3; "NS.objects" then holds the references 2 and 2.
std::uint64_t KeyedArchiver::encodeValue(const Value& value) {
    if (failed()) return 0;
    // Restores the depth on every way out of the function. Coded objects come back here through
    // encodeObject, so the count covers their nesting as well as that of arrays and dictionaries.
    struct DepthGuard {
        std::size_t& d;
        explicit DepthGuard(std::size_t& depth) : d(depth) { ++d; }
        ~DepthGuard() { --d; }
    } guard(depth_);
    if (depth_ > kMaxDepth) {
        failWithError(coderError(CoderInvalidValue,
                                 "The object graph nests deeper than " + std::to_string(kMaxDepth) + " levels."));
        return 0;
    }
    switch (value.type()) {
        case Value::Type::Nil:
            return 0;
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
        // Numbers and data get a new slot at each occurrence; equal ones are not merged as strings
        // are.
        case Value::Type::Data: {
            std::uint64_t uid = newSlot();
            objects_[uid] = value;
            return uid;
        }
        case Value::Type::String: {
            // Equal strings share one slot, whether they are values, dictionary keys or URL texts.
            if (auto it = strings_.find(value.stringRef()); it != strings_.end()) return it->second;
            std::uint64_t uid = newSlot();
            objects_[uid] = value;
            // Keyed by the text the table's value holds: no copy of it is made.
            strings_.emplace(std::string_view(objects_[uid].stringRef()), uid);
            return uid;
        }
        // One slot serves every null in the archive. Unlike nil, which is only the reference 0,
        // null is a real object with a class and may be a member of a collection on reading.
        case Value::Type::Null: {
            if (nullUid_ != 0) return nullUid_;
            std::uint64_t uid = newSlot();
            Dictionary d;
            d.set("$class", PropertyListUID::make(classUid(keyed::kNull, {"NSObject"})));
            objects_[uid] = Value(std::move(d));
            nullUid_ = uid;
            return uid;
        }
        case Value::Type::Date: {
            std::uint64_t uid = newSlot();
            Dictionary d;
            d.set("NS.time", Value::real(value.asDate()->secondsSinceReferenceDate()));
            d.set("$class", PropertyListUID::make(classUid(keyed::kDate, {"NSObject"})));
            objects_[uid] = Value(std::move(d));
            return uid;
        }
        case Value::Type::Url: {
            std::uint64_t uid = newSlot();
            Dictionary d;
            // URLs are written as text relative to no base; decodeValueObject refuses any other
            // base than this reference 0.
            d.set("NS.base", PropertyListUID::make(0));
            d.set("NS.relative", PropertyListUID::make(encodeValue(Value(value.asUrl()->text))));
            d.set("$class", PropertyListUID::make(classUid(keyed::kUrl, {"NSObject"})));
            objects_[uid] = Value(std::move(d));
            return uid;
        }
        case Value::Type::Array:
            return encodeArray(value.arrayRef());
        case Value::Type::Dictionary:
            return encodeDictionary(value.dictionaryRef());
        case Value::Type::Object:
            return encodeObject(*value.asObject());
    }
    failWithError(coderError(CoderInvalidValue, "A value of unknown type cannot be archived."));
    return 0;
}

std::uint64_t KeyedArchiver::encodeArray(const Array& items) {
    std::uint64_t uid = newSlot();
    Array refs;
    refs.reserve(items.size());
    // A nil item becomes the reference 0, which decodeArray refuses, so arrays meant to be read
    // back must not hold nil.
    for (const Value& item : items) {
        refs.push_back(PropertyListUID::make(encodeValue(item)));
        if (failed()) return 0;
    }
    Dictionary d;
    d.set("NS.objects", Value(std::move(refs)));
    d.set("$class", PropertyListUID::make(classUid(keyed::kArray, {"NSObject"})));
    objects_[uid] = Value(std::move(d));
    return uid;
}

std::uint64_t KeyedArchiver::encodeDictionary(const Dictionary& entries) {
    std::uint64_t uid = newSlot();
    Array keys, values;
    keys.reserve(entries.size());
    values.reserve(entries.size());
    // Keys and values form two parallel lists, matched by position on reading. Keys pass through
    // encodeValue, so a key shares its slot with equal strings: {"a": "a"} has the same UID in
    // both lists.
    for (const auto& [k, item] : entries) {
        keys.push_back(PropertyListUID::make(encodeValue(Value(k))));
        values.push_back(PropertyListUID::make(encodeValue(item)));
        if (failed()) return 0;
    }
    Dictionary d;
    d.set("NS.keys", Value(std::move(keys)));
    d.set("NS.objects", Value(std::move(values)));
    d.set("$class", PropertyListUID::make(classUid(keyed::kDictionary, {"NSObject"})));
    objects_[uid] = Value(std::move(d));
    return uid;
}

// Objects are told apart by address, not by content: the same instance met again yields the slot
// of its first encoding, while two equal instances are written twice.
std::uint64_t KeyedArchiver::encodeObject(const std::shared_ptr<Object>& object) {
    const Object* key = object.get();
    if (auto it = done_.find(key); it != done_.end()) return it->second;
    auto* coding = dynamic_cast<const KeyedCoding*>(object.get());
    if (!coding) {
        failWithError(
            coderError(CoderInvalidValue, "Class " + object->className() + " does not support keyed coding."));
        return 0;
    }
    // An object found here is still inside its own encodeWithCoder further up the stack. It has no
    // finished fields yet, and descending again would not end, so cycles are refused.
    if (inProgress_.count(key)) {
        failWithError(
            coderError(CoderInvalidValue, "An object of class " + object->className() + " refers back to itself."));
        return 0;
    }
    std::uint64_t uid = newSlot();
    inProgress_.insert(key);
    Dictionary fields;
    // The frame points at a local dictionary, so it must be popped before this function returns.
    // Nested objects push frames of their own above it.
    frames_.push_back(&fields);
    coding->encodeWithCoder(*this);
    frames_.pop_back();
    inProgress_.erase(key);
    if (failed()) return 0;
    // Added directly rather than through setField, which refuses keys starting with '$'.
    fields.set("$class", PropertyListUID::make(classUid(object->className(), coding->archiveSuperclassNames())));
    objects_[uid] = Value(std::move(fields));
    // Recorded only after success, when the slot holds the finished fields.
    done_.emplace(key, uid);
    return uid;
}

// ---------------------------------------------------------------------------
// KeyedUnarchiver

Value KeyedUnarchiver::unarchivedObjectOfClasses(const KeyedClassList& classes, const Bytes& data, ErrorPtr* error,
                                                 const Options& options) {
    // Every listed class may be the root. The names alone decide what is allowed at a reference;
    // the factories in the list are used later, when a coded object is built.
    std::vector<std::string> names;
    names.reserve(classes.size());
    for (const auto& c : classes) names.push_back(c.name);
    return unarchive(classes, names, data, error, options);
}

Value KeyedUnarchiver::unarchive(const KeyedClassList& classes, const std::vector<std::string>& rootClasses,
                                 const Bytes& data, ErrorPtr* error, const Options& options) {
    ErrorPtr plistError;
    // An archive is a dictionary: any other top level is refused before a
    // binary list's shared objects are checked or expanded.
    PropertyListReadOptions plistOptions = options.plist;
    plistOptions.requireDictionary = true;
    Value plist = PropertyList::read(data, plistOptions, nullptr, &plistError);
    if (plist.isNil()) {
        Dictionary info;
        info.set(kLocalizedDescriptionKey,
                 Value("The data isn\xE2\x80\x99t a keyed archive: it is not a property list."));
        if (plistError) info.set(kUnderlyingErrorKey, Value(plistError));
        setError(error,
                 Error::make(KeyedArchiver::kErrorDomain, KeyedArchiver::CoderReadCorrupt, Value(std::move(info))));
        return Value();
    }
    // Records the error and returns nil, so that each envelope check below is a single return
    // statement.
    auto corrupt = [&](const std::string& text) {
        setError(error,
                 coderError(KeyedArchiver::CoderReadCorrupt, "The data isn\xE2\x80\x99t a keyed archive: " + text));
        return Value();
    };
    if (!plist.isDictionary()) return corrupt("the top level is not a dictionary.");
    const Dictionary& archive = plist.dictionaryRef();
    const Value* archiver = archive.find("$archiver");
    if (!archiver || !archiver->isString() || archiver->stringRef() != kArchiverName)
        return corrupt("\"$archiver\" is not \"NSKeyedArchiver\".");
    const Value* version = archive.find("$version");
    if (!version || !version->isInteger() || version->isBool() || version->asInt64() != kArchiveVersion)
        return corrupt("\"$version\" is not 100000.");
    const Value* objects = archive.find("$objects");
    // The order of these tests matters: the table must be known to be a non-empty array before its
    // first entry is read. That entry must be "$null" because reference 0 is taken as nil without
    // looking it up.
    if (!objects || !objects->isArray() || objects->count() == 0 || !(*objects)[std::size_t{0}].isString() ||
        (*objects)[std::size_t{0}].stringRef() != "$null")
        return corrupt("\"$objects\" is not a table that starts with \"$null\".");
    const Value* top = archive.find("$top");
    if (!top || !top->isDictionary()) return corrupt("\"$top\" is missing.");
    const Value* root = top->dictionaryRef().find("root");
    if (!root) {
        setError(error, coderError(KeyedArchiver::CoderValueNotFound, "The archive has no root object."));
        return Value();
    }
    auto rootUid = PropertyListUID::of(*root);
    if (!rootUid) return corrupt("the root is not a reference.");

    KeyedUnarchiver decoder(classes, objects->arrayRef(), options);
    // The limit on decoded text and data grows with the input but never falls below the floor, so
    // small archives keep some room for strings that are referenced repeatedly. See charge().
    decoder.maxBytes_ = std::max<std::size_t>(PropertyList::kExpandedBytesFloor,
                                              PropertyList::kExpandedBytesPerInputByte * data.size());
    Value result = decoder.decodeUid(*rootUid, rootClasses);
    // The decoded objects hold their own copies (or share what they keep):
    // the rest of the archive's texts and data is cleared before it is freed.
    plist.wipeUnshared();
    // Tested before the nil check, because a failed decoding also returns nil and its own error
    // says more. A nil result without an error means the root was the reference 0.
    if (decoder.error_) {
        setError(error, decoder.error_);
        return Value();
    }
    if (result.isNil()) {
        setError(error, coderError(KeyedArchiver::CoderValueNotFound, "The archive's root object is nil."));
        return Value();
    }
    return result;
}

void KeyedUnarchiver::failWithError(ErrorPtr error) {
    if (!error_)
        error_ = error ? std::move(error) : coderError(KeyedArchiver::CoderReadCorrupt, "The decoding failed.");
}

// Returns nil so that decoding functions can fail in one statement. An earlier error stays in
// place.
Value KeyedUnarchiver::fail(const std::string& text) {
    failWithError(coderError(KeyedArchiver::CoderReadCorrupt, "The keyed archive could not be decoded: " + text));
    return Value();
}

// Looks in the object whose initWithCoder is running; outside of one there are no fields and the
// answer is nullptr, without an error.
const Value* KeyedUnarchiver::field(std::string_view key) const {
    if (frames_.empty()) return nullptr;
    return frames_.back()->find(key);
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const {
    const Value* v = field(key);
    // A reference to slot 0 counts as absent, as that is how a nil field is archived. An entry
    // that is not a reference, such as a scalar, counts as present.
    return v && !(PropertyListUID::of(*v) == std::optional<std::uint64_t>(0));
}

// Follows "$class" to the description and returns a pointer to the name inside the archive's
// table, so it is valid only as long as the table is. "$classes" may be missing, but if present it
// must be an array of strings; its names are checked for form only and play no part in what is
// allowed.
const std::string* KeyedUnarchiver::classNameOf(const Dictionary& object, std::uint64_t uid) {
    const Value* classRef = object.find("$class");
    auto classUid = classRef ? PropertyListUID::of(*classRef) : std::nullopt;
    if (!classUid) {
        fail("object " + std::to_string(uid) + " has no \"$class\" reference.");
        return nullptr;
    }
    if (*classUid == 0 || *classUid >= objects_.size() || !objects_[*classUid].isDictionary()) {
        fail("object " + std::to_string(uid) + " has an invalid \"$class\" reference.");
        return nullptr;
    }
    const Dictionary& cls = objects_[*classUid].dictionaryRef();
    const Value* name = cls.find("$classname");
    const Value* chain = cls.find("$classes");
    if (!name || !name->isString() || name->stringRef().empty() || (chain && !chain->isArray())) {
        fail("object " + std::to_string(uid) + " has a malformed class description.");
        return nullptr;
    }
    if (chain) {
        for (const Value& c : chain->arrayRef()) {
            if (!c.isString()) {
                fail("object " + std::to_string(uid) + " has a malformed class description.");
                return nullptr;
            }
        }
    }
    return &name->stringRef();
}

// Decodes one table entry for one reference. The allowed list belongs to that reference, so the
// same entry may be accepted in one place and refused in another. Nil means either reference 0 or
// a failure; callers tell them apart by error_.
Value KeyedUnarchiver::decodeUid(std::uint64_t uid, const std::vector<std::string>& allowed) {
    if (error_) return Value();
    if (uid == 0) return Value();
    if (uid >= objects_.size())
        return fail("reference " + std::to_string(uid) + " lies outside \"$objects\" (" +
                    std::to_string(objects_.size()) + " entries).");
    // Counts visits, not distinct entries. An array of three strings costs four steps, and eight
    // when it is referenced twice, since collections are decoded anew each time.
    if (++steps_ > options_.maxObjects)
        return fail("decoding would visit more than " + std::to_string(options_.maxObjects) + " objects.");
    // Objects are bounded by the steps; their text and data by bytes_.
    const std::size_t bytesBefore = bytes_;
    struct DepthGuard {
        std::size_t& d;
        explicit DepthGuard(std::size_t& depth) : d(depth) { ++d; }
        ~DepthGuard() { --d; }
    } guard(depth_);
    if (depth_ > KeyedArchiver::kMaxDepth)
        return fail("objects nest deeper than " + std::to_string(KeyedArchiver::kMaxDepth) + " levels.");

    const Value& object = objects_[uid];
    // The test is made on the immutable class name, so allowed lists must use those names: an
    // archived NSMutableArray passes as keyed::kArray.
    auto require = [&](std::string_view name) {
        if (contains(allowed, name)) return true;
        fail("an object of class " + std::string(name) + " is not allowed here.");
        return false;
    };
    switch (object.type()) {
        // The string stands directly in the table. Its size is charged at every reference,
        // although the archive holds it once.
        case Value::Type::String:
            return require(keyed::kString) && charge(object.stringRef().size()) ? object : Value();
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
            return require(keyed::kNumber) ? object : Value();
        case Value::Type::Data:
            return require(keyed::kData) && charge(object.dataRef().size()) ? object : Value();
        case Value::Type::Dictionary:
            break;
        // Dates and arrays also end here when they stand in the table as plain property-list
        // values; they are accepted only as dictionaries with a "$class".
        default:
            return fail("object " + std::to_string(uid) + " is neither a value nor a coded object.");
    }

    const Dictionary& fields = object.dictionaryRef();
    const std::string* archivedName = classNameOf(fields, uid);
    if (!archivedName) return Value();
    std::string_view name = baseClassName(*archivedName);
    if (!require(name)) return Value();

    // A member reference must stay on the objects already on the decoding
    // path: value collections are not memoised, so a cycle through them would
    // never end; the step budget and this check stop it.
    if (state_[uid] == 1) return fail("object " + std::to_string(uid) + " refers back to itself.");

    // Collections hand the same allowed list down to their members, so a nested array is accepted
    // wherever an outer one was.
    if (name == keyed::kArray) return decodeArray(uid, fields, allowed);
    if (name == keyed::kDictionary) return decodeDictionary(uid, fields, allowed);
    if (name == keyed::kDate || name == keyed::kString || name == keyed::kData || name == keyed::kNull ||
        name == keyed::kUrl || name == keyed::kNumber)
        return decodeValueObject(name, fields);
    return decodeCodedObject(uid, name, fields, bytesBefore);
}

// Checks that the list exists and holds nothing but references, and collects their numbers.
// Whether a number lies inside the table is left to decodeUid.
bool KeyedUnarchiver::referenceList(std::uint64_t uid, std::string_view name, const Dictionary& fields, const char* key,
                                    Array& out) {
    const Value* list = fields.find(key);
    if (!list || !list->isArray()) {
        fail("object " + std::to_string(uid) + " of class " + std::string(name) + " has no \"" + key + "\" list.");
        return false;
    }
    for (const Value& ref : list->arrayRef()) {
        auto r = PropertyListUID::of(ref);
        if (!r) {
            fail("object " + std::to_string(uid) + " holds a member that is not a reference.");
            return false;
        }
        out.push_back(Value::integer(static_cast<std::int64_t>(*r)));
    }
    return true;
}

Value KeyedUnarchiver::decodeArray(std::uint64_t uid, const Dictionary& fields,
                                   const std::vector<std::string>& allowed) {
    Array refs, out;
    if (!referenceList(uid, keyed::kArray, fields, "NS.objects", refs)) return Value();
    out.reserve(refs.size());
    // Marks the array as being on the decoding path, so that a member leading back to it is
    // refused.
    state_[uid] = 1;
    for (const Value& r : refs) {
        Value v = decodeUid(static_cast<std::uint64_t>(r.int64Value()), allowed);
        if (error_) return Value();
        if (v.isNil()) return fail("an array holds nil.");
        out.push_back(std::move(v));
    }
    // Cleared so that the same array may be referenced again from elsewhere. The failure returns
    // above leave the mark, which has no effect as the recorded error ends all further decoding.
    state_[uid] = 0;
    return Value(std::move(out));
}

Value KeyedUnarchiver::decodeDictionary(std::uint64_t uid, const Dictionary& fields,
                                        const std::vector<std::string>& allowed) {
    Array keys, values;
    if (!referenceList(uid, keyed::kDictionary, fields, "NS.keys", keys) ||
        !referenceList(uid, keyed::kDictionary, fields, "NS.objects", values))
        return Value();
    // Needed before the loop, which indexes both lists with one counter.
    if (keys.size() != values.size()) return fail("a dictionary has more keys than values or the reverse.");
    Dictionary out;
    out.reserve(keys.size());
    state_[uid] = 1;
    // Keys have a list of their own, so a caller need not allow strings among the values just to
    // read a dictionary.
    static const std::vector<std::string> kKeyClasses{keyed::kString};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Value k = decodeUid(static_cast<std::uint64_t>(keys[i].int64Value()), kKeyClasses);
        if (error_) return Value();
        // Catches a key that is the reference 0: it decodes to nil without any error.
        if (!k.isString()) return fail("a dictionary key is not a string.");
        Value v = decodeUid(static_cast<std::uint64_t>(values[i].int64Value()), allowed);
        if (error_) return Value();
        if (v.isNil()) return fail("a dictionary holds nil.");
        out.set(k.stringRef(), std::move(v));
    }
    state_[uid] = 0;
    return Value(std::move(out));
}

Value KeyedUnarchiver::decodeValueObject(std::string_view name, const Dictionary& fields) {
    if (name == keyed::kDate) {
        const Value* time = fields.find("NS.time");
        // Infinite and NaN times are refused here, before they can become a Date.
        if (!time || !time->isNumber() || time->isBool() || !std::isfinite(time->doubleValue()))
            return fail("a date has no valid \"NS.time\".");
        return Value(Date::fromSecondsSinceReferenceDate(time->doubleValue()));
    }
    // Strings may also come as coded objects, with the text in a field instead of directly in the
    // table.
    if (name == keyed::kString) {
        const Value* s = fields.find("NS.string");
        if (!s || !s->isString()) return fail("a string object has no \"NS.string\".");
        return charge(s->stringRef().size()) ? *s : Value();
    }
    if (name == keyed::kData) {
        const Value* b = fields.find("NS.bytes");
        if (!b || !b->isData()) return fail("a data object has no \"NS.bytes\".");
        return charge(b->dataRef().size()) ? *b : Value();
    }
    if (name == keyed::kNull) return Value::null();
    if (name == keyed::kUrl) {
        const Value* base = fields.find("NS.base");
        const Value* relative = fields.find("NS.relative");
        // A missing base and the reference 0 both mean that there is none.
        if (base && PropertyListUID::of(*base) != std::optional<std::uint64_t>(0))
            return fail("a URL with a base URL is not supported.");
        auto rel = relative ? PropertyListUID::of(*relative) : std::nullopt;
        if (!rel) return fail("a URL has no \"NS.relative\" reference.");
        static const std::vector<std::string> kText{keyed::kString};
        // Only strings are allowed for the text, whatever the caller allowed for the URL. This
        // also ends a URL that refers to itself, since its class is not in that list, so no path
        // mark is needed.
        Value text = decodeUid(*rel, kText);
        if (error_) return Value();
        if (!text.isString()) return fail("a URL has no text.");
        return Value(Url{text.stringRef()});
    }
    return fail("a number object must be a plain property-list number.");
}

// Builds an object through the caller's factory and lets it read its fields. The name has already
// passed the allowed list of this reference; a class listed without a factory passes that test but
// can't be built here.
Value KeyedUnarchiver::decodeCodedObject(std::uint64_t uid, std::string_view name, const Dictionary& fields,
                                         std::size_t bytesBefore) {
    // A coding class: only one the caller listed with a factory.
    auto cls =
        std::find_if(classes_.begin(), classes_.end(), [&](const KeyedClass& c) { return c.name == name && c.make; });
    if (cls == classes_.end()) return fail("class " + std::string(name) + " is not in the list of allowed classes.");
    // State 2 means finished: later references get the same instance, which keeps the sharing of
    // the original graph. The bytes of its first decoding are charged again each time, so an
    // object with 100 bytes of text that is referenced three times counts 300.
    if (state_[uid] == 2) {
        // Shared, but whoever reads the result meets it once per reference.
        const Decoded& done = decoded_[uid];
        return charge(done.bytes) ? done.value : Value();
    }
    std::shared_ptr<Object> made = cls->make();
    // The cast of an empty pointer gives null, so a factory that returns nothing also ends in the
    // failure below.
    auto* coding = dynamic_cast<KeyedCoding*>(made.get());
    if (!made || !coding || made->className() != name)
        return fail("class " + std::string(name) + " cannot be decoded (its factory makes another class).");
    // Set before the fields are read, so that a field leading back to this object is refused
    // instead of handing out a half-built instance.
    state_[uid] = 1;
    frames_.push_back(&fields);
    bool ok = coding->initWithCoder(*this);
    frames_.pop_back();
    // Comes before the test of ok, so that the cause found in a nested field is reported rather
    // than a general rejection.
    if (error_) return Value();
    if (!ok) return fail("an object of class " + std::string(name) + " rejected its fields.");
    state_[uid] = 2;
    Value result = Value::object(std::move(made));
    // The difference covers everything decoded beneath this object, nested objects included.
    decoded_.emplace(uid, Decoded{result, bytes_ - bytesBefore});
    return result;
}

bool KeyedUnarchiver::charge(std::size_t bytes) {
    if (error_) return false;
    // The first comparison keeps the subtraction from wrapping, and the form avoids an overflowing
    // sum. With a limit of 100 and 60 used, 40 still fits (60 <= 60) and 41 does not (60 <= 59 is
    // false).
    if (bytes <= maxBytes_ && bytes_ <= maxBytes_ - bytes) {
        bytes_ += bytes;
        return true;
    }
    fail("decoding would produce more than " + std::to_string(maxBytes_) +
         " bytes, too many for the size of the archive.");
    return false;
}

Value KeyedUnarchiver::decodeField(std::string_view key, const std::vector<std::string>& allowed) {
    if (error_) return Value();
    if (frames_.empty()) return fail("a field was decoded outside initWithCoder.");
    const Value* v = field(key);
    // A missing field is nil without an error, so the coding class decides whether the field is
    // required.
    if (!v) return Value();
    auto uid = PropertyListUID::of(*v);
    if (!uid) return fail("field \"" + std::string(key) + "\" is not an object reference.");
    return decodeUid(*uid, allowed);
}

Value KeyedUnarchiver::decodeObjectOfClasses(const std::vector<std::string>& classes, std::string_view key) {
    return decodeField(key, classes);
}

namespace {
// Nil passes, because it means an absent field or an error already recorded; callers therefore
// test the type once more before using the value. A real mismatch arises when the allowed list is
// wider than the wanted type, as when decodeArrayOf permits string members and the field itself
// refers to a string.
template <class Check>
bool expect(KeyedUnarchiver& coder, const Value& v, std::string_view key, const char* kind, Check check) {
    if (v.isNil() || check(v)) return true;
    coder.failWithError(coderError(KeyedArchiver::CoderReadCorrupt, "The keyed archive could not be decoded: field \"" +
                                                                        std::string(key) + "\" is not " + kind + "."));
    return false;
}
}  // namespace

std::optional<std::string> KeyedUnarchiver::decodeString(std::string_view key) {
    Value v = decodeField(key, {keyed::kString});
    if (!expect(*this, v, key, "a string", [](const Value& x) { return x.isString(); }) || !v.isString())
        return std::nullopt;
    return v.stringRef();
}

std::optional<Bytes> KeyedUnarchiver::decodeData(std::string_view key) {
    Value v = decodeField(key, {keyed::kData});
    if (!expect(*this, v, key, "data", [](const Value& x) { return x.isData(); }) || !v.isData()) return std::nullopt;
    return v.dataRef();
}

std::optional<Date> KeyedUnarchiver::decodeDate(std::string_view key) {
    Value v = decodeField(key, {keyed::kDate});
    if (!expect(*this, v, key, "a date", [](const Value& x) { return x.isDate(); }) || !v.isDate()) return std::nullopt;
    return v.asDate();
}

// Reads a number written with encodeObject, which has its own slot. Nil stands for an absent field
// as well as for a failure.
Value KeyedUnarchiver::decodeNumber(std::string_view key) {
    Value v = decodeField(key, {keyed::kNumber});
    if (!expect(*this, v, key, "a number", [](const Value& x) { return x.isNumber(); })) return Value();
    return v;
}

std::optional<std::string> KeyedUnarchiver::decodeUrl(std::string_view key) {
    Value v = decodeField(key, {keyed::kUrl});
    if (!expect(*this, v, key, "a URL", [](const Value& x) { return x.isUrl(); }) || !v.isUrl()) return std::nullopt;
    return v.asUrl()->text;
}

std::optional<Array> KeyedUnarchiver::decodeArrayOf(std::vector<std::string> classes, std::string_view key) {
    // The array class must be allowed for the field itself. As the list also applies to the
    // members, nested arrays are accepted too. The parameter is a copy, so the caller's list does
    // not change.
    classes.push_back(keyed::kArray);
    Value v = decodeField(key, classes);
    if (!expect(*this, v, key, "an array", [](const Value& x) { return x.isArray(); }) || !v.isArray())
        return std::nullopt;
    return v.arrayRef();
}

std::optional<Dictionary> KeyedUnarchiver::decodeDictionaryOf(std::vector<std::string> classes, std::string_view key) {
    // Added for the same reason as the array class in decodeArrayOf, and with the same effect:
    // dictionaries may nest.
    classes.push_back(keyed::kDictionary);
    Value v = decodeField(key, classes);
    if (!expect(*this, v, key, "a dictionary", [](const Value& x) { return x.isDictionary(); }) || !v.isDictionary())
        return std::nullopt;
    return v.dictionaryRef();
}

bool KeyedUnarchiver::decodeBool(std::string_view key) {
    if (error_) return false;
    const Value* v = field(key);
    // An absent field reads as false without an error; containsValueForKey tells it from a stored
    // false.
    if (!v) return false;
    if (!v->isNumber()) {
        fail("field \"" + std::string(key) + "\" is not a boolean.");
        return false;
    }
    // Any real other than zero is true, so 0.5 gives true instead of being cut to 0.
    return v->isDouble() ? v->doubleValue() != 0 : v->boolValue();
}

std::int64_t KeyedUnarchiver::decodeInt64(std::string_view key) {
    if (error_) return 0;
    const Value* v = field(key);
    if (!v) return 0;
    if (v->isDouble()) {
        double d = v->doubleValue();
        // The bounds are -2^63 and 2^63. The upper one is excluded because the largest 64-bit
        // integer has no exact double, and converting a value outside the range is undefined.
        // Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
        if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    } else if (v->isNumber()) {
        if (auto i = v->asInt64()) return *i;
        if (v->isBool()) return v->boolValue() ? 1 : 0;
    }
    // Reached by other types and by numbers that do not fit; they are reported instead of being
    // clamped.
    fail("field \"" + std::string(key) + "\" is not an integer that fits 64 bits.");
    return 0;
}

double KeyedUnarchiver::decodeDouble(std::string_view key) {
    if (error_) return 0;
    const Value* v = field(key);
    // As in the other scalar readers, an absent field gives zero and no error.
    if (!v) return 0;
    if (!v->isNumber()) {
        fail("field \"" + std::string(key) + "\" is not a number.");
        return 0;
    }
    return v->doubleValue();
}

}  // namespace platform
