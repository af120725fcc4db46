// ORVOSecureKVStore: a key-value store of keychain items grouped by a store
// identifier. Plain data and strings are stored as they are (a string as its
// UTF-8 bytes), other objects as keyed archives. Every operation goes to the
// keychain; a store keeps no copy in memory.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOSecureKVStore {
public:
    virtual ~ORVOSecureKVStore() = default;

    // Writers add the key's item or replace it; false when the keychain
    // refused the write (an empty key or value is refused too).
    virtual bool setData(const platform::Bytes& data, const std::string& key) = 0;
    virtual bool setString(const std::string& value, const std::string& key) = 0;
    // Stores the keyed archive of the object (a coding object, or a value the
    // keyed archiver takes); false when it cannot be archived or written.
    virtual bool setCodingCompliantData(const platform::Value& object, const std::string& key) = 0;

    // Readers give nullopt / nil when there is no item; when the keychain
    // fails (or the item is not of the asked kind) they give nullopt / nil
    // too, with *error set.
    virtual std::optional<platform::Bytes> dataForKey(const std::string& key, platform::ErrorPtr* error = nullptr) = 0;
    // nullopt also when the item is not valid UTF-8.
    virtual std::optional<std::string> stringForKey(const std::string& key, platform::ErrorPtr* error = nullptr) = 0;
    // The object unarchived from the key's item with only the listed classes allowed.
    virtual platform::Value codingCompliantDataForKey(const std::string& key, const platform::KeyedClassList& classes,
                                                      platform::ErrorPtr* error = nullptr) = 0;

    // Removes the key's item; true also when there was none.
    virtual bool removeDataForKey(const std::string& key) = 0;
    // Removes every item of the store identifier, whichever store object wrote it.
    virtual bool deleteAllItems() = 0;

    // The archived object under the key as a T (nullptr when absent, of
    // another class or unreadable); `more` lists the coding classes its
    // fields may hold.
    template <class T>
    std::shared_ptr<T> codingCompliantObjectForKey(const std::string& key, platform::KeyedClassList more = {},
                                                   platform::ErrorPtr* error = nullptr) {
        more.push_back(platform::KeyedClass::of<T>());
        return codingCompliantDataForKey(key, more, error).template objectAs<T>();
    }
};

CARDSERVICES_API_END
