#include "cards/ORVOJSONResponseSerializerWithData.h"

#include "platform/core/UTF8.h"

#include <cstdint>

namespace {

bool isUTF8(const platform::Bytes& bytes) {
    return platform::isValidUTF8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

platform::Value ORVOJSONResponseSerializerWithData::responseObjectForResponse(const platform::HTTPResponse& response,
                                                                              platform::ErrorPtr* error) const {
    platform::ErrorPtr underlying;
    platform::Value object = JSONResponseSerializer::responseObjectForResponse(response, &underlying);
    if (underlying && error) {
        platform::Dictionary info;
        if (const auto* d = underlying->userInfo().asDictionary()) info = *d;
        if (isUTF8(response.body)) {
            info.set(kBodyKey, platform::Value(std::string(response.body.begin(), response.body.end())));
        }
        info.set(kStatusCodeKey, platform::Value(response.statusCode));
        *error = platform::Error::make(underlying->domain(), underlying->code(), platform::Value(std::move(info)));
    }
    return object;
}
