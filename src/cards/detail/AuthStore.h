// AuthStore: the small storage interface the card SDK writes its session
// record through: data items under text keys.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace cards::detail {

class AuthStore {
public:
    virtual ~AuthStore() = default;
    // Stores the data under the key, replacing what was there.
    virtual void setData(const platform::Bytes& data, const std::string& key) = 0;
    // The data stored under the key, or empty.
    virtual std::optional<platform::Bytes> dataForKey(const std::string& key) = 0;
    virtual void removeDataForKey(const std::string& key) = 0;
    // Deletes every item of the store.
    virtual void removeAllData() = 0;
};

}  // namespace cards::detail
