// ORVOGenericCollectionManager: keeps server collections in step with the
// host's object store.
//
// Features register a collection ID with the stored-entity class that keeps
// its items, the model class its item data is read into, a subscribe flag, a
// sync mode and an item-processing callback. Whenever the user state store's
// app configuration changes, the manager runs a diff for every registration
// that is due (paging through the newest items first for
// ORVOCollectionSyncModeLatestItemsFirst), applies each change inside the
// background context when it chains onto the stored latest version, keeps the
// per-collection version bookkeeping in the user state store, keeps the
// server-side subscription in line with the registration, imports the dumps
// shipped in the main bundle, and announces applied changes
// (ORVOCollectionDidUpdateNotification) and finished runs
// (ORVOCollectionFetchCompletionNotification).
//
// Applying: the diffs waiting for the background context are applied
// together, each collection's consecutive diffs in one save that also moves
// the collection's ORVOCollectionVersionRecord (when the host's model has
// it); the user state store's latest version, the callbacks and the update
// notifications follow once that save succeeded. A change that cannot be
// stored, or whose data cannot be read, stops its collection's diffs there:
// the version stays on the last stored change and the running diff run ends
// with NO. A save that fails is rolled back: nothing of it is announced and
// the version stays. The latest version only moves forward.
//
// Threads: registrations, static syncs, on-demand and fetch-more look-ups,
// the in-flight tests, version checks, request sending and subscription
// reconciliation run on `serialQueue`; every object-store write, every
// stored registration's callback and every update notification runs on the
// background context's queue. Public calls return at once. The in-flight
// tables are guarded by a lock (CS_GUARDED_BY below); the registration list
// and the flags have locks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "collections/sync/ORVOCollectionsClient.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/storage/ManagedObjectContext.h"

CARDSERVICES_API_BEGIN

class ORVOGenericCollectionManager;
CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
class CollectionsService;
std::shared_ptr<ORVOGenericCollectionManager> makeCollectionManager(
    std::shared_ptr<CollectionsService> service, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    platform::ManagedObjectContextPtr backgroundMOC, bool debugMode);
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

// Called after each applied item: (stored object, NO) for a created or
// updated item, (item ID, YES) for a deleted one; for a registration that
// stores nothing, (the wire item, its deleted flag).
using ORVOItemProcessingBlock = std::function<void(const platform::Value& object, bool isDeleted)>;

// A registration.
class ORVOGenericCollectionInfo {
public:
    ORVOGenericCollectionInfo(std::string collectionID, bool shouldSubscribe, ORVOCollectionModelClassPtr modelClass,
                              const ORVOModelSchema* itemClass, ORVOItemProcessingBlock itemProcessingBlock);
    virtual ~ORVOGenericCollectionInfo() = default;

    const std::string& collectionID() const { return collectionID_; }
    bool shouldSubscribe() const { return shouldSubscribe_; }
    // The stored-entity class; nullptr for a registration that stores nothing.
    const ORVOCollectionModelClassPtr& modelClass() const { return modelClass_; }
    // The model class item data is read into; nullptr: a dictionary.
    const ORVOModelSchema* itemClass() const { return itemClass_; }
    const ORVOItemProcessingBlock& itemProcessingBlock() const { return itemProcessingBlock_; }
    // Whether the items are stored (a stored-entity class was given).
    bool shouldSaveToMOC() const { return modelClass_ != nullptr; }

private:
    std::string collectionID_;
    bool shouldSubscribe_;
    ORVOCollectionModelClassPtr modelClass_;
    const ORVOModelSchema* itemClass_;
    ORVOItemProcessingBlock itemProcessingBlock_;
};

// A registration with its sync mode: the records the manager keeps.
class ORVOStaticCollectionInfo : public ORVOGenericCollectionInfo {
public:
    ORVOStaticCollectionInfo(std::string collectionID, bool shouldSubscribe, ORVOCollectionModelClassPtr modelClass,
                             const ORVOModelSchema* itemClass, unsigned long syncMode,
                             ORVOItemProcessingBlock itemProcessingBlock);
    unsigned long syncMode() const { return syncMode_; }

private:
    unsigned long syncMode_;
};

using ORVOStaticCollectionInfoPtr = std::shared_ptr<const ORVOStaticCollectionInfo>;

class ORVOGenericCollectionManager : public std::enable_shared_from_this<ORVOGenericCollectionManager> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    using CompletionBlock = std::function<void(bool success)>;
    using VoidBlock = std::function<void()>;
    using DumpCompletionBlock = std::function<void(const std::shared_ptr<ORVOCollectionsDump>& dump)>;

    // Page size of latest-items paging.
    static constexpr std::uint64_t kLatestItemsBatchSize = 20;
    // A diff run ends (with NO) after this many passes.
    static constexpr int kMaximumPassesPerRun = 1000;
    // Items of a dump import committed per save.
    static constexpr std::size_t kImportItemsPerSave = 2000;

    // Builds the manager and starts observing the store's appConfig (later
    // values only). Before anything else it brings each collection's latest
    // version in the store up to its ORVOCollectionVersionRecord when the
    // record is ahead. nullptr when an argument is missing (reported to the
    // assertion handler).
    static std::shared_ptr<ORVOGenericCollectionManager> create(
        std::shared_ptr<ORVOCollectionsClient> collectionsClient, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
        platform::ManagedObjectContextPtr backgroundMOC, bool debugMode);
    ORVOGenericCollectionManager(Passkey, std::shared_ptr<orvo::detail::CollectionsService> service,
                                 std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                 platform::ManagedObjectContextPtr backgroundMOC, bool debugMode);
    ~ORVOGenericCollectionManager();
    ORVOGenericCollectionManager(const ORVOGenericCollectionManager&) = delete;
    ORVOGenericCollectionManager& operator=(const ORVOGenericCollectionManager&) = delete;

    std::shared_ptr<ORVOCollectionsClient> collectionsClient() const;
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }
    const platform::ManagedObjectContextPtr& backgroundMOC() const { return backgroundMOC_; }
    const std::shared_ptr<platform::OperationQueue>& serialQueue() const { return serialQueue_; }
    bool debugMode() const;
    // When set, diff runs skip the app-configuration version check.
    void setDebugMode(bool debugMode);

    // A snapshot of the registrations, in the order they were added (read on
    // the serial queue).
    std::vector<ORVOStaticCollectionInfoPtr> arrayOfCollectionIDInfo() const;
    // Collections with a diff run, and with a latest-items page, in flight.
    std::set<std::string> enqueuedDiffRequests() const;
    std::set<std::string> enqueuedLatestCollectionItemsDiffRequests() const;

    // ---- registrations ----

    // Queues a registration; a second one for the same ID is ignored. When
    // the store has an app configuration, the new registration syncs at once.
    void addCollectionID(const std::string& collectionID, bool shouldSubscribe, ORVOCollectionModelClassPtr modelClass,
                         const ORVOModelSchema* itemClass, unsigned long syncMode,
                         ORVOItemProcessingBlock itemProcessingBlock);
    // The same with ORVOCollectionSyncModeComplete.
    void addCollectionID(const std::string& collectionID, bool shouldSubscribe, ORVOCollectionModelClassPtr modelClass,
                         const ORVOModelSchema* itemClass, ORVOItemProcessingBlock itemProcessingBlock);
    // Queues the removal of the registration (stored items, sync records,
    // subscription and push listener stay).
    void removeCollectionID(const std::string& collectionID);

    // ---- syncing ----

    // Queues a diff run and subscription reconciliation for a registered
    // collection; an unregistered ID sends nothing and never completes.
    void onDemandFetchRequestForCollectionID(const std::string& collectionID, CompletionBlock completion);
    // Queues the next latest-items page of a registered collection; an
    // unregistered ID sends nothing and never completes.
    void fetchMoreRequestForCollectionID(const std::string& collectionID, CompletionBlock completion);
    // Queues a sync of every registration by its sync mode.
    void syncStaticCollectionItems();

    // ---- dumps ----

    // Imports the main bundle's "<collectionID>.json.gz" once per app version
    // (see the source for the rules). With `sync` the call returns after the
    // import and the completion; otherwise both run later on the background
    // context's queue. A skipped or failed import completes on the calling
    // thread before the call returns.
    void loadItemsFromDiskForCollectionID(const std::string& collectionID, const ORVOModelSchema* itemClass, bool sync,
                                          ORVOItemProcessingBlock itemProcessingBlock, VoidBlock completionBlock);
    void loadItemsFromDiskForCollectionID(const std::string& collectionID, bool sync, VoidBlock completionBlock);
    // Reads the dump and hands it over without storing anything (nullptr when
    // it cannot be read).
    void fetchItemsFromDiskForCollectionID(const std::string& collectionID, DumpCompletionBlock completionBlock);

    // Saves the context when it has changes; false (after an ERROR line and a
    // rollback) when the save fails. Call on the context's queue.
    static bool saveMOCIfNeeded(const platform::ManagedObjectContextPtr& MOC);

private:
    friend std::shared_ptr<ORVOGenericCollectionManager> orvo::detail::makeCollectionManager(
        std::shared_ptr<orvo::detail::CollectionsService>, std::shared_ptr<ORVOVantorUserStore>,
        platform::ManagedObjectContextPtr, bool);

    struct DiffRun;
    struct PendingDiff;
    struct PageRequest;
    class DiffBatch;

    void start();
    void reconcileVersionRecords();
    void enqueue(std::function<void(ORVOGenericCollectionManager&)> step);

    // Serial-queue steps.
    void addRegistration(ORVOStaticCollectionInfoPtr info);
    ORVOStaticCollectionInfoPtr registrationFor(const std::string& collectionID) const;
    void reallySyncStaticCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info);
    void triggerAndSubscribeIfNeededForCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info,
                                                        CompletionBlock completion);
    // checkVersion: whether the app configuration's version may turn the run away.
    void triggerSyncForCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info, CompletionBlock completion,
                                        bool checkVersion = true);
    // A diff arrived that leaves a gap after the stored version: one diff run
    // (now, or when the running one ends successfully) fetches what is missing.
    void scheduleCatchUp(const ORVOStaticCollectionInfoPtr& info, const std::string& missingVersion);
    void runCatchUp(const ORVOStaticCollectionInfoPtr& info);
    void handleSubscriptionForCollectionInfo(const ORVOStaticCollectionInfoPtr& info);
    void subscribeToCollectionInfo(const ORVOStaticCollectionInfoPtr& info, VoidBlock success, VoidBlock failure);
    void unsubscribeToCollectionID(const std::string& collectionID, VoidBlock success, VoidBlock failure);
    void getLatestCollectionItemsForCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info, std::uint64_t batchSize,
                                                     CompletionBlock completion);

    // Diff runs.
    void sendPass(const std::shared_ptr<DiffRun>& run, const std::string& fromVersion);
    // packets: the count as the message gave it (for the log line).
    void passSucceeded(const std::shared_ptr<DiffRun>& run, long long numPackets, const platform::Value& packets);
    void endRun(const std::shared_ptr<DiffRun>& run, bool success);
    ORVOCollectionsClient::DiffHandler diffHandlerFor(const ORVOStaticCollectionInfoPtr& info);

    // Applying diffs (any thread, then the background context).
    void handleDiffForCollectionInfo(const ORVOStaticCollectionInfoPtr& info,
                                     const std::shared_ptr<ORVOCollectionItemDiff>& diff,
                                     const platform::Value& payload);
    void applyPendingDiffs();
    void applyDiffsOfOneCollection(std::vector<PendingDiff>& diffs);
    // The stored items the diffs name, by item ID (nullptr: not stored); an
    // item whose query failed is left out, to be looked up on its own.
    // The item IDs the diffs' changes name, each once, in order.
    static std::vector<std::string> itemIDsOf(const std::vector<PendingDiff>& diffs);
    std::unordered_map<std::string, platform::ManagedObjectPtr> prefetchStoredItems(
        const ORVOCollectionItemClass& itemClass, const std::string& collectionID,
        const std::vector<PendingDiff>& diffs);
    void markRunFailed(const std::string& collectionID);
    void postCollectionUpdateNotification(const std::string& collectionID, const platform::Dictionary& info);

    // Paging.
    void applyPageItem(const std::shared_ptr<PageRequest>& page, const std::shared_ptr<ORVOStringCollectionItem>& item,
                       const platform::Value& data);
    void finishPage(const std::shared_ptr<PageRequest>& page, bool success);

    // Dumps.
    void importDump(const std::string& collectionID, const std::shared_ptr<ORVOCollectionsDumpReader>& dump,
                    const ORVOModelSchema* itemClass, const ORVOItemProcessingBlock& itemProcessingBlock);

    // The store's synced-once flag, read once (only the manager sets it).
    bool hasSyncedOnce(const std::string& collectionID);
    // The collection's latest applied version: the store's, or the one being written to it.
    std::optional<std::string> latestVersion(const std::string& collectionID) const;
    // Sets the latest version: in the store at once with `now`, else written
    // to the store's file on the serial queue.
    void recordLatestVersion(const std::optional<std::string>& version, const std::string& collectionID,
                             bool now = false);
    // Writes the newest version handed to the store's writer now.
    void writeLatestVersionNow(const std::string& collectionID);
    // The write itself, under versionWriteMutex_; false when no version waits.
    bool writeNewestVersion(const std::string& collectionID) CS_REQUIRES(versionWriteMutex_);
    // Moves the store's latest version forward to `version` (never back).
    bool advanceLatestVersion(const std::string& collectionID, const std::string& version);

    const std::shared_ptr<orvo::detail::CollectionsService> service_;
    const std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    const platform::ManagedObjectContextPtr backgroundMOC_;
    const std::shared_ptr<platform::OperationQueue> serialQueue_;
    platform::ObservationToken appConfigObservation_;

    platform::Synchronized<std::vector<ORVOStaticCollectionInfoPtr>> arrayOfCollectionIDInfo_;
    platform::Synchronized<bool> debugMode_;
    // The collections whose latest-items request is on its way.
    platform::Synchronized<std::set<std::string>> enqueuedLatest_;

    // Never held while calling out.
    mutable platform::Mutex mutex_;
    std::map<std::string, std::shared_ptr<DiffRun>> runs_ CS_GUARDED_BY(mutex_);  // enqueuedDiffRequests
    std::map<std::string, bool> syncedOnce_ CS_GUARDED_BY(mutex_);
    // Serialises the writes of latest versions to the store; taken before mutex_.
    platform::Mutex versionWriteMutex_ CS_ACQUIRED_BEFORE(mutex_);
    // Versions handed to the store's writer: the last one and how many are pending.
    std::map<std::string, std::pair<std::string, int>> unwrittenVersions_ CS_GUARDED_BY(mutex_);
    // Collections with a catch-up run due, and the version it must reach.
    std::map<std::string, std::string> catchUpWanted_ CS_GUARDED_BY(mutex_);
    std::vector<PendingDiff> pendingDiffs_ CS_GUARDED_BY(mutex_);
    bool applyScheduled_ CS_GUARDED_BY(mutex_) = false;
};

using ORVOGenericCollectionManagerPtr = std::shared_ptr<ORVOGenericCollectionManager>;

CARDSERVICES_API_END
