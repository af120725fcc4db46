// The wdx_ operations on arrays, dictionaries and sets: functional
// operations, null removal, merging, pairs, ranges, partial-structure
// equality, query strings, JSON text and binary property lists.
//
// None changes its argument; each returns a new collection. They come in two
// forms:
// - over the dynamic values (platform::Array, platform::Dictionary, and a set
//   held as an Array of unique values, see below);
// - as templates over typed containers (std::vector, std::list, std::set,
//   std::map, ...) for callers that hold typed elements, e.g.
//   wdx_arrayByMappingWithBlock(std::vector<std::shared_ptr<View>>{...}, f).
//   Array is std::vector<Value>, so the templates serve both.
//
// Blocks are callables; the selector forms take a member-function pointer or
// any callable (through std::invoke), so `&Value::description` or
// `&View::layoutIfNeeded` serve as selectors.
//
// Sets: a set of dynamic values is an Array of unique values (unique under
// Value equality, so 1, 1.0 and true are one member), kept in the order in
// which members first appeared; that order is the set's enumeration order.
// Typed sets are std::set / std::unordered_set and keep their own order.
//
// "nil" results are a nil Value for dynamic elements, an empty shared_ptr for
// shared objects, and an empty std::optional otherwise.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// A run of indexes in a collection.
struct WDXRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const WDXRange&) const = default;
};

CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {

// The list types the typed list operations take: platform::Array and std::vector.
template <class L>
inline constexpr bool kIsList = false;
template <class T, class Allocator>
inline constexpr bool kIsList<std::vector<T, Allocator>> = true;
template <>
inline constexpr bool kIsList<platform::Array> = true;

template <class T>
struct NilOr {
    using type = std::optional<T>;
};
template <>
struct NilOr<platform::Value> {
    using type = platform::Value;
};
template <class U>
struct NilOr<std::shared_ptr<U>> {
    using type = std::shared_ptr<U>;
};
template <class T>
using NilOrT = typename NilOr<std::remove_cvref_t<T>>::type;

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

// Whether a block's result stands for nil.
template <class R>
bool isNilResult(const R& r) {
    if constexpr (std::is_same_v<R, platform::Value>) {
        return r.isNil();
    } else if constexpr (IsOptional<R>::value) {
        return !r.has_value();
    } else if constexpr (std::is_pointer_v<R> || std::is_same_v<R, std::nullptr_t> || requires {
                             r.get();
                             typename R::element_type;
                         }) {
        return !r;
    } else {
        return false;
    }
}

// The value a non-nil result stands for (the content of an optional).
template <class R>
decltype(auto) unwrapResult(R&& r) {
    if constexpr (IsOptional<std::remove_cvref_t<R>>::value) {
        return *std::forward<R>(r);
    } else {
        return std::forward<R>(r);
    }
}
template <class R>
struct Unwrapped {
    using type = R;
};
template <class U>
struct Unwrapped<std::optional<U>> {
    using type = U;
};

template <class C>
using ElementT = std::ranges::range_value_t<const C>;

template <class C, class F>
using MappedT = std::decay_t<std::invoke_result_t<F&, const ElementT<C>&>>;

template <class T>
struct IsStdSet : std::false_type {};
template <class T, class... R>
struct IsStdSet<std::set<T, R...>> : std::true_type {};
template <class T>
struct IsStdUnorderedSet : std::false_type {};
template <class T, class... R>
struct IsStdUnorderedSet<std::unordered_set<T, R...>> : std::true_type {};
template <class T>
struct IsStdOrderedMap : std::false_type {};
template <class K, class V, class... R>
struct IsStdOrderedMap<std::map<K, V, R...>> : std::true_type {};
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class... R>
struct IsStdMap<std::map<K, V, R...>> : std::true_type {};
template <class K, class V, class... R>
struct IsStdMap<std::unordered_map<K, V, R...>> : std::true_type {};

// The structure of a value with every leaf replaced by its type ("<date>"),
// so that a log line about a payload never shows its values (tokens, card
// data). Below maxDepth levels collections show as types too.
platform::Value shapeOf(const platform::Value& v, int maxDepth, int depth = 0);

// Adds `v` to a dynamic set (an Array of unique values) when it is not a member yet.
class CARDSERVICES_EXPORT ValueSetBuilder {
public:
    explicit ValueSetBuilder(std::size_t capacity);
    void add(platform::Value v);
    platform::Array take() { return std::move(members_); }

private:
    platform::Array members_;
    std::unordered_set<platform::Value, platform::ValueHash> seen_;
};

}  // namespace wdx::detail
CARDSERVICES_DETAIL_END

// Any container of elements that the array and set operations accept: a
// range that is neither text nor a dictionary.
template <class C>
concept WDXCollection = std::ranges::forward_range<const C> && !std::is_convertible_v<const C&, std::string_view> &&
                        !std::is_same_v<std::remove_cvref_t<C>, platform::Dictionary> &&
                        !wdx::detail::IsStdMap<std::remove_cvref_t<C>>::value;

// A keyed container for the dictionary operations: platform::Dictionary,
// std::map or std::unordered_map.
template <class D>
concept WDXDictionary = std::is_same_v<std::remove_cvref_t<D>, platform::Dictionary> ||
    wdx::detail::IsStdMap<std::remove_cvref_t<D>>::value;

// ---------------------------------------------------------------------------
// Functional operations on arrays (and, where sets have the same ones, sets).
// Blocks run once per element, in order, on the caller's thread.

// The block's results, in order.
template <WDXCollection C, class F>
std::vector<wdx::detail::MappedT<C, F>> wdx_arrayByMappingWithBlock(const C& array, F&& block) {
    std::vector<wdx::detail::MappedT<C, F>> out;
    if constexpr (std::ranges::sized_range<const C>) out.reserve(std::ranges::size(array));
    for (const auto& element : array) out.push_back(std::invoke(block, element));
    return out;
}

// The same with a member-function pointer (or callable) applied to each element.
template <WDXCollection C, class S>
auto wdx_arrayByMappingWithSelector(const C& array, S&& selector) {
    return wdx_arrayByMappingWithBlock(array, std::forward<S>(selector));
}

template <WDXCollection C, class F>
void wdx_applyBlock(const C& collection, F&& block) {
    for (const auto& element : collection) std::invoke(block, element);
}

template <WDXCollection C, class S>
void wdx_applySelector(const C& collection, S&& selector) {
    for (const auto& element : collection) std::invoke(selector, element);
}

// The elements for which the block says true, order kept.
template <WDXCollection C, class F>
std::vector<wdx::detail::ElementT<C>> wdx_filteredArrayUsingBlock(const C& array, F&& block) {
    std::vector<wdx::detail::ElementT<C>> out;
    for (const auto& element : array)
        if (std::invoke(block, element)) out.push_back(element);
    return out;
}

// The first element for which the block says true (stopping there), or nil.
template <WDXCollection C, class F>
wdx::detail::NilOrT<wdx::detail::ElementT<C>> wdx_objectPassingTest(const C& array, F&& block) {
    for (const auto& element : array)
        if (std::invoke(block, element)) return element;
    return {};
}

// [elements for which the block says true, the others], both in order.
template <class F>
platform::Array wdx_partitionUsingBlock(const platform::Array& array, F&& block) {
    platform::Array yes, no;
    for (const auto& element : array) (std::invoke(block, element) ? yes : no).push_back(element);
    return platform::Array{platform::Value(std::move(yes)), platform::Value(std::move(no))};
}
template <WDXCollection C, class F>
std::pair<std::vector<wdx::detail::ElementT<C>>, std::vector<wdx::detail::ElementT<C>>> wdx_partitionUsingBlock(
    const C& array, F&& block) {
    std::pair<std::vector<wdx::detail::ElementT<C>>, std::vector<wdx::detail::ElementT<C>>> out;
    for (const auto& element : array) (std::invoke(block, element) ? out.first : out.second).push_back(element);
    return out;
}

// True at the first element for which the block says true; false when empty.
template <WDXCollection C, class F>
bool wdx_anyWithBlock(const C& collection, F&& block) {
    for (const auto& element : collection)
        if (std::invoke(block, element)) return true;
    return false;
}

// False at the first element for which the block says false; true when empty.
template <WDXCollection C, class F>
bool wdx_allWithBlock(const C& array, F&& block) {
    for (const auto& element : array)
        if (!std::invoke(block, element)) return false;
    return true;
}

// block(accumulator, element) → new accumulator; the initial object when empty.
template <WDXCollection C, class A, class F>
std::decay_t<A> wdx_reduceWithInitialObject(const C& array, A&& initial, F&& block) {
    std::decay_t<A> accumulator = std::forward<A>(initial);
    for (const auto& element : array) accumulator = std::invoke(block, std::move(accumulator), element);
    return accumulator;
}

// Each element is a non-empty array [key, ..., value]; a one-object pair maps
// the object to itself; a later pair replaces an earlier one with an equal
// key. Keys that are not strings are keyed by their description; elements
// that are not non-empty arrays are skipped.
platform::Dictionary wdx_dictionaryFromPairs(const platform::Array& pairs);

// Each element is an array [key, value, ...]; the value under a key is the
// array of all values given for it, in order. Keys as above; elements with
// fewer than two objects are skipped.
platform::Dictionary wdx_dictionaryFromCombinedPairs(const platform::Array& pairs);

// ---------------------------------------------------------------------------
// Other array operations.

// The objects of every element, one level deep, in order; an element that is
// not an array is kept as it is.
platform::Array wdx_flatten(const platform::Array& arrays);
template <class T, class A1, class A2>
std::vector<T, A2> wdx_flatten(const std::vector<std::vector<T, A2>, A1>& arrays) {
    std::vector<T, A2> out;
    for (const auto& inner : arrays) out.insert(out.end(), inner.begin(), inner.end());
    return out;
}

// True when the collection holds anything (a null pointer counts as empty).
template <WDXCollection C>
bool wdx_isNonEmpty(const C& collection) {
    return !std::ranges::empty(collection);
}
template <WDXCollection C>
bool wdx_isNonEmpty(const C* collection) {
    return collection && !std::ranges::empty(*collection);
}

// The only element when there is exactly one, else nil.
template <WDXCollection C>
wdx::detail::NilOrT<wdx::detail::ElementT<C>> wdx_onlyObjectOrNil(const C& collection) {
    auto it = std::ranges::begin(collection);
    if (it == std::ranges::end(collection)) return {};
    auto next = it;
    if (++next != std::ranges::end(collection)) return {};
    return *it;
}

template <WDXCollection C>
std::vector<wdx::detail::ElementT<C>> wdx_reversedArray(const C& array) {
    std::vector<wdx::detail::ElementT<C>> out(std::ranges::begin(array), std::ranges::end(array));
    std::reverse(out.begin(), out.end());
    return out;
}

// Copies without the null marker, at every depth of nested arrays and
// dictionaries (other values, model objects included, are kept unchanged; a
// nested collection that becomes empty stays as an empty one).
platform::Array wdx_arrayByRemovingNulls(const platform::Array& array);
platform::Dictionary wdx_dictionaryByRemovingNulls(const platform::Dictionary& dictionary);

CARDSERVICES_DETAIL_BEGIN
namespace wdx::detail {
CARDSERVICES_EXPORT void reportRangeIndexOutOfBounds(std::size_t index, std::size_t count);
}
CARDSERVICES_DETAIL_END

// {0, index}; the index must be below the count, else the caller error goes
// to the assertion handler and the result is nullopt.
template <WDXCollection C>
std::optional<WDXRange> wdx_rangeToIndex(const C& array, std::size_t index) {
    const auto count = static_cast<std::size_t>(std::ranges::distance(array));
    if (index >= count) {
        wdx::detail::reportRangeIndexOutOfBounds(index, count);
        return std::nullopt;
    }
    return WDXRange{0, index};
}

// {index, count - index}; the index must be below the count, as above.
template <WDXCollection C>
std::optional<WDXRange> wdx_rangeFromIndex(const C& array, std::size_t index) {
    const auto count = static_cast<std::size_t>(std::ranges::distance(array));
    if (index >= count) {
        wdx::detail::reportRangeIndexOutOfBounds(index, count);
        return std::nullopt;
    }
    return WDXRange{index, count - index};
}

// Partial-structure equality. A value a matches b when b is not nil and: a is
// an array or dictionary that is a subset of b, or otherwise a equals b.
// A dictionary is a subset of a dictionary holding each of its keys with a
// matching value (further keys allowed); an array is a subset of an array of
// the same count whose elements match position by position. Both stop at the
// first mismatch.
bool WDXPartialStructureEqualityIsMatch(const platform::Value& a, const platform::Value& b);
bool wdx_isSubsetOf(const platform::Array& array, const platform::Value& other);
bool wdx_isSubsetOf(const platform::Dictionary& dictionary, const platform::Value& other);

// ---------------------------------------------------------------------------
// Dictionary operations.

// A copy of the receiver with every entry of the argument set over it: the
// argument's value wins on an equal key (keeping the receiver's position).
platform::Dictionary wdx_dictionaryByMergingDictionary(const platform::Dictionary& dictionary,
                                                       const platform::Dictionary& other);

// A copy without the key (an equal copy when the key is absent).
platform::Dictionary wdx_dictionaryByRemovingEntryForKey(const platform::Dictionary& dictionary, std::string_view key);

// Compact JSON text, or nullopt after the WARN line
// "Parsing for JSON: %@ failed with error: %@" when the dictionary holds
// something JSON cannot (dates, data, URLs, objects, NaN, ...). The line shows
// the dictionary's keys and the types of its values, never the values.
std::optional<std::string> wdx_JSONString(const platform::Dictionary& dictionary);

// Writes the dictionary as a binary property list (version 1.0) to `path`,
// atomically when asked (a temporary file in the same folder, then a rename).
// False when the dictionary is not a property list or the write fails. An
// empty path is the caller error "Invalid parameter not satisfying: path"
// reported to the assertion handler; the result is then false.
bool wdx_writeInBinaryFormatToFile(const platform::Dictionary& dictionary, std::string_view path, bool atomically);

// block(value) → new value; entries whose result is nil are left out. For a
// std::map the block may return std::optional, nil meaning nullopt.
template <class F>
platform::Dictionary wdx_dictionaryByMappingValuesWithBlock(const platform::Dictionary& dictionary, F&& block) {
    platform::Dictionary out;
    out.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary) {
        platform::Value mapped(std::invoke(block, value));
        if (!mapped.isNil()) out.set(key, std::move(mapped));
    }
    return out;
}
template <WDXDictionary D, class F>
requires(!std::is_same_v<std::remove_cvref_t<D>, platform::Dictionary>) auto wdx_dictionaryByMappingValuesWithBlock(
    const D& dictionary, F&& block) {
    using R = std::decay_t<std::invoke_result_t<F&, const typename D::mapped_type&>>;
    using V = typename wdx::detail::Unwrapped<R>::type;
    using Out = std::conditional_t<wdx::detail::IsStdOrderedMap<D>::value, std::map<typename D::key_type, V>,
                                   std::unordered_map<typename D::key_type, V>>;
    Out out;
    for (const auto& [key, value] : dictionary) {
        R mapped = std::invoke(block, value);
        if (!wdx::detail::isNilResult(mapped)) out.emplace(key, wdx::detail::unwrapResult(std::move(mapped)));
    }
    return out;
}

// block(key, value) → element; the results in the dictionary's order.
template <WDXDictionary D, class F>
auto wdx_arrayByMappingEntriesWithBlock(const D& dictionary, F&& block) {
    using K = std::remove_cvref_t<decltype(dictionary.begin()->first)>;
    using V = std::remove_cvref_t<decltype(dictionary.begin()->second)>;
    std::vector<std::decay_t<std::invoke_result_t<F&, const K&, const V&>>> out;
    out.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary) out.push_back(std::invoke(block, key, value));
    return out;
}

// block(key, value) → bool; the entries for which it says true.
template <WDXDictionary D, class F>
std::remove_cvref_t<D> wdx_dictionaryByFilteringUsingPredicate(const D& dictionary, F&& block) {
    std::remove_cvref_t<D> out;
    for (const auto& [key, value] : dictionary) {
        if (!std::invoke(block, key, value)) continue;
        if constexpr (std::is_same_v<std::remove_cvref_t<D>, platform::Dictionary>)
            out.set(key, value);
        else
            out.emplace(key, value);
    }
    return out;
}

// "?" followed by "key=value" parts joined by "&", in the dictionary's order;
// key and value texts (their descriptions) passed through urlEncodedString,
// with "&", "=" and "+" escaped as well so that a key or value can neither
// add a pair nor change one. An empty dictionary gives "?".
std::string wdx_queryString(const platform::Dictionary& dictionary);

// The text with every byte outside the URL-fragment characters (letters,
// digits and - . _ ~ ! $ & ' ( ) * + , ; = : / ? @) percent-encoded as UTF-8
// with upper-case hex digits.
std::string urlEncodedString(std::string_view text);

// ---------------------------------------------------------------------------
// Set operations.

// The set of the members of a set (an array, see above), the elements of an
// array or the values of a dictionary. Anything else, nil included, is the
// caller error "collection should be either an NSSet, NSArray or
// NSDictionary" reported to the assertion handler; the result is then nil.
platform::Value wdx_setWithCollection(const platform::Value& collection);

// The block's results as a set (equal results merge).
template <class F>
platform::Array wdx_setByMappingWithBlock(const platform::Array& set, F&& block) {
    wdx::detail::ValueSetBuilder out(set.size());
    for (const auto& member : set) out.add(platform::Value(std::invoke(block, member)));
    return out.take();
}
template <WDXCollection C, class F>
requires(wdx::detail::IsStdSet<C>::value ||
         wdx::detail::IsStdUnorderedSet<C>::value) auto wdx_setByMappingWithBlock(const C& set, F&& block) {
    using R = wdx::detail::MappedT<C, F>;
    std::conditional_t<wdx::detail::IsStdSet<C>::value, std::set<R>, std::unordered_set<R>> out;
    for (const auto& member : set) out.insert(std::invoke(block, member));
    return out;
}

template <class C, class S>
auto wdx_setByMappingWithSelector(const C& set, S&& selector) {
    return wdx_setByMappingWithBlock(set, std::forward<S>(selector));
}

// The members for which the block says true.
template <class F>
platform::Array wdx_filteredSetUsingBlock(const platform::Array& set, F&& block) {
    wdx::detail::ValueSetBuilder out(set.size());
    for (const auto& member : set)
        if (std::invoke(block, member)) out.add(member);
    return out.take();
}
template <WDXCollection C, class F>
requires(wdx::detail::IsStdSet<C>::value || wdx::detail::IsStdUnorderedSet<C>::value) C
    wdx_filteredSetUsingBlock(const C& set, F&& block) {
    C out;
    for (const auto& member : set)
        if (std::invoke(block, member)) out.insert(member);
    return out;
}

// wdx_applyBlock, wdx_applySelector, wdx_anyWithBlock and wdx_onlyObjectOrNil
// of sets are the collection templates above.

CARDSERVICES_API_END
