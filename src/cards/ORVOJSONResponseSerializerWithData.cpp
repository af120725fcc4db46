#include "cards/ORVOJSONResponseSerializerWithData.h"

#include <cstdint>

namespace {

bool isUTF8(const platform::Bytes& bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        unsigned char c = bytes[i];
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if (i + k >= n || (bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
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
