/*
 * Tests, reads and rebuilds URLs, with most of the work done on their query. Reading starts at
 * wdx_queryComponents, which parses the URL and passes its raw query to
 * wdx_dictionaryFromQueryComponents; that gives a list of decoded strings per key, and
 * orvo_simpleQueryParams and orvo_shareText take the first of a list. Building goes the other way:
 * a dictionary becomes escaped pair text, which is set on the parsed parts or joined to the URL's
 * text before platform::urlWithString makes the new URL. Functions that return an optional give
 * nullopt when a URL cannot be read or built. Nothing here keeps state between calls, so there is
 * no order of calls to respect, but encoders and decoders must agree on their escapes.
 */
#include "foundation/URLAdditions.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/CollectionHelpers.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ORVOModel.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Hex.h"
#include "platform/core/URL.h"
#include "platform/core/UTF8.h"

using platform::Array;
using platform::Dictionary;
using platform::Url;
using platform::URLComponents;
using platform::Value;

const char* const ORVOServiceDomain = "orvo.services";

namespace {

// Written by orvo_URLBySerializingQueryParams and required by queryParamsFromSerialzedURL, so both
// ends must use the same text.
constexpr std::string_view kSerializedType = "jsonString";

// Compares the ranges directly, so the answer does not depend on the C locale and bytes from 0x80
// up are refused.
bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::optional<URLComponents> partsOf(const Url& url) { return platform::parseURL(url.text); }

// Scheme of a parsed URL (lower-cased by the parser); empty for none or for
// text that is not a URL.
std::string schemeOf(const Url& url) {
    auto parts = partsOf(url);
    return parts ? parts->scheme : std::string();
}

// The URL as a log line may show it: scheme, host, port and path; never the
// user, the query or the fragment, which may carry secrets.
std::string redactedForLog(const Url& url) {
    auto parts = partsOf(url);
    if (!parts) return "<unreadable URL>";
    // Starts from empty components and copies the permitted parts in, so a part not named here
    // stays out of the log.
    URLComponents shown;
    shown.scheme = parts->scheme;
    shown.host = parts->host;
    shown.port = parts->port;
    shown.path = parts->path;
    return shown.string();
}

}  // namespace

// ---- URL tests and parts ----

bool orvo_isEmpty(const Url& url) { return wdx_isBlankAfterTrimmingWhitespaces(url.text); }
// An absent URL gives false here and in the optional form of orvo_isNonEmpty, so for optionals the
// two are not opposites.
bool orvo_isEmpty(const std::optional<Url>& url) { return url && orvo_isEmpty(*url); }
bool orvo_isNonEmpty(const Url& url) { return !orvo_isEmpty(url); }
bool orvo_isNonEmpty(const std::optional<Url>& url) { return url && orvo_isNonEmpty(*url); }

// Text without a scheme counts as a file URL too; text that does not parse does not.
bool orvo_isOrvoFileURL(const Url& url) {
    auto parts = partsOf(url);
    return parts && (parts->scheme.empty() || parts->scheme == "file");
}

std::optional<std::string> orvo_imageName(const Url& url) {
    if (!orvo_isOrvoFileURL(url)) return std::nullopt;
    // Dereferenced without a check because orvo_isOrvoFileURL has already required the same text
    // to parse.
    return partsOf(url)->host;
}

bool orvo_isOrvoShareURL(const Url& url) { return schemeOf(url) == "share"; }

bool orvo_isOrvoHTTPURL(const Url& url) {
    const std::string scheme = schemeOf(url);
    return scheme == "http" || scheme == "https";
}

bool orvo_isSameURLString(const Url& url, const Url& other) { return url.text == other.text; }

std::optional<std::string> orvo_shareText(const Url& url) {
    if (!orvo_isOrvoShareURL(url)) return std::nullopt;
    auto components = wdx_queryComponents(url);
    if (!components) return std::nullopt;
    const Value* messages = components->find("message");
    if (!messages || messages->count() == 0) return std::nullopt;
    const std::string* first = (*messages)[0].asString();
    return first ? std::optional<std::string>(*first) : std::nullopt;
}

std::optional<Url> orvo_phoneURLFromNumberString(std::string_view number) {
    return platform::urlWithString("tel:" + std::string(number));
}

std::optional<Url> orvo_fileURLFromImageName(std::string_view name) {
    return platform::urlWithString("file://" + std::string(name));
}

// ---- Query reading and building, newer family ----

std::optional<std::string> orvo_stringifiedQueryParams(const Url& url) {
    auto q = url.text.find('?');
    if (q == std::string::npos) return std::nullopt;
    return url.text.substr(q + 1);
}

// Keeps the first value of each key, so "a=1&a=2" gives a = "1".
Dictionary orvo_simpleQueryParams(const Url& url) {
    auto components = wdx_queryComponents(url);
    if (!components) return Dictionary();
    // Index 0 exists in each list, because wdx_dictionaryFromQueryComponents creates a list only
    // when it has a value to put in it.
    return wdx_dictionaryByMappingValuesWithBlock(*components, [](const Value& values) { return values[0]; });
}

std::optional<Url> orvo_URLByUpdatingQueryParams(const Url& url, std::optional<std::string_view> query) {
    std::string text = url.text.substr(0, url.text.find('?'));
    if (query && !query->empty()) {
        text += '?';
        text += *query;
    }
    return platform::urlWithString(text);
}

// Merges on the query text: the existing query goes to the appending helper with the dictionary,
// and the result replaces it. A nil dictionary leaves the query as it was.
std::optional<Url> orvo_URLByAddingQueryParams(const Url& url, const Value& dictionary) {
    std::optional<std::string> q = orvo_stringifiedQueryParams(url);
    if (!dictionary.isNil()) {
        // A dictionary that gives no pairs keeps the existing query rather than dropping it.
        if (auto added = orvo_stringifiedQueryParamsByAppendingQueryParams(dictionary, q)) q = std::move(added);
    }
    return orvo_URLByUpdatingQueryParams(url, q);
}

std::optional<Url> orvo_URLByAddingFragmentParams(const Url& url, const Value& dictionary) {
    std::string text = url.text;
    auto current = partsOf(url);
    const bool noQuery = !current || !current->query || current->query->empty();
    if (noQuery && (text.empty() || text.back() != '/')) text += '/';
    auto parts = platform::parseURL(text);
    if (!parts) return std::nullopt;
    // The query text is escaped once more for the fragment, as URL
    // components set a fragment: its escapes end up escaped twice
    // ({"b":"x y"} gives "b=x%2520y"), the form the pages read.
    auto query = orvo_stringFromQueryComponents(dictionary);
    if (query) {
        std::string fragment;
        fragment.reserve(query->size());
        for (char c : *query) {
            const auto u = static_cast<unsigned char>(c);
            // "%" is not in the list, which is what turns an existing "%20" into "%2520".
            const bool allowed = std::isalnum(u) || std::strchr("!$&'()*+,-./:;=?@_~", c) != nullptr;
            // strchr also finds the terminating NUL of its list, so a NUL byte would pass as
            // allowed without the second test.
            if (allowed && c != '\0') {
                fragment += c;
            } else {
                static const char* const kHex = "0123456789ABCDEF";
                fragment += '%';
                // The high four bits give the first digit and the low four the second: a blank,
                // 0x20, gives "2" then "0".
                fragment += kHex[u >> 4];
                fragment += kHex[u & 0xF];
            }
        }
        query = std::move(fragment);
    }
    parts->fragment = std::move(query);
    return platform::urlWithString(parts->string());
}

// Checks the type first and then the ability to serialize; either failure is reported to the
// assertion handler and the log and gives nullopt. A model that passes is turned into its JSON
// dictionary and added as ordinary query parameters.
std::optional<Url> orvo_URLByAddingQueryParamsFromModel(const Url& url, const Value& model) {
    auto m = model.objectAs<ORVOModel>();
    if (!m) {
        // An object is named by its class and any other value by its type name, so the message
        // tells what was passed in.
        const std::string kind = model.isObject() ? (*model.asObject())->className() : model.typeName();
        PLATFORM_ASSERT_FAILURE("Model should be of type ORVOModel, not %@", kind);
        WDXLogError("Model should be of type ORVOModel, not %@", kind);
        return std::nullopt;
    }
    if (!m->supportsJSONSerializing()) {
        PLATFORM_ASSERT_FAILURE("Model %@ should conform to ORVOJSONSerializing", m->className());
        WDXLogError("Model %@ should conform to ORVOJSONSerializing", m->className());
        return std::nullopt;
    }
    return orvo_URLByAddingQueryParams(url, m->orvo_JSONDictionary());
}

// Wraps the dictionary in a record that also carries the type marker, then adds the record's own
// fields as the query parameters. queryParamsFromSerialzedURL is the reader of this form.
std::optional<Url> orvo_URLBySerializingQueryParams(const Url& url, const Value& dictionary) {
    ORVOSerializedURLQueryParams record(std::string(kSerializedType), dictionary);
    return orvo_URLByAddingQueryParams(url, record.orvo_JSONDictionary());
}

// Rebuilds the record from the first value of each query key and hands back its payload. Nil comes
// back when no record can be made, when the type marker differs, or when the payload is not a
// dictionary; the last case is not logged.
Value queryParamsFromSerialzedURL(const Url& url) {
    const Dictionary params = orvo_simpleQueryParams(url);
    platform::ErrorPtr error;
    auto record = ORVOJSONAdapter::modelOfClass<ORVOSerializedURLQueryParams>(Value(params), &error);
    if (!record || record->type != kSerializedType) {
        WDXLogInfo("Serialized URL %@ doesnt have any type corresponding to it", redactedForLog(url));
        return Value();
    }
    return record->value.isDictionary() ? record->value : Value();
}

// ---- Query components, older family ----

std::string wdx_stringByEncodingURLFormat(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') {
            out += '+';
        } else if (isAsciiAlnum(c) || std::string_view("-_.!~*'();/?:@$,").find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            platform::appendPercentEscape(out, c);
        }
    }
    return out;
}

// Reverses wdx_stringByEncodingURLFormat, and refuses the whole text for one bad escape instead of
// keeping it literally.
std::optional<std::string> wdx_stringByDecodingURLFormat(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (ch == '+') {
            out += ' ';
        } else if (ch == '%') {
            // Both digits must be present: "%4" has size 2, so at i = 0 the test 2 >= 2 refuses
            // it, while "%41" goes on to 4 * 16 + 1 = 65, "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = platform::hexDigitValue(text[i + 1]);
            const int lo = platform::hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += ch;
        }
    }
    // Checked only once all bytes are joined, since one character may span several escapes, as in
    // "%C3%A9".
    if (!platform::isValidUTF8(out)) return std::nullopt;
    return out;
}

// Splits at "&" and "=" before decoding, so an escaped "%26" or "%3D" stays inside its key or
// value. Repeated keys collect their values in order: "a=1&b=2&a=3" gives a = ["1","3"] and b =
// ["2"].
Dictionary wdx_dictionaryFromQueryComponents(std::string_view query) {
    // Lists are gathered first and stored once, so repeated keys cost no copies.
    std::vector<std::pair<std::string, Array>> lists;
    // Holds positions in lists, not pointers, because lists may move its elements as it grows.
    std::unordered_map<std::string, std::size_t> indexOfKey;
    std::size_t start = 0;
    // The last piece sets start to size + 1, which ends the loop; start == size still runs once,
    // for an empty query or one ending in "&", and that empty piece is skipped for lack of "=".
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        // The value is everything after the first "=": base64 padding and
        // other "=" signs in a value stay part of it.
        const std::string_view valuePart = piece.substr(eq + 1);
        auto key = wdx_stringByDecodingURLFormat(piece.substr(0, eq));
        auto value = wdx_stringByDecodingURLFormat(valuePart);
        // A key or value that does not decode drops its own pair only; the other pairs are kept.
        if (!key || !value) continue;
        // The size is read before the new list is added, so it is that list's index. The map takes
        // its own copy of the key, which leaves the original free to be moved on the next line.
        auto [it, added] = indexOfKey.try_emplace(*key, lists.size());
        if (added) lists.emplace_back(std::move(*key), Array());
        lists[it->second].second.push_back(Value(std::move(*value)));
    }
    Dictionary out;
    out.reserve(lists.size());
    for (auto& [key, values] : lists) out.set(std::move(key), Value(std::move(values)));
    return out;
}

// Tells a missing query (nullopt) from one that holds no pairs (an empty dictionary).
std::optional<Dictionary> wdx_queryComponents(const Url& url) {
    auto parts = partsOf(url);
    if (!parts || !parts->query) return std::nullopt;
    return wdx_dictionaryFromQueryComponents(*parts->query);
}

// Writes an array as one pair per element, so {"a":["1","2"]} gives "a=1&a=2", the form
// wdx_dictionaryFromQueryComponents gathers back into a list. Any other value is written once, by
// its description.
std::optional<std::string> wdx_stringFromQueryComponents(const Dictionary& dictionary) {
    if (dictionary.empty()) return std::nullopt;
    std::string out;
    bool first = true;
    auto addPair = [&](const std::string& encodedKey, const Value& value) {
        if (!first) out += '&';
        first = false;
        out += encodedKey;
        out += '=';
        out += wdx_stringByEncodingURLFormat(value.description());
    };
    for (const auto& [key, value] : dictionary) {
        const std::string encodedKey = wdx_stringByEncodingURLFormat(key);
        if (const Array* a = value.asArray()) {
            for (const Value& element : *a) addPair(encodedKey, element);
        } else {
            addPair(encodedKey, value);
        }
    }
    return out;
}

// The dictionary's pairs take the place of any query the URL already had, and an empty dictionary
// leaves it without one. The other parsed parts are kept.
std::optional<Url> wdx_URLByAppendingQueryComponents(const Url& url, const Dictionary& dictionary) {
    auto parts = partsOf(url);
    if (!parts) return std::nullopt;
    // The pair text is already percent-encoded for a query; it is set as it is.
    parts->query = wdx_stringFromQueryComponents(dictionary);
    return platform::urlWithString(parts->string());
}

// Stricter than wdx_stringByEncodingURLFormat: a blank becomes "%20" rather than "+", and "/",
// "?", ":" and "@" are escaped too. Each byte of a non-ASCII character is escaped separately.
std::string wdx_stringByEncodingQueryParameter(std::string_view text) {
    static constexpr std::string_view kEncoded = "!*'();:@&=+$,/?%#[]|<>{}^~\" `\\";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || kEncoded.find(ch) != std::string_view::npos) {
            platform::appendPercentEscape(out, c);
        } else {
            out += ch;
        }
    }
    return out;
}

// Adds to the URL's text and keeps its existing query, unlike wdx_URLByAppendingQueryComponents.
// An array is not spread over several pairs here; its description becomes a single value.
std::optional<Url> wdx_URLWithQueryParameters(const Url& url, const Dictionary& dictionary) {
    auto entries = wdx_arrayByMappingEntriesWithBlock(dictionary, [](const std::string& key, const Value& value) {
        // Keys are encoded like values, so that neither can add or change a pair.
        return wdx_stringByEncodingQueryParameter(key) + "=" + wdx_stringByEncodingQueryParameter(value.description());
    });
    std::string text = url.text;
    text += url.text.find('?') == std::string::npos ? '?' : '&';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += '&';
        text += entries[i];
    }
    return platform::urlWithString(text);
}

// ---- Endpoint paths and service names ----

std::string addPathParameter(std::string_view parameter, std::string_view urlText) {
    std::string out(urlText);
    if (out.empty() || out.back() != '/') out += '/';
    out += parameter;
    return out;
}

// Empty parts are passed over, so no doubled slash appears: "card", "v1", "list" give
// "card/v1/list", and with an empty version "card/list".
std::string orvo_HTTPEndPointFromService(std::string_view service, std::string_view version, std::string_view method) {
    std::string path(service);
    if (!version.empty()) path = addPathParameter(version, path);
    if (!method.empty()) path = addPathParameter(method, path);
    return path;
}

// Removes each occurrence of "." plus the domain, wherever it stands: "card.orvo.services" with
// "orvo.services" gives "card". An endpoint without it comes back unchanged.
std::string orvo_extractDoorServiceNameFromServiceEndpoint(std::string_view endpoint, std::string_view serviceDomain) {
    // The leading dot keeps the search text non-empty even for an empty domain, so each match
    // moves start forward and the loop ends.
    std::string suffix(1, '.');
    suffix += serviceDomain;
    std::string out;
    out.reserve(endpoint.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t at = endpoint.find(suffix, start);
        if (at == std::string_view::npos) break;
        out.append(endpoint.substr(start, at - start));
        start = at + suffix.size();
    }
    out.append(endpoint.substr(start));
    return out;
}

// Cuts at the first "?" or "#" without parsing, so it also works on text that is not a valid URL;
// with neither present the whole text is kept.
std::string orvo_URLStringForLog(std::string_view url) { return std::string(url.substr(0, url.find_first_of("?#"))); }
