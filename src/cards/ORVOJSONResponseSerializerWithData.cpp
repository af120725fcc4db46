#include "cards/ORVOJSONResponseSerializerWithData.h"

#include "platform/core/UTF8.h"

#include <cstdint>

platform::Value ORVOJSONResponseSerializerWithData::responseObjectForResponse(const platform::HTTPResponse& response,
                                                                              platform::ErrorPtr* error) const {
    platform::ErrorPtr underlying;
    platform::Value object = JSONResponseSerializer::responseObjectForResponse(response, &underlying);
    if (underlying && error) {
        platform::Dictionary info;
        if (const auto* d = underlying->userInfo().asDictionary()) info = *d;
        if (platform::isValidUTF8(response.body)) {
            info.set(kBodyKey, platform::Value(std::string(response.body.begin(), response.body.end())));
        }
        info.set(kStatusCodeKey, platform::Value(response.statusCode));
        *error = platform::Error::make(underlying->domain(), underlying->code(), platform::Value(std::move(info)));
    }
    return object;
}
