/*
 * Builds new dictionaries, arrays and text from dynamic values, leaving the inputs as they are.
 * The deep merge is mutually recursive: the public function walks the keys, deepMergeValues picks
 * a rule for each pair, and nested dictionaries come back to the public function. The query
 * functions build on one another, the second appending existing text to what the first produces.
 * Sorting by key hands a comparison to the template in the header.
 */
#include "foundation/DictionaryAdditions.h"

#include "foundation/CollectionHelpers.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The merge is shallow, so a nested dictionary under a shared key is replaced whole: {a: {x: 1}}
// with {a: {y: 2}} gives {a: {y: 2}}, where the deep merge gives {a: {x: 1}}.
Value orvo_dictionaryByMergingDictionary(const Value& receiver, const Value& other) {
    if (!receiver.isDictionary()) return Value();
    Dictionary out = receiver.dictionaryRef();
    for (const auto& [k, v] : other.dictionaryRef()) out.set(k, v);
    return Value(std::move(out));
}

namespace {

// Both arrays must have the same length, because theirs is indexed by mine's positions;
// deepMergeValues checks this first. Only pairs of dictionaries are merged. An array inside an
// array is taken from theirs whatever its length, so [[1, 2]] with [[9]] gives [[9]].
Array deepMergeArrays(const Array& mine, const Array& theirs) {
    Array out;
    out.reserve(mine.size());
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (mine[i].isDictionary() && theirs[i].isDictionary()) {
            out.push_back(orvo_dictionaryByDeepMergingDictionary(mine[i], theirs[i]));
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

// Nested dictionaries re-enter here, so the rules for empty ones hold at each depth: {a: {}} with
// {a: {y: 2}} gives {a: {y: 2}}. Unlike the shallow merge, a receiver that is not a dictionary is
// returned as it is, not as nil.
Value orvo_dictionaryByDeepMergingDictionary(const Value& receiver, const Value& other) {
    if (!receiver.isDictionary()) return receiver;
    if (receiver.count() == 0) return other.isDictionary() ? other : receiver;
    if (!other.isDictionary() || other.count() == 0) return receiver;
    const Dictionary& theirs = other.dictionaryRef();
    Dictionary out;
    out.reserve(receiver.count());
    // Walking only the receiver's keys is what drops keys found in the argument alone.
    for (const auto& [k, v] : receiver.dictionaryRef()) {
        const Value* t = theirs.find(k);
        out.set(k, t ? deepMergeValues(v, *t) : v);
    }
    return Value(std::move(out));
}

// What a failed conversion shows of a collection: its keys and the types of
// its values, a few levels deep, never the values themselves.
constexpr int kShapeDepth = 4;

std::optional<std::string> orvo_JSONString(const Value& collection) {
    platform::ErrorPtr error;
    auto text = platform::json::write(collection, {}, &error);
    if (!text) {
        // The log gets this shape in place of the collection, so that values stay out of the log.
        const Value shape = wdx::detail::shapeOf(collection, kShapeDepth);
        if (collection.isArray()) {
            WDXLogError("Could not convert JSON array [%@] into data. [Error = %@]", shape, error);
        } else {
            WDXLogError("Could not convert JSON dictionary [%@] into data. [Error = %@]", shape, error);
        }
    }
    return text;
}

Value orvo_dictionaryByAddingKey(const Value& receiver, std::string key, Value value) {
    // The value is checked before the receiver, so a nil value is reported even when the receiver
    // is not a dictionary.
    if (!PLATFORM_ASSERT_PARAM(!value.isNil())) return Value();
    const Dictionary* d = receiver.asDictionary();
    if (!d) return Value();
    Dictionary entry;
    entry.set(std::move(key), std::move(value));
    return Value(wdx_dictionaryByMergingDictionary(*d, entry));
}

Value orvo_dictionaryByRemovingEntriesForKeys(const Value& receiver, const Array& keys) {
    const Dictionary* d = receiver.asDictionary();
    if (!d) return Value();
    Dictionary out(*d);
    for (const Value& key : keys)
        if (const std::string* k = key.asString()) out.remove(*k);
    return Value(std::move(out));
}

bool orvo_isNonEmpty(const Value& dictionary) {
    const Dictionary* d = dictionary.asDictionary();
    return d && !d->empty();
}

// std::string compares bytes as unsigned, which for UTF-8 matches code-point order. Thus "Z" sorts
// before "a", and "10" before "9".
Array orvo_valuesAfterSortingKeys(const Value& receiver) {
    return orvo_valuesAfterSortingKeysUsingSelector(
        receiver, [](const std::string& a, const std::string& b) { return a.compare(b); });
}

// {a: [1, 2], b: "x y"} gives "a=1&a=2&b=x%20y". Arrays are unfolded one level; an element that is
// itself an array is written as its description.
std::optional<std::string> orvo_stringFromQueryComponents(const Value& receiver) {
    const Dictionary* d = receiver.asDictionary();
    if (!d) return std::nullopt;
    std::string out;
    // Tracks whether a pair has been written, which decides both the "&" separator and the nullopt
    // at the end.
    bool any = false;
    auto addPair = [&](const std::string& encodedKey, const Value& value) {
        if (any) out += '&';
        any = true;
        out += encodedKey;
        out += '=';
        out += orvo_stringByEncodingURLFormat(value.description());
    };
    for (const auto& [key, value] : *d) {
        const std::string encodedKey = orvo_stringByEncodingURLFormat(key);
        if (const Array* a = value.asArray()) {
            for (const Value& element : *a) addPair(encodedKey, element);
        } else {
            addPair(encodedKey, value);
        }
    }
    if (!any) return std::nullopt;
    return out;
}

// The existing text is appended unchanged, so it must already be encoded. A key present in both
// parts appears twice.
std::optional<std::string> orvo_stringifiedQueryParamsByAppendingQueryParams(const Value& receiver,
                                                                             std::optional<std::string_view> existing) {
    auto text = orvo_stringFromQueryComponents(receiver);
    if (!text) return std::nullopt;
    if (existing && !existing->empty()) {
        *text += '&';
        *text += *existing;
    }
    return text;
}

Value orvo_identityPropertyMapAndPrefixPropertyMapWithModel(const ORVOModelSchema* modelClass, std::string_view prefix,
                                                            bool prioritizePrefixProperty) {
    if (!modelClass) {
        PLATFORM_ASSERT_FAILURE("Model class must be a subclass of ORVOModel");
        WDXLogError("Model class must be a subclass of ORVOModel");
        return Value();
    }
    Dictionary map;
    map.reserve(modelClass->properties().size());
    for (const ORVOPropertyDescriptor& property : modelClass->properties()) {
        const std::string& name = property.name();
        std::string prefixed = std::string(prefix) + name;
        // The order in the array carries the priority. For property "id" and prefix "card_", the
        // result is ["card_id", "id"] when the prefix is prioritized and ["id", "card_id"]
        // otherwise. Just one branch runs, so prefixed is moved from once.
        Array paths = prioritizePrefixProperty ? Array{Value(std::move(prefixed)), Value(name)}
                                               : Array{Value(name), Value(std::move(prefixed))};
        map.set(name, Value(std::move(paths)));
    }
    return Value(std::move(map));
}
