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
        : templatedString_(std::move(templatedString)),
          vizletKVStore_(vizletKVStore.isDictionary() ? std::move(vizletKVStore)
                                                      : platform::Value(platform::Dictionary())) {}

    const std::string& templatedString() const { return templatedString_; }
    // Never nil: an empty dictionary when the run left none.
    const platform::Value& vizletKVStore() const { return vizletKVStore_; }

private:
    std::string templatedString_;
    platform::Value vizletKVStore_;
};

CARDSERVICES_API_END
