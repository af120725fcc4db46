#include "cards/ErrorUtil.h"

#include "cards/ORVOJSONResponseSerializerWithData.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/JSON.h"

SdkAuthErrorUserInfoPtr ErrorUtil::parsedErrorUserInfoFromError(const platform::ErrorPtr& error) {
    if (!error) return nullptr;
    platform::Value body = error->userInfo()[ORVOJSONResponseSerializerWithData::kBodyKey];
    const std::string* text = body.asString();
    if (!text) return nullptr;
    // The body is the service's answer: bounded in depth, and not quoted in
    // any log line when it does not parse.
    platform::json::ParseOptions options;
    options.maxDepth = 32;
    platform::Value json = platform::json::parse(*text, options);
    if (!json.isDictionary()) return nullptr;
    return ORVOJSONAdapter::modelOfClass<SdkAuthErrorUserInfo>(json, nullptr);
}

bool ErrorUtil::isErrorCodeInError(const platform::ErrorPtr& error, const std::string& errorCode) {
    auto info = parsedErrorUserInfoFromError(error);
    return info && info->errorCode && *info->errorCode == errorCode;
}
