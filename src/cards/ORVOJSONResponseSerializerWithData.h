// ORVOJSONResponseSerializerWithData: the JSON response serializer of every
// JSON client; a rejected answer's error also carries the answer's text
// ("body") and HTTP status ("statusCode"), so callers can read the service's
// error body.
#pragma once

#include "CardServicesExport.h"
#include "platform/net/JSONResponseSerializer.h"

CARDSERVICES_API_BEGIN

class ORVOJSONResponseSerializerWithData : public platform::JSONResponseSerializer {
public:
    static constexpr const char* kBodyKey = "body";
    static constexpr const char* kStatusCodeKey = "statusCode";

    platform::Value responseObjectForResponse(const platform::HTTPResponse& response,
                                              platform::ErrorPtr* error) const override;
    bool readResponseObject(const platform::HTTPResponse& response, platform::ErrorPtr* error,
                            const std::function<void(const platform::json::Element&)>& reader) const override;
};

CARDSERVICES_API_END
