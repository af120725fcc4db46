/*
 * Builds HTTP requests from a method, a URL and a parameter value, starting from a shared set of
 * default headers. GET, HEAD and DELETE carry dictionary parameters in the query string; other
 * methods carry them as a JSON body. The defaults are guarded by a mutex and copied into each
 * request, so a later change affects only requests built afterwards.
 */
#include "platform/net/JSONRequestSerializer.h"

#include <algorithm>
#include <cctype>

#include "platform/core/Format.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/URL.h"
#include "platform/device/Device.h"

namespace platform {

namespace {

// What parameter keys and values keep unescaped besides ASCII letters and digits.
constexpr std::string_view kParameterKept = "-._~/?";

std::string parameterText(const Value& v) {
    if (const auto* s = v.asString()) return *s;
    if (v.isBool()) return v.boolValue() ? "1" : "0";
    return v.description();
}

// Flattens nested values depth first into encoded pairs, the path so far travelling in key. {"a":
// {"b": ["x", "y"]}} yields a[b][]=x and a[b][]=y, with the brackets percent-encoded because they
// are not among the kept characters. An empty array or dictionary adds no pair.
void appendPairs(const std::string& key, const Value& value, std::vector<std::string>& out) {
    if (const auto* d = value.asDictionary()) {
        std::vector<std::string> keys = d->keys();
        // Sorting makes the query independent of the dictionary's own key order.
        std::sort(keys.begin(), keys.end());
        for (const auto& k : keys) {
            Value nested = d->get(k);
            if (nested.isNil()) continue;
            appendPairs(key.empty() ? k : key + "[" + k + "]", nested, out);
        }
        return;
    }
    if (const auto* a = value.asArray()) {
        for (const auto& element : *a) appendPairs(key + "[]", element, out);
        return;
    }
    // Without a value the key goes out bare, with no "=".
    if (!value.hasValue()) {
        out.push_back(percentEncoded(key, kParameterKept));
        return;
    }
    out.push_back(percentEncoded(key, kParameterKept) + "=" + percentEncoded(parameterText(value), kParameterKept));
}

}  // namespace

JSONRequestSerializer::JSONRequestSerializer() {
    std::vector<std::string> languages = Device::current().preferredLanguages();
    std::string acceptLanguage;
    // At most six languages, so the weight falls from 1 by 0.1 each to 0.5 and never reaches zero.
    for (std::size_t i = 0; i < languages.size() && i < 6; ++i) {
        if (!acceptLanguage.empty()) acceptLanguage += ", ";
        acceptLanguage += format("%@;q=%0.1g", Value(languages[i]), 1.0 - static_cast<double>(i) * 0.1);
    }
    if (!acceptLanguage.empty()) headers_.set("Accept-Language", acceptLanguage);
}

void JSONRequestSerializer::setValue(const std::optional<std::string>& value, const std::string& field) {
    platform::MutexLock lock(mutex_);
    if (value) {
        headers_.set(field, *value);
    } else {
        headers_.remove(field);
    }
}

std::optional<std::string> JSONRequestSerializer::valueForHTTPHeaderField(std::string_view field) const {
    platform::MutexLock lock(mutex_);
    return headers_.get(field);
}

HTTPHeaders JSONRequestSerializer::HTTPRequestHeaders() const {
    platform::MutexLock lock(mutex_);
    return headers_;
}

std::string JSONRequestSerializer::queryStringFromParameters(const Value& parameters) {
    std::vector<std::string> pairs;
    appendPairs("", parameters, pairs);
    std::string out;
    for (const auto& p : pairs) {
        if (!out.empty()) out += '&';
        out += p;
    }
    return out;
}

std::optional<HTTPRequest> JSONRequestSerializer::requestWithMethod(const std::string& method,
                                                                    const std::string& URLString,
                                                                    const Value& parameters, ErrorPtr* error) const {
    HTTPRequest request;
    request.method = method;
    request.url = URLString;
    // Takes the lock only for the copy; the rest works on the request's own headers.
    request.headers = HTTPRequestHeaders();
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
        if (parameters.isDictionary()) {
            // Extends a query already in the URL: "/p?a=1" with b=2 becomes "/p?a=1&b=2".
            request.url += URLString.find('?') == std::string::npos ? "?" : "&";
            request.url += queryStringFromParameters(parameters);
        }
        return request;
    }
    if (parameters.isNil()) return request;
    auto text = json::write(parameters, {}, error);
    // No request is returned when the parameters cannot be written as JSON; the writer was given
    // the caller's error pointer.
    if (!text) return std::nullopt;
    // A content type among the defaults wins, whatever the case of its name.
    if (!request.headers.get("Content-Type")) request.headers.set("Content-Type", "application/json");
    request.body.assign(text->begin(), text->end());
    return request;
}

}  // namespace platform
