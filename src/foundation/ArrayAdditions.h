// The newer array operations: copies with an element added, removed or
// replaced, positional neighbours, comma joins, keyed dictionaries and
// element copies.
//
// The list operations are templates over the list type, so they serve
// platform::Array (elements compared with the platform's equality) and typed
// std::vectors alike (compared with operator==). None changes its receiver.
// orvo_JSONString of an array is declared with the dictionary operations
// (DictionaryAdditions.h); it takes either collection.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/CollectionHelpers.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {

// The description of an element for a log line (typed elements that are not
// dynamic values are shown by their kind only).
template <class T>
std::string describeElement(const T& element) {
    if constexpr (std::is_convertible_v<const T&, platform::Value>) {
        return platform::Value(element).description();
    } else {
        return "<element>";
    }
}

CARDSERVICES_EXPORT void reportIndexBeyondCount(const char* function, std::size_t index, std::size_t count);
CARDSERVICES_EXPORT void reportObjectNotInArray(bool after, const std::string& description);
CARDSERVICES_EXPORT void reportKeyMissing(const char* function);

}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

// The receiver with the object appended.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByAddingObject(const A& array, std::type_identity_t<T> object) {
    A out;
    out.reserve(array.size() + 1);
    out.insert(out.end(), array.begin(), array.end());
    out.push_back(std::move(object));
    return out;
}

// The receiver's elements, then the argument's.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByAddingObjectsFromArray(const A& array,
                                                                      const std::type_identity_t<A>& other) {
    A out;
    out.reserve(array.size() + other.size());
    out.insert(out.end(), array.begin(), array.end());
    out.insert(out.end(), other.begin(), other.end());
    return out;
}

// The receiver without every element equal to the object.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByRemovingObject(const A& array, const std::type_identity_t<T>& object) {
    A out;
    out.reserve(array.size());
    for (const T& element : array)
        if (!(element == object)) out.push_back(element);
    return out;
}

// The receiver's elements that the argument does not contain, order kept (an
// empty argument, standing for nil, removes nothing).
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByRemovingObjectsFromArray(const A& array,
                                                                        const std::type_identity_t<A>& other) {
    A out;
    out.reserve(array.size());
    for (const T& element : array)
        if (std::find(other.begin(), other.end(), element) == other.end()) out.push_back(element);
    return out;
}

// The receiver without the element at the index. An index at or beyond the
// count is a caller error reported to the assertion handler; the receiver is
// then returned unchanged.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByRemovingObjectAtIndex(const A& array, std::size_t index) {
    if (index >= array.size()) {
        orvo::detail::reportIndexBeyondCount(__func__, index, array.size());
        return array;
    }
    A out(array);
    out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    return out;
}

// The receiver with the element at the index replaced; an index equal to the
// count appends. An index beyond the count is reported as above and the
// receiver returned unchanged.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> A orvo_arrayByUpdatingObject(const A& array, std::type_identity_t<T> object,
                                                              std::size_t index) {
    if (index > array.size()) {
        orvo::detail::reportIndexBeyondCount(__func__, index, array.size());
        return array;
    }
    A out(array);
    if (index == out.size()) {
        out.push_back(std::move(object));
    } else {
        out[index] = std::move(object);
    }
    return out;
}

// The element after the first element equal to the object; nil when that is
// the last. An object that is not in the array is a caller error: reported
// to the assertion handler, the ERROR line "object passed doesnt belong to
// the array : <object>", nil.
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> wdx::detail::NilOrT<T> orvo_objectAfterObject(const A& array,
                                                                               const std::type_identity_t<T>& object) {
    auto it = std::find(array.begin(), array.end(), object);
    if (it == array.end()) {
        orvo::detail::reportObjectNotInArray(true, orvo::detail::describeElement(object));
        return {};
    }
    if (++it == array.end()) return {};
    return *it;
}

// The element before the first element equal to the object; nil when that is
// the first. Not in the array: as above, with the line "object passed doesnt
// belong to the array: <object>".
template <class A, class T = typename A::value_type>
requires wdx::detail::kIsList<A> wdx::detail::NilOrT<T> orvo_objectBeforeObject(const A& array,
                                                                                const std::type_identity_t<T>& object) {
    auto it = std::find(array.begin(), array.end(), object);
    if (it == array.end()) {
        orvo::detail::reportObjectNotInArray(false, orvo::detail::describeElement(object));
        return {};
    }
    if (it == array.begin()) return {};
    return *std::prev(it);
}

// The elements' descriptions joined by "," (no blank); one element gives its
// own text, an empty array the empty text.
std::string orvo_componentsJoinedByComma(const platform::Array& array);

// One element gives its text, two "a and b", more "a, b and c". An empty
// array is a caller error reported to the assertion handler; the result is
// then the empty text.
std::string orvo_componentsJoinedByCommaAndAnd(const platform::Array& array);

// A dictionary from block(element) to the element (through pairs and
// wdx_dictionaryFromPairs, so a later element wins on an equal key, and keys
// that are not strings are keyed by their description). A nil key is a caller
// error reported to the assertion handler; that element is left out.
template <class F>
platform::Dictionary orvo_dictionaryByKeyingWithBlock(const platform::Array& array, F&& block) {
    platform::Array pairs;
    pairs.reserve(array.size());
    for (const platform::Value& element : array) {
        platform::Value key(std::invoke(block, element));
        if (key.isNil()) {
            orvo::detail::reportKeyMissing("orvo_dictionaryByKeyingWithBlock");
            continue;
        }
        pairs.push_back(platform::Value(platform::Array{std::move(key), element}));
    }
    return wdx_dictionaryFromPairs(pairs);
}

// The same with the key obtained from a member-function pointer or any
// callable applied to each element (e.g. &platform::Value::description).
template <class S>
platform::Dictionary orvo_dictionaryByKeyingWithSelector(const platform::Array& array, S&& selector) {
    return orvo_dictionaryByKeyingWithBlock(array, std::forward<S>(selector));
}

// A new array of copies of the elements, in order. Dynamic values are
// immutable, so a copy shares them; a model object is copied through its
// property values into a new instance of its class.
platform::Array orvo_copy(const platform::Array& array);

CARDSERVICES_API_END
