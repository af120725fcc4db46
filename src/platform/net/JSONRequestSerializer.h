// JSONRequestSerializer: turns a method, a URL and a parameter dictionary
// into an HTTPRequest, with JSON bodies ("application/json") for methods
// that carry a body and a URL query for GET, HEAD and DELETE. It keeps the
// header fields that go out with every request it makes; they may be set
// from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPMessage.h"

CARDSERVICES_API_BEGIN

namespace platform {

class JSONRequestSerializer {
public:
    // Starts with "Accept-Language" from the device's preferred languages.
    JSONRequestSerializer();

    // Sets a header field for every later request; nullopt removes it.
    void setValue(const std::optional<std::string>& value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
    HTTPHeaders HTTPRequestHeaders() const;

    // The request, or nullopt with the error when the parameters cannot be
    // written as JSON. For a query method a dictionary of parameters (even an
    // empty one) is appended after "?" (or "&" when the URL has a query).
    std::optional<HTTPRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                                 const Value& parameters, ErrorPtr* error) const;

    // "a=1&b%5B%5D=x&c%5Bd%5D=y": keys sorted, nested dictionaries as
    // "key[sub]", arrays as "key[]", null as the bare key; everything but
    // letters, digits and "-._~/?" percent-encoded.
    static std::string queryStringFromParameters(const Value& parameters);

private:
    mutable platform::Mutex mutex_;
    HTTPHeaders headers_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
