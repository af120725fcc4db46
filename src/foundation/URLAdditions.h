// URL and query operations: scheme tests, query-string parsing into
// key/value dictionaries, query and fragment building from dictionaries and
// models, a dictionary carried through a URL as JSON text, endpoint paths,
// and the two percent-encodings of the older family.
//
// A URL is a platform::Url (its absolute text); its parts are those of
// platform::parseURL. Operations that build a URL give nullopt when the text
// they build is not a URL (a blank, for instance). The older operations
// (wdx_) and the newer ones (orvo_) keep their own encoding rules:
// - wdx_stringByEncodingURLFormat: form encoding; a blank becomes "+", and
//   everything but letters, digits and - _ . ! ~ * ' ( ) ; / ? : @ $ , is
//   percent-encoded ("+", "&" and "=" included, so keys and values survive
//   the trip through a query);
// - wdx_stringByEncodingQueryParameter: non-ASCII characters and the 30
//   characters ! * ' ( ) ; : @ & = + $ , / ? % # [ ] | < > { } ^ ~ " ` \ and
//   the blank are percent-encoded, every other ASCII character stays;
// - the newer query text (orvo_stringFromQueryComponents,
//   DictionaryAdditions.h) keeps only letters, digits and - . _ ~.
// Percent escapes use upper-case hexadecimal digits, one per UTF-8 byte.
//
// All operations are pure and may run on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/URL.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The service-domain suffix of the server platform's host names: Door
// service end points read "<service>.<ORVOServiceDomain>".
extern const char* const ORVOServiceDomain;

// ---------------------------------------------------------------------------
// URL tests and parts.

// True when the URL's text is empty or only whitespace and newlines. An
// absent URL (nullopt) answers false to both orvo_isEmpty and orvo_isNonEmpty.
bool orvo_isEmpty(const platform::Url& url);
bool orvo_isEmpty(const std::optional<platform::Url>& url);
bool orvo_isNonEmpty(const platform::Url& url);
bool orvo_isNonEmpty(const std::optional<platform::Url>& url);

// True when the scheme is "file" (any case) or the URL has no scheme; such
// URLs name an image of the application bundle.
bool orvo_isOrvoFileURL(const platform::Url& url);
// The host of a URL that passes orvo_isOrvoFileURL (the image name), else nullopt.
std::optional<std::string> orvo_imageName(const platform::Url& url);
// True when the scheme is "share" (any case); no scheme gives false.
bool orvo_isOrvoShareURL(const platform::Url& url);
// True when the scheme is "http" or "https" (any case); no scheme gives false.
bool orvo_isOrvoHTTPURL(const platform::Url& url);
// True when both texts are equal character for character.
bool orvo_isSameURLString(const platform::Url& url, const platform::Url& other);
// For a share URL, the first value under "message" of its query components.
std::optional<std::string> orvo_shareText(const platform::Url& url);

// "tel:<number>" with the text unchanged.
std::optional<platform::Url> orvo_phoneURLFromNumberString(std::string_view number);
// "file://<name>", the name as host.
std::optional<platform::Url> orvo_fileURLFromImageName(std::string_view name);

// ---------------------------------------------------------------------------
// Query reading and building, newer family.

// The text after the first "?" up to the end (a fragment included); nullopt
// when there is no "?".
std::optional<std::string> orvo_stringifiedQueryParams(const platform::Url& url);

// wdx_queryComponents reduced to the first value of every key; empty when
// the URL has no query.
platform::Dictionary orvo_simpleQueryParams(const platform::Url& url);

// The URL text as log lines and error records show it: cut at its query or
// fragment, which can carry the user's tokens.
std::string orvo_URLStringForLog(std::string_view url);

// The text before the first "?" (a fragment without a query stays part of
// it), then "?" and the query text when that is not empty.
std::optional<platform::Url> orvo_URLByUpdatingQueryParams(const platform::Url& url,
                                                           std::optional<std::string_view> query);

// The dictionary's query text, then "&" and the existing query text (see
// orvo_stringifiedQueryParamsByAppendingQueryParams): new pairs first. A nil
// dictionary, or one that gives no pairs, keeps the existing query.
std::optional<platform::Url> orvo_URLByAddingQueryParams(const platform::Url& url, const platform::Value& dictionary);

// The URL with its fragment replaced by the dictionary's query text escaped
// once more for a fragment, so that its escapes are escaped twice
// ({"b":"x y"} gives "#b=x%2520y"); a URL without a query that does not end
// with "/" gets one first.
std::optional<platform::Url> orvo_URLByAddingFragmentParams(const platform::Url& url,
                                                            const platform::Value& dictionary);

// orvo_URLByAddingQueryParams with the model's JSON dictionary. A value that
// is not a model, or a model that cannot be written as JSON, is a caller
// error: reported to the assertion handler, an ERROR line, nullopt.
std::optional<platform::Url> orvo_URLByAddingQueryParamsFromModel(const platform::Url& url,
                                                                  const platform::Value& model);

// orvo_URLByAddingQueryParams with {"type": "jsonString", "value": <the
// dictionary as JSON text>} (an ORVOSerializedURLQueryParams record).
std::optional<platform::Url> orvo_URLBySerializingQueryParams(const platform::Url& url,
                                                              const platform::Value& dictionary);

// The dictionary carried by orvo_URLBySerializingQueryParams, or nil after
// the INFO line "Serialized URL <url> doesnt have any type corresponding to
// it" (the URL without user, query and fragment) when the parameters do not
// read as a record of type "jsonString".
platform::Value queryParamsFromSerialzedURL(const platform::Url& url);

// ---------------------------------------------------------------------------
// Query components, older family.

std::string wdx_stringByEncodingURLFormat(std::string_view text);
// Every "+" becomes a blank, then every escape is decoded as UTF-8; nullopt
// for a malformed escape or bytes that are not UTF-8.
std::optional<std::string> wdx_stringByDecodingURLFormat(std::string_view text);

// key → array of values (strings) in order of appearance. The text is split
// at "&", each piece at its first "="; a piece without "=" is skipped, the
// value is all the text after that "=" (further "=" included); key and value are decoded with
// wdx_stringByDecodingURLFormat, and a piece that does not decode is skipped.
platform::Dictionary wdx_dictionaryFromQueryComponents(std::string_view query);

// wdx_dictionaryFromQueryComponents of the URL's query; nullopt when the URL
// has no query.
std::optional<platform::Dictionary> wdx_queryComponents(const platform::Url& url);

// "key=value" pairs joined by "&", in the dictionary's order, key and value
// (its description) encoded with wdx_stringByEncodingURLFormat; an array value
// gives one pair per element. nullopt for an empty dictionary.
std::optional<std::string> wdx_stringFromQueryComponents(const platform::Dictionary& dictionary);

// The URL with its query replaced by wdx_stringFromQueryComponents of the
// dictionary (taken as the encoded query; an empty dictionary removes the
// query). The fragment and the other parts stay.
std::optional<platform::Url> wdx_URLByAppendingQueryComponents(const platform::Url& url,
                                                               const platform::Dictionary& dictionary);

std::string wdx_stringByEncodingQueryParameter(std::string_view text);

// The URL's text, then "?" (or "&" when the text already holds a "?"), then
// "key=value" entries joined by "&", the key and the value's description
// each encoded with wdx_stringByEncodingQueryParameter. An empty
// dictionary leaves the trailing "?" or "&".
std::optional<platform::Url> wdx_URLWithQueryParameters(const platform::Url& url,
                                                        const platform::Dictionary& dictionary);

// ---------------------------------------------------------------------------
// Endpoint paths and service names.

// The URL text, "/" (left out when the text already ends with "/"), then the parameter.
std::string addPathParameter(std::string_view parameter, std::string_view urlText);

// "service/version/method", each part added only when not empty:
// ("cards", "", "list") gives "cards/list", ("", "3", "list") "/3/list".
std::string orvo_HTTPEndPointFromService(std::string_view service, std::string_view version, std::string_view method);

// The end point's host text with every occurrence of "." + serviceDomain removed.
std::string orvo_extractDoorServiceNameFromServiceEndpoint(std::string_view endpoint,
                                                           std::string_view serviceDomain = ORVOServiceDomain);

CARDSERVICES_API_END
