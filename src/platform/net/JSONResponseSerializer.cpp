/*
 * Decides whether an HTTP answer is acceptable and then hands its body to the JSON reader. Both
 * ways of reading go through validateResponse first, stop early when the body has no content, and
 * otherwise parse with the same depth limit; they differ in whether a Value tree comes back or a
 * callback walks the elements in place. A rejection becomes an error that can wrap an earlier one.
 * Nothing is kept between calls.
 */
#include "platform/net/JSONResponseSerializer.h"

#include <algorithm>

#include "platform/core/Format.h"
#include "platform/core/JSON.h"
#include "platform/core/URL.h"
#include "platform/core/URLError.h"

namespace platform {

namespace {

// JSON answers nest far less; deeper text is refused.
constexpr std::size_t kMaxJSONDepth = 256;

json::ParseOptions readOptions() {
    json::ParseOptions options;
    options.maxDepth = kMaxJSONDepth;
    return options;
}

// An empty body, or a body of one blank, carries no JSON and is no error.
bool hasNoContent(const HTTPResponse& response) {
    const Bytes& body = response.body;
    return body.empty() || (body.size() == 1 && body[0] == ' ');
}

// Used for statuses outside 200 to 299. A code without a case of its own falls back on its range:
// 507 gives "server error", 418 "client error" and 100 "unexpected status".
const char* reasonPhrase(long status) {
    switch (status) {
        case 300:
            return "multiple choices";
        case 301:
            return "moved permanently";
        case 302:
            return "found";
        case 304:
            return "not modified";
        case 400:
            return "bad request";
        case 401:
            return "unauthorized";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 405:
            return "method not allowed";
        case 409:
            return "conflict";
        case 413:
            return "request too large";
        case 429:
            return "too many requests";
        case 500:
            return "internal server error";
        case 502:
            return "bad gateway";
        case 503:
            return "service unavailable";
        case 504:
            return "gateway timed out";
        default:
            return status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
    }
}

ErrorPtr serializationError(long code, const std::string& description, const HTTPResponse& response,
                            const ErrorPtr& underlying) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(description));
    // The query and fragment are cut off, so request parameters do not end up in the error's info.
    // A URL that does not parse leaves the key out.
    if (auto parts = parseURL(response.url)) {
        parts->query.reset();
        parts->fragment.reset();
        info.set(kURLErrorFailingURLStringKey, Value(parts->string()));
    }
    if (underlying) info.set(kUnderlyingErrorKey, Value(underlying));
    return Error::make(kHTTPResponseSerializationErrorDomain, code, Value(std::move(info)));
}

}  // namespace

const std::vector<std::string>& JSONResponseSerializer::acceptableContentTypes() {
    static const std::vector<std::string> types = {"application/json", "text/json", "text/javascript"};
    return types;
}

bool JSONResponseSerializer::validateResponse(const HTTPResponse& response, ErrorPtr* error) const {
    ErrorPtr failure;
    // An empty body needs no content type, but a body of one blank does: it counts as content here
    // and only later as no JSON.
    if (!response.body.empty()) {
        auto type = response.mimeType();
        const auto& types = acceptableContentTypes();
        if (!type || std::find(types.begin(), types.end(), *type) == types.end()) {
            failure = serializationError(
                URLErrorCannotDecodeContentData,
                format("Request failed: unacceptable content-type: %@", type ? Value(*type) : Value("(none)")),
                response, nullptr);
        }
    }
    // Runs after the type check so that the status becomes the main error: a 503 with a text/html
    // body reports the bad status and carries the content-type failure as its underlying error.
    if (response.statusCode < 200 || response.statusCode > 299) {
        failure = serializationError(
            URLErrorBadServerResponse,
            format("Request failed: %s (%ld)", reasonPhrase(response.statusCode), response.statusCode), response,
            failure);
    }
    if (failure) platform::setError(error, failure);
    return !failure;
}

Value JSONResponseSerializer::responseObjectForResponse(const HTTPResponse& response, ErrorPtr* error) const {
    if (!validateResponse(response, error) || hasNoContent(response)) return Value();
    return json::parse(response.body, readOptions(), error);
}

bool JSONResponseSerializer::readResponseObject(const HTTPResponse& response, ErrorPtr* error,
                                                const std::function<void(const json::Element&)>& reader) const {
    if (!validateResponse(response, error)) return false;
    // True without a call of the reader, so a caller must not take success as proof that the
    // reader ran.
    if (hasNoContent(response)) return true;
    std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    return json::read(text, readOptions(), error, reader);
}

}  // namespace platform
