/*
 * Builds new arrays, dictionaries and sets out of dynamic values, compares them partially, and
 * writes dictionaries as JSON, property lists or query strings. Null removal and partial matching
 * are each done by functions that call one another to walk nested arrays and dictionaries, so
 * their recursion goes as deep as the input does. Both pair conversions take their keys from
 * keyText, and wdx_setWithCollection relies on ValueSetBuilder to drop repeats while keeping
 * order.
 */
#include "foundation/CollectionHelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/core/URL.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// How many levels of a value a failed conversion's log line shows.
constexpr int kLogShapeDepth = 16;

// Dictionaries are keyed by text: a text key is used as it is, any other key
// by its description.
std::string keyText(const Value& key) {
    if (const std::string* s = key.asString()) return *s;
    return key.description();
}

// Writes the bytes over the file in place (created 0600 when new).
bool writeWholeFile(const std::string& path, const platform::Bytes& bytes) {
    // O_TRUNC empties an existing file before the first write, so a later failure leaves it empty
    // or partly written. The mode 0600 applies only when the file is created; an existing file
    // keeps its own.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the next round starts at
        // offset 4 with 6 left. A call interrupted by a signal is simply repeated.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, since done would not advance and the loop could spin for
        // ever.
        if (n <= 0) {
            close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was delayed until now, so its result decides success.
    return close(fd) == 0;
}

}  // namespace

namespace wdx::detail {

ValueSetBuilder::ValueSetBuilder(std::size_t capacity) {
    members_.reserve(capacity);
    seen_.reserve(capacity);
}

void ValueSetBuilder::add(Value v) {
    // insert receives a copy, which leaves v intact for the move into members_. Adding 1, 1.0 and
    // 2 gives [1, 2]. take() moves members_ out but leaves seen_ filled, so a builder is finished
    // after it.
    if (seen_.insert(v).second) members_.push_back(std::move(v));
}

// The structure of a value with every leaf replaced by its type ("<date>"),
// so that a failed conversion never writes a payload's values (tokens, card
// data) into a log line. Below maxDepth levels collections show as types too.
Value shapeOf(const Value& v, int maxDepth, int depth) {
    // With maxDepth 1, {"a": [5]} keeps its key, but the inner array is at depth 1 and becomes its
    // type name in angle brackets. The limit also bounds the recursion. Keys are copied unchanged.
    if (depth < maxDepth) {
        if (const Array* a = v.asArray()) {
            Array out;
            out.reserve(a->size());
            for (const Value& element : *a) out.push_back(shapeOf(element, maxDepth, depth + 1));
            return Value(std::move(out));
        }
        if (const Dictionary* d = v.asDictionary()) {
            Dictionary out;
            out.reserve(d->size());
            for (const auto& [key, value] : *d) out.set(key, shapeOf(value, maxDepth, depth + 1));
            return Value(std::move(out));
        }
    }
    return Value(std::string("<") + v.typeName() + ">");
}

void reportRangeIndexOutOfBounds(std::size_t index, std::size_t count) {
    (void)index;
    (void)count;
    // The range operations report this caller error without a description.
    platform::AssertionHandler::handleFailure("", __func__, __FILE__, __LINE__);
}

}  // namespace wdx::detail

Dictionary wdx_dictionaryFromPairs(const Array& pairs) {
    Dictionary out;
    out.reserve(pairs.size());
    for (const Value& pair : pairs) {
        const Array* objects = pair.asArray();
        // front and back need at least one object. ["a"] maps a to "a", and ["a", 1, 2] maps a to
        // 2, ignoring the middle.
        if (!objects || objects->empty()) continue;
        out.set(keyText(objects->front()), objects->back());
    }
    return out;
}

Dictionary wdx_dictionaryFromCombinedPairs(const Array& pairs) {
    // Collect per key first so that each key's array is built once.
    std::vector<std::pair<std::string, Array>> groups;
    // Holds positions rather than pointers, because groups may reallocate as it grows. For [a, 1],
    // [b, 2], [a, 3], a is at 0 and b at 1; the third pair finds 0 again, giving a: [1, 3] and b:
    // [2].
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (const Value& pair : pairs) {
        const Array* objects = pair.asArray();
        if (!objects || objects->size() < 2) continue;
        std::string key = keyText((*objects)[0]);
        // groups.size() is the position a new group is about to take, so the push must follow
        // directly. emplace copies the key, which can then be moved into the group.
        auto [it, inserted] = indexOfKey.emplace(key, groups.size());
        if (inserted) groups.emplace_back(std::move(key), Array{});
        groups[it->second].second.push_back((*objects)[1]);
    }
    Dictionary out;
    out.reserve(groups.size());
    for (auto& [key, values] : groups) out.set(std::move(key), Value(std::move(values)));
    return out;
}

// [[1, [2]], 3] becomes [1, [2], 3]: the inner [2] is copied as an element and not opened.
Array wdx_flatten(const Array& arrays) {
    Array out;
    for (const Value& element : arrays) {
        if (const Array* inner = element.asArray())
            out.insert(out.end(), inner->begin(), inner->end());
        else
            out.push_back(element);
    }
    return out;
}

Array wdx_arrayByRemovingNulls(const Array& array) {
    Array out;
    out.reserve(array.size());
    for (const Value& element : array) {
        // Later elements move up, so [1, null, 2] becomes [1, 2] and indexes into the input no
        // longer fit the result.
        if (element.isNull()) continue;
        if (const Dictionary* d = element.asDictionary())
            out.emplace_back(wdx_dictionaryByRemovingNulls(*d));
        else if (const Array* a = element.asArray())
            out.emplace_back(wdx_arrayByRemovingNulls(*a));
        else
            out.push_back(element);
    }
    return out;
}

Dictionary wdx_dictionaryByRemovingNulls(const Dictionary& dictionary) {
    Dictionary out;
    out.reserve(dictionary.size());
    for (const auto& [key, value] : dictionary) {
        // The key goes together with its null: {"a": null, "b": [null]} becomes {"b": []}.
        if (value.isNull()) continue;
        if (const Dictionary* d = value.asDictionary())
            out.set(key, Value(wdx_dictionaryByRemovingNulls(*d)));
        else if (const Array* a = value.asArray())
            out.set(key, Value(wdx_arrayByRemovingNulls(*a)));
        else
            out.set(key, value);
    }
    return out;
}

bool WDXPartialStructureEqualityIsMatch(const Value& a, const Value& b) {
    // Tested before the type of a is looked at, so nothing matches a nil b, not even a nil a.
    if (b.isNil()) return false;
    // The type of a picks the rule, so the match is one-way: {"x": 1} matches {"x": 1, "y": 2},
    // but not the reverse.
    if (const Dictionary* d = a.asDictionary()) return wdx_isSubsetOf(*d, b);
    if (const Array* arr = a.asArray()) return wdx_isSubsetOf(*arr, b);
    return !a.isNil() && a == b;
}

bool wdx_isSubsetOf(const Array& array, const Value& other) {
    const Array* theirs = other.asArray();
    // Equal counts are required here, which also keeps the index into theirs in range below. [1]
    // does not match [1, 2].
    if (!theirs || theirs->size() != array.size()) return false;
    for (std::size_t i = 0; i < array.size(); ++i)
        if (!WDXPartialStructureEqualityIsMatch(array[i], (*theirs)[i])) return false;
    return true;
}

bool wdx_isSubsetOf(const Dictionary& dictionary, const Value& other) {
    const Dictionary* theirs = other.asDictionary();
    if (!theirs) return false;
    // An empty dictionary has no key to fail on and so is a subset of any dictionary.
    for (const auto& [key, value] : dictionary) {
        const Value* match = theirs->find(key);
        if (!match || !WDXPartialStructureEqualityIsMatch(value, *match)) return false;
    }
    return true;
}

Dictionary wdx_dictionaryByMergingDictionary(const Dictionary& dictionary, const Dictionary& other) {
    Dictionary out(dictionary);
    out.reserve(dictionary.size() + other.size());
    // Setting the argument's entries last makes them win: {a: 1, b: 2} merged with {b: 3, c: 4}
    // gives {a: 1, b: 3, c: 4}.
    for (const auto& [key, value] : other) out.set(key, value);
    return out;
}

Dictionary wdx_dictionaryByRemovingEntryForKey(const Dictionary& dictionary, std::string_view key) {
    Dictionary out(dictionary);
    out.remove(key);
    return out;
}

std::optional<std::string> wdx_JSONString(const Dictionary& dictionary) {
    platform::ErrorPtr error;
    const Value receiver(dictionary);
    std::optional<std::string> text = platform::json::write(receiver, {}, &error);
    if (!text) {
        WDXLogWarn("Parsing for JSON: %@ failed with error: %@", wdx::detail::shapeOf(receiver, kLogShapeDepth), error);
    }
    return text;
}

bool wdx_writeInBinaryFormatToFile(const Dictionary& dictionary, std::string_view path, bool atomically) {
    if (path.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "path");
        // Needed for when the assertion handler returns; an empty path must not reach the file
        // calls.
        return false;
    }
    // The bytes are complete before any file is opened, so a dictionary that cannot be written as
    // a property list leaves an existing file untouched.
    const std::optional<platform::Bytes> data =
        platform::PropertyList::write(Value(dictionary), platform::PropertyList::Format::Binary);
    if (!data) return false;
    const std::string file(path);
    if (atomically) return platform::AppFolders::writeFileAtomically(file, *data);
    return writeWholeFile(file, *data);
}

// "%" is not among the kept characters, so "50%" becomes "50%25" and text that is already encoded
// is encoded a second time.
std::string urlEncodedString(std::string_view text) { return platform::percentEncoded(text, "-._~!$&'()*+,;=:/?@"); }

namespace {

// A key or value of a query pair: urlEncodedString, and then the three
// characters the fragment set keeps that would change the query's meaning
// ("&" starts a pair, "=" ends a key, "+" reads as a blank) escaped too.
void appendQueryPart(std::string& out, std::string_view text) {
    // The extra escapes have to come after urlEncodedString; done before it, the "%" of "%26"
    // would itself be encoded, giving "%2526". The text "a&b=c" comes out as "a%26b%3Dc".
    for (char c : urlEncodedString(text)) {
        if (c == '&')
            out += "%26";
        else if (c == '=')
            out += "%3D";
        else if (c == '+')
            out += "%2B";
        else
            out += c;
    }
}

}  // namespace

std::string wdx_queryString(const Dictionary& dictionary) {
    std::string out = "?";
    bool first = true;
    for (const auto& [key, value] : dictionary) {
        // The separator goes before each pair but the first, so the text does not end in "&".
        if (!first) out += '&';
        first = false;
        appendQueryPart(out, key);
        out += '=';
        appendQueryPart(out, value.description());
    }
    return out;
}

Value wdx_setWithCollection(const Value& collection) {
    // A dynamic set is itself an array and takes this branch as well, coming out with the same
    // members in the same order.
    if (const Array* a = collection.asArray()) {
        wdx::detail::ValueSetBuilder out(a->size());
        for (const Value& v : *a) out.add(v);
        return Value(out.take());
    }
    if (const Dictionary* d = collection.asDictionary()) {
        wdx::detail::ValueSetBuilder out(d->size());
        // Only values become members, and equal ones merge: {a: 1, b: 1} gives [1].
        for (const auto& entry : *d) out.add(entry.second);
        return Value(out.take());
    }
    PLATFORM_ASSERT_FAILURE("collection should be either an NSSet, NSArray or NSDictionary");
    return Value();
}
