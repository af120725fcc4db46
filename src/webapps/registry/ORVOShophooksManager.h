// ORVOShophooksManager: the registry of web mini-apps. It keeps the
// mini-app and category collections in memory as records, follows their
// changes through the collection manager, and answers which mini-apps this
// app version may show (in order) and what one mini-app's record is, with
// its launch URL completed by the user's tokens from the delegate.
//
// Both dictionaries are immutable and replaced whole, only on the registry's
// serial operation queue; readers on any thread take the one current at the
// call. Stored records are never changed: completed URLs exist only on the
// copies handed out. Observers of `shophooks` are called on the serial
// queue's thread, once per replacement.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/Observable.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/storage/ManagedObjectContext.h"
#include "webapps/registry/ORVOShophookMetaData.h"

CARDSERVICES_API_BEGIN

class ORVOShophooksManager;

// The host's token source. Each method gets the record's shophookID and
// answers nil when it has nothing; it is called on the thread that asked
// for the record.
class ORVOShophooksManagerDelegate {
public:
    virtual ~ORVOShophooksManagerDelegate() = default;
    // "authorization"
    virtual std::optional<std::string> base64JWETokenForShophookID(ORVOShophooksManager& manager,
                                                                   const std::optional<std::string>& shophookID) = 0;
    // "authToken"
    virtual std::optional<std::string> sessionAuthTokenForShophookID(ORVOShophooksManager& manager,
                                                                     const std::optional<std::string>& shophookID) = 0;
    // "userID"
    virtual std::optional<std::string> userIDForShophookID(ORVOShophooksManager& manager,
                                                           const std::optional<std::string>& shophookID) = 0;
};

// What the launch flow reads of the registry.
class ORVOShophookProviding {
public:
    using ShophookMap = std::map<std::string, ORVOShophookMetaDataPtr>;
    virtual ~ORVOShophookProviding() = default;
    virtual std::shared_ptr<ORVOShophookMetaData> shophookWithID(const std::string& shophookID) = 0;
    virtual std::shared_ptr<const ShophookMap> shophooks() const = 0;
    [[nodiscard]] virtual platform::ObservationToken observeShophooks(
        std::function<void(const std::shared_ptr<const ShophookMap>&)> observer) = 0;
};

class ORVOShophooksManager : public ORVOShophookProviding, public std::enable_shared_from_this<ORVOShophooksManager> {
public:
    using ShophookMap = ORVOShophookProviding::ShophookMap;
    using CategoryMap = std::map<std::string, ORVOShophookCategoryPtr>;

    // Keeps its arguments, starts empty and starts loading both collections
    // (dump import, stored items, change registration); returns at once.
    static std::shared_ptr<ORVOShophooksManager> create(std::shared_ptr<ORVOGenericCollectionManager> collectionManager,
                                                        platform::ManagedObjectContextPtr mainMOC,
                                                        platform::ManagedObjectContextPtr backgroundReadingMOC,
                                                        std::string shophooksCollectionID,
                                                        std::string shophooksCategoryCollectionID,
                                                        std::shared_ptr<WDXAgentInfo> agentInfo,
                                                        bool isAuthorizationPluginGKEnabled);
    ~ORVOShophooksManager();

    // The mini-apps this app version may show, sorted by sortOrder, with
    // completed launch URLs.
    std::vector<ORVOShophookMetaDataPtr> availableShophooks();
    // A copy of one record (read from the store when not cached) with a
    // completed launch URL; nullptr when there is none.
    ORVOShophookMetaDataPtr shophookWithID(const std::string& shophookID) override;

    std::shared_ptr<const ShophookMap> shophooks() const override;
    std::shared_ptr<const CategoryMap> shophooksCategory() const;
    bool areAllShophooksLoaded() const;
    // Called with each new `shophooks` dictionary, on the serial queue's thread.
    [[nodiscard]] platform::ObservationToken observeShophooks(
        std::function<void(const std::shared_ptr<const ShophookMap>&)> observer) override;

    std::shared_ptr<ORVOShophooksManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ORVOShophooksManagerDelegate> delegate);

    const std::shared_ptr<ORVOGenericCollectionManager>& collectionManager() const { return collectionManager_; }
    const std::shared_ptr<platform::OperationQueue>& serialQueue() const { return serialQueue_; }
    const std::string& shophooksCollectionID() const { return shophooksCollectionID_; }
    const std::string& shophooksCategoryCollectionID() const { return shophooksCategoryCollectionID_; }
    bool isAuthorizationPluginGKEnabled() const { return isAuthorizationPluginGKEnabled_; }

    // The records that admit `appVersion` (both bounds inclusive; isDisabled
    // plays no part).
    static std::vector<ORVOShophookMetaDataPtr> validShophooksFromArray(
        const std::vector<ORVOShophookMetaDataPtr>& records, const std::string& appVersion);
    // Sorted by sortOrder, ascending. The sort is stable, and records
    // without a sortOrder come after those with one, in their original order.
    static void sortShophooks(std::vector<ORVOShophookMetaDataPtr>& records);

private:
    ORVOShophooksManager(std::shared_ptr<ORVOGenericCollectionManager> collectionManager,
                         platform::ManagedObjectContextPtr mainMOC,
                         platform::ManagedObjectContextPtr backgroundReadingMOC, std::string shophooksCollectionID,
                         std::string shophooksCategoryCollectionID, std::shared_ptr<WDXAgentInfo> agentInfo,
                         bool isAuthorizationPluginGKEnabled);
    void start();
    void loadShophooks();
    void loadShophooksCategory();
    void syncShophooks();
    void syncShophooksCategory();
    // Serial queue only.
    void updateShophooksCacheWithItem(const std::string& itemID, const platform::Value& itemData);
    void updateShophooksCategoryCacheWithItem(const std::string& itemID, const platform::Value& itemData);
    // Publishes `map`; with `allLoaded` the flag that says every stored
    // record is there changes in the same step.
    void setShophooks(std::shared_ptr<const ShophookMap> map, bool allLoaded = false);
    ORVOShophookMetaDataPtr forceFetchShophookWithID(const std::string& shophookID);
    void qualifyShophookMetaDataWithAttributes(ORVOShophookMetaData& record);

    const std::shared_ptr<ORVOGenericCollectionManager> collectionManager_;
    const platform::ManagedObjectContextPtr mainMOC_;
    const platform::ManagedObjectContextPtr backgroundReadingMOC_;
    const std::shared_ptr<WDXAgentInfo> agentInfo_;
    const std::shared_ptr<platform::OperationQueue> serialQueue_;
    const std::string shophooksCollectionID_;
    const std::string shophooksCategoryCollectionID_;
    const bool isAuthorizationPluginGKEnabled_;

    // The records and whether all of them have loaded change together.
    mutable platform::Mutex mutex_;
    std::shared_ptr<const ShophookMap> shophooks_ CS_GUARDED_BY(mutex_);
    bool areAllShophooksLoaded_ CS_GUARDED_BY(mutex_) = false;
    // Replaced whole on every change (readers keep the map they took).
    platform::Synchronized<std::shared_ptr<const CategoryMap>> shophooksCategory_;
    platform::Synchronized<std::weak_ptr<ORVOShophooksManagerDelegate>> delegate_;
    platform::Observable<std::shared_ptr<const ShophookMap>> shophooksObservable_;
};

CARDSERVICES_API_END
