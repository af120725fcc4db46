// JSONResponseSerializer: checks an HTTP answer (status 200 to 299, a JSON
// content type when there is a body) and parses its body as JSON.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/JSON.h"
#include "platform/core/Value.h"
#include "platform/net/HTTPMessage.h"

CARDSERVICES_API_BEGIN

namespace platform {

// Errors of a rejected answer; the codes are those of URLError
// (URLErrorBadServerResponse for the status, URLErrorCannotDecodeContentData
// for the content type). A body that is not JSON fails with the JSON
// reader's own error.
inline constexpr const char* kHTTPResponseSerializationErrorDomain = "PlatformHTTPResponseSerializationErrorDomain";

class JSONResponseSerializer {
public:
    virtual ~JSONResponseSerializer() = default;

    // The body's JSON object or array; nil without error for an empty body or
    // a body of one blank; nil with the error when the answer is rejected or
    // the body is not a JSON object or array.
    virtual Value responseObjectForResponse(const HTTPResponse& response, ErrorPtr* error) const;

    // The same checks and the same reading, with the body read in place:
    // `reader` gets its top-level JSON object or array without a Value tree
    // being built (it is not called for an empty body or a body of one
    // blank). False with the error, and the reader not called, when the
    // answer is rejected or the body is not a JSON object or array.
    virtual bool readResponseObject(const HTTPResponse& response, ErrorPtr* error,
                                    const std::function<void(const json::Element&)>& reader) const;

    // Status 200 to 299, and, when there is a body, a content type of
    // "application/json", "text/json" or "text/javascript".
    bool validateResponse(const HTTPResponse& response, ErrorPtr* error) const;

    static const std::vector<std::string>& acceptableContentTypes();
};

}  // namespace platform

CARDSERVICES_API_END
