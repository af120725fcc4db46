/*
 * Runs the base JSON serializer and, when it reports an error, rebuilds that error with details of
 * the answer. The value-returning path and the reader path share one helper, so callers find the
 * same keys whichever of them handled the answer.
 */
#include "cards/ORVOJSONResponseSerializerWithData.h"

#include "platform/core/UTF8.h"

#include <cstdint>

namespace {

// The serializer's error with the answer's text (when it is UTF-8) and status added to its user info.
platform::ErrorPtr withAnswer(const platform::ErrorPtr& underlying, const platform::HTTPResponse& response) {
    platform::Dictionary info;
    // The underlying entries are copied first and the answer's own are set afterwards; domain and
    // code pass through unchanged.
    if (const auto* d = underlying->userInfo().asDictionary()) info = *d;
    // A body that is not valid UTF-8 is left out, while the status is still added.
    if (platform::isValidUTF8(response.body)) {
        info.set(ORVOJSONResponseSerializerWithData::kBodyKey,
                 platform::Value(std::string(response.body.begin(), response.body.end())));
    }
    info.set(ORVOJSONResponseSerializerWithData::kStatusCodeKey, platform::Value(response.statusCode));
    return platform::Error::make(underlying->domain(), underlying->code(), platform::Value(std::move(info)));
}

}  // namespace

platform::Value ORVOJSONResponseSerializerWithData::responseObjectForResponse(const platform::HTTPResponse& response,
                                                                              platform::ErrorPtr* error) const {
    platform::ErrorPtr underlying;
    platform::Value object = JSONResponseSerializer::responseObjectForResponse(response, &underlying);
    // The base call reports into a local error, so the caller may pass null, and its pointer is
    // not written when nothing failed.
    if (underlying && error) *error = withAnswer(underlying, response);
    return object;
}

bool ORVOJSONResponseSerializerWithData::readResponseObject(
    const platform::HTTPResponse& response, platform::ErrorPtr* error,
    const std::function<void(const platform::json::Element&)>& reader) const {
    platform::ErrorPtr underlying;
    bool read = JSONResponseSerializer::readResponseObject(response, &underlying, reader);
    if (underlying && error) *error = withAnswer(underlying, response);
    return read;
}
