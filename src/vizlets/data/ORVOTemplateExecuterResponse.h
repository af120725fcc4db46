// ORVOTemplateExecuterResponse: the result of one successful template run:
// the text the template produced and the Vizlet-scope key-value dictionary
// as the run left it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOTemplateExecuterResponse {
public:
    // A key-value store that is not a dictionary is kept as an empty one.
    ORVOTemplateExecuterResponse(std::string templatedString, platform::Value vizletKVStore)
        : ORVOTemplateExecuterResponse(platform::Value(std::move(templatedString)), std::move(vizletKVStore)) {}
    ORVOTemplateExecuterResponse(const char* templatedString, platform::Value vizletKVStore)
        : ORVOTemplateExecuterResponse(std::string(templatedString ? templatedString : ""), std::move(vizletKVStore)) {}
    // The same with the text as a string Value, shared rather than copied
    // (a Value that is not a string stands for the empty text).
    ORVOTemplateExecuterResponse(platform::Value templatedText, platform::Value vizletKVStore)
        : templatedString_(std::move(templatedText)),
          vizletKVStore_(vizletKVStore.isDictionary() ? std::move(vizletKVStore)
                                                      : platform::Value(platform::Dictionary())) {}

    const std::string& templatedString() const { return templatedString_.stringRef(); }
    // Never nil: an empty dictionary when the run left none.
    const platform::Value& vizletKVStore() const { return vizletKVStore_; }

private:
    platform::Value templatedString_;
    platform::Value vizletKVStore_;
};

CARDSERVICES_API_END
