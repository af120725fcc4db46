// libFuzzer target: keyed archives decoded against the platform's value
// classes and one coding class with every kind of field. What decodes must
// archive again and decode from that archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/storage/KeyedArchiver.h"

using namespace platform;

namespace {

// A coding class reading one field of each kind, itself included.
class Sample : public Object, public KeyedCoding {
public:
    std::string className() const override { return "Sample"; }
    // An engaged optional writes its key and an empty one writes nothing, so a missing key means
    // "not set" when initWithCoder reads the archive. The number and the three scalars have no
    // such state and are written each time.
    void encodeWithCoder(KeyedArchiver& coder) const override {
        if (text) coder.encodeObject(Value(*text), "text");
        if (data) coder.encodeObject(Value(*data), "data");
        if (date) coder.encodeObject(Value(*date), "date");
        if (url) coder.encodeObject(Value(Url{*url}), "url");
        if (list) coder.encodeObject(Value(*list), "list");
        if (map) coder.encodeObject(Value(*map), "map");
        if (child) coder.encodeObject(Value::object(child), "child");
        coder.encodeObject(number, "number");
        coder.encodeBool(flag, "flag");
        coder.encodeInt64(count, "count");
        coder.encodeDouble(real, "real");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        // What the list and the map may hold. "Sample" is among the names, so samples can nest
        // through the containers as well as through child; the array and dictionary classes are
        // not listed.
        static const std::vector<std::string> values{keyed::kString, keyed::kNumber, keyed::kData, keyed::kDate,
                                                     keyed::kUrl,    keyed::kNull,   "Sample"};
        text = coder.decodeString("text");
        data = coder.decodeData("data");
        date = coder.decodeDate("date");
        url = coder.decodeUrl("url");
        list = coder.decodeArrayOf(values, "list");
        map = coder.decodeDictionaryOf(values, "map");
        // A nested sample is decoded by this same method, so the depth of the recursion comes from
        // the input.
        child = coder.decodeObjectOfClass<Sample>("child");
        number = coder.decodeNumber("number");
        flag = coder.decodeBool("flag");
        count = coder.decodeInt64("count");
        real = coder.decodeDouble("real");
        // The fields are read without a check in between, and the coder's error is looked at once,
        // after the last of them.
        return !coder.error();
    }
    std::optional<std::string> text, url;
    std::optional<Bytes> data;
    std::optional<Date> date;
    std::optional<Array> list;
    std::optional<Dictionary> map;
    std::shared_ptr<Sample> child;
    Value number;
    bool flag = false;
    std::int64_t count = 0;
    double real = 0;
};

// The classes allowed at the root. Unlike the names used for the fields, these include arrays and
// dictionaries.
const KeyedClassList& classes() {
    static const KeyedClassList list{KeyedClass::of<Sample>(),
                                     KeyedClass::named(keyed::kString),
                                     KeyedClass::named(keyed::kNumber),
                                     KeyedClass::named(keyed::kData),
                                     KeyedClass::named(keyed::kDate),
                                     KeyedClass::named(keyed::kArray),
                                     KeyedClass::named(keyed::kDictionary),
                                     KeyedClass::named(keyed::kUrl),
                                     KeyedClass::named(keyed::kNull)};
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ErrorPtr error;
    Value root = KeyedUnarchiver::unarchivedObjectOfClasses(classes(), Bytes(data, data + size), &error);
    if (root.isNil()) {
        if (!error) std::abort();  // a refusal says why
        return 0;
    }
    // Non-finite doubles and the like may not archive; what archives decodes.
    auto archived = KeyedArchiver::archivedData(root, &error);
    // A value that decoded but cannot be archived ends the run quietly; only the decoding step has
    // to explain a refusal.
    if (!archived) return 0;
    // The same class list is used again, so archiving must not bring in a class that the first
    // decoding would not accept. Only success is checked here, not equality with root.
    if (KeyedUnarchiver::unarchivedObjectOfClasses(classes(), *archived, &error).isNil()) std::abort();
    return 0;
}
