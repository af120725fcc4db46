// The newer dictionary operations: merging with a clear winner, the
// receiver-shaped deep merge, key removal and key mapping, sorted values,
// JSON text, URL query text and the prefixed property key map of models.
//
// Receivers are dynamic values so that an empty receiver gives an empty
// result, false or no effect, whichever the operation returns. None changes
// its receiver.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// A new dictionary with the receiver's entries, then the argument's (the
// argument wins on an equal key). A receiver that is not a dictionary gives nil.
platform::Value orvo_dictionaryByMergingDictionary(const platform::Value& receiver, const platform::Value& other);

// Keeps exactly the receiver's keys: for a key present in both, two
// dictionaries merge recursively, two arrays of equal length merge element by
// element, arrays of different lengths keep the receiver's, any other pair
// takes the argument's value. An empty receiver gives the argument; a nil or
// empty argument gives the receiver.
platform::Value orvo_dictionaryByDeepMergingDictionary(const platform::Value& receiver, const platform::Value& other);

// Compact JSON text of a dictionary or an array, or nullopt after the ERROR
// line "Could not convert JSON dictionary [...] into data. [Error = ...]"
// ("JSON array" for an array). The line shows the collection's keys and the
// types of its values, never the values.
std::optional<std::string> orvo_JSONString(const platform::Value& collection);

// The receiver merged with the one entry key → value; the new value replaces
// an existing one. A nil value is a caller error reported to the assertion
// handler; the result is then nil, as for a receiver that is not a dictionary.
platform::Value orvo_dictionaryByAddingKey(const platform::Value& receiver, std::string key, platform::Value value);

// A copy without the given keys (strings; anything else matches no key,
// absent keys are ignored).
platform::Value orvo_dictionaryByRemovingEntriesForKeys(const platform::Value& receiver, const platform::Array& keys);

// True when the receiver is a dictionary with at least one key (nil gives false).
bool orvo_isNonEmpty(const platform::Value& dictionary);

// block(key) → new key (anything convertible to std::string): each value under
// the block's key for its old key. When two old keys give equal new keys, the
// one enumerated last wins (at the position where the new key first appeared).
template <class F>
platform::Value orvo_dictionaryByMappingKeysWithBlock(const platform::Value& receiver, F&& block) {
    const platform::Dictionary* d = receiver.asDictionary();
    if (!d) return {};
    platform::Dictionary out;
    out.reserve(d->size());
    for (const auto& [key, value] : *d) out.set(std::string(std::invoke(block, key)), value);
    return platform::Value(std::move(out));
}

// Runs block(key, value) once per entry, in the dictionary's order.
template <class F>
void orvo_applyBlock(const platform::Value& receiver, F&& block) {
    const platform::Dictionary* d = receiver.asDictionary();
    if (!d) return;
    for (const auto& [key, value] : *d) std::invoke(block, key, value);
}

// The values in the ascending order of their keys, the keys compared with
// `compare(a, b)`, which returns a negative number, zero or a positive number
// (or a std ordering) as a comparison selector does. Equal keys cannot occur;
// the sort is stable anyway.
template <class Compare>
platform::Array orvo_valuesAfterSortingKeysUsingSelector(const platform::Value& receiver, Compare&& compare) {
    const platform::Dictionary* d = receiver.asDictionary();
    if (!d) return {};
    std::vector<const platform::Dictionary::Entry*> entries;
    entries.reserve(d->size());
    for (const auto& entry : *d) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const auto* a, const auto* b) { return std::invoke(compare, a->first, b->first) < 0; });
    platform::Array out;
    out.reserve(entries.size());
    for (const auto* entry : entries) out.push_back(entry->second);
    return out;
}

// The same with the keys' own comparison (code-point order of the texts).
platform::Array orvo_valuesAfterSortingKeys(const platform::Value& receiver);

// The query text of the dictionary: for every key in the dictionary's order,
// "key=value" with both percent-encoded (only ASCII letters, digits and
// - . _ ~ stay), one pair per element for an array value, the value's
// description otherwise; pairs joined by "&". nullopt when no pair is
// produced (nil, an empty dictionary, or only empty arrays).
std::optional<std::string> orvo_stringFromQueryComponents(const platform::Value& receiver);

// The receiver's query text followed, when `existing` is not empty, by "&"
// and the existing text: {a: 1} with "x=2" gives "a=1&x=2". nullopt when the
// receiver gives no query text.
std::optional<std::string> orvo_stringifiedQueryParamsByAppendingQueryParams(const platform::Value& receiver,
                                                                             std::optional<std::string_view> existing);

// The key map of a model read under a prefix: for every property p of the
// model class, [prefix + p, p] when prioritizePrefixProperty is true, else
// [p, prefix + p]. A class that is not a model class (nullptr) is a caller
// error: reported to the assertion handler, logged as an ERROR line, nil.
platform::Value orvo_identityPropertyMapAndPrefixPropertyMapWithModel(const ORVOModelSchema* modelClass,
                                                                      std::string_view prefix,
                                                                      bool prioritizePrefixProperty);
template <class M>
platform::Value orvo_identityPropertyMapAndPrefixPropertyMapWithModel(std::string_view prefix,
                                                                      bool prioritizePrefixProperty) {
    if constexpr (std::is_base_of_v<ORVOModel, M>) {
        return orvo_identityPropertyMapAndPrefixPropertyMapWithModel(&M::schema(), prefix, prioritizePrefixProperty);
    } else {
        return orvo_identityPropertyMapAndPrefixPropertyMapWithModel(nullptr, prefix, prioritizePrefixProperty);
    }
}

CARDSERVICES_API_END
