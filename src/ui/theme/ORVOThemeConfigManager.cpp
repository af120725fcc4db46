/*
 * Caches the theme records of a collection, tracks which theme is in force and changes it in two
 * steps. Collection items are mapped to records and put in the cache; a changed theme ID in the
 * app config makes the manager ask its delegate which theme to use. Both only mark a change as
 * pending, and applyThemeUpdatesIfAvailable then puts the cached record in force. One shared
 * manager is set up once and stays until it is reset. The fields under mutex_ are changed in short
 * locked blocks, and the delegate is called outside them.
 */
#include "ui/theme/ORVOThemeConfigManager.h"

#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/DictionaryAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "ui/theme/detail/CollectionManagerThemeSource.h"
#include "ui/theme/detail/ThemeCollectionSource.h"

const char* const ORVOThemeConfigCollectionID = "theme_config";

namespace {

// Two locks keep readers from waiting for a set-up: setupMutex is held throughout one, mutex only
// while the pointer is read or swapped. Code that needs both takes setupMutex first.
struct SharedState {
    platform::Mutex setupMutex CS_ACQUIRED_BEFORE(mutex);  // held while a set-up runs: set-ups happen one at a time
    bool setupDone CS_GUARDED_BY(setupMutex) = false;
    platform::Mutex mutex;
    std::shared_ptr<ORVOThemeConfigManager> manager CS_GUARDED_BY(mutex);
};

SharedState& shared() {
    // Allocated once and never deleted, so the mutexes stay usable for code that still runs while
    // static objects are destroyed at exit.
    static SharedState* state = new SharedState();
    return *state;
}

std::string textOrNil(const std::optional<std::string>& text) { return text ? *text : std::string("(null)"); }

}  // namespace

void ORVOThemeConfigManager::setupWithCollectionsManager(
    std::shared_ptr<ORVOGenericCollectionManager> collectionsManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    std::shared_ptr<platform::ManagedObjectContext> backgroundReadingMOC,
    std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate) {
    std::shared_ptr<ui::detail::ThemeCollectionSource> source;
    // Both parts are needed for a source. Without them set-up still goes on with a null source:
    // the cache stays empty, while the app config is observed and the theme in force comes from
    // the delegate or the default.
    if (collectionsManager && backgroundReadingMOC)
        source = std::make_shared<ui::detail::CollectionManagerThemeSource>(collectionsManager, backgroundReadingMOC);
    else
        WDXLogError("Cannot follow %@ without a collections manager and a background reading context",
                    std::string(ORVOThemeConfigCollectionID));
    setupShared(std::move(source), std::move(vantorUserStore), std::move(delegate), std::move(collectionsManager),
                std::move(backgroundReadingMOC));
}

void ORVOThemeConfigManager::setupWithCollectionSource(std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                                                       std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                                       std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate) {
    setupShared(std::move(source), std::move(vantorUserStore), std::move(delegate), nullptr, nullptr);
}

void ORVOThemeConfigManager::setupShared(std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                                         std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                         std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate,
                                         std::shared_ptr<ORVOGenericCollectionManager> collectionsManager,
                                         std::shared_ptr<platform::ManagedObjectContext> backgroundReadingMOC) {
    auto& state = shared();
    // A second caller waits here until the running set-up ends, then finds setupDone and returns
    // with its arguments unused. Only resetSharedManager() makes another set-up possible.
    platform::MutexLock setupLock(state.setupMutex);
    if (state.setupDone) return;
    state.setupDone = true;
    auto manager = std::make_shared<ORVOThemeConfigManager>(Passkey{}, std::move(source), std::move(vantorUserStore),
                                                            std::move(delegate));
    manager->collectionsManager_ = std::move(collectionsManager);
    manager->backgroundReadingMOC_ = std::move(backgroundReadingMOC);
    // Has to follow make_shared, because it uses weak_from_this(), which is empty inside a
    // constructor. It also comes before the manager is published, so sharedManager() gives null
    // until the initial work has been started.
    manager->setupLoadAndSetupInitialConfigs();
    platform::MutexLock lock(state.mutex);
    state.manager = std::move(manager);
}

std::shared_ptr<ORVOThemeConfigManager> ORVOThemeConfigManager::sharedManager() {
    auto& state = shared();
    std::shared_ptr<ORVOThemeConfigManager> manager;
    {
        // The pointer is copied under the lock, so the caller's copy keeps the manager alive even
        // if a reset follows.
        platform::MutexLock lock(state.mutex);
        manager = state.manager;
    }
    if (!manager) WDXLogInfo("Attempting to access shared instance before setting it up.");
    return manager;
}

void ORVOThemeConfigManager::resetSharedManager() {
    auto& state = shared();
    platform::MutexLock setupLock(state.setupMutex);
    // Declared outside the inner block so that the manager, if this was its last owner, is
    // destroyed after mutex is released. As it is declared after setupLock, it also goes before
    // that lock does, and a new set-up cannot start in between.
    std::shared_ptr<ORVOThemeConfigManager> old;
    {
        platform::MutexLock lock(state.mutex);
        old = std::move(state.manager);
        state.manager = nullptr;
    }
    state.setupDone = false;
}

ORVOThemeConfigManager::ORVOThemeConfigManager(Passkey, std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                                               std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                               std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate)
    : source_(std::move(source)),
      vantorUserStore_(std::move(vantorUserStore)),
      delegate_(std::move(delegate)),
      themesConfig_(std::make_shared<const ThemesConfig>()) {
    if (vantorUserStore_)
        if (auto config = vantorUserStore_->appConfig()) appThemeID_.set(config->themeID);
}

// Ends the observation before the members its handler works with are destroyed.
ORVOThemeConfigManager::~ORVOThemeConfigManager() { appConfigObservation_.reset(); }

void ORVOThemeConfigManager::setupLoadAndSetupInitialConfigs() {
    // The handlers hold weak pointers because the manager owns the source and the observation;
    // strong ones could form a cycle that keeps it alive. A handler that runs after the manager is
    // gone does nothing.
    std::weak_ptr<ORVOThemeConfigManager> weak = weak_from_this();
    if (source_) {
        // Order matters in the handler: stored items fill the cache first, and only then are
        // changes followed.
        source_->loadPackagedItems(ORVOThemeConfigCollectionID, [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->loadThemeConfigs();
            self->syncThemeConfig();
        });
    }
    observeAppConfig();
}

void ORVOThemeConfigManager::loadThemeConfigs() {
    for (const auto& item : source_->storedItems(ORVOThemeConfigCollectionID))
        updateCacheWithCollectionItem(item, false);
}

void ORVOThemeConfigManager::syncThemeConfig() {
    std::weak_ptr<ORVOThemeConfigManager> weak = weak_from_this();
    source_->follow(
        ORVOThemeConfigCollectionID,
        [weak](const ui::detail::ThemeCollectionItem& item) {
            if (auto self = weak.lock()) self->updateCacheWithCollectionItem(item, true);
        },
        [weak](const std::string& itemID) {
            if (auto self = weak.lock()) self->removeCachedItem(itemID);
        });
}

void ORVOThemeConfigManager::observeAppConfig() {
    if (!vantorUserStore_) return;
    std::weak_ptr<ORVOThemeConfigManager> weak = weak_from_this();
    appConfigObservation_ = vantorUserStore_->observeAppConfig(
        [weak](const ORVOAppConfigPtr& config) {
            // A missing config is skipped and not read as a change to no theme, so the last known
            // ID stays.
            if (!config) return;
            if (auto self = weak.lock()) self->appConfigThemeIDDidChange(config->themeID);
        },
        true);
}

void ORVOThemeConfigManager::appConfigThemeIDDidChange(const std::optional<std::string>& themeID) {
    // Storing the new value and getting the old one is a single step, so when the same ID is
    // reported twice only the first report goes further.
    std::optional<std::string> old = appThemeID_.exchange(themeID);
    if (old == themeID) return;
    WDXLogInfo("Changing appThemeID from %@ to %@", textOrNil(old), textOrNil(themeID));
    // The new app config ID is only the trigger: the theme to switch to is the one the delegate
    // names now, which may have another ID.
    switchAppToThemeID(currentThemeID());
}

void ORVOThemeConfigManager::updateCacheWithCollectionItem(const ui::detail::ThemeCollectionItem& item,
                                                           bool checkForCurrentThemeUpdates) {
    auto record = ORVOThemeConfig::fromJSONDictionary(item.itemData);
    if (!record) {
        // Theme data holds colour texts and font names only; it may be logged.
        auto json = item.itemData.isDictionary() ? orvo_JSONString(item.itemData) : std::nullopt;
        WDXLogError("Failed to convert %@ to model ORVOThemeConfig", json ? *json : item.itemData.description());
        // An item that cannot be mapped leaves an earlier record of the same ID in the cache.
        return;
    }
    // The map is copied, changed and swapped in, never edited in place, so a reader that holds a
    // snapshot from themesConfig() can go on using it without a lock.
    themesConfig_.withLock([&](std::shared_ptr<const ThemesConfig>& themes) {
        auto next = std::make_shared<ThemesConfig>(*themes);
        (*next)[item.itemID] = record;
        themes = std::move(next);
    });
    if (!checkForCurrentThemeUpdates) return;
    // Called before mutex_ is taken, since it locks mutex_ itself and may ask the delegate.
    auto current = currentThemeConfig();
    // Only a flag is set. The record in force remains the older object until the update is
    // applied, so colours do not change in the middle of a screen's work.
    if (current && current->themeID && *current->themeID == item.itemID) {
        platform::MutexLock lock(mutex_);
        isCurrentThemeUpdateAvailable_ = true;
    }
}

// Affects the cache only: a removed theme that is in force stays so, but can no longer be found by
// getConfigForThemeID.
void ORVOThemeConfigManager::removeCachedItem(const std::string& itemID) {
    themesConfig_.withLock([&](std::shared_ptr<const ThemesConfig>& themes) {
        auto next = std::make_shared<ThemesConfig>(*themes);
        next->erase(itemID);
        themes = std::move(next);
    });
}

ORVOThemeConfigPtr ORVOThemeConfigManager::currentThemeConfig() {
    {
        // The block ends the lock before the fallback below, which calls the delegate and locks
        // mutex_ again.
        platform::MutexLock lock(mutex_);
        if (currentThemeConfig_) return currentThemeConfig_;
    }
    return setupDefaultCurrentThemeConfig();
}

ORVOThemeConfigPtr ORVOThemeConfigManager::setupDefaultCurrentThemeConfig() {
    ORVOThemeConfigPtr config;
    if (auto delegate = delegate_.lock())
        if (auto answer = delegate->themeConfigManagerDidRequestCurrentThemeConfig(*this)) config = *answer;
    if (!config) {
        WDXLogError("Failed to get current theme config from delegate. Using default theme config");
        config = ORVOThemeConfig::defaultConfig();
    }
    platform::MutexLock lock(mutex_);
    // Another thread may have set one meanwhile; the first one stays.
    if (!currentThemeConfig_) currentThemeConfig_ = config;
    // Returns the stored record and not the local one, so threads that race here agree on one
    // theme.
    return currentThemeConfig_;
}

void ORVOThemeConfigManager::setCurrentThemeConfig(ORVOThemeConfigPtr config) {
    platform::MutexLock lock(mutex_);
    // Setting null makes the next currentThemeConfig() ask the delegate again. Pending changes are
    // left as they are.
    currentThemeConfig_ = std::move(config);
}

ORVOThemeConfigPtr ORVOThemeConfigManager::getConfigForThemeID(const std::optional<std::string>& themeID) const {
    if (!themeID) return nullptr;
    // The local snapshot keeps the map, and with it the iterator, valid while another thread swaps
    // in a new one.
    auto themes = themesConfig();
    auto it = themes->find(*themeID);
    return it == themes->end() ? nullptr : it->second;
}

// Asks the delegate on each call and does not look at the record in force, so the two IDs can
// differ; that difference is what switchAppToThemeID looks for.
std::optional<std::string> ORVOThemeConfigManager::currentThemeID() {
    auto delegate = delegate_.lock();
    std::optional<ORVOThemeConfigPtr> answer;
    if (delegate) answer = delegate->themeConfigManagerDidRequestCurrentThemeConfig(*this);
    if (!answer) {
        WDXLogError(
            "Delegate %@ is either nil or does not implement method "
            "themeConfigManagerDidRequestCurrentThemeConfig:",
            delegate ? std::string("ORVOThemeConfigManagerDelegate") : std::string("(null)"));
        return std::nullopt;
    }
    // A null record inside an answer gives no ID, without the error logged for a missing answer.
    return *answer ? (*answer)->themeID : std::nullopt;
}

void ORVOThemeConfigManager::switchAppToThemeID(const std::optional<std::string>& themeID) {
    if (!themeID) {
        WDXLogError("Cannot switch to theme with themeID nil");
        return;
    }
    auto current = currentThemeConfig();
    if (current && current->themeID == themeID) {
        WDXLogInfo("New Theme with id: %@ is same as applied theme. Ignoring theme change!", *themeID);
        return;
    }
    platform::MutexLock lock(mutex_);
    // Records the wish only; whether a record exists for the ID is checked when it is applied.
    updatedThemeID_ = themeID;
    isCurrentThemeUpdateAvailable_ = false;
}

bool ORVOThemeConfigManager::areUpdatesAvailable() const {
    platform::MutexLock lock(mutex_);
    return updatedThemeID_.has_value() || isCurrentThemeUpdateAvailable_;
}

bool ORVOThemeConfigManager::applyThemeUpdatesIfAvailable() {
    if (!areUpdatesAvailable()) return false;
    auto current = currentThemeConfig();
    std::optional<std::string> old = current ? current->themeID : std::nullopt;
    std::optional<std::string> target;
    {
        platform::MutexLock lock(mutex_);
        // A pending switch goes before an update. With theme "1" in force, a switch to "2" makes
        // the target "2"; with only an update flagged the target is "1" again, and the lookup
        // finds its newer record.
        target = updatedThemeID_ ? updatedThemeID_ : old;
    }
    auto next = getConfigForThemeID(target);
    if (!next) {
        // No record of that theme (yet): the theme in force stays and the
        // switch stays pending, so an apply after the record arrives makes it.
        WDXLogError("No theme config found for themeID: %@. Keeping theme with ID: %@", textOrNil(target),
                    textOrNil(old));
        return false;
    }
    {
        platform::MutexLock lock(mutex_);
        // The new theme and the cleared marks change under one lock, so no other thread sees the
        // theme switched with the change still pending.
        currentThemeConfig_ = next;
        updatedThemeID_.reset();
        isCurrentThemeUpdateAvailable_ = false;
    }
    WDXLogInfo("Switched from themeID: %@ to new theme with ID: %@", textOrNil(old), textOrNil(next->themeID));
    return true;
}

bool ORVOThemeConfigManager::switchAppThemeAndApplyUpdates() {
    // If the delegate gives no ID this step changes nothing, yet the call below still applies what
    // was already pending.
    switchAppToThemeID(currentThemeID());
    return applyThemeUpdatesIfAvailable();
}

std::shared_ptr<const ORVOThemeConfigManager::ThemesConfig> ORVOThemeConfigManager::themesConfig() const {
    return themesConfig_.get();
}

std::optional<std::string> ORVOThemeConfigManager::appThemeID() const { return appThemeID_.get(); }

bool ORVOThemeConfigManager::isCurrentThemeUpdateAvailable() const {
    platform::MutexLock lock(mutex_);
    return isCurrentThemeUpdateAvailable_;
}

std::optional<std::string> ORVOThemeConfigManager::updatedThemeID() const {
    platform::MutexLock lock(mutex_);
    return updatedThemeID_;
}
