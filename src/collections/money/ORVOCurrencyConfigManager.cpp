/*
 * Keeps the currency configurations in memory, keyed by collection item ID, and answers lookups
 * from there. Starting a manager loads the stored items from disk, reads them into the cache, then
 * registers for later changes and deletions. The cache is an immutable map behind a pointer:
 * writers publish a changed copy under cacheMutex_, and readers take the pointer and search
 * without the lock. The process-wide instance sits in a slot guarded by a separate mutex.
 */
#include "collections/money/ORVOCurrencyConfigManager.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

const char* const ORVOCurrenciesCollectionID = "currencies";

namespace {

platform::Mutex& sharedMutex() {
    // Allocated once and never deleted, so no destructor runs at exit while another thread may
    // still use it; the slot below does the same.
    static auto* mutex = new platform::Mutex;
    return *mutex;
}

// The reference may be used only while sharedMutex() is held; callers copy the pointer out before
// unlocking.
std::shared_ptr<ORVOCurrencyConfigManager>& sharedSlot() CS_REQUIRES(sharedMutex()) {
    static auto* slot = new std::shared_ptr<ORVOCurrencyConfigManager>;
    return *slot;
}

}  // namespace

std::shared_ptr<ORVOCurrencyConfigManager> ORVOCurrencyConfigManager::setupSharedInstanceWithCollectionsManager(
    ORVOGenericCollectionManagerPtr collectionsManager, platform::ManagedObjectContextPtr backgroundReadingMOC,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    // Built and started before the lock is taken, so start-up work never runs under the shared
    // mutex. When building fails, an earlier shared manager stays in place.
    auto manager = initWithCollectionsManager(std::move(collectionsManager), std::move(backgroundReadingMOC),
                                              std::move(vantorUserStore));
    if (!manager) return nullptr;
    platform::MutexLock lock(sharedMutex());
    sharedSlot() = manager;
    return manager;
}

std::shared_ptr<ORVOCurrencyConfigManager> ORVOCurrencyConfigManager::sharedManager() {
    std::shared_ptr<ORVOCurrencyConfigManager> manager;
    {
        platform::MutexLock lock(sharedMutex());
        manager = sharedSlot();
    }
    if (!manager) WDXLogInfo("Attempt to access shared manager before using it.");
    return manager;
}

std::shared_ptr<ORVOCurrencyConfigManager> ORVOCurrencyConfigManager::initWithCollectionsManager(
    ORVOGenericCollectionManagerPtr collectionsManager, platform::ManagedObjectContextPtr backgroundReadingMOC,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    if (!collectionsManager || !backgroundReadingMOC || !vantorUserStore) {
        PLATFORM_ASSERT_FAILURE(
            "A currency configuration manager needs a collections manager, a background "
            "reading context and a user store");
        return nullptr;
    }
    auto manager = std::make_shared<ORVOCurrencyConfigManager>(
        Passkey{}, std::move(collectionsManager), std::move(backgroundReadingMOC), std::move(vantorUserStore));
    // start() cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns
    // the object, and the load's completion would then find no manager. Until that completion has
    // filled the cache, lookups find nothing.
    manager->start();
    return manager;
}

ORVOCurrencyConfigManager::ORVOCurrencyConfigManager(Passkey, ORVOGenericCollectionManagerPtr collectionsManager,
                                                     platform::ManagedObjectContextPtr backgroundReadingMOC,
                                                     std::shared_ptr<ORVOVantorUserStore> vantorUserStore)
    : collectionsManager_(std::move(collectionsManager)),
      backgroundReadingMOC_(std::move(backgroundReadingMOC)),
      vantorUserStore_(std::move(vantorUserStore)),
      currencyConfigsPerItemID_(std::make_shared<const ConfigsPerItemID>()) {}

void ORVOCurrencyConfigManager::start() {
    // Held weakly so that a pending load does not keep a discarded manager alive.
    std::weak_ptr<ORVOCurrencyConfigManager> weakSelf = weak_from_this();
    loadCurrencyConfigsFromFileWithCompletion([weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->loadCurrencyConfigs();
            self->syncCurrencyConfigs();
        }
    });
}

std::shared_ptr<const ORVOCurrencyConfigManager::ConfigsPerItemID> ORVOCurrencyConfigManager::currencyConfigsPerItemID()
    const {
    platform::MutexLock lock(cacheMutex_);
    return currencyConfigsPerItemID_;
}

// Copy, change and swap happen under one lock, so two concurrent updates cannot lose each other's
// entry. A map already handed out stays as it was. The change runs with cacheMutex_ held and must
// not read or replace the cache itself. Every call copies the whole map, though the configurations
// in it are shared.
void ORVOCurrencyConfigManager::replaceCache(const std::function<void(ConfigsPerItemID&)>& change) {
    platform::MutexLock lock(cacheMutex_);
    auto copy = std::make_shared<ConfigsPerItemID>(*currencyConfigsPerItemID_);
    change(*copy);
    currencyConfigsPerItemID_ = std::move(copy);
}

void ORVOCurrencyConfigManager::loadCurrencyConfigsFromFileWithCompletion(std::function<void()> completion) {
    collectionsManager_->loadItemsFromDiskForCollectionID(ORVOCurrenciesCollectionID, true, [completion] {
        if (completion) completion();
    });
}

void ORVOCurrencyConfigManager::loadCurrencyConfigs() {
    // The wait makes capturing this sound, and it means the stored items are cached before start()
    // registers for changes.
    backgroundReadingMOC_->performAndWait([this] {
        const auto items =
            ORVOCollectionItem::collectionItemsWithCollectionID(ORVOCurrenciesCollectionID, backgroundReadingMOC_);
        if (!items) return;
        for (const auto& item : *items) updateCacheWithCollectionItem(item);
    });
}

void ORVOCurrencyConfigManager::updateCacheWithCollectionItem(const ORVOCollectionItemPtr& item) {
    if (!item) return;
    const auto itemID = item->itemID();
    auto config = orvo_modelFromJSONDictionary<ORVOCurrencyConfig>(item->itemData());
    // An item that cannot be read leaves any earlier entry for its ID in place.
    if (!config || !itemID) return;  // the reading has logged why
    replaceCache([&](ConfigsPerItemID& cache) { cache[*itemID] = std::move(config); });
}

void ORVOCurrencyConfigManager::syncCurrencyConfigs() {
    std::weak_ptr<ORVOCurrencyConfigManager> weakSelf = weak_from_this();
    // The collection manager ignores a second registration of an ID, so a
    // manager set up again on the same collection manager would never hear
    // of changes: its registration replaces the earlier one (both steps run
    // in order on the collection manager's queue; stored items stay).
    collectionsManager_->removeCollectionID(ORVOCurrenciesCollectionID);
    collectionsManager_->addCollectionID(
        ORVOCurrenciesCollectionID, false, ORVOCollectionItem::collectionItemClass(), nullptr,
        [weakSelf](const platform::Value& object, bool isDeleted) {
            // The object depends on the flag: a changed item arrives as the item itself, a deleted
            // one as its ID text, which is the cache key.
            auto self = weakSelf.lock();
            if (!self) return;
            if (!isDeleted) {
                if (auto item = object.objectAs<ORVOCollectionItem>()) self->updateCacheWithCollectionItem(item);
            } else if (const auto* itemID = object.asString()) {
                self->replaceCache([&](ConfigsPerItemID& cache) { cache.erase(*itemID); });
            }
        });
}

ORVOCurrencyConfigPtr ORVOCurrencyConfigManager::configForCurrency(const std::optional<std::string>& code) const {
    if (!code || code->empty()) return nullptr;
    const auto cache = currencyConfigsPerItemID();
    // The code is compared with item IDs, not with the configurations' currencyCode field, and
    // must match exactly.
    const auto it = cache->find(*code);
    return it == cache->end() ? nullptr : it->second;
}

std::optional<std::string> ORVOCurrencyConfigManager::symbolForCurrencyCode(
    const std::optional<std::string>& code) const {
    // No default fallback here: an unknown code gives no symbol rather than another currency's.
    const auto config = configForCurrency(code);
    return config ? config->displaySymbol : std::nullopt;
}

ORVOCurrencyConfigPtr ORVOCurrencyConfigManager::configForDefaultCurrency() const {
    // Read anew on each call, so a changed default currency takes effect at once.
    const auto appConfig = vantorUserStore_->appConfig();
    return appConfig ? configForCurrency(appConfig->defaultCurrency) : nullptr;
}

ORVOCurrencyConfigPtr ORVOCurrencyConfigManager::currencyConfigWithDefaultFallbackForCurrencyCode(
    const std::optional<std::string>& code) const {
    // With only "EUR" cached and as the default, "XYZ" gives the EUR configuration; a caller who
    // must tell them apart checks its currencyCode. The result is still null when the default has
    // no entry.
    if (auto config = configForCurrency(code)) return config;
    return configForDefaultCurrency();
}
