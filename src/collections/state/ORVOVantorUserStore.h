// ORVOVantorUserStore: the one persistent store of user and app state: the
// server time difference, the server's app configuration, the per-collection
// sync records and dump-import flags, the persistent scope of the template
// key-value service, the template index, the cached heights of Vizlet list
// cells and a few host flags.
//
// Everything lives in memory and is written to the property-list key-value
// store "VantorUserStoreName" (<Library>/ORVOKVStore/VantorUserStoreName.plist,
// written whole and atomically) by the operations that say so; setting a
// field changes memory only until save(). The file's top-level keys are
// "VantorUserStoreVersion" (1), "VantorUserStoreDataKey" (the data record),
// "CollectionVersions", and the keyed archives
// "CollectionSyncInfoPerCollectionIDKey", "PersistentKVStoreDictionary" and
// "TemplateIDsPerCollectionID".
//
// Any thread may call the store. It owns one re-entrant lock that guards
// every field and the key-value store beneath it, and every read-merge-replace
// of a map runs under it, so concurrent writers lose nothing. The delegate
// and the appConfig observers are called on the calling thread, outside the
// lock. A write that fails is logged at ERROR and reported as false; memory
// keeps the change. After storeByRemovingAllItems the receiver is retired:
// it still answers its old values but writes nothing more to the file, so a
// removed user's data cannot come back through it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOAppConfig.h"
#include "collections/state/ORVOCollectionSyncInfo.h"
#include "collections/state/ORVOGenericMessagePayload.h"
#include "door/requests/VantorServerTimeSyncProtocol.h"
#include "foundation/ORVODefaultKVStore.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Observable.h"

CARDSERVICES_API_BEGIN

class ORVOVantorUserStore;

// The store's name, and the top-level and data-record keys of its file.
extern const char* const VantorUserStoreName;  // "VantorUserStoreName"

// Told of changes of the sync records; implemented by the host.
class VantorUserStoreDelegate {
public:
    virtual ~VantorUserStoreDelegate() = default;
    virtual void vantorUserStoreDidUpdateCollectionSyncInfo(ORVOVantorUserStore& store) { (void)store; }
};

class ORVOVantorUserStore : public VantorServerTimeSyncProtocol {
public:
    // The file layout version this store writes.
    static constexpr long kVersion = 1;

    // Opens the store file (creating it when missing), loads or initialises
    // every field and writes the version, the data record and the
    // collection versions.
    ORVOVantorUserStore();
    ~ORVOVantorUserStore() override;
    ORVOVantorUserStore(const ORVOVantorUserStore&) = delete;
    ORVOVantorUserStore& operator=(const ORVOVantorUserStore&) = delete;

    // ---- persistence ----
    // Each writes its part and the whole file; false when the file could not
    // be written (or the store was retired by a reset).
    bool save();
    bool saveCollectionVersions();
    bool saveCollectionSyncInfoPerCollectionID();
    bool savePersistentKVStore();
    bool saveTemplateIDsPerCollectionIDs();
    // Removes every key of the store from the file, retires the receiver and
    // returns a new store object that starts fresh.
    std::shared_ptr<ORVOVantorUserStore> storeByRemovingAllItems();
    // True once a reset has retired this object.
    bool isRetired() const;
    // The store object the reset made in this one's place (nullptr while
    // this one is current). Holders that cannot be told of a reset follow
    // this chain to the store in use.
    std::shared_ptr<ORVOVantorUserStore> successor() const;
    // The last store of that chain: `store` itself when it was never reset.
    static std::shared_ptr<ORVOVantorUserStore> currentStore(std::shared_ptr<ORVOVantorUserStore> store);

    // ---- server time ----
    double serverTimeDifference() override;
    // Sets the difference and saves.
    void setServerTimeDifference(double difference) override;
    platform::Date serverAdjustedDateForDate(platform::Date date) override;
    double timeIntervalSinceServerAdjustedDateForDate(platform::Date date) override;
    platform::Date serverAdjustedCurrentDate() override;

    // ---- fields (memory only) ----
    double serverTimeDiff() const;
    void setServerTimeDiff(double value);
    std::optional<std::string> lastSeenAppVersion() const;
    void setLastSeenAppVersion(std::optional<std::string> value);
    ORVOAppConfigPtr appConfig() const;
    // Tells every observer of appConfig the new value.
    void setAppConfig(ORVOAppConfigPtr config);
    // Observes later values of appConfig (and the current one with `initial`).
    [[nodiscard]] platform::ObservationToken observeAppConfig(std::function<void(const ORVOAppConfigPtr&)> callback,
                                                              bool initial = false);
    platform::Dictionary isCollectionLoadedFromFilePerCollectionID() const;
    void setIsCollectionLoadedFromFilePerCollectionID(platform::Dictionary value);
    platform::Dictionary isCollectionSubscribedPerCollectionID() const;
    void setIsCollectionSubscribedPerCollectionID(platform::Dictionary value);
    platform::Dictionary gatekeepers() const;
    void setGatekeepers(platform::Dictionary value);
    platform::Dictionary inboxItemsHeight() const;
    void setInboxItemsHeight(platform::Dictionary value);
    ORVOSpotlightMessagePtr lastReadSpotlightMessage() const;
    void setLastReadSpotlightMessage(ORVOSpotlightMessagePtr value);
    platform::Dictionary userTriggersInjectedData() const;
    void setUserTriggersInjectedData(platform::Dictionary value);
    std::optional<std::string> pushToken() const;
    void setPushToken(std::optional<std::string> value);
    std::optional<platform::Date> lastPushTokenSyncedTime() const;
    void setLastPushTokenSyncedTime(std::optional<platform::Date> value);
    bool hasUserSkippedLoadingYourOrvoExperienceScreen() const;
    void setHasUserSkippedLoadingYourOrvoExperienceScreen(bool value);
    bool isCertPinningEnabled() const;
    void setIsCertPinningEnabled(bool value);
    std::optional<platform::Date> lastLaunch() const;
    void setLastLaunch(std::optional<platform::Date> value);
    platform::Dictionary collectionVersions() const;
    void setCollectionVersions(platform::Dictionary value);
    // Collection ID to ORVOCollectionSyncInfo objects.
    platform::Dictionary collectionSyncInfoPerCollectionID() const;
    void setCollectionSyncInfoPerCollectionID(platform::Dictionary value);
    platform::Dictionary persistentKVStoreDictionary() const;
    void setPersistentKVStoreDictionary(platform::Dictionary value);
    platform::Dictionary templateIDsPerCollectionID() const;
    void setTemplateIDsPerCollectionID(platform::Dictionary value);
    std::shared_ptr<VantorUserStoreDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VantorUserStoreDelegate>& delegate);
    // The key-value store beneath; use it only under the store's own rules.
    ORVODefaultKVStore& kvStore() { return kvStore_; }

    // ---- sync records ----
    ORVOCollectionSyncInfoPtr syncInfoForCollectionID(const std::string& collectionID) const;
    static ORVOCollectionSyncInfoPtr newSyncInfo();
    void updateLatestVersion(const std::optional<std::string>& version, const std::string& collectionID);
    void updateOldestVersion(const std::optional<std::string>& version, const std::string& collectionID);
    void setHasSyncedOnceForCollectionID(const std::string& collectionID);
    void setHasFetchedLatestItemsOnceForCollectionID(const std::string& collectionID);
    void setIsSubscribedForCollectionID(const std::string& collectionID, bool value);
    // Sets the record for the ID, writes the sync records and tells the delegate.
    void updateCollectionSyncInfo(const ORVOCollectionSyncInfoPtr& syncInfo, const std::string& collectionID);
    std::optional<std::string> latestVersionForCollectionID(const std::string& collectionID) const;
    std::optional<std::string> oldestVersionForCollectionID(const std::string& collectionID) const;
    bool hasSyncedOnceForCollectionID(const std::string& collectionID) const;
    bool hasFetchedLatestItemsOnceForCollectionID(const std::string& collectionID) const;
    bool isSubscribedForCollectionID(const std::string& collectionID) const;
    // No ID does nothing; the delegate is not told.
    void removeCollectionSyncInfoForCollectionID(const std::optional<std::string>& collectionID);
    // Collection ID to {"hasSyncedOnce": boolean}.
    platform::Dictionary collectionSyncStatusInfo() const;

    // ---- dump and subscription flags ----
    bool isCollectionLoadedFromFileForCollectionID(const std::string& collectionID) const;
    bool isCollectionSubscribedForCollectionID(const std::string& collectionID) const;
    void markCollectionLoadedFromFileForCollectionID(const std::string& collectionID);
    void markCollectionSubscribedForCollectionID(const std::string& collectionID);

    // ---- persistent key-value scope ----
    // Nil for no key (with an ERROR line) or no value.
    platform::Value getValueFromKVStoreForKey(const std::optional<std::string>& key) const;
    // Sets the entry and writes the map. Refused, with an ERROR line, the
    // error and nothing changed, when the key or the value is missing or the
    // value is not a property-list object (null markers inside it allowed).
    bool setValueToKVStore(const platform::Value& value, const std::optional<std::string>& key,
                           platform::ErrorPtr* error = nullptr);
    bool removeKeyFromKVStore(const std::optional<std::string>& key);
    bool removeAllKeysFromKVStore();

    // ---- cell heights ----
    // Adds the entries (given values win) and saves.
    void updateVizletItemsHeight(const std::optional<platform::Dictionary>& heights);
    // The same, then drops every entry whose key `keep` refuses, before the
    // one save (so the stored heights stay bounded by what is still shown).
    void updateVizletItemsHeight(const std::optional<platform::Dictionary>& heights,
                                 const std::function<bool(const std::string& key)>& keep);

    // ---- host updates, memory only ----
    void setCollectionVersion(const std::string& version, const std::string& collectionID);
    void setIsGateOpen(bool open, const std::string& gatekeeper);

    // Error domain and code of a refused persistent value.
    static constexpr const char* kErrorDomain = "ORVOVantorUserStoreErrorDomain";
    static constexpr long kErrorInvalidValue = 1;

private:
    void loadStore() CS_REQUIRES(mutex_);
    void applyFreshDefaults() CS_REQUIRES(mutex_);
    bool writeFileLocked(const char* what) CS_REQUIRES(mutex_);
    platform::Dictionary dataRecordLocked() const CS_REQUIRES(mutex_);
    bool setArchive(const platform::Value& object, const char* key) CS_REQUIRES(mutex_);
    platform::Value unarchive(const char* key, const platform::KeyedClassList& classes) CS_REQUIRES(mutex_);
    template <class F>
    void changeSyncInfo(const std::string& collectionID, F&& change);

    mutable platform::RecursiveMutex mutex_;
    ORVODefaultKVStore kvStore_ CS_GUARDED_BY(mutex_);
    bool retired_ CS_GUARDED_BY(mutex_) = false;
    std::shared_ptr<ORVOVantorUserStore> successor_ CS_GUARDED_BY(mutex_);

    double serverTimeDiff_ CS_GUARDED_BY(mutex_) = 0;
    std::optional<std::string> lastSeenAppVersion_ CS_GUARDED_BY(mutex_);
    platform::Observable<ORVOAppConfigPtr> appConfig_;
    platform::Dictionary isCollectionLoadedFromFilePerCollectionID_ CS_GUARDED_BY(mutex_);
    platform::Dictionary isCollectionSubscribedPerCollectionID_ CS_GUARDED_BY(mutex_);
    platform::Dictionary gatekeepers_ CS_GUARDED_BY(mutex_);
    platform::Dictionary inboxItemsHeight_ CS_GUARDED_BY(mutex_);
    ORVOSpotlightMessagePtr lastReadSpotlightMessage_ CS_GUARDED_BY(mutex_);
    platform::Dictionary userTriggersInjectedData_ CS_GUARDED_BY(mutex_);
    std::optional<std::string> pushToken_ CS_GUARDED_BY(mutex_);
    std::optional<platform::Date> lastPushTokenSyncedTime_ CS_GUARDED_BY(mutex_);
    bool hasUserSkippedLoadingYourOrvoExperienceScreen_ CS_GUARDED_BY(mutex_) = false;
    bool isCertPinningEnabled_ CS_GUARDED_BY(mutex_) = false;
    std::optional<platform::Date> lastLaunch_ CS_GUARDED_BY(mutex_);
    platform::Dictionary collectionVersions_ CS_GUARDED_BY(mutex_);
    platform::Dictionary collectionSyncInfoPerCollectionID_ CS_GUARDED_BY(mutex_);
    platform::Dictionary persistentKVStoreDictionary_ CS_GUARDED_BY(mutex_);
    platform::Dictionary templateIDsPerCollectionID_ CS_GUARDED_BY(mutex_);
    platform::Synchronized<std::weak_ptr<VantorUserStoreDelegate>> delegate_;
};

using ORVOVantorUserStorePtr = std::shared_ptr<ORVOVantorUserStore>;

CARDSERVICES_API_END
