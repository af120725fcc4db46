// ORVOKVStore: a named key-value store of local state that must outlive the
// process. Values are property-list objects kept as they are, or objects
// given as keyed archives; nothing reaches the disk before save().
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"

CARDSERVICES_API_BEGIN

class ORVOKVStore {
public:
    virtual ~ORVOKVStore() = default;

    // Stores the keyed archive of the object (a coding object, or a value the
    // keyed archiver takes) under the key. False, with nothing changed, when
    // the object cannot be archived.
    virtual bool setCodingCompliantData(const platform::Value& object, const std::string& key) = 0;
    // Stores a property-list object under the key. False, with nothing
    // changed, when the value is not one.
    virtual bool setValue(const platform::Value& value, const std::string& key) = 0;
    // The object unarchived from the key's value with only the listed classes
    // allowed; the null marker when the key is absent; nil when the value is
    // not a keyed archive of those classes.
    virtual platform::Value codingCompliantDataForKey(const std::string& key,
                                                      const platform::KeyedClassList& classes) = 0;
    // The value stored under the key (for an archived object, its archive), or nil.
    virtual platform::Value getValueForKey(const std::string& key) const = 0;
    // Writes the whole store; false when it could not.
    virtual bool save() = 0;
    virtual void removeKey(const std::string& key) = 0;
    // Removes the store's file; false when that failed.
    virtual bool deleteStore() = 0;

    // The archived object under the key as a T (nullptr when absent, of
    // another class or unreadable); `more` lists the coding classes its
    // fields may hold.
    template <class T>
    std::shared_ptr<T> codingCompliantObjectForKey(const std::string& key, platform::KeyedClassList more = {}) {
        more.push_back(platform::KeyedClass::of<T>());
        return codingCompliantDataForKey(key, more).template objectAs<T>();
    }
};

CARDSERVICES_API_END
