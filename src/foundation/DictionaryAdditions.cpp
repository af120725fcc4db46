#include "foundation/DictionaryAdditions.h"

#include "foundation/WDXLog.h"
#include "platform/JSON.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

Value orvo_dictionaryByMergingDictionary(const Value& receiver, const Value& other) {
    if (!receiver.isDictionary()) return Value();
    Dictionary out = receiver.dictionaryRef();
    for (const auto& [k, v] : other.dictionaryRef()) out.set(k, v);
    return Value(std::move(out));
}

namespace {

Value deepMergeValues(const Value& mine, const Value& theirs);

Array deepMergeArrays(const Array& mine, const Array& theirs) {
    Array out;
    out.reserve(mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].isDictionary() && theirs[i].isDictionary()) {
            out.push_back(orvo_dictionaryByDeepMergingDictionary(mine[i], theirs[i]));
        } else if (mine[i].isArray() && theirs[i].isArray()) {
            out.push_back(deepMergeValues(mine[i], theirs[i]));
        } else {
            out.push_back(theirs[i]);
        }
    }
    return out;
}

Value deepMergeValues(const Value& mine, const Value& theirs) {
    if (mine.isDictionary() && theirs.isDictionary()) return orvo_dictionaryByDeepMergingDictionary(mine, theirs);
    if (mine.isArray() && theirs.isArray()) {
        if (mine.count() != theirs.count()) return mine;
        return Value(deepMergeArrays(mine.arrayRef(), theirs.arrayRef()));
    }
    return theirs;
}

}  // namespace

Value orvo_dictionaryByDeepMergingDictionary(const Value& receiver, const Value& other) {
    if (!receiver.isDictionary()) return receiver;
    if (receiver.count() == 0) return other.isDictionary() ? other : receiver;
    if (!other.isDictionary() || other.count() == 0) return receiver;
    const Dictionary& theirs = other.dictionaryRef();
    Dictionary out;
    out.reserve(receiver.count());
    for (const auto& [k, v] : receiver.dictionaryRef()) {
        const Value* t = theirs.find(k);
        out.set(k, t ? deepMergeValues(v, *t) : v);
    }
    return Value(std::move(out));
}

std::optional<std::string> orvo_JSONString(const Value& collection) {
    platform::ErrorPtr error;
    auto text = platform::json::write(collection, {}, &error);
    if (!text) WDXLogError("Could not convert JSON dictionary [%@] into data. [Error = %@]", collection, error);
    return text;
}
