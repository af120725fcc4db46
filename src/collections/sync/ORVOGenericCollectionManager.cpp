/*
 * Keeps locally stored collections in step with the server. Registrations and sync triggers run on
 * a serial queue; a sync asks for the changes after the recorded version, pass after pass, until a
 * pass brings no packets. Incoming changes, pushed or asked for, are gathered under a mutex and
 * applied on the background context in order of arrival, each only if it starts at the version
 * reached so far. Pages of the newest items and dumps from disk take their own paths into the same
 * context. The version reached is answered from memory until the user store holds it.
 */
#include "collections/sync/ORVOGenericCollectionManager.h"

#include <strings.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "collections/detail/OptionalText.h"
#include "collections/sync/ORVOCollectionVersionRecord.h"
#include "collections/sync/detail/CollectionsService.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Format.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchRequest.h"

using orvo::collections::detail::optionalText;
using platform::Dictionary;
using platform::ManagedObjectContextPtr;
using platform::ManagedObjectPtr;
using platform::Value;

// Versions are compared as text, which orders them by time because their digits stand in fixed
// places; this one sorts before any later time. As a latest version it means that nothing is
// stored yet, and as an oldest version that paging has reached the end.
const char* const ORVOInitialCollectionVersion = "19700101000000_000000";
const char* const ORVOCollectionDidUpdateNotification = "ORVOCollectionDidUpdateNotification";
const char* const ORVOCollectionFetchCompletionNotification = "ORVOCollectionFetchCompletionNotification";
const char* const ORVOCollectionIDKey = "ORVOCollectionIDKey";
const char* const ORVOCollectionItemIDKey = "ORVOCollectionItemIDKey";
const char* const ORVOCollectionItemLastUpdateTimeKey = "ORVOCollectionItemLastUpdateTimeKey";
const char* const ORVOStatusKey = "ORVOStatusKey";

namespace {

// A Bloom filter of strings: insert, then mayContain answers true for every
// inserted string and for about one in 400 others (16 bits and 4 probes an
// expected string).
class SeenFilter {
public:
    // The floor of 64 keeps the bit count above zero, which the modulo in probe() needs: an
    // expected count of 0 gives 64 * 16 = 1024 bits. For 1000 strings it is 16000 bits, about 2
    // KB.
    explicit SeenFilter(std::size_t expected) : bits_(std::max<std::size_t>(expected, 64) * 16, false) {}
    void insert(std::string_view text) {
        // The callback answers true so that the walk goes on through all four bits; a false would
        // end it and leave the string half inserted, and mayContain() could then deny it.
        probe(text, [&](std::size_t bit) {
            bits_[bit] = true;
            return true;
        });
    }
    // The first clear bit ends the walk with false and proves that the text was never inserted,
    // since an insert sets all of its bits. Four set bits may also come from other strings, hence
    // "may".
    bool mayContain(std::string_view text) const {
        return probe(text, [&](std::size_t bit) { return static_cast<bool>(bits_[bit]); });
    }

private:
    // Visits the bits of a text until `f` answers false. Insert and lookup share it so that both
    // visit the same bits for the same text; a change to the arithmetic then reaches both.
    template <class F>
    bool probe(std::string_view text, F&& f) const {
        const std::uint64_t h = std::hash<std::string_view>{}(text);
        // One hash gives both the start and the stride of the walk: the stride mixes the hash with
        // its halves swapped. The final `| 1` makes it odd and so never zero; a zero stride would
        // visit one bit four times.
        const std::uint64_t a = h, b = (h >> 32 | h << 32) * 0x9E3779B97F4A7C15ULL | 1;
        for (std::uint64_t k = 0; k < 4; ++k)
            if (!f(static_cast<std::size_t>((a + k * b) % bits_.size()))) return false;
        return true;
    }
    std::vector<bool> bits_;
};

constexpr const char* kClassName = "ORVOGenericCollectionManager";

// Names a request by operation and collection. The operation "subscribe" and the collection "c1"
// give "ORVOGenericCollectionManager.subscribe.c1", so requests of different collections, or of
// different operations on one collection, have different tags.
std::string uniquingTag(const char* operation, const std::string& collectionID) {
    return std::string(kClassName) + "." + operation + "." + collectionID;
}

// An error as log lines show it: domain and code only (the user info may
// quote the data that failed).
Value errorSummary(const platform::ErrorPtr& error) {
    // Unlike ORVOCollectionsErrorSummary, a null error gives a nil Value here and leaves its
    // wording to the log formatter.
    if (!error) return Value();
    return Value(platform::format("Error Domain=%@ Code=%ld", error->domain(), error->code()));
}

// A completion message's packet count as the server sent it, for log lines
// (nil when the message has none).
Value packetsText(const std::shared_ptr<ORVOCollectionsCompletionMessage>& message) {
    // Takes the raw number and not numPacketsValue(), which would turn an absent count into 0 and
    // make the two look alike in the log.
    return message && message->numPackets ? Value(*message->numPackets) : Value();
}

// Ordered comparison of two texts without regard to ASCII letter case.
int compareCaseInsensitive(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

// The platform's forwarding of the service to the client.
class ClientCollectionsService final : public orvo::detail::CollectionsService {
public:
    // The forwarding methods use the client without a check; makeCollectionsService() is where a
    // null one is turned away.
    explicit ClientCollectionsService(std::shared_ptr<ORVOCollectionsClient> client) : client_(std::move(client)) {}

    std::shared_ptr<ORVOCollectionsClient> client() const override { return client_; }

    void triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload,
                               const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                               DiffHandler diffHandler, CompletionSuccess success, FailureBlock failure) override {
        client_->triggerCollectionDiffForCollectionsRequest(
            payload, requestUniquingTag, itemClass, std::move(diffHandler), std::move(success), std::move(failure));
    }
    void triggerLatestCollectionItems(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
                                      const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                                      LatestItemHandler itemHandler, CompletionSuccess success,
                                      FailureBlock failure) override {
        client_->triggerLatestCollectionItemsDiffForRequest(
            payload, requestUniquingTag, itemClass, std::move(itemHandler), std::move(success), std::move(failure));
    }
    void subscribe(const std::shared_ptr<ORVOSubscribeRequest>& payload, const std::string& requestUniquingTag,
                   const ORVOModelSchema* itemClass, DiffHandler diffHandler, VoidBlock success,
                   FailureBlock failure) override {
        client_->subscribeToCollectionsRequest(payload, requestUniquingTag, itemClass, std::move(diffHandler),
                                               std::move(success), std::move(failure));
    }
    void unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>& payload, const std::string& requestUniquingTag,
                     VoidBlock success, FailureBlock failure) override {
        client_->unsubscribeToCollectionsRequest(payload, requestUniquingTag, std::move(success), std::move(failure));
    }
    void attachListener(const std::string& collectionID, const ORVOModelSchema* itemClass,
                        DiffHandler diffHandler) override {
        client_->attachListenerForUpdatesOfCollectionID(collectionID, itemClass, std::move(diffHandler));
    }
    // The two loads differ in what they hand over: this one gives the dump as a model with all of
    // its items made, the next a reader that makes the changes a batch at a time.
    void loadCollectionData(const std::string& fileName, DumpSuccess success, FailureBlock failure) override {
        client_->loadCollectionDataFromFileName(fileName, std::move(success), std::move(failure));
    }
    void loadCollectionDump(const std::string& fileName, ORVOCollectionsClient::DumpReaderSuccess success,
                            FailureBlock failure) override {
        client_->loadCollectionDumpFromFileName(fileName, std::move(success), std::move(failure));
    }

private:
    std::shared_ptr<ORVOCollectionsClient> client_;
};

// The saved object of an item in the store (the context's unsaved changes are
// not searched), or nullptr when there is none or the query fails. A second
// match is logged; the first is returned.
ManagedObjectPtr storedItem(const ManagedObjectContextPtr& MOC, const ORVOCollectionItemClass& itemClass,
                            const std::string& collectionID, const std::string& itemID) {
    platform::FetchRequest request(itemClass.className());
    request.setPredicate(platform::Predicate::andPredicateWithSubpredicates(
        {platform::Predicate::equal("collectionID", Value(collectionID)),
         platform::Predicate::equal("itemID", Value(itemID))}));
    // Callers have to ask their own memory of unsaved work before they come here. An item made a
    // moment ago would not be found and would be made twice, and one just deleted would still be
    // found.
    request.setIncludesPendingChanges(false);
    auto found = MOC->executeFetchRequest(request);
    if (!found || found->empty()) return nullptr;
    if (found->size() > 1) WDXLogError("There should be not more than one collection item matching itemID");
    return found->front();
}

}  // namespace

std::shared_ptr<orvo::detail::CollectionsService> orvo::detail::makeCollectionsService(
    std::shared_ptr<ORVOCollectionsClient> client) {
    // A null client becomes a null service, which makeCollectionManager() turns down. A create()
    // without a client thus ends at the same assertion as one without a store or a context.
    if (!client) return nullptr;
    return std::make_shared<ClientCollectionsService>(std::move(client));
}

std::shared_ptr<ORVOGenericCollectionManager> orvo::detail::makeCollectionManager(
    std::shared_ptr<CollectionsService> service, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    ManagedObjectContextPtr backgroundMOC, bool debugMode) {
    // The message names the client although the service is tested: create() gets a null service
    // exactly when it was given a null client.
    if (!service || !vantorUserStore || !backgroundMOC) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s",
                                "collectionsClient && vantorUserStore && backgroundMOC");
        return nullptr;
    }
    auto manager =
        std::make_shared<ORVOGenericCollectionManager>(ORVOGenericCollectionManager::Passkey{}, std::move(service),
                                                       std::move(vantorUserStore), std::move(backgroundMOC), debugMode);
    // Not done in the constructor, because start() calls weak_from_this(), which gives an empty
    // pointer until the shared pointer that owns the object exists.
    manager->start();
    return manager;
}

// ---- registrations ----

ORVOGenericCollectionInfo::ORVOGenericCollectionInfo(std::string collectionID, bool shouldSubscribe,
                                                     ORVOCollectionModelClassPtr modelClass,
                                                     const ORVOModelSchema* itemClass,
                                                     ORVOItemProcessingBlock itemProcessingBlock)
    : collectionID_(std::move(collectionID)),
      shouldSubscribe_(shouldSubscribe),
      modelClass_(std::move(modelClass)),
      itemClass_(itemClass),
      itemProcessingBlock_(std::move(itemProcessingBlock)) {}

// Adds the sync mode, which reallySyncStaticCollectionIDInfo() reads to decide between a diff, a
// page of the newest items and nothing.
ORVOStaticCollectionInfo::ORVOStaticCollectionInfo(std::string collectionID, bool shouldSubscribe,
                                                   ORVOCollectionModelClassPtr modelClass,
                                                   const ORVOModelSchema* itemClass, unsigned long syncMode,
                                                   ORVOItemProcessingBlock itemProcessingBlock)
    : ORVOGenericCollectionInfo(std::move(collectionID), shouldSubscribe, std::move(modelClass), itemClass,
                                std::move(itemProcessingBlock)),
      syncMode_(syncMode) {}

// ---- the manager's private records ----

// One diff run of a collection: from the trigger to its end.
struct ORVOGenericCollectionManager::DiffRun {
    ORVOStaticCollectionInfoPtr info;
    // Called by endRun(), or with false by the trigger itself when no request is sent for the run.
    CompletionBlock completion;
    // Read once when the run starts and sent with each of its passes, so all passes of a first
    // sync ask in the same way.
    bool hasSyncedOnce = false;
    // Touched by one pass at a time (the pass chain is sequential).
    int passes = 0;
    // The version the current pass asked from. If the latest version still equals it after the
    // pass, the pass applied nothing.
    std::string passStartVersion;
    // Guarded by the manager's mutex: a change of this collection could not be stored.
    bool failed = false;
};

// A diff waiting for the background context.
struct ORVOGenericCollectionManager::PendingDiff {
    ORVOStaticCollectionInfoPtr info;
    std::shared_ptr<ORVOCollectionItemDiff> diff;
    // The data of the change as already read. Nil beside a non-empty data text means that the text
    // could not be read; follows() relies on that.
    Value payload;
    // Taken when the diff arrives, not when it is applied, so a sync that ends in between does not
    // change how this diff is stored.
    bool hasSyncedOnce = false;
};

// One latest-items page; newest and oldest are touched on the context's queue only.
struct ORVOGenericCollectionManager::PageRequest {
    ORVOStaticCollectionInfoPtr info;
    // Compared with the packet count of the answer: fewer packets than asked for mean that there
    // are no older items.
    std::uint64_t batchSize = 0;
    CompletionBlock completion;
    // The time of the first item of the page that has one. Only the first page ever fetched uses
    // it, to set the latest version.
    std::string newest;
    // The time of the last item that has one, or the initial version when the page was the last.
    // It becomes the `tillVersion` of the next page.
    std::string oldest;
};

// ---- construction ----

std::shared_ptr<ORVOGenericCollectionManager> ORVOGenericCollectionManager::create(
    std::shared_ptr<ORVOCollectionsClient> collectionsClient, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    ManagedObjectContextPtr backgroundMOC, bool debugMode) {
    auto service = orvo::detail::makeCollectionsService(std::move(collectionsClient));
    return orvo::detail::makeCollectionManager(std::move(service), std::move(vantorUserStore), std::move(backgroundMOC),
                                               debugMode);
}

ORVOGenericCollectionManager::ORVOGenericCollectionManager(Passkey,
                                                           std::shared_ptr<orvo::detail::CollectionsService> service,
                                                           std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
                                                           ManagedObjectContextPtr backgroundMOC, bool debugMode)
    : service_(std::move(service)),
      vantorUserStore_(std::move(vantorUserStore)),
      backgroundMOC_(std::move(backgroundMOC)),
      serialQueue_(platform::OperationQueue::makeSerial("ORVOGenericCollectionManager")),
      debugMode_(debugMode) {}

// Ends the observation before the other members are destroyed. Its callback holds only a weak
// pointer, so it does not keep the manager alive either.
ORVOGenericCollectionManager::~ORVOGenericCollectionManager() { appConfigObservation_.reset(); }

// Reconciling comes first: the observer can set off a sync, and that reads the recorded version.
// With a record that lags behind the stored items, the sync would fetch changes that are stored
// already.
void ORVOGenericCollectionManager::start() {
    reconcileVersionRecords();
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    // A shared pointer captured here would form a cycle, as the manager holds the observation and
    // the observation would hold the manager.
    appConfigObservation_ = vantorUserStore_->observeAppConfig([weak](const ORVOAppConfigPtr& config) {
        if (!config) return;
        if (auto self = weak.lock()) self->syncStaticCollectionItems();
    });
}

// Items are saved together with their version in the context, while the user store is written
// afterwards and often later, on the serial queue. If the process ends in between, the user store
// is behind; this moves it up to the version saved with the items. It waits for the context, so
// start() goes on only when this is done.
void ORVOGenericCollectionManager::reconcileVersionRecords() {
    backgroundMOC_->performAndWait([this] {
        const Dictionary recorded = ORVOCollectionVersionRecord::allVersions(backgroundMOC_);
        for (const auto& [collectionID, version] : recorded) {
            auto latest = vantorUserStore_->latestVersionForCollectionID(collectionID);
            // The record only moves forward. Items at "20240102" with a record of "20240101" move
            // it up; an equal or newer record stays, and so does a collection for which the user
            // store has no version at all.
            if (!latest || !version.isString() || !(*latest < version.stringRef())) continue;
            WDXLogInfo("Collection %@: stored items are at version %@, sync record at %@; moving the record forward",
                       collectionID, version, *latest);
            vantorUserStore_->updateLatestVersion(version.stringRef(), collectionID);
        }
    });
}

std::shared_ptr<ORVOCollectionsClient> ORVOGenericCollectionManager::collectionsClient() const {
    return service_->client();
}

bool ORVOGenericCollectionManager::debugMode() const { return debugMode_.get(); }

void ORVOGenericCollectionManager::setDebugMode(bool debugMode) { debugMode_.set(debugMode); }

std::vector<ORVOStaticCollectionInfoPtr> ORVOGenericCollectionManager::arrayOfCollectionIDInfo() const {
    return arrayOfCollectionIDInfo_.get();
}

// A snapshot of the collections with a run. A collection stays in it from the trigger to endRun(),
// through all of its passes, and not just while a request is under way.
std::set<std::string> ORVOGenericCollectionManager::enqueuedDiffRequests() const {
    platform::MutexLock lock(mutex_);
    std::set<std::string> out;
    for (const auto& entry : runs_) out.insert(entry.first);
    return out;
}

std::set<std::string> ORVOGenericCollectionManager::enqueuedLatestCollectionItemsDiffRequests() const {
    return enqueuedLatest_.get();
}

// The steps run one after another, so a step may test a state and act on it without another step
// coming between. The step holds the manager only while it runs; one whose manager is gone by then
// is dropped.
void ORVOGenericCollectionManager::enqueue(std::function<void(ORVOGenericCollectionManager&)> step) {
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    serialQueue_->addOperation([weak, step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
}

// ---- registrations ----

void ORVOGenericCollectionManager::addCollectionID(const std::string& collectionID, bool shouldSubscribe,
                                                   ORVOCollectionModelClassPtr modelClass,
                                                   const ORVOModelSchema* itemClass, unsigned long syncMode,
                                                   ORVOItemProcessingBlock itemProcessingBlock) {
    // The registration is immutable and shared by runs, pages and diff handlers. Work under way
    // keeps its own pointer to it and goes on with it even after the collection is removed from
    // the list.
    auto info = std::make_shared<const ORVOStaticCollectionInfo>(collectionID, shouldSubscribe, std::move(modelClass),
                                                                 itemClass, syncMode, std::move(itemProcessingBlock));
    enqueue([info](ORVOGenericCollectionManager& self) { self.addRegistration(info); });
}

void ORVOGenericCollectionManager::addCollectionID(const std::string& collectionID, bool shouldSubscribe,
                                                   ORVOCollectionModelClassPtr modelClass,
                                                   const ORVOModelSchema* itemClass,
                                                   ORVOItemProcessingBlock itemProcessingBlock) {
    // Without a mode the collection is synced in full each time a sync is due.
    addCollectionID(collectionID, shouldSubscribe, std::move(modelClass), itemClass, ORVOCollectionSyncModeComplete,
                    std::move(itemProcessingBlock));
}

void ORVOGenericCollectionManager::addRegistration(ORVOStaticCollectionInfoPtr info) {
    // The first registration of an ID wins; a second one is dropped whole, with its mode and its
    // processing block. Search and insertion share one lock, so the list holds an ID at most once.
    const bool added = arrayOfCollectionIDInfo_.withLock([&](std::vector<ORVOStaticCollectionInfoPtr>& list) {
        for (const auto& existing : list)
            if (existing->collectionID() == info->collectionID()) return false;
        list.push_back(info);
        return true;
    });
    if (!added) return;
    // Registered before the sync below can bring items of this class.
    if (info->itemClass()) ORVOCollectionItem::registerItemClass(*info->itemClass());
    if (!info->shouldSaveToMOC())
        WDXLogInfo("[ORVOGenericCollectionManager] Model Class :%@, not saving to MOC",
                   info->modelClass() ? Value(info->modelClass()->className()) : Value());
    // Without an app configuration the collection waits: the observer set up in start() syncs all
    // registrations when a configuration arrives.
    if (vantorUserStore_->appConfig()) reallySyncStaticCollectionIDInfo(info);
}

// Goes through the same queue as adding, so calls take effect in the order they were made. Only
// the list entry goes: a run under way holds its own pointer to the registration and carries on.
void ORVOGenericCollectionManager::removeCollectionID(const std::string& collectionID) {
    enqueue([collectionID](ORVOGenericCollectionManager& self) {
        self.arrayOfCollectionIDInfo_.withLock([&](std::vector<ORVOStaticCollectionInfoPtr>& list) {
            for (auto it = list.begin(); it != list.end(); ++it) {
                if ((*it)->collectionID() == collectionID) {
                    list.erase(it);
                    // Leaves at once because the erase invalidates the iterator. There is no
                    // second match to look for, as addRegistration() keeps IDs unique.
                    return;
                }
            }
        });
    });
}

ORVOStaticCollectionInfoPtr ORVOGenericCollectionManager::registrationFor(const std::string& collectionID) const {
    return arrayOfCollectionIDInfo_.withLock(
        [&](const std::vector<ORVOStaticCollectionInfoPtr>& list) -> ORVOStaticCollectionInfoPtr {
            for (const auto& info : list)
                if (info->collectionID() == collectionID) return info;
            return nullptr;
        });
}

// ---- syncing ----

void ORVOGenericCollectionManager::syncStaticCollectionItems() {
    enqueue([](ORVOGenericCollectionManager& self) {
        // Loops over a copy of the list, so the list's lock is free while the syncs are triggered
        // and a block called from one of them may read the list.
        for (const auto& info : self.arrayOfCollectionIDInfo()) self.reallySyncStaticCollectionIDInfo(info);
    });
}

void ORVOGenericCollectionManager::reallySyncStaticCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info) {
    switch (info->syncMode()) {
        // Synced each time. The trigger itself still holds back when the app configuration lists
        // no newer version.
        case ORVOCollectionSyncModeComplete:
            triggerAndSubscribeIfNeededForCollectionIDInfo(info, nullptr);
            break;
        // Synced here only until a first run has succeeded. After that a diff is fetched when
        // onDemandFetchRequestForCollectionID() asks for it, which does not look at the mode.
        case ORVOCollectionSyncModeLazy:
            if (!vantorUserStore_->hasSyncedOnceForCollectionID(info->collectionID()))
                triggerAndSubscribeIfNeededForCollectionIDInfo(info, nullptr);
            break;
        // The first time, a page of the newest items is fetched instead of the whole history.
        // finishPage() then sets the latest version to the newest of them, and from the next sync
        // on diffs carry on from there.
        case ORVOCollectionSyncModeLatestItemsFirst:
            if (vantorUserStore_->hasFetchedLatestItemsOnceForCollectionID(info->collectionID()))
                triggerAndSubscribeIfNeededForCollectionIDInfo(info, nullptr);
            else
                getLatestCollectionItemsForCollectionIDInfo(info, kLatestItemsBatchSize, nullptr);
            break;
        default:
            break;
    }
}

void ORVOGenericCollectionManager::onDemandFetchRequestForCollectionID(const std::string& collectionID,
                                                                       CompletionBlock completion) {
    enqueue([collectionID, completion = std::move(completion)](ORVOGenericCollectionManager& self) mutable {
        if (auto info = self.registrationFor(collectionID))
            self.triggerAndSubscribeIfNeededForCollectionIDInfo(info, std::move(completion));
    });
}

void ORVOGenericCollectionManager::triggerAndSubscribeIfNeededForCollectionIDInfo(
    const ORVOStaticCollectionInfoPtr& info, CompletionBlock completion) {
    // The subscription is handled even if the sync is turned away, for example because a run is
    // under way or the collection is up to date.
    triggerSyncForCollectionIDInfo(info, std::move(completion));
    handleSubscriptionForCollectionInfo(info);
}

void ORVOGenericCollectionManager::triggerSyncForCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info,
                                                                  CompletionBlock completion, bool checkVersion) {
    const std::string& collectionID = info->collectionID();
    auto run = std::make_shared<DiffRun>();
    run->info = info;
    run->completion = std::move(completion);
    bool turnedAway;
    {
        // The entry in `runs_` is the claim to the collection. Testing and inserting in one step
        // under the lock lets only one of two triggers through; the other hears false and starts
        // no request.
        platform::MutexLock lock(mutex_);
        turnedAway = !runs_.emplace(collectionID, run).second;
    }
    if (turnedAway) {
        WDXLogInfo("Ignoring diff trigger as one is already in queue for : %@", collectionID);
        // Called with the mutex released, so the completion may call back into the manager.
        if (run->completion) run->completion(false);
        return;
    }

    // A collection without a version is given the initial one, written at once. The diffs need it:
    // follows() turns down any diff while there is no version for its previous version to match.
    if (!latestVersion(collectionID))
        recordLatestVersion(std::string(ORVOInitialCollectionVersion), collectionID, true);
    const std::string latest = latestVersion(collectionID).value_or(ORVOInitialCollectionVersion);
    run->hasSyncedOnce = vantorUserStore_->hasSyncedOnceForCollectionID(collectionID);

    if (!checkVersion) {
        // A pushed change told of a newer version than the app configuration may list.
    } else if (debugMode()) {
        WDXLog("Ignoring collection version for collectionID : %@ in app config for DEBUG builds", collectionID);
    } else if (auto config = vantorUserStore_->appConfig()) {
        const Value listed = config->currentVersionPerCollectionIDs
                                 ? config->currentVersionPerCollectionIDs->get(collectionID)
                                 : Value();
        // With "20240102" stored, a listed "20240102" or older ends the run here and a listed
        // "20240103" lets it go on. A collection that the configuration does not list is synced as
        // well.
        if (listed.isString() && !(latest < listed.stringRef())) {
            WDXLogInfo(
                "Ignoring collection sync for collection ID %@ with collection version %@ latest collection version "
                "as per app_config %@",
                collectionID, latest, listed);
            {
                // The claim is given up before the completion is called, so that a trigger made
                // from it is not turned away. The false it hears means that nothing was fetched;
                // no completion notification is posted on this path.
                platform::MutexLock lock(mutex_);
                runs_.erase(collectionID);
            }
            if (run->completion) run->completion(false);
            return;
        }
    }
    sendPass(run, latest);
}

ORVOCollectionsClient::DiffHandler ORVOGenericCollectionManager::diffHandlerFor(
    const ORVOStaticCollectionInfoPtr& info) {
    // One handler serves diff requests, subscriptions and the attached listener, so a pushed
    // change and a requested one take the same path and pass the same version check.
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    return [weak, info](const std::shared_ptr<ORVOCollectionItemDiff>& diff, const Value& data) {
        if (auto self = weak.lock()) self->handleDiffForCollectionInfo(info, diff, data);
    };
}

// Sends one request for the changes after `fromVersion`. The diffs come in through the handler;
// the success block then leads to passSucceeded(), which either calls this again from the version
// reached or ends the run.
void ORVOGenericCollectionManager::sendPass(const std::shared_ptr<DiffRun>& run, const std::string& fromVersion) {
    const std::string& collectionID = run->info->collectionID();
    run->passStartVersion = fromVersion;
    ++run->passes;
    // The last argument asks for deleted items, which is done only once the collection has been
    // synced in full before.
    auto payload = std::make_shared<ORVOGetCollectionRequestPayload>(collectionID, fromVersion, run->hasSyncedOnce);
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    service_->triggerCollectionDiff(
        payload, uniquingTag("triggerSyncForCollectionIDInfo:completion:", collectionID), run->info->itemClass(),
        diffHandlerFor(run->info),
        [weak, run](const std::shared_ptr<ORVOCollectionsCompletionMessage>& message) {
            auto self = weak.lock();
            if (!self) return;
            // A completion without a message or a count gives 0, which passSucceeded() takes as
            // the end of the sync.
            const long long numPackets = message ? message->numPacketsValue() : 0;
            // Behind every diff of this answer, which reached the context's queue before it.
            self->backgroundMOC_->perform([weak, run, numPackets, packets = packetsText(message)] {
                if (auto self = weak.lock()) self->passSucceeded(run, numPackets, packets);
            });
        },
        [weak, run](const platform::ErrorPtr&) {
            auto self = weak.lock();
            if (!self) return;
            WDXLogError("Collection diff request for collectionID:%@ failed", run->info->collectionID());
            // A failed request ends the run without another try. Diffs that came before the
            // failure stay queued and are still applied.
            self->endRun(run, false);
        });
}

// Decides what follows a pass. If a pass from version 0 brings 500 packets and reaches version
// 500, the next one asks from 500; when that brings 0 packets, the run ends as a success. The
// checks stand in order: a failure outweighs an empty answer, and progress is looked at only if
// packets came.
void ORVOGenericCollectionManager::passSucceeded(const std::shared_ptr<DiffRun>& run, long long numPackets,
                                                 const Value& packets) {
    const std::string& collectionID = run->info->collectionID();
    bool failed;
    {
        platform::MutexLock lock(mutex_);
        // Set by applyDiffsOfOneCollection() on the context's queue before this block gets its
        // turn there, so a failure in this pass is already visible.
        failed = run->failed;
    }
    if (failed) {
        WDXLogError("Ending the diff run of collectionID: %@: a change could not be applied", collectionID);
        return endRun(run, false);
    }
    if (numPackets <= 0) {
        WDXLogInfo("Completly synced collectionID: %@", collectionID);
        return endRun(run, true);
    }
    WDXLogInfo("Received %@ packets for collectionID: %@", packets, collectionID);
    const std::string latest = latestVersion(collectionID).value_or(ORVOInitialCollectionVersion);
    // Packets came but the version stands still, so the next request would be the same as the last
    // one. Without this check the run could go on forever.
    if (latest == run->passStartVersion) {
        WDXLogError("Diff pass for collectionID: %@ applied nothing after version %@; ending the run", collectionID,
                    latest);
        return endRun(run, false);
    }
    // sendPass() has counted the pass that just ended, so a run sends at most kMaximumPassesPerRun
    // requests. The changes applied so far stay, and a later run starts from the version reached.
    if (run->passes >= kMaximumPassesPerRun) {
        WDXLogError("Diff run for collectionID: %@ reached %d passes; ending it at version %@", collectionID,
                    kMaximumPassesPerRun, latest);
        return endRun(run, false);
    }
    sendPass(run, latest);
}

void ORVOGenericCollectionManager::endRun(const std::shared_ptr<DiffRun>& run, bool success) {
    const std::string& collectionID = run->info->collectionID();
    bool catchUp = false;
    {
        platform::MutexLock lock(mutex_);
        auto it = runs_.find(collectionID);
        // Only this run's own entry is erased: had another run claimed the collection meanwhile,
        // its entry has to stay.
        if (it != runs_.end() && it->second == run) runs_.erase(it);
        // A run that failed is not followed by another: a server whose answers
        // never fill the gap cannot keep the manager busy.
        if (catchUpWanted_.count(collectionID)) {
            // After a success the wanted version stays in the map, where runCatchUp() takes it.
            // After a failure it is dropped, so that the next gap can schedule a catch-up again.
            if (success)
                catchUp = true;
            else
                catchUpWanted_.erase(collectionID);
        }
    }
    // Whoever hears of the end reads the run's progress from the store.
    writeLatestVersionNow(collectionID);
    // The store is set first and the cached flag after it. The cache is overwritten on purpose, as
    // hasSyncedOnce() may have remembered a false while the run was going on.
    if (success && !vantorUserStore_->hasSyncedOnceForCollectionID(collectionID)) {
        vantorUserStore_->setHasSyncedOnceForCollectionID(collectionID);
        platform::MutexLock lock(mutex_);
        syncedOnce_[collectionID] = true;
    }
    // Posted before the completion is called and with the mutex free. Observers get the collection
    // ID and whether the run succeeded.
    platform::NotificationCenter::defaultCenter().post(
        ORVOCollectionFetchCompletionNotification, this,
        Value(Dictionary{{ORVOCollectionIDKey, Value(collectionID)}, {ORVOStatusKey, Value::boolean(success)}}));
    if (run->completion) run->completion(success);
    if (catchUp) {
        auto info = run->info;
        // Queued and not called directly, since this method may be running on the context's queue
        // or in a callback of the client, and triggers belong on the serial queue.
        enqueue([info](ORVOGenericCollectionManager& self) { self.runCatchUp(info); });
    }
}

void ORVOGenericCollectionManager::scheduleCatchUp(const ORVOStaticCollectionInfoPtr& info,
                                                   const std::string& missingVersion) {
    {
        platform::MutexLock lock(mutex_);
        // The map holds one entry a collection, however many gaps are seen. With "v5" wanted, a
        // later "v8" raises the entry to "v8", and a "v6" after that changes nothing.
        auto [it, added] = catchUpWanted_.emplace(info->collectionID(), missingVersion);
        if (!added) {  // one is scheduled already
            if (it->second < missingVersion) it->second = missingVersion;
            return;
        }
        // The entry was made under this same lock, so the end of the running run is bound to see
        // it: endRun() removes the run and looks for wanted catch-ups in one locked step.
        if (runs_.count(info->collectionID())) return;  // the running run's end schedules it
    }
    enqueue([info](ORVOGenericCollectionManager& self) { self.runCatchUp(info); });
}

void ORVOGenericCollectionManager::runCatchUp(const ORVOStaticCollectionInfoPtr& info) {
    std::string missingVersion;
    {
        platform::MutexLock lock(mutex_);
        // Leaves the entry in the map, because the end of that run looks for it.
        if (runs_.count(info->collectionID())) return;  // that run's end schedules it again
        auto it = catchUpWanted_.find(info->collectionID());
        if (it == catchUpWanted_.end()) return;
        // Taken out before the trigger, so that a gap seen from now on makes a new entry and
        // schedules a catch-up of its own.
        missingVersion = std::move(it->second);
        catchUpWanted_.erase(it);
    }
    // Nothing to fetch when the gap was filled meanwhile.
    auto latest = latestVersion(info->collectionID());
    if (latest && !(*latest < missingVersion)) return;
    WDXLogInfo("Fetching the changes of collectionID: %@ that a pushed change skipped", info->collectionID());
    // The false turns off the comparison with the app configuration, which would otherwise hold
    // the catch-up back when it lists nothing newer than the stored version.
    triggerSyncForCollectionIDInfo(info, nullptr, false);
}

// Without a run there is nothing to mark: the failed change may have been a pushed one.
// passSucceeded() reads the flag and ends the run instead of sending another pass.
void ORVOGenericCollectionManager::markRunFailed(const std::string& collectionID) {
    platform::MutexLock lock(mutex_);
    auto it = runs_.find(collectionID);
    if (it != runs_.end()) it->second->failed = true;
}

// ---- subscriptions ----

void ORVOGenericCollectionManager::handleSubscriptionForCollectionInfo(const ORVOStaticCollectionInfoPtr& info) {
    const std::string& collectionID = info->collectionID();
    const bool shouldSubscribe = info->shouldSubscribe();
    // Attached even when the store already says subscribed. That flag only saves a request to the
    // server; the listener is what brings the pushed changes to this manager.
    if (shouldSubscribe) service_->attachListener(collectionID, info->itemClass(), diffHandlerFor(info));
    // Nothing is sent when the store's flag already agrees with the registration, be that
    // subscribed or not.
    if (vantorUserStore_->isSubscribedForCollectionID(collectionID) == shouldSubscribe) return;
    // The block holds the store and not the manager, so a confirmation is recorded even if the
    // manager is gone by then.
    auto store = vantorUserStore_;
    VoidBlock confirmed = [store, collectionID, shouldSubscribe] {
        // Runs only on success. After a failure the flag still differs from the registration, so
        // the next sync trigger sends the request again.
        store->setIsSubscribedForCollectionID(collectionID, shouldSubscribe);
    };
    if (shouldSubscribe)
        subscribeToCollectionInfo(info, std::move(confirmed), nullptr);
    else
        unsubscribeToCollectionID(collectionID, std::move(confirmed), nullptr);
}

void ORVOGenericCollectionManager::subscribeToCollectionInfo(const ORVOStaticCollectionInfoPtr& info, VoidBlock success,
                                                             VoidBlock failure) {
    // A copy, since the blocks below capture it and may run long after this call has returned.
    const std::string collectionID = info->collectionID();
    WDXLogInfo("Initiating subscribe for collection id: %@", collectionID);
    service_->subscribe(
        std::make_shared<ORVOSubscribeRequest>(collectionID),
        uniquingTag("subscribeToCollectionInfo:success:failure:", collectionID), info->itemClass(),
        diffHandlerFor(info),
        [collectionID, success = std::move(success)] {
            WDXLogInfo("subscribed successfully to collectionID [ %@ ]", collectionID);
            if (success) success();
        },
        [collectionID, failure = std::move(failure)](const platform::ErrorPtr& error) {
            WDXLogError("Failed to subscribe to collectionID [ %@ ] with error: %@", collectionID, errorSummary(error));
            if (failure) failure();
        });
}

void ORVOGenericCollectionManager::unsubscribeToCollectionID(const std::string& collectionID, VoidBlock success,
                                                             VoidBlock failure) {
    WDXLogInfo("Initiating unsubscribe for collection id: %@", collectionID);
    service_->unsubscribe(
        std::make_shared<ORVOUnSubscribeRequest>(collectionID),
        uniquingTag("unsubscribeToCollectionID:success:failure:", collectionID),
        [collectionID, success = std::move(success)] {
            WDXLogInfo("unsubscribed successfully to collectionID [ %@ ]", collectionID);
            if (success) success();
        },
        [collectionID, failure = std::move(failure)](const platform::ErrorPtr& error) {
            WDXLogError("Failed to unsubscribe to collectionID [ %@ ] with error: %@", collectionID,
                        errorSummary(error));
            if (failure) failure();
        });
}

// ---- applying diffs ----

void ORVOGenericCollectionManager::handleDiffForCollectionInfo(const ORVOStaticCollectionInfoPtr& info,
                                                               const std::shared_ptr<ORVOCollectionItemDiff>& diff,
                                                               const Value& payload) {
    // Built before the lock is taken, because hasSyncedOnce() locks the same mutex.
    PendingDiff pending{info, diff, payload, hasSyncedOnce(info->collectionID())};
    bool schedule = false;
    {
        platform::MutexLock lock(mutex_);
        pendingDiffs_.push_back(std::move(pending));
        // Only the first diff of a batch schedules the work; those that arrive before it runs just
        // join the list. If 300 diffs come in ahead of the context, it runs one block for all 300
        // and can save them together.
        if (!applyScheduled_) schedule = applyScheduled_ = true;
    }
    if (!schedule) return;
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    backgroundMOC_->perform([weak] {
        if (auto self = weak.lock()) self->applyPendingDiffs();
    });
}

void ORVOGenericCollectionManager::applyPendingDiffs() {
    std::vector<PendingDiff> batch;
    {
        platform::MutexLock lock(mutex_);
        // The list is emptied and the flag cleared under one lock. A diff that arrives later finds
        // the flag down and schedules a new block; were the two steps apart, it could join a list
        // that nobody comes back for.
        batch.swap(pendingDiffs_);
        applyScheduled_ = false;
    }
    // Each collection's consecutive diffs are applied and saved together.
    std::size_t begin = 0;
    // Diffs of collections A, A, B, A make three segments: two of A, one of B, one of A. Joining
    // all of A would apply changes out of their order of arrival.
    while (begin < batch.size()) {
        const std::string& collectionID = batch[begin].info->collectionID();
        std::size_t end = begin + 1;
        while (end < batch.size() && batch[end].info->collectionID() == collectionID) ++end;
        std::vector<PendingDiff> segment(std::make_move_iterator(batch.begin() + begin),
                                         std::make_move_iterator(batch.begin() + end));
        applyDiffsOfOneCollection(segment);
        begin = end;
    }
}

// One collection's consecutive diffs on the background context: each change
// is stored in turn, and what was stored since the last commit is saved
// together with the version it reached.
class ORVOGenericCollectionManager::DiffBatch {
public:
    // A change that was stored, or handed on unstored, and that the processing block and the
    // notification still have to hear about once the batch is saved.
    struct Applied {
        // The place of its diff in `diffs_`, from which redoSinceCommit() stores the change again
        // and the caller reads its item ID and time.
        std::size_t index;
        Value object;  // for the callback
        bool isDeleted;
    };

    // Needs at least one diff, as the registration is taken from the first; the segments made by
    // applyPendingDiffs() have one. The members are initialized in the order of their declaration,
    // and later ones read earlier ones: the collection ID comes from `info0_`, the versions from
    // `storedLatest_`.
    DiffBatch(ORVOGenericCollectionManager& manager, std::vector<PendingDiff>& diffs)
        : diffs_(diffs),
          MOC_(manager.backgroundMOC_),
          info0_(*diffs.front().info),
          collectionID_(info0_.collectionID()),
          stores_(info0_.shouldSaveToMOC()),
          storedLatest_(manager.latestVersion(collectionID_)),
          latest_(storedLatest_),
          committedLatest_(storedLatest_),
          itemClass_(dynamic_cast<const ORVOCollectionItemClass*>(info0_.modelClass().get())) {
        applied_.reserve(diffs.size());
        // Generic items are looked up through the store's index and what this
        // batch touched, never by scanning the context's unsaved objects. The
        // stored items the batch names are read up front, a few hundred to a
        // query; an item leaves that table once the batch changes it.
        if (stores_ && itemClass_) prefetched_ = manager.prefetchStoredItems(*itemClass_, collectionID_, diffs);
        // Other stored-entity classes may read the batch's items at once too;
        // what they read serves until the batch is applied and saved.
        if (stores_ && !itemClass_)
            prepared_ = info0_.modelClass()->prepareForItemIDs(collectionID_, itemIDsOf(diffs), MOC_);
    }

    // Stores the diffs that follow the stored version in turn, then saves.
    void apply() {
        for (std::size_t i = 0; i < diffs_.size(); ++i) {
            const PendingDiff& entry = diffs_[i];
            // Skipped diffs do not stop the batch: a stale one in the middle leaves the version
            // alone, and the diff after it may still follow.
            if (!follows(entry)) continue;
            const auto& diff = entry.diff;
            const auto& change = diff->change;
            // An item deleted earlier in this batch leaves the store before it is made again.
            if (stores_ && change && !change->isDeleted && change->itemID && deletedInBatch_.count(*change->itemID) &&
                !commit()) {
                failed_ = true;
                break;
            }
            Value object;
            bool isDeleted = false;
            // The batch stops at the first change that cannot be stored, as later ones build on a
            // version that was not reached. If changes 1 and 2 are stored and 3 fails, 1 and 2 are
            // made again, the commit below saves them, and the version stays at 2.
            if (!store(entry, &object, &isDeleted)) {
                failed_ = true;
                redoSinceCommit();
                break;
            }
            applied_.push_back({i, std::move(object), isDeleted});
            // Moves only after the change was stored, so `latest_` does not claim more than the
            // context holds.
            latest_ = diff->currentVersion;
        }
        if (!commit()) failed_ = true;
    }

    const std::string& collectionID() const { return collectionID_; }
    bool stores() const { return stores_; }
    const std::optional<std::string>& storedLatest() const { return storedLatest_; }
    const std::optional<std::string>& latest() const { return latest_; }
    const std::vector<Applied>& applied() const { return applied_; }
    bool failed() const { return failed_; }
    // The version a catch-up fetches up to; nullopt when none is needed.
    std::optional<std::string> catchUpVersion() const {
        return catchUpNeeded_ ? std::optional<std::string>(missingVersion_) : std::nullopt;
    }

private:
    // Whether the diff moves the collection on from the version reached so
    // far; a diff whose data cannot be read moves the version past it and
    // is not stored either.
    bool follows(const PendingDiff& entry) {
        const auto& diff = entry.diff;
        // A null diff has no previous version and so is turned down by the test below, which keeps
        // the code after it free of null checks on the diff.
        const std::optional<std::string> previous = diff ? diff->previousVersion : std::nullopt;
        if (!latest_ || !previous || *latest_ != *previous) {
            WDXLogError(
                "ignoring the collections update coz of version for collectionID %@ mismatch. savedVersion %@, "
                "prevVersion %@",
                collectionID_, optionalText(latest_), optionalText(previous));
            // A change from beyond the stored version: the ones between are
            // fetched, up to and including this one, which is gone for good
            // once dropped. A later change that fills the gap before the
            // fetch runs does not bring this one back.
            if (latest_ && previous && *latest_ < *previous) {
                // With "v3" reached, a diff from "v5" to "v6" is dropped and "v6" becomes the
                // version to catch up to; the highest dropped one is kept. A diff from before "v3"
                // is a repeat and needs no fetch. `diff` is not null here, because `previous` was
                // read from it.
                const std::string& dropped = diff->currentVersion.value_or(*previous);
                if (!catchUpNeeded_ || missingVersion_ < dropped) missingVersion_ = dropped;
                catchUpNeeded_ = true;
            }
            return false;
        }
        // A change from "v4" to "v4" or back to "v3" would leave the version standing or turn it
        // back, and commit() takes an unchanged version as a sign that there is nothing to save.
        if (!diff->currentVersion || !(*diff->currentVersion > *previous)) {
            WDXLogError("ignoring the collections update for collectionID %@: version %@ does not follow %@",
                        collectionID_, optionalText(diff->currentVersion), *previous);
            return false;
        }
        const auto& change = diff->change;
        // Only a text that is there but gave no value counts as unreadable; an absent or empty one
        // is allowed. Registrations that do not store are exempt, as their block gets the item
        // with its text.
        const bool unreadable =
            change && stores_ && !change->isDeleted && change->data && !change->data->empty() && entry.payload.isNil();
        if (unreadable) {
            // Fetching it again would give the same text: the collection
            // moves past it, or no later change could ever apply. Its data
            // stays out of the log.
            WDXLogError("Skipping change of item %@ of collectionID %@ at version %@: its data cannot be read",
                        optionalText(change->itemID), collectionID_, *diff->currentVersion);
            // The version moves although false is returned, so the next diff can follow. No
            // Applied entry is made, hence no callback and no notification, but the next commit
            // still records the version.
            latest_ = diff->currentVersion;
            return false;
        }
        return true;
    }

    // Finds an item as this batch sees it, from the newest knowledge to the oldest: made since the
    // last commit, deleted since then, read up front, and last a query. The deletions have to come
    // before the query, which ignores unsaved changes and would find the deleted object again.
    ManagedObjectPtr lookUp(const std::string& itemID) {
        if (auto it = touched_.find(itemID); it != touched_.end()) return it->second;
        if (deletedInBatch_.count(itemID)) return nullptr;
        // A null entry is an answer too: the item was looked for and is not stored, so no query is
        // made. Only an ID without an entry goes on to the store.
        if (auto it = prefetched_.find(itemID); it != prefetched_.end()) return it->second;
        return storedItem(MOC_, *itemClass_, collectionID_, itemID);
    }

    // The store operation of one change; false when it could not be made.
    bool store(const PendingDiff& entry, Value* object, bool* isDeleted) {
        const auto& change = entry.diff->change;
        if (!change) {
            // A diff without a change has nothing to store or delete: it only
            // moves the version on (a stored registration gets no callback).
            if (stores_) WDXLogError("Creating collection item failed with error : %@", Value());
            *object = Value();
            *isDeleted = false;
            return true;
        }
        // Registrations that do not store hand the change itself to their block. Nothing can fail
        // here, so the version moves with every such diff.
        if (!stores_) {
            *object = Value(change);
            *isDeleted = change->isDeleted;
            return true;
        }
        if (change->isDeleted) {
            // The object is gone afterwards, so the callback gets the item's ID in its place.
            storeDeletion(entry, *change);
            *object = optionalText(change->itemID);
            *isDeleted = true;
            return true;
        }
        ManagedObjectPtr stored = storeItem(entry, *change);
        if (!stored) return false;
        *object = Value(stored);
        *isDeleted = false;
        return true;
    }

    void storeDeletion(const PendingDiff& entry, const ORVOStringCollectionItem& change) {
        // A deletion without an ID touches nothing, yet store() reports success and the version
        // moves past it.
        if (!change.itemID) return;
        if (itemClass_) {
            if (auto existing = lookUp(*change.itemID)) MOC_->deleteObject(existing);
            touched_.erase(*change.itemID);
            prefetched_.erase(*change.itemID);
        } else {
            entry.info->modelClass()->deleteCollectionItemWithCollectionID(collectionID_, *change.itemID, MOC_);
        }
        // Noted even when no such item was found. If a later change of the batch makes the same ID
        // again, apply() commits first.
        deletedInBatch_.insert(*change.itemID);
    }

    // The item made or updated; nullptr (after an ERROR line) when it could not be.
    ManagedObjectPtr storeItem(const PendingDiff& entry, const ORVOStringCollectionItem& change) {
        platform::ErrorPtr error;
        ManagedObjectPtr stored;
        if (itemClass_) {
            ManagedObjectPtr existing = change.itemID ? lookUp(*change.itemID) : nullptr;
            stored = itemClass_->createOrUpdateCollectionItem(existing, collectionID_, change.itemID, change.createdAt,
                                                              change.updatedAt, entry.payload, MOC_, &error);
            if (stored) {
                touched_[*change.itemID] = stored;
                prefetched_.erase(*change.itemID);
            }
        } else {
            // Other entity classes look the item up themselves. They get the name of the diff
            // method, for pushed changes as well, and a flag that is true while the collection had
            // no complete sync behind it.
            stored = entry.info->modelClass()->createOrUpdateCollectionID(
                collectionID_, change, entry.payload, std::string(ORVOGetCollectionDiffFragmentedMethodName),
                !entry.hasSyncedOnce, MOC_, &error);
        }
        if (!stored) WDXLogError("Creating collection item failed with error : %@", errorSummary(error));
        return stored;
    }

    // Saves what was applied since the last commit, with the version record.
    bool commit() {
        // Each stored change moves the version, so an equal version means that nothing was applied
        // since the last commit. Registrations that do not store skip the save and only update the
        // counters below.
        if (stores_ && latest_ != committedLatest_) {
            platform::ErrorPtr error;
            // The version is put into the context before the save, so items and version reach the
            // store together or not at all. A model without the version record counts as recorded,
            // and then only the user store knows the version.
            const bool recorded = !ORVOCollectionVersionRecord::isAvailable(*MOC_) ||
                                  ORVOCollectionVersionRecord::setLatestVersion(MOC_, collectionID_, *latest_, &error);
            // A failed save has been rolled back by saveMOCIfNeeded() already; this covers the
            // case where the save is not even tried.
            if (!recorded) MOC_->rollback();
            if (!recorded || !saveMOCIfNeeded(MOC_)) {
                WDXLogError(
                    "Changes of collectionID %@ up to version %@ were not saved; the collection stays at version %@",
                    collectionID_, optionalText(latest_), optionalText(committedLatest_));
                // Drops the entries of unsaved changes, so their callbacks and notifications do
                // not go out. With 2 entries committed at "v3" and two more up to "v5", a failed
                // save leaves 2 entries and "v3".
                applied_.resize(committedCount_);
                latest_ = committedLatest_;
                touched_.clear();
                deletedInBatch_.clear();
                return false;
            }
        }
        committedLatest_ = latest_;
        committedCount_ = applied_.size();
        touched_.clear();
        deletedInBatch_.clear();
        return true;
    }

    // After a change that could not be stored: drops the half-made change
    // and makes the ones after the last commit again.
    void redoSinceCommit() {
        if (!stores_) return;
        // A rollback takes back everything unsaved, the good changes with the half-made one, which
        // is why those since the last commit have to be made again.
        MOC_->rollback();
        touched_.clear();
        deletedInBatch_.clear();
        for (std::size_t k = committedCount_; k < applied_.size(); ++k) {
            // Replaces the object in the entry as well: the earlier one was undone by the rollback
            // and must not reach the callback.
            if (!store(diffs_[applied_[k].index], &applied_[k].object, &applied_[k].isDeleted)) {
                // If a change that went well before now fails, everything since the last commit is
                // given up and the version returns to the committed one.
                MOC_->rollback();
                applied_.resize(committedCount_);
                latest_ = committedLatest_;
                break;
            }
        }
    }

    // Like the next two members, a reference into the caller or the manager: the batch must not
    // outlive the call that made it.
    std::vector<PendingDiff>& diffs_;
    const ManagedObjectContextPtr& MOC_;
    const ORVOStaticCollectionInfo& info0_;
    const std::string collectionID_;
    const bool stores_;
    // The version before the batch. The caller compares it with latest() to see whether there is a
    // new version to record.
    const std::optional<std::string> storedLatest_;
    // The version reached so far, unsaved changes included.
    std::optional<std::string> latest_;
    // What the last commit holds.
    std::optional<std::string> committedLatest_;
    // The first `committedCount_` entries of `applied_` are saved; those behind them belong to the
    // open transaction.
    std::size_t committedCount_ = 0;
    std::vector<Applied> applied_;
    bool failed_ = false;
    bool catchUpNeeded_ = false;
    // Holds a version only while `catchUpNeeded_` is true.
    std::string missingVersion_;
    const ORVOCollectionItemClass* itemClass_;
    // Objects made or updated since the last commit, not over the whole batch; after a commit the
    // store itself can be asked.
    std::unordered_map<std::string, ManagedObjectPtr> touched_;
    // Emptied by each commit in spite of its name, since a saved deletion is visible to the
    // queries.
    std::unordered_set<std::string> deletedInBatch_;
    std::unordered_map<std::string, ManagedObjectPtr> prefetched_;  // nullptr: not stored
    // Never read here, only held, so that what the entity class prepared lives as long as the
    // batch.
    std::shared_ptr<const void> prepared_;
};

// Stores the diffs first and tells of them afterwards: the processing block and the notifications
// only hear of changes that were saved, and by then the new version is recorded, so whoever asks
// for it from there gets the new one.
void ORVOGenericCollectionManager::applyDiffsOfOneCollection(std::vector<PendingDiff>& diffs) {
    DiffBatch batch(*this, diffs);
    batch.apply();
    const std::string& collectionID = batch.collectionID();
    if (batch.latest() != batch.storedLatest()) recordLatestVersion(batch.latest(), collectionID);
    // Only now: the catch-up reads the version this batch reached.
    if (const auto missing = batch.catchUpVersion(); missing && !batch.failed())
        scheduleCatchUp(diffs.front().info, *missing);
    for (const auto& done : batch.applied()) {
        const auto& entry = diffs[done.index];
        const auto& change = entry.diff->change;
        // For a stored registration a diff without a change moves the version silently. One that
        // does not store still has its block called, with a nil object.
        if (const auto& block = entry.info->itemProcessingBlock(); block && (change || !batch.stores()))
            block(done.object, done.isDeleted);
        postCollectionUpdateNotification(
            collectionID,
            Dictionary{{ORVOCollectionItemIDKey, change ? optionalText(change->itemID) : Value()},
                       {ORVOCollectionItemLastUpdateTimeKey, change ? optionalText(change->updatedAt) : Value()}});
    }
    // Still ahead of the pass's completion, which waits behind this block on the context's queue.
    if (batch.failed()) markRunFailed(collectionID);
}

std::vector<std::string> ORVOGenericCollectionManager::itemIDsOf(const std::vector<PendingDiff>& diffs) {
    std::vector<std::string> itemIDs;
    // The views point at the strings inside the diffs, which do not move here. Views into
    // `itemIDs` would dangle, as the vector moves its strings when it grows.
    std::unordered_set<std::string_view> seen;
    for (const auto& entry : diffs) {
        const auto& change = entry.diff ? entry.diff->change : nullptr;
        if (change && change->itemID && seen.insert(*change->itemID).second) itemIDs.push_back(*change->itemID);
    }
    return itemIDs;
}

// Reads the stored items named by the diffs in a few queries instead of one each. An object in the
// result is the stored item, null means not stored, and an ID without an entry is unknown, which
// lookUp() settles with a query of its own.
std::unordered_map<std::string, ManagedObjectPtr> ORVOGenericCollectionManager::prefetchStoredItems(
    const ORVOCollectionItemClass& itemClass, const std::string& collectionID, const std::vector<PendingDiff>& diffs) {
    // 1200 different IDs make three queries, of 500, 500 and 200 IDs.
    constexpr std::size_t kIDsPerQuery = 500;
    std::unordered_map<std::string, ManagedObjectPtr> found;
    const std::vector<std::string> itemIDs = itemIDsOf(diffs);
    // Every ID starts as not stored, and the queries then fill in those they find.
    for (const auto& itemID : itemIDs) found.emplace(itemID, nullptr);
    for (std::size_t begin = 0; begin < itemIDs.size(); begin += kIDsPerQuery) {
        const std::size_t end = std::min(itemIDs.size(), begin + kIDsPerQuery);
        platform::Array ids;
        ids.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) ids.push_back(Value(itemIDs[i]));
        platform::FetchRequest request(itemClass.className());
        request.setPredicate(platform::Predicate::andPredicateWithSubpredicates(
            {platform::Predicate::equal("collectionID", Value(collectionID)),
             platform::Predicate::in("itemID", std::move(ids))}));
        request.setIncludesPendingChanges(false);
        auto objects = backgroundMOC_->executeFetchRequest(request);
        if (!objects) {
            // Unknown, not absent: these items are looked up one by one.
            for (std::size_t i = begin; i < end; ++i) found.erase(itemIDs[i]);
            continue;
        }
        for (const auto& object : *objects) {
            const Value itemID = object->value("itemID");
            if (!itemID.isString()) continue;
            auto& slot = found[itemID.stringRef()];
            // Keeps the first of several matches, as storedItem() does.
            if (slot) {
                WDXLogError("There should be not more than one collection item matching itemID");
                continue;
            }
            slot = object;
        }
    }
    return found;
}

void ORVOGenericCollectionManager::postCollectionUpdateNotification(const std::string& collectionID,
                                                                    const Dictionary& info) {
    Dictionary userInfo{{ORVOCollectionIDKey, Value(collectionID)}};
    // Nil values are left out, so an observer finds a key only if there is a value behind it; a
    // change without an item ID is posted with the collection ID alone.
    for (const auto& [key, value] : info)
        if (!value.isNil()) userInfo.set(key, value);
    platform::NotificationCenter::defaultCenter().post(ORVOCollectionDidUpdateNotification, nullptr,
                                                       Value(std::move(userInfo)));
}

bool ORVOGenericCollectionManager::saveMOCIfNeeded(const ManagedObjectContextPtr& MOC) {
    // Having nothing to save is a success, so callers can go on to their callbacks.
    if (!MOC->hasChanges()) {
        WDXLogVerbose("ignoring core data save as there are no uncommited changes");
        return true;
    }
    platform::ErrorPtr error;
    if (MOC->save(&error)) return true;
    WDXLogError("Saving the collection changes failed, rolling them back: %@", errorSummary(error));
    // Without this the changes would stay in the context and go into the next save, mixed with
    // later work. Objects that the caller got since the last save must not be used after a false.
    MOC->rollback();
    return false;
}

// Called for each incoming diff, so the store's answer is remembered. The store is asked without
// the mutex, which keeps others from waiting on it.
bool ORVOGenericCollectionManager::hasSyncedOnce(const std::string& collectionID) {
    {
        platform::MutexLock lock(mutex_);
        if (auto it = syncedOnce_.find(collectionID); it != syncedOnce_.end()) return it->second;
    }
    const bool synced = vantorUserStore_->hasSyncedOnceForCollectionID(collectionID);
    platform::MutexLock lock(mutex_);
    // emplace() does not overwrite: if a run ended between the two locks and wrote true, that
    // stays and is returned, not the older false read from the store.
    return syncedOnce_.emplace(collectionID, synced).first->second;
}

// While a version waits to be written, the store's own answer is out of date, so the map is asked
// first. Code in this class that needs the current version goes through here and not to the store.
std::optional<std::string> ORVOGenericCollectionManager::latestVersion(const std::string& collectionID) const {
    {
        platform::MutexLock lock(mutex_);
        if (auto it = unwrittenVersions_.find(collectionID); it != unwrittenVersions_.end()) return it->second.first;
    }
    return vantorUserStore_->latestVersionForCollectionID(collectionID);
}

void ORVOGenericCollectionManager::recordLatestVersion(const std::optional<std::string>& version,
                                                       const std::string& collectionID, bool now) {
    if (!version) return;
    if (now) {
        // Lock order: versionWriteMutex_ first, then mutex_, here as in the queued write below.
        // The first keeps writes to the store apart, while the second is held only for the moments
        // the map is touched, so readers do not wait for a file write.
        platform::MutexLock writing(versionWriteMutex_);
        {
            platform::MutexLock lock(mutex_);
            // Set before the store is written, so that latestVersion() gives the new version
            // already during the write.
            unwrittenVersions_[collectionID].first = *version;
        }
        vantorUserStore_->updateLatestVersion(*version, collectionID);
        platform::MutexLock lock(mutex_);
        auto it = unwrittenVersions_.find(collectionID);
        // The second part of an entry counts its queued writes. While there are some, the entry
        // stays: each of them expects it, finds the version stored and counts itself off.
        if (it != unwrittenVersions_.end() && it->second.second == 0) unwrittenVersions_.erase(it);
        return;
    }
    {
        platform::MutexLock lock(mutex_);
        auto& entry = unwrittenVersions_[collectionID];
        entry.first = *version;
        ++entry.second;
    }
    // The store writes its whole file for each version: the writes run on the
    // serial queue, each writing the newest version known when it runs, and
    // until the last one is done the manager answers from memory.
    auto store = vantorUserStore_;
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    // If "v1", "v2" and "v3" are recorded before the queue gets to them, the first write stores
    // "v3", the next two find it stored, and the last brings the count to 0 and removes the entry.
    // From then on the store answers.
    serialQueue_->addOperation([weak, store, version = *version, collectionID] {
        auto self = weak.lock();
        if (!self) {
            // The manager went away with writes queued: they still land, in order.
            if (store->latestVersionForCollectionID(collectionID) != version)
                store->updateLatestVersion(version, collectionID);
            return;
        }
        platform::MutexLock writing(self->versionWriteMutex_);
        if (!self->writeNewestVersion(collectionID)) return;
        platform::MutexLock lock(self->mutex_);
        auto it = self->unwrittenVersions_.find(collectionID);
        if (it != self->unwrittenVersions_.end() && --it->second.second <= 0) self->unwrittenVersions_.erase(it);
    });
}

// Stores the version without touching the count of queued writes, so the entry stays until they
// have run.
void ORVOGenericCollectionManager::writeLatestVersionNow(const std::string& collectionID) {
    platform::MutexLock writing(versionWriteMutex_);
    writeNewestVersion(collectionID);
}

// The caller holds versionWriteMutex_ and not mutex_, which is taken here. False means that the
// map has no version waiting for this collection.
bool ORVOGenericCollectionManager::writeNewestVersion(const std::string& collectionID) {
    std::string newest;
    {
        platform::MutexLock lock(mutex_);
        auto it = unwrittenVersions_.find(collectionID);
        if (it == unwrittenVersions_.end()) return false;
        newest = it->second.first;
    }
    // An earlier write may have stored it already; the writes still queued
    // find it written and skip it.
    if (vantorUserStore_->latestVersionForCollectionID(collectionID) != newest)
        vantorUserStore_->updateLatestVersion(newest, collectionID);
    return true;
}

// Moves the version without a diff, for the first page of the newest items. It uses the background
// context and so has to run on that context's queue, as finishPage() does.
bool ORVOGenericCollectionManager::advanceLatestVersion(const std::string& collectionID, const std::string& version) {
    auto latest = latestVersion(collectionID);
    if (latest && !(*latest < version)) return false;
    // The record beside the items is saved before the user store is written. If the process ends
    // between the two, the user store is the one behind, which reconcileVersionRecords() can mend
    // at the next start.
    if (ORVOCollectionVersionRecord::isAvailable(*backgroundMOC_)) {
        platform::ErrorPtr error;
        if (!ORVOCollectionVersionRecord::setLatestVersion(backgroundMOC_, collectionID, version, &error) ||
            !saveMOCIfNeeded(backgroundMOC_)) {
            WDXLogError("Could not record version %@ of collectionID %@", version, collectionID);
            return false;
        }
    }
    recordLatestVersion(version, collectionID, true);
    return true;
}

// ---- paging ----

void ORVOGenericCollectionManager::fetchMoreRequestForCollectionID(const std::string& collectionID,
                                                                   CompletionBlock completion) {
    // The page continues where the last one stopped, as the oldest version reached is kept in the
    // user store and not by the caller.
    enqueue([collectionID, completion = std::move(completion)](ORVOGenericCollectionManager& self) mutable {
        if (auto info = self.registrationFor(collectionID))
            self.getLatestCollectionItemsForCollectionIDInfo(info, kLatestItemsBatchSize, std::move(completion));
    });
}

void ORVOGenericCollectionManager::getLatestCollectionItemsForCollectionIDInfo(const ORVOStaticCollectionInfoPtr& info,
                                                                               std::uint64_t batchSize,
                                                                               CompletionBlock completion) {
    const std::string& collectionID = info->collectionID();
    // Test and insertion further down take the lock separately. That holds because both happen in
    // one step of the serial queue; elsewhere IDs are only removed.
    if (enqueuedLatest_.withLock([&](const std::set<std::string>& ids) { return ids.count(collectionID) > 0; })) {
        WDXLogInfo("Ignoring get latest collection items diff trigger as one is already in queue for : %@",
                   collectionID);
        if (completion) completion(false);
        return;
    }
    // finishPage() stores the initial version when a page was the last one. There is nothing older
    // to ask for, and the completion hears success without a request.
    const auto oldest = vantorUserStore_->oldestVersionForCollectionID(collectionID);
    if (oldest && *oldest == ORVOInitialCollectionVersion) {
        if (completion) completion(true);
        return;
    }
    enqueuedLatest_.withLock([&](std::set<std::string>& ids) { ids.insert(collectionID); });
    auto page = std::make_shared<PageRequest>();
    page->info = info;
    page->batchSize = batchSize;
    page->completion = std::move(completion);
    // Without an oldest version the request has no upper limit and brings the newest items.
    auto payload = std::make_shared<ORVOGetLatestCollectionRequestPayload>(collectionID, batchSize, oldest);
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    service_->triggerLatestCollectionItems(
        payload, uniquingTag("getLatestCollectionItemsForCollectionIDInfo:batchSize:completion:", collectionID),
        info->itemClass(),
        [weak, page](const std::shared_ptr<ORVOStringCollectionItem>& item, const Value& data) {
            auto self = weak.lock();
            if (!self) return;
            // The items go through the context's queue in the order they come, and the completion
            // below follows the same way, so the page is finished only after its last item was
            // applied.
            self->backgroundMOC_->perform([weak, page, item, data] {
                if (auto self = weak.lock()) self->applyPageItem(page, item, data);
            });
        },
        [weak, page](const std::shared_ptr<ORVOCollectionsCompletionMessage>& message) {
            auto self = weak.lock();
            if (!self) return;
            const long long numPackets = message ? message->numPacketsValue() : 0;
            WDXLogInfo("Fetch %@ packets for collectionID: %@", packetsText(message), page->info->collectionID());
            self->backgroundMOC_->perform([weak, page, numPackets] {
                auto self = weak.lock();
                if (!self) return;
                // With a batch size of 50, an answer of 30 packets was the last page, and the
                // initial version marks that. Exactly 50 leave the oldest item's time in place,
                // and another page is asked for next time.
                if (numPackets < static_cast<long long>(page->batchSize)) page->oldest = ORVOInitialCollectionVersion;
                self->finishPage(page, true);
            });
        },
        [weak, page](const platform::ErrorPtr&) {
            auto self = weak.lock();
            if (!self) return;
            WDXLogError("Get Latest Collection Items diff request for collectionID:%@ failed",
                        page->info->collectionID());
            // Also sent through the context's queue, behind the items that did arrive, so the ID
            // is not released while they are still being applied.
            self->backgroundMOC_->perform([weak, page] {
                if (auto self = weak.lock()) self->finishPage(page, false);
            });
        });
}

void ORVOGenericCollectionManager::applyPageItem(const std::shared_ptr<PageRequest>& page,
                                                 const std::shared_ptr<ORVOStringCollectionItem>& item,
                                                 const Value& data) {
    if (!item) return;
    const auto& info = *page->info;
    const std::string& collectionID = info.collectionID();
    const auto& block = info.itemProcessingBlock();
    if (!info.shouldSaveToMOC()) {
        if (block) block(Value(item), false);
    } else if (item->isDeleted) {
        if (item->itemID)
            info.modelClass()->deleteCollectionItemWithCollectionID(collectionID, *item->itemID, backgroundMOC_);
        // Each item of a page is saved on its own, unlike the diffs, and the block hears of it
        // only when the save went well.
        if (saveMOCIfNeeded(backgroundMOC_) && block) block(optionalText(item->itemID), true);
    } else {
        platform::ErrorPtr error;
        auto stored = info.modelClass()->createOrUpdateCollectionID(
            collectionID, *item, data, std::string(ORVOGetLatestCollectionItemsFragmentedMethodName), false,
            backgroundMOC_, &error);
        if (!stored) {
            WDXLogError("Creating collection item failed with error : %@", errorSummary(error));
            // Removes what the failed attempt left in the context, which the save of the next item
            // would otherwise store.
            if (backgroundMOC_->hasChanges()) backgroundMOC_->rollback();
        } else if (saveMOCIfNeeded(backgroundMOC_) && block) {
            block(Value(stored), false);
        }
    }
    // The answer is taken to run from the newest item to the oldest: for times 9, 7 and 5,
    // `newest` becomes 9 and `oldest` ends at 5. Items without a time leave both as they are.
    if (item->updatedAt && !item->updatedAt->empty()) {
        if (page->newest.empty()) page->newest = *item->updatedAt;
        page->oldest = *item->updatedAt;
    }
}

// Runs on the context's queue. The ID is released before the completion is called, so the
// completion may ask for the next page without being turned away.
void ORVOGenericCollectionManager::finishPage(const std::shared_ptr<PageRequest>& page, bool success) {
    const std::string& collectionID = page->info->collectionID();
    enqueuedLatest_.withLock([&](std::set<std::string>& ids) { ids.erase(collectionID); });
    // After a failure no version is moved and no flag set, so the next call asks for the same page
    // again.
    if (success) {
        // Only the first page moves the latest version. Later pages hold older items, and changes
        // newer than the first page come as diffs.
        if (!vantorUserStore_->hasFetchedLatestItemsOnceForCollectionID(collectionID)) {
            // An empty first page leaves the latest version as it is.
            if (!page->newest.empty()) advanceLatestVersion(collectionID, page->newest);
            vantorUserStore_->setHasFetchedLatestItemsOnceForCollectionID(collectionID);
        }
        if (!page->oldest.empty()) vantorUserStore_->updateOldestVersion(page->oldest, collectionID);
    }
    if (page->completion) page->completion(success);
}

// ---- dumps ----

void ORVOGenericCollectionManager::loadItemsFromDiskForCollectionID(const std::string& collectionID, bool sync,
                                                                    VoidBlock completionBlock) {
    loadItemsFromDiskForCollectionID(collectionID, nullptr, sync, nullptr, std::move(completionBlock));
}

void ORVOGenericCollectionManager::loadItemsFromDiskForCollectionID(const std::string& collectionID,
                                                                    const ORVOModelSchema* itemClass, bool sync,
                                                                    ORVOItemProcessingBlock itemProcessingBlock,
                                                                    VoidBlock completionBlock) {
    auto agent = WDXAgentInfo::defaultAgentInfo();
    const std::optional<std::string> appVersion = agent ? agent->appVersion() : std::nullopt;
    const std::optional<std::string> lastSeen = vantorUserStore_->lastSeenAppVersion();
    // A new app version may bring a newer dump, so the import runs again after an update; a first
    // start, without a last seen version, counts as one.
    const bool updated = !lastSeen || lastSeen != appVersion;
    if (vantorUserStore_->isCollectionLoadedFromFileForCollectionID(collectionID) && !updated) {
        if (completionBlock) completionBlock();
        return;
    }
    // The dump stays text until the import reads its changes, a batch at a time.
    std::shared_ptr<ORVOCollectionsDumpReader> dump;
    platform::ErrorPtr failure;
    // The blocks write to local variables by reference, and `dump` is read right after the call,
    // so the service has to call them before it returns.
    service_->loadCollectionDump(
        collectionID, [&](const std::shared_ptr<ORVOCollectionsDumpReader>& loaded) { dump = loaded; },
        [&](const platform::ErrorPtr& error) { failure = error; });
    if (!dump) {
        WDXLogError("Collection: %@ loading from the disk failed with error: %@", collectionID, errorSummary(failure));
        if (completionBlock) completionBlock();
        return;
    }
    if (itemClass) ORVOCollectionItem::registerItemClass(*itemClass);
    std::weak_ptr<ORVOGenericCollectionManager> weak = weak_from_this();
    auto work = [weak, collectionID, dump, itemClass, itemProcessingBlock = std::move(itemProcessingBlock),
                 completionBlock = std::move(completionBlock)] {
        // The caller's completion runs even if the manager is gone, in which case nothing was
        // imported.
        if (auto self = weak.lock()) self->importDump(collectionID, dump, itemClass, itemProcessingBlock);
        if (completionBlock) completionBlock();
    };
    // With `sync` the call returns after the import and its completion; otherwise both happen
    // later on the context's queue.
    if (sync)
        backgroundMOC_->performAndWait(work);
    else
        backgroundMOC_->perform(std::move(work));
}

namespace {

// Stores a dump's items in the background context, a save every
// kImportItemsPerSave changes. Stored items are looked up in the store;
// items written by this import (saved or not) are remembered here, so a
// lookup never scans the context's unsaved objects.
class DumpImport {
public:
    // `hasStoredItems_` is declared before `saved_`, so it is known when the filter is sized. If
    // the collection has items already, the filter is not used and gets its smallest size;
    // otherwise it is made for the dump's change count.
    DumpImport(const ManagedObjectContextPtr& MOC, const std::string& collectionID,
               const std::optional<std::string>& latest, const ORVOModelSchema* modelClass,
               const ORVOItemProcessingBlock& itemProcessingBlock, std::size_t itemCount)
        : MOC_(MOC),
          itemClass_(ORVOCollectionItem::collectionItemClass()),
          collectionID_(collectionID),
          latest_(latest),
          modelClass_(modelClass),
          itemProcessingBlock_(itemProcessingBlock),
          hasStoredItems_(hasStoredItems(MOC, *itemClass_, collectionID)),
          saved_(hasStoredItems_ ? 0 : itemCount) {}

    // Stores, updates or deletes the item unless the stored data is as new.
    void add(const std::shared_ptr<ORVOJSONCollectionItem>& item) {
        // An item without a time cannot be compared with what is stored and is left out.
        if (!item || !item->updatedAt) return;
        // With the collection at version 5, items with the time 5 or earlier are covered by it and
        // skipped; this saves the lookup when a dump is imported again.
        if (latest_ && compareCaseInsensitive(*item->updatedAt, *latest_) <= 0) return;
        if (item->isDeleted) {
            if (!item->itemID) return;
            // Deleting an unknown item changes nothing and does not count towards the next save.
            if (auto existing = lookUp(*item->itemID)) {
                MOC_->deleteObject(existing);
                written_.erase(*item->itemID);
                deleted_.insert(*item->itemID);
                ++unsaved_;
            }
        } else if (!store(*item)) {
            return;
        }
        if (unsaved_ >= ORVOGenericCollectionManager::kImportItemsPerSave) commit();
    }

    // Saves; the items saved go to the processing block.
    void commit() {
        // After a failed save the context has been rolled back, so the remembered objects are
        // dropped unreported. The flag stays set and ends the import.
        if (!ORVOGenericCollectionManager::saveMOCIfNeeded(MOC_)) {
            saveFailed_ = true;
            toReport_.clear();
            written_.clear();
            return;
        }
        if (itemProcessingBlock_)
            for (const auto& object : toReport_) itemProcessingBlock_(Value(object), false);
        toReport_.clear();
        // Needed only if the collection was empty at the start, as lookUp() then lets the filter
        // decide whether a query is worth it. With earlier items it asks the store anyway.
        if (!hasStoredItems_)
            for (auto& entry : written_) saved_.insert(entry.first);
        written_.clear();
        unsaved_ = 0;
    }

    bool saveFailed() const { return saveFailed_; }

private:
    static bool hasStoredItems(const ManagedObjectContextPtr& MOC, const ORVOCollectionItemClass& itemClass,
                               const std::string& collectionID) {
        platform::FetchRequest countRequest(itemClass.className());
        countRequest.setPredicate(platform::Predicate::equal("collectionID", Value(collectionID)));
        countRequest.setIncludesPendingChanges(false);
        // A count that failed is taken as "has items". Lookups then go to the store, which costs
        // queries but does not miss a stored item, as a false "empty" would.
        return MOC->countForFetchRequest(countRequest).value_or(1) > 0;
    }

    ManagedObjectPtr lookUp(const std::string& itemID) {
        if (auto it = written_.find(itemID); it != written_.end()) return it->second;
        // In a collection that was empty at the start, an ID the filter has not seen cannot be
        // stored, so the first import needs hardly any queries. The deleted IDs are tested first
        // because the filter cannot forget an ID and an unsaved deletion is not visible to a
        // query.
        if (deleted_.count(itemID) || (!hasStoredItems_ && !saved_.mayContain(itemID))) return nullptr;
        return storedItem(MOC_, *itemClass_, collectionID_, itemID);
    }

    // Makes or updates the item; false when it is not newer than the stored
    // one, could not be made or the save before it failed.
    bool store(const ORVOJSONCollectionItem& item) {
        ManagedObjectPtr existing;
        if (item.itemID) {
            existing = lookUp(*item.itemID);
            if (existing) {
                auto storedTime = existing->stringValue("updatedAt");
                // The same item may stand in the store with a later time than in the dump; the
                // newer one stays. An equal time counts as not newer, so a repeated import leaves
                // the item alone.
                if (storedTime && compareCaseInsensitive(*item.updatedAt, *storedTime) <= 0) return false;
            } else if (deleted_.count(*item.itemID)) {
                commit();  // the deletion leaves the store before the new object takes the ID
                if (saveFailed_) return false;
                deleted_.erase(*item.itemID);
            }
        }
        Value data = item.data;
        // With a model class the dictionary is turned into a model object first; one that cannot
        // be converted is handed on as nil.
        if (modelClass_) {
            platform::ErrorPtr error;
            auto model = ORVOJSONAdapter::modelOfClass(*modelClass_, data, &error);
            data = model ? Value(model) : Value();
        }
        platform::ErrorPtr error;
        auto stored = itemClass_->createOrUpdateCollectionItem(existing, collectionID_, item.itemID, item.createdAt,
                                                               item.updatedAt, data, MOC_, &error);
        if (!stored) {
            WDXLogError("Creating collection item failed with error : %@", errorSummary(error));
            return false;
        }
        written_[*item.itemID] = stored;
        // Held back until commit() has saved the object, so the processing block does not hear of
        // an item that a rollback takes away.
        toReport_.push_back(stored);
        ++unsaved_;
        return true;
    }

    // This and the other reference members point at the manager's data and at the locals and
    // arguments of importDump(), so the import object must not outlive that call.
    const ManagedObjectContextPtr& MOC_;
    const std::shared_ptr<const ORVOCollectionItemClass>& itemClass_;
    const std::string& collectionID_;
    const std::optional<std::string>& latest_;
    const ORVOModelSchema* modelClass_;
    const ORVOItemProcessingBlock& itemProcessingBlock_;
    const bool hasStoredItems_;
    std::unordered_map<std::string, ManagedObjectPtr> written_;  // since the last save
    // The IDs this import's earlier saves stored, as a filter that may answer
    // "maybe" for an ID it never saw (which costs one lookup) but never "no"
    // for one it saw: a few bits an item where a set of the IDs would take
    // tens of bytes.
    SeenFilter saved_;
    // Kept across saves, unlike `written_`. An ID leaves it when a later item of the dump takes it
    // again.
    std::unordered_set<std::string> deleted_;
    std::vector<ManagedObjectPtr> toReport_;
    std::size_t unsaved_ = 0;
    bool saveFailed_ = false;
};

}  // namespace

// Runs on the context's queue. The items go in first, in batches with saves between them; the new
// version joins the last save, and only then are the user store's version and its loaded mark
// written.
void ORVOGenericCollectionManager::importDump(const std::string& collectionID,
                                              const std::shared_ptr<ORVOCollectionsDumpReader>& dump,
                                              const ORVOModelSchema* itemClass,
                                              const ORVOItemProcessingBlock& itemProcessingBlock) {
    // Fixed at the start: all items are measured against the version from before the import.
    const std::optional<std::string> latest = latestVersion(collectionID);
    DumpImport dumpImport(backgroundMOC_, collectionID, latest, itemClass, itemProcessingBlock, dump->changeCount());

    // Items are made a batch at a time and dropped with their batch, so the
    // import holds the dump's text and one batch, never the whole dump as items.
    const std::size_t count = dump->changeCount();
    for (std::size_t next = 0; next < count && !dumpImport.saveFailed();) {
        const auto batch = dump->changes(next, kImportItemsPerSave);
        // Ends the loop if the reader gives nothing although the count promised more; `next` would
        // otherwise stand still and the loop never end.
        if (batch.empty()) break;
        next += batch.size();
        for (const auto& item : batch) {
            if (dumpImport.saveFailed()) break;
            dumpImport.add(item);
        }
    }

    // The version moves only once every item is stored, in the last save.
    std::optional<std::string> newVersion;
    const auto header = dump->header();
    if (!dumpImport.saveFailed() && header && header->collectionVersion) {
        const std::string& version = *header->collectionVersion;
        // The dump's version is taken only if it is ahead both of the version listed in the user
        // store and of the latest one; a collection without an entry counts as older. With
        // "20240105" as the latest, a dump at "20240101" leaves the version alone.
        const Value listed = vantorUserStore_->collectionVersions().get(collectionID);
        const bool listedOlder = !listed.isString() || listed.stringRef() < version;
        const bool forward = !latest || *latest < version;
        if (listedOlder && forward) newVersion = version;
    }
    // Set before the commit below, so that the version is saved together with the last items.
    if (newVersion && ORVOCollectionVersionRecord::isAvailable(*backgroundMOC_))
        ORVOCollectionVersionRecord::setLatestVersion(backgroundMOC_, collectionID, *newVersion);
    if (!dumpImport.saveFailed()) dumpImport.commit();
    // The collection is not marked as loaded, so the next load tries again. Items from the saves
    // that went well stay, and the comparison of times then passes over them.
    if (dumpImport.saveFailed()) {
        WDXLogError("Collection: %@ import from the disk was not saved; it runs again next time", collectionID);
        return;
    }
    // Written at once and before the mark below: were the mark set first and the process ended
    // there, the dump would count as loaded while the user store still had the old version.
    if (newVersion) recordLatestVersion(*newVersion, collectionID, true);
    vantorUserStore_->markCollectionLoadedFromFileForCollectionID(collectionID);
}

void ORVOGenericCollectionManager::fetchItemsFromDiskForCollectionID(const std::string& collectionID,
                                                                     DumpCompletionBlock completionBlock) {
    std::shared_ptr<ORVOCollectionsDump> dump;
    platform::ErrorPtr failure;
    // As with the import, the blocks have to run before the call returns. Here nothing is stored
    // and no version moves; the caller gets the dump itself, or null after a failure.
    service_->loadCollectionData(
        collectionID, [&](const std::shared_ptr<ORVOCollectionsDump>& loaded) { dump = loaded; },
        [&](const platform::ErrorPtr& error) { failure = error; });
    if (!dump)
        WDXLogError("Collection: %@ loading from the disk failed with error: %@", collectionID, errorSummary(failure));
    if (completionBlock) completionBlock(dump);
}
