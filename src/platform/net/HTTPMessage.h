// HTTPRequest and HTTPResponse: what the HTTP client sends and what it hands
// back. Header names compare without regard to case; a request keeps its
// headers in the order they were set.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

// An ordered list of header fields; setting a field replaces any field of
// the same name (compared without regard to case) in place.
class HTTPHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    void set(std::string name, std::string value);
    void remove(std::string_view name);
    // The value of the first field of that name.
    std::optional<std::string> get(std::string_view name) const;
    // Appends without replacing (for answers that repeat a field).
    void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    std::size_t size() const { return fields_.size(); }

    // True when the name is an RFC 9110 token and the value holds no CR, LF or NUL.
    static bool isValidField(std::string_view name, std::string_view value);
    static bool equalNames(std::string_view a, std::string_view b);

private:
    std::vector<Field> fields_;
};

struct HTTPRequest {
    std::string method = "GET";
    std::string url;  // absolute https URL
    HTTPHeaders headers;
    Bytes body;
    // Whole-transfer limit; 0 takes the client's configuration.
    double timeoutSeconds = 0;
};

struct HTTPResponse {
    long statusCode = 0;
    std::string method;  // the request's method
    std::string url;     // the URL the request went to
    HTTPHeaders headers;
    Bytes body;
    // From the start of the transfer to its end.
    double elapsedSeconds = 0;

    // The content type's media type, lower-cased, without parameters ("application/json").
    std::optional<std::string> mimeType() const;
    // The path of the request's URL, without query or fragment (for log lines).
    std::string path() const;
};

}  // namespace platform

CARDSERVICES_API_END
