// ORVOKeychainAcessor: the three item operations that the secure vault's
// active accessor answers (the name keeps its single "c": hosts know it so).
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOKeychainAcessor {
public:
    virtual ~ORVOKeychainAcessor() = default;
    // The stored bytes, or nullopt; *userCancelled (when given) tells whether
    // the user cancelled or failed the presence check.
    virtual std::optional<platform::Bytes> objectForKey(const std::string& key, const std::string& userPrompt,
                                                        bool* userCancelled) = 0;
    // True when stored.
    virtual bool setObject(const platform::Bytes& data, const std::string& key) = 0;
    // True when the item is gone afterwards.
    virtual bool removeObjectForKey(const std::string& key) = 0;
};

CARDSERVICES_API_END
