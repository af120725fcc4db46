/*
 * Copies chosen entries of a user-defaults object, or of one dictionary held inside it, into a
 * key-value store and then has that store write itself out once.
 */
#include "foundation/ORVOMigrationUtility.h"

#include "foundation/WDXLog.h"

using platform::Dictionary;
using platform::Value;

ORVOMigrationUtility::ORVOMigrationUtility(std::shared_ptr<platform::UserDefaults> userDefaults,
                                           std::shared_ptr<ORVODefaultKVStore> store)
    : userDefaults_(std::move(userDefaults)), KVStore_(std::move(store)) {}

bool ORVOMigrationUtility::migrateKeys(const std::vector<std::string>& keys,
                                       const std::optional<std::string>& parentKey) {
    if (!KVStore_) {
        WDXLogError("No destination store to migrate keys into");
        return false;
    }
    Dictionary source;
    if (parentKey) {
        const Value parent = userDefaults_ ? userDefaults_->objectForKey(*parentKey) : Value();
        if (parent.isDictionary()) {
            // Copied, because the parent value ends with this block while the loop below still
            // reads from the dictionary.
            source = parent.dictionaryRef();
        } else if (!parent.isNil()) {
            WDXLogError("The value under parent key %@ is a %s, not a dictionary; nothing is taken from it", *parentKey,
                        parent.typeName());
        }
    }
    for (const auto& key : keys) {
        // With a parent key the defaults' own top level is not consulted, so a key missing from
        // the dictionary is skipped even if the defaults hold one of that name.
        const Value value = parentKey ? source.get(key) : (userDefaults_ ? userDefaults_->objectForKey(key) : Value());
        if (value.isNil()) continue;
        KVStore_->setValue(value, key);
    }
    return KVStore_->save();
}
