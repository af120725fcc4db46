// ORVOMigrationUtility: copies listed settings out of a user-defaults object
// into a plist key-value store and saves the store. The host uses it when it
// moves old settings into a store; nothing is removed from the defaults.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVODefaultKVStore.h"
#include "platform/storage/UserDefaults.h"

CARDSERVICES_API_BEGIN

class ORVOMigrationUtility {
public:
    ORVOMigrationUtility(std::shared_ptr<platform::UserDefaults> userDefaults,
                         std::shared_ptr<ORVODefaultKVStore> store);

    // Copies the value of each listed key, in order, into the store under
    // the same key, then saves the store once (also for an empty list). With
    // a parent key the values come from the dictionary stored under it in
    // the defaults (none, or a value that is not a dictionary, counts as an
    // empty one); keys without a value are skipped. Returns save's result.
    bool migrateKeys(const std::vector<std::string>& keys, const std::optional<std::string>& parentKey);

    const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }
    void setUserDefaults(std::shared_ptr<platform::UserDefaults> userDefaults) {
        userDefaults_ = std::move(userDefaults);
    }
    const std::shared_ptr<ORVODefaultKVStore>& KVStore() const { return KVStore_; }
    void setKVStore(std::shared_ptr<ORVODefaultKVStore> store) { KVStore_ = std::move(store); }

private:
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::shared_ptr<ORVODefaultKVStore> KVStore_;
};

CARDSERVICES_API_END
