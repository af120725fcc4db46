// ORVOCurrencyConfigManager: the process's currency configurations. It keeps
// the configurations of the collection "currencies" in memory, keyed by item
// ID (each item's ID is its currency code): filled at set-up from the
// collection's dump resource in the main bundle and the stored items, then
// kept in step with the collection through the collection manager. The
// default currency is the app configuration's `defaultCurrency`.
//
// One shared instance, made by setupSharedInstanceWithCollectionsManager
// (each call replaces it). The cache is an immutable map replaced as a whole
// on every change; readers on any thread see the old or the new map. Set-up
// runs on the caller's thread and waits for the dump import and the fetch on
// the background reading context's queue; later changes arrive one at a time
// on the collection manager's object-store queue.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/money/ORVOCurrencyConfig.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/ManagedObjectContext.h"

CARDSERVICES_API_BEGIN

// The collection whose items are the currency configurations.
extern const char* const ORVOCurrenciesCollectionID;  // "currencies"

class ORVOCurrencyConfigManager : public std::enable_shared_from_this<ORVOCurrencyConfigManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using ConfigsPerItemID = std::map<std::string, ORVOCurrencyConfigPtr>;

    // Makes a manager (see initWithCollectionsManager) and makes it the shared
    // instance. A set-up that fails for a missing argument leaves the shared
    // instance as it was and gives nothing.
    static std::shared_ptr<ORVOCurrencyConfigManager> setupSharedInstanceWithCollectionsManager(
        ORVOGenericCollectionManagerPtr collectionsManager, platform::ManagedObjectContextPtr backgroundReadingMOC,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    // The shared instance; before any set-up it logs "Attempt to access shared
    // manager before using it." (INFO) and gives nothing.
    static std::shared_ptr<ORVOCurrencyConfigManager> sharedManager();

    // Keeps the three and runs the start-up: imports the dump of "currencies"
    // (the collection manager skips one imported before under the same app
    // version), then fills the cache from the stored items and registers the
    // collection. When it returns the cache holds every stored configuration.
    // Nothing (reported to the assertion handler) when an argument is missing.
    static std::shared_ptr<ORVOCurrencyConfigManager> initWithCollectionsManager(
        ORVOGenericCollectionManagerPtr collectionsManager, platform::ManagedObjectContextPtr backgroundReadingMOC,
        std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    ORVOCurrencyConfigManager(Passkey, ORVOGenericCollectionManagerPtr collectionsManager,
                              platform::ManagedObjectContextPtr backgroundReadingMOC,
                              std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    ORVOCurrencyConfigManager(const ORVOCurrencyConfigManager&) = delete;
    ORVOCurrencyConfigManager& operator=(const ORVOCurrencyConfigManager&) = delete;

    const ORVOGenericCollectionManagerPtr& collectionsManager() const { return collectionsManager_; }
    const platform::ManagedObjectContextPtr& backgroundReadingMOC() const { return backgroundReadingMOC_; }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    // The cache as it stands (never changed in place).
    std::shared_ptr<const ConfigsPerItemID> currencyConfigsPerItemID() const;

    // Imports the dump of "currencies" synchronously; the completion runs when
    // the collection manager is done, also when it skipped the import or the
    // import failed.
    void loadCurrencyConfigsFromFileWithCompletion(std::function<void()> completion);
    // Fills the cache from the stored items of "currencies" (on the
    // background reading context's queue, waiting for it).
    void loadCurrencyConfigs();
    // Adds or replaces the item's configuration (the new one wins); an item
    // whose data does not read as a configuration changes nothing. Call on
    // the item's context queue.
    void updateCacheWithCollectionItem(const ORVOCollectionItemPtr& item);
    // Registers "currencies" with the collection manager: stored as
    // ORVOCollectionItem, not subscribed; created and updated items replace
    // their configuration, deleted ones remove it. The registration takes
    // the place of an earlier one, so the last manager set up on a
    // collection manager is the one that hears of changes.
    void syncCurrencyConfigs();

    // Nothing for a missing or empty code, else the cached configuration.
    ORVOCurrencyConfigPtr configForCurrency(const std::optional<std::string>& code) const;
    // displaySymbol of the cached configuration.
    std::optional<std::string> symbolForCurrencyCode(const std::optional<std::string>& code) const;
    // The configuration of the app configuration's default currency.
    ORVOCurrencyConfigPtr configForDefaultCurrency() const;
    // The code's configuration, else the default currency's.
    ORVOCurrencyConfigPtr currencyConfigWithDefaultFallbackForCurrencyCode(
        const std::optional<std::string>& code) const;

private:
    void start();
    void replaceCache(const std::function<void(ConfigsPerItemID&)>& change);

    const ORVOGenericCollectionManagerPtr collectionsManager_;
    const platform::ManagedObjectContextPtr backgroundReadingMOC_;
    const std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;

    mutable platform::Mutex cacheMutex_;  // guards the pointer only; the map is immutable
    std::shared_ptr<const ConfigsPerItemID> currencyConfigsPerItemID_ CS_GUARDED_BY(cacheMutex_);
};

using ORVOCurrencyConfigManagerPtr = std::shared_ptr<ORVOCurrencyConfigManager>;

CARDSERVICES_API_END
