// Test support for the stored items and the collection manager: an object
// store with the collection entities in a temporary folder (read back with
// the sqlite3 command line), a user state store, and a scripted collections
// service that records every request and answers as the test says, either
// by hand or from an in-memory collection history (a chain of diffs).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "collections/state/ORVOVantorUserStore.h"
#include "collections/sync/ORVOCollectionItem.h"
#include "collections/sync/ORVOCollectionVersionRecord.h"
#include "collections/sync/ORVOGenericCollectionManager.h"
#include "collections/sync/detail/CollectionsService.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/ObjectStore.h"
#include "support/TempDir.h"

namespace synctest {

// A version of the fixed form for a small number: "20240101000000_000042".
std::string version(int n);

// A diff of one change; data is the change's JSON text (none: no "data").
std::shared_ptr<ORVOCollectionItemDiff> makeDiff(const std::string& collectionID, const std::string& previous,
                                                 const std::string& current, const std::string& itemID,
                                                 std::optional<std::string> data = "{}", bool deleted = false,
                                                 std::optional<std::string> updatedAt = std::nullopt);

// A server-side history of one collection: diff i leads from version(i) to
// version(i + 1) (version(0) is the initial version).
struct History {
    std::string collectionID;
    std::vector<std::shared_ptr<ORVOCollectionItemDiff>> diffs;
    // Diffs per answer.
    std::size_t pageSize = 50;
    // Instead of `diffs`: diff n (from 1) made on demand, `generatedCount` of them.
    std::function<std::shared_ptr<ORVOCollectionItemDiff>(int n)> generator;
    int generatedCount = 0;

    // Appends a change of the item (the next version).
    void add(const std::string& itemID, std::optional<std::string> data = "{}", bool deleted = false);
    std::string versionAt(std::size_t index) const;
    // The diffs after the version (all of them after the initial version; at
    // most a page of generated ones).
    std::vector<std::shared_ptr<ORVOCollectionItemDiff>> after(const std::string& fromVersion) const;
};

class FakeCollectionsService : public orvo::detail::CollectionsService {
public:
    struct DiffRequest {
        std::string collectionID;
        std::optional<std::string> fromVersion;
        bool includeDeletedItems = false;
        std::string tag;
        const ORVOModelSchema* itemClass = nullptr;
        DiffHandler handler;
        CompletionSuccess success;
        FailureBlock failure;
    };
    struct PageRequest {
        std::string collectionID;
        std::uint64_t count = 0;
        std::optional<std::string> tillVersion;
        std::string tag;
        const ORVOModelSchema* itemClass = nullptr;
        LatestItemHandler handler;
        CompletionSuccess success;
        FailureBlock failure;
    };
    struct SubscriptionRequest {
        std::string collectionID;
        bool subscribe = true;
        std::string tag;
        VoidBlock success;
        FailureBlock failure;
    };

    std::shared_ptr<ORVOCollectionsClient> client() const override { return nullptr; }
    void triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload,
                               const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                               DiffHandler diffHandler, CompletionSuccess success, FailureBlock failure) override;
    void triggerLatestCollectionItems(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
                                      const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                                      LatestItemHandler itemHandler, CompletionSuccess success,
                                      FailureBlock failure) override;
    void subscribe(const std::shared_ptr<ORVOSubscribeRequest>& payload, const std::string& requestUniquingTag,
                   const ORVOModelSchema* itemClass, DiffHandler diffHandler, VoidBlock success,
                   FailureBlock failure) override;
    void unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>& payload, const std::string& requestUniquingTag,
                     VoidBlock success, FailureBlock failure) override;
    void attachListener(const std::string& collectionID, const ORVOModelSchema* itemClass,
                        DiffHandler diffHandler) override;
    void loadCollectionData(const std::string& fileName, DumpSuccess success, FailureBlock failure) override;

    // Answers diff requests at once from the history (when set), as a
    // server would: the diffs after the asked version, a page at a time.
    void serve(std::shared_ptr<History> history);
    // The dump JSON text served for a file name (none: missing file).
    void setDump(const std::string& fileName, std::optional<std::string> json);

    std::vector<DiffRequest> diffRequests() const;
    std::vector<PageRequest> pageRequests() const;
    std::vector<SubscriptionRequest> subscriptionRequests() const;
    std::vector<std::string> dumpReads() const;
    // Waits (real time, generously) until there are at least n diff requests.
    bool waitForDiffRequests(std::size_t n);

    // Answers the diff request with the diffs (data read as the client reads
    // it) and then the completion message with numPackets.
    void answerDiff(std::size_t index, const std::vector<std::shared_ptr<ORVOCollectionItemDiff>>& diffs,
                    long long numPackets);
    void failDiff(std::size_t index);
    // Answers the page request with the items and the completion message.
    void answerPage(std::size_t index, const std::vector<std::shared_ptr<ORVOStringCollectionItem>>& items,
                    long long numPackets);
    void failPage(std::size_t index);
    // Delivers a pushed diff to the collection's listener (false: none).
    bool push(const std::shared_ptr<ORVOCollectionItemDiff>& diff);
    bool hasListener(const std::string& collectionID) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DiffRequest> diffRequests_;
    std::vector<PageRequest> pageRequests_;
    std::vector<SubscriptionRequest> subscriptionRequests_;
    std::vector<std::string> dumpReads_;
    std::map<std::string, std::pair<const ORVOModelSchema*, DiffHandler>> listeners_;
    std::map<std::string, std::optional<std::string>> dumps_;
    std::shared_ptr<History> history_;
};

// The object store, contexts and user store of one test.
class SyncFixture {
public:
    struct Options {
        bool uniqueItems = true;          // the (collectionID, itemID) constraint
        bool versionRecords = true;       // the ORVOCollectionVersionRecord entity
        bool requiredTestEntity = false;  // an entity "StrictItem" whose "note" must be set
        // Further entities of the model (those of other subsystems' stored classes).
        std::vector<platform::EntityDescription> extraEntities;
    };

    SyncFixture();
    explicit SyncFixture(Options options, std::filesystem::path folder = {});
    ~SyncFixture();

    // The model the fixture opens.
    static platform::ManagedObjectModel model(const Options& options);
    // A manager on the fake service (debug mode off).
    std::shared_ptr<ORVOGenericCollectionManager> makeManager(bool debugMode = false);
    // Waits until the manager's queue and the background context are idle.
    void drain(const std::shared_ptr<ORVOGenericCollectionManager>& manager);

    // Runs SQL with the sqlite3 command line on the store file (-separator '|').
    std::string sqlite(const std::string& sql) const;
    // "itemID|updatedAt|itemData" lines of a collection, ordered by item ID.
    std::string rows(const std::string& collectionID) const;

    Options options;
    std::unique_ptr<cstest::TempDir> ownDir;
    std::filesystem::path folder;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr backgroundMOC;
    std::shared_ptr<ORVOVantorUserStore> userStore;
    std::shared_ptr<FakeCollectionsService> service = std::make_shared<FakeCollectionsService>();
};

// Records the notifications of one name while alive.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string name);
    ~NotificationRecorder();
    std::vector<platform::Value> userInfos() const;
    std::size_t count() const { return userInfos().size(); }

private:
    mutable std::mutex mutex_;
    std::vector<platform::Value> userInfos_;
    platform::NotificationToken token_;
};

}  // namespace synctest
