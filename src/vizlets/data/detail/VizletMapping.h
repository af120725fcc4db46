// How the Vizlet records are read by the JSON model mapper: enumeration
// tables, the "ios:"-first key lists and the property declarations built on
// them, and the in-place merge of two records of one class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ORVOModel.h"
#include "foundation/ValueTransformer.h"

namespace vizlets::detail {

using EnumTable = std::vector<std::pair<std::string, long long>>;

// Exact, case-sensitive string → number; anything else (other strings,
// numbers, null, nothing) gives `fallback`. Written back: a number of the
// table gives its string, any other number nothing.
ValueTransformerPtr enumTransformer(EnumTable table, long long fallback);

// An array whose entries go through the string transformer (numbers become
// their decimal text); anything else, or an entry that does not convert,
// fails the read.
ValueTransformerPtr stringArrayTransformer();

// The largest font size a style may give, in points (the toolkit makes no
// font larger either).
constexpr double kMaxFontSize = 1000;

// A font size in points: what the number transformer reads, when it lies
// from 0 to kMaxFontSize; anything else (negative, huge, not a number,
// infinite) is refused as invalid input. 0 stands for the default size.
ValueTransformerPtr fontSizeTransformer();

// ["ios:" + name, name].
std::vector<std::string> prefixedKeys(const std::string& name);

// The named transformer over a list of keys: it reads the first key present
// in the JSON object; a JSON null there is invalid input (the read fails
// with the transformer's ERROR line); no key present reads as nil.
ValueTransformerPtr keyListTransformer(const char* transformerName, std::vector<std::string> keys);

// A property read from "ios:" + name, else name, through the named
// transformer (keyListTransformer: a JSON null under the first present key
// fails the read).
template <class M, class T>
ORVOPropertyDescriptor prefixedProperty(const std::string& name, T M::*member, const char* transformerName) {
    const auto keys = prefixedKeys(name);
    return property(name, member).keys(keys).transformer(keyListTransformer(transformerName, keys));
}

// The same with several keys in priority order.
template <class M, class T>
ORVOPropertyDescriptor multiKeyProperty(const std::string& name, T M::*member, std::vector<std::string> keys,
                                        const char* transformerName) {
    return property(name, member).keys(keys).transformer(keyListTransformer(transformerName, keys));
}

// A font size read from "ios:" + name, else name.
template <class M, class T>
ORVOPropertyDescriptor prefixedFontSizeProperty(const std::string& name, T M::*member) {
    const auto keys = prefixedKeys(name);
    return property(name, member)
        .keys(keys)
        .transformer(ValueTransformer::orvo_multiplePathsTransformerWithTransformer(fontSizeTransformer(), keys));
}

// An enumeration read from "ios:" + name, else name.
template <class M, class T>
ORVOPropertyDescriptor prefixedEnumProperty(const std::string& name, T M::*member, EnumTable table,
                                            long long fallback) {
    const auto keys = prefixedKeys(name);
    return property(name, member)
        .keys(keys)
        .transformer(ValueTransformer::orvo_multiplePathsTransformerWithTransformer(
            enumTransformer(std::move(table), fallback), keys));
}

// An enumeration on one key.
template <class M, class T>
ORVOPropertyDescriptor enumProperty(const std::string& key, T M::*member, EnumTable table, long long fallback) {
    return property(key, member).transformer(enumTransformer(std::move(table), fallback));
}

// Writes every property of `other` that has a value into `receiver` (same
// class); scalars always have one.
void mergeInto(ORVOModel& receiver, const ORVOModel& other);

}  // namespace vizlets::detail
