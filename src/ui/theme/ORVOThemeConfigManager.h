// ORVOThemeConfigManager: the process-wide holder of the themes. The host
// sets it up once; it keeps every known theme record by theme ID, follows
// the server collection "theme_config", learns the current theme from the
// host's delegate, notices when the app configuration names another theme,
// and applies a pending refresh or switch only when the host asks for it
// (applyThemeUpdatesIfAvailable, switchAppThemeAndApplyUpdates). The named
// colours and fonts read the current theme at every call, so screens built
// after an apply show the new theme.
//
// Threads: set-up on the host's thread; collection changes arrive on the
// sync engine's thread and app configurations on the thread that sets them;
// colours and fonts are read on the main thread. The manager's state sits
// under one lock; the delegate is asked outside it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/ObservationToken.h"
#include "ui/theme/ORVOThemeConfig.h"

CARDSERVICES_API_BEGIN

class ORVOGenericCollectionManager;
class ORVOThemeConfigManager;
class ORVOVantorUserStore;

namespace platform {
class ManagedObjectContext;
}

CARDSERVICES_DETAIL_BEGIN
namespace ui::detail {
class ThemeCollectionSource;
struct ThemeCollectionItem;
}  // namespace ui::detail
CARDSERVICES_DETAIL_END

// The collection the manager follows.
extern const char* const ORVOThemeConfigCollectionID;  // "theme_config"

// The host object that decides which theme is current.
class ORVOThemeConfigManagerDelegate {
public:
    virtual ~ORVOThemeConfigManagerDelegate() = default;
    // Optional: the theme the host wants shown (null for none). The default
    // does not answer (nullopt).
    virtual std::optional<ORVOThemeConfigPtr> themeConfigManagerDidRequestCurrentThemeConfig(
        ORVOThemeConfigManager& manager) {
        (void)manager;
        return std::nullopt;
    }
};

class ORVOThemeConfigManager : public std::enable_shared_from_this<ORVOThemeConfigManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using ThemesConfig = std::map<std::string, ORVOThemeConfigPtr>;

    // Sets the shared manager up, once per process until resetSharedManager
    // (later calls do nothing), in this order: the packaged "theme_config"
    // is imported (synchronously), the stored theme records are read in
    // `backgroundReadingMOC`, the collection is registered with the
    // collection manager (not subscribed) and the user store's appConfig is
    // observed.
    static void setupWithCollectionsManager(std::shared_ptr<ORVOGenericCollectionManager> collectionsManager,
                                            std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                            std::shared_ptr<platform::ManagedObjectContext> backgroundReadingMOC,
                                            std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate);
    // The same over another source of the collection's items.
    static void setupWithCollectionSource(std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                                          std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                          std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate);
    // The shared manager; before set-up an INFO line and null.
    static std::shared_ptr<ORVOThemeConfigManager> sharedManager();
    // Drops the shared manager, so that set-up can run again.
    static void resetSharedManager();

    ORVOThemeConfigManager(Passkey, std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                           std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                           std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate);
    ~ORVOThemeConfigManager();
    ORVOThemeConfigManager(const ORVOThemeConfigManager&) = delete;
    ORVOThemeConfigManager& operator=(const ORVOThemeConfigManager&) = delete;

    // The theme in force; fetched first when none is set (the delegate's
    // answer, else the default theme after an ERROR line).
    ORVOThemeConfigPtr currentThemeConfig();
    void setCurrentThemeConfig(ORVOThemeConfigPtr config);
    // The known record of the ID; null for no ID or an unknown one.
    ORVOThemeConfigPtr getConfigForThemeID(const std::optional<std::string>& themeID) const;
    // The theme ID of the record the delegate gives now (nullopt, after an
    // ERROR line, when no delegate answers).
    std::optional<std::string> currentThemeID();
    // Marks a switch to the theme as pending (see the source for the rules).
    void switchAppToThemeID(const std::optional<std::string>& themeID);
    bool areUpdatesAvailable() const;
    // Applies what is pending: a switch when one is, else a refresh of the
    // current theme. True when something was pending.
    bool applyThemeUpdatesIfAvailable();
    // switchAppToThemeID(currentThemeID()), then applyThemeUpdatesIfAvailable.
    bool switchAppThemeAndApplyUpdates();

    // Every known record by theme ID; a snapshot that never changes (each
    // change replaces the whole map).
    std::shared_ptr<const ThemesConfig> themesConfig() const;
    std::optional<std::string> appThemeID() const;
    bool isCurrentThemeUpdateAvailable() const;
    std::optional<std::string> updatedThemeID() const;
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    // What the manager was set up with (null when set up over another source).
    const std::shared_ptr<ORVOGenericCollectionManager>& collectionsManager() const { return collectionsManager_; }
    const std::shared_ptr<platform::ManagedObjectContext>& backgroundReadingMOC() const {
        return backgroundReadingMOC_;
    }
    std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate() const { return delegate_; }

private:
    static void setupShared(std::shared_ptr<ui::detail::ThemeCollectionSource> source,
                            std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                            std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate,
                            std::shared_ptr<ORVOGenericCollectionManager> collectionsManager,
                            std::shared_ptr<platform::ManagedObjectContext> backgroundReadingMOC);
    void setupLoadAndSetupInitialConfigs();
    void loadThemeConfigs();
    void syncThemeConfig();
    void observeAppConfig();
    void updateCacheWithCollectionItem(const ui::detail::ThemeCollectionItem& item, bool checkForCurrentThemeUpdates);
    void removeCachedItem(const std::string& itemID);
    void appConfigThemeIDDidChange(const std::optional<std::string>& themeID);
    ORVOThemeConfigPtr setupDefaultCurrentThemeConfig();

    std::shared_ptr<ui::detail::ThemeCollectionSource> source_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    std::shared_ptr<ORVOGenericCollectionManager> collectionsManager_;
    std::shared_ptr<platform::ManagedObjectContext> backgroundReadingMOC_;
    std::weak_ptr<ORVOThemeConfigManagerDelegate> delegate_;
    platform::ObservationToken appConfigObservation_;

    // Replaced whole on every change (readers keep the map they took).
    platform::Synchronized<std::shared_ptr<const ThemesConfig>> themesConfig_;
    platform::Synchronized<std::optional<std::string>> appThemeID_;
    // The theme in force and the pending switch change together.
    mutable platform::Mutex mutex_;
    ORVOThemeConfigPtr currentThemeConfig_ CS_GUARDED_BY(mutex_);
    bool isCurrentThemeUpdateAvailable_ CS_GUARDED_BY(mutex_) = false;
    std::optional<std::string> updatedThemeID_ CS_GUARDED_BY(mutex_);
};

CARDSERVICES_API_END
