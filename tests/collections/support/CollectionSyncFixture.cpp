/*
 * Builds chains of versioned diffs, plays the collections service from memory and opens a real
 * object store for the manager under test. A request made by the manager is recorded with its
 * callbacks; it is answered at once when a served History covers its collection, and otherwise
 * waits until the test calls an answer or fail method with the request's index. The fake's state
 * sits behind one mutex, which is released before a callback runs, because a callback may make the
 * next request. SyncFixture ties the fake, the store and the background context together, and
 * drain lets their work settle before a test reads the store through sqlite3.
 */
#include "support/CollectionSyncFixture.h"

#include <chrono>
#include <cstdio>

#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/AppFolders.h"

using platform::Value;

namespace synctest {

// For n from 1 to 999999 the zero-padded number has a fixed width, so comparing two of these
// strings gives the same order as comparing their numbers: version(9) ends in 000009 and sorts
// before version(10). History::after builds on this.
std::string version(int n) {
    if (n == 0) return ORVOInitialCollectionVersion;
    char text[32];
    std::snprintf(text, sizeof text, "20240101000000_%06d", n);
    return text;
}

std::shared_ptr<ORVOCollectionItemDiff> makeDiff(const std::string& collectionID, const std::string& previous,
                                                 const std::string& current, const std::string& itemID,
                                                 std::optional<std::string> data, bool deleted,
                                                 std::optional<std::string> updatedAt) {
    auto change = std::make_shared<ORVOStringCollectionItem>();
    change->itemID = itemID;
    change->createdAt = "20230101000000_000000";
    // Without an explicit updatedAt the item carries the version its own diff leads to, so a
    // stored row shows which diff wrote it last.
    change->updatedAt = updatedAt ? *updatedAt : current;
    change->isDeleted = deleted;
    change->data = std::move(data);
    auto diff = std::make_shared<ORVOCollectionItemDiff>();
    diff->collectionID = collectionID;
    diff->previousVersion = previous;
    diff->currentVersion = current;
    diff->change = std::move(change);
    return diff;
}

// The number of diffs so far is the version the chain has reached: with two diffs stored, the new
// one leads from version(2) to version(3). This keeps the chain without gaps as long as diffs is
// filled only through here.
void History::add(const std::string& itemID, std::optional<std::string> data, bool deleted) {
    const int n = static_cast<int>(diffs.size());
    diffs.push_back(makeDiff(collectionID, version(n), version(n + 1), itemID, std::move(data), deleted));
}

std::string History::versionAt(std::size_t index) const { return version(static_cast<int>(index)); }

// Two sources: with a generator set, diffs is ignored and at most pageSize diffs are made; without
// one, the rest of the stored chain is returned uncut and triggerCollectionDiff trims it to a
// page.
std::vector<std::shared_ptr<ORVOCollectionItemDiff>> History::after(const std::string& fromVersion) const {
    std::vector<std::shared_ptr<ORVOCollectionItemDiff>> out;
    if (generator) {
        // The prefix "20240101000000_" is 15 characters long, so "20240101000000_000042" leaves
        // "000042", which is 42, and the first diff made is number 43. The initial version is not
        // parsed but taken as 0. Other strings must have the form that version() gives.
        const int from = fromVersion == ORVOInitialCollectionVersion ? 0 : std::stoi(fromVersion.substr(15));
        for (int n = from + 1; n <= generatedCount && out.size() < pageSize; ++n) out.push_back(generator(n));
        return out;
    }
    // A diff belongs to the answer when it starts at or after the asked version: for version(2)
    // the first match is diffs[2], which leads from version(2) to version(3). The comparison is by
    // string order and needs previousVersion to be set.
    for (const auto& diff : diffs)
        if (*diff->previousVersion >= fromVersion) out.push_back(diff);
    return out;
}

// ---- FakeCollectionsService ----

void FakeCollectionsService::triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload,
                                                   const std::string& requestUniquingTag,
                                                   const ORVOModelSchema* itemClass, DiffHandler diffHandler,
                                                   CompletionSuccess success, FailureBlock failure) {
    // The callbacks are copied, not moved, because they are used again below for the listener and
    // for the immediate answer.
    DiffRequest request{payload->collectionID.value_or(""),
                        payload->collectionVersion,
                        payload->includeDeletedItems,
                        requestUniquingTag,
                        itemClass,
                        diffHandler,
                        success,
                        failure};
    std::shared_ptr<History> history;
    {
        std::lock_guard lock(mutex_);
        diffRequests_.push_back(request);
        history = history_;
        // As the client does: the request's handler becomes the push listener
        // when the collection has none.
        listeners_.emplace(request.collectionID, std::make_pair(itemClass, diffHandler));
    }
    changed_.notify_all();
    // Runs on the caller's thread and without the lock, so the handlers and success may call back
    // into this service before this method returns. A request for another collection, or one made
    // with no history set, stays open for answerDiff or failDiff.
    if (history && history->collectionID == request.collectionID) {
        auto diffs = history->after(request.fromVersion.value_or(ORVOInitialCollectionVersion));
        // With 130 stored diffs and a pageSize of 50, a request from the initial version gets the
        // first 50 and numPackets = 50. The count is taken after the cut, so it matches what was
        // delivered.
        if (diffs.size() > history->pageSize) diffs.resize(history->pageSize);
        for (const auto& diff : diffs) ORVOCollectionsClient::notifyDiffHandlerBlock(diffHandler, itemClass, diff);
        auto message = std::make_shared<ORVOCollectionsCompletionMessage>();
        message->collectionID = request.collectionID;
        message->numPackets = static_cast<double>(diffs.size());
        if (success) success(message);
    }
}

// Only records the request; a served history does not answer pages, so the test has to call
// answerPage or failPage.
void FakeCollectionsService::triggerLatestCollectionItems(
    const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload, const std::string& requestUniquingTag,
    const ORVOModelSchema* itemClass, LatestItemHandler itemHandler, CompletionSuccess success, FailureBlock failure) {
    {
        std::lock_guard lock(mutex_);
        pageRequests_.push_back({payload->collectionID.value_or(""), payload->count, payload->tillVersion,
                                 requestUniquingTag, itemClass, std::move(itemHandler), std::move(success),
                                 std::move(failure)});
    }
    changed_.notify_all();
}

void FakeCollectionsService::subscribe(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                       const std::string& requestUniquingTag, const ORVOModelSchema* itemClass,
                                       DiffHandler diffHandler, VoidBlock success, FailureBlock failure) {
    {
        std::lock_guard lock(mutex_);
        const std::string id = payload->collectionID.value_or("");
        subscriptionRequests_.push_back({id, true, requestUniquingTag, std::move(success), std::move(failure)});
        // emplace keeps an existing entry, so a second subscription does not replace the handler
        // that push uses. The success block is only stored; a test takes it from
        // subscriptionRequests() and calls it itself.
        listeners_.emplace(id, std::make_pair(itemClass, std::move(diffHandler)));
    }
    changed_.notify_all();
}

// Records the request and leaves listeners_ as it is, so push still finds the collection's handler
// afterwards.
void FakeCollectionsService::unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>& payload,
                                         const std::string& requestUniquingTag, VoidBlock success,
                                         FailureBlock failure) {
    {
        std::lock_guard lock(mutex_);
        subscriptionRequests_.push_back(
            {payload->collectionID.value_or(""), false, requestUniquingTag, std::move(success), std::move(failure)});
    }
    changed_.notify_all();
}

void FakeCollectionsService::attachListener(const std::string& collectionID, const ORVOModelSchema* itemClass,
                                            DiffHandler diffHandler) {
    std::lock_guard lock(mutex_);
    listeners_.emplace(collectionID, std::make_pair(itemClass, std::move(diffHandler)));
}

// The name is recorded even when the read fails. The text is copied under the lock, and parsing
// and callbacks follow outside it, on the caller's thread.
void FakeCollectionsService::loadCollectionData(const std::string& fileName, DumpSuccess success,
                                                FailureBlock failure) {
    std::optional<std::string> json;
    {
        std::lock_guard lock(mutex_);
        dumpReads_.push_back(fileName);
        if (auto it = dumps_.find(fileName); it != dumps_.end()) json = it->second;
    }
    // A name that was never set and one set to nullopt both end here, with a null error; text that
    // does not parse fails below with the adapter's error instead.
    if (!json) {
        if (failure) failure(nullptr);
        return;
    }
    platform::ErrorPtr error;
    auto dump = ORVOJSONAdapter::modelOfClassFromJSONText(ORVOCollectionsDump::schema(), *json, &error);
    if (!dump) {
        if (failure) failure(error);
        return;
    }
    if (success) success(std::static_pointer_cast<ORVOCollectionsDump>(dump));
}

// The mutex covers only this pointer. The History behind it is read without the lock, so a test
// should change it only while no request is being answered.
void FakeCollectionsService::serve(std::shared_ptr<History> history) {
    std::lock_guard lock(mutex_);
    history_ = std::move(history);
}

void FakeCollectionsService::setDump(const std::string& fileName, std::optional<std::string> json) {
    std::lock_guard lock(mutex_);
    dumps_[fileName] = std::move(json);
}

// These getters return copies, so a test can walk the list or call a stored callback while new
// requests arrive.
std::vector<FakeCollectionsService::DiffRequest> FakeCollectionsService::diffRequests() const {
    std::lock_guard lock(mutex_);
    return diffRequests_;
}
std::vector<FakeCollectionsService::PageRequest> FakeCollectionsService::pageRequests() const {
    std::lock_guard lock(mutex_);
    return pageRequests_;
}
std::vector<FakeCollectionsService::SubscriptionRequest> FakeCollectionsService::subscriptionRequests() const {
    std::lock_guard lock(mutex_);
    return subscriptionRequests_;
}
std::vector<std::string> FakeCollectionsService::dumpReads() const {
    std::lock_guard lock(mutex_);
    return dumpReads_;
}

// Other kinds of request wake this wait too, so the predicate checks the count again. False means
// that 30 seconds passed with fewer than n requests.
bool FakeCollectionsService::waitForDiffRequests(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return diffRequests_.size() >= n; });
}

// numPackets is passed separately from diffs, so a test can announce more or fewer packets than it
// delivers. The request stays in the list and can be answered again.
void FakeCollectionsService::answerDiff(std::size_t index,
                                        const std::vector<std::shared_ptr<ORVOCollectionItemDiff>>& diffs,
                                        long long numPackets) {
    // Works on a copy taken under the lock, so a handler that adds requests cannot invalidate it.
    // at() throws std::out_of_range if the request has not arrived, so tests on other threads call
    // waitForDiffRequests first.
    DiffRequest request = diffRequests().at(index);
    for (const auto& diff : diffs)
        ORVOCollectionsClient::notifyDiffHandlerBlock(request.handler, request.itemClass, diff);
    auto message = std::make_shared<ORVOCollectionsCompletionMessage>();
    message->collectionID = request.collectionID;
    message->numPackets = static_cast<double>(numPackets);
    if (request.success) request.success(message);
}

void FakeCollectionsService::failDiff(std::size_t index) {
    DiffRequest request = diffRequests().at(index);
    if (request.failure) request.failure(platform::Error::make("ORVOStreamManagerErrorDomain", 2));
}

void FakeCollectionsService::answerPage(std::size_t index,
                                        const std::vector<std::shared_ptr<ORVOStringCollectionItem>>& items,
                                        long long numPackets) {
    PageRequest request = pageRequests().at(index);
    for (const auto& item : items)
        ORVOCollectionsClient::notifyLatestCollectionDiffHandlerBlock(request.handler, request.itemClass, item);
    auto message = std::make_shared<ORVOCollectionsCompletionMessage>();
    message->collectionID = request.collectionID;
    message->numPackets = static_cast<double>(numPackets);
    if (request.success) request.success(message);
}

void FakeCollectionsService::failPage(std::size_t index) {
    PageRequest request = pageRequests().at(index);
    if (request.failure) request.failure(platform::Error::make("ORVOStreamManagerErrorDomain", 0));
}

bool FakeCollectionsService::push(const std::shared_ptr<ORVOCollectionItemDiff>& diff) {
    std::pair<const ORVOModelSchema*, DiffHandler> listener;
    {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(diff->collectionID.value_or(""));
        if (it == listeners_.end()) return false;
        // Copied out so that the handler runs after the lock is released and may use the service
        // itself.
        listener = it->second;
    }
    ORVOCollectionsClient::notifyDiffHandlerBlock(listener.second, listener.first, diff);
    return true;
}

bool FakeCollectionsService::hasListener(const std::string& collectionID) const {
    std::lock_guard lock(mutex_);
    return listeners_.count(collectionID) > 0;
}

// ---- SyncFixture ----

SyncFixture::SyncFixture() : SyncFixture(Options{}) {}

// An empty dir gives the fixture a temporary folder of its own. A given dir is not owned, so a
// second fixture can open the store that an earlier one, or a child process, left there.
SyncFixture::SyncFixture(Options opts, std::filesystem::path dir) : options(opts) {
    if (dir.empty()) {
        ownDir = std::make_unique<cstest::TempDir>();
        folder = ownDir->path();
    } else {
        folder = std::move(dir);
    }
    // The root is shared by the whole process and the destructor clears it, so two fixtures must
    // not be alive at once.
    platform::AppFolders::setRoot(folder);
    platform::ErrorPtr error;
    store = platform::ObjectStore::open((folder / "store.sqlite").string(), model(options), &error);
    if (!store) throw std::runtime_error("store did not open: " + (error ? error->description() : std::string()));
    backgroundMOC = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    userStore = std::make_shared<ORVOVantorUserStore>();
}

SyncFixture::~SyncFixture() {
    // The empty block gets its turn after work already queued on the context, so that work still
    // finds the root in place.
    backgroundMOC->performAndWait([] {});
    platform::AppFolders::setRoot({});
}

platform::ManagedObjectModel SyncFixture::model(const Options& options) {
    platform::ManagedObjectModel model;
    auto items = ORVOCollectionItem::collectionItemClass()->entityDescription();
    if (!options.uniqueItems) {
        // Rebuilds the entity from its name, attributes and instance factory only, which leaves
        // the uniqueness constraint behind.
        platform::EntityDescription plain(items.name());
        for (const auto& attribute : items.attributes()) plain.addAttribute(attribute);
        plain.setInstanceFactory(items.instanceFactory());
        items = std::move(plain);
    }
    model.addEntity(std::move(items));
    if (options.versionRecords) model.addEntity(ORVOCollectionVersionRecord::entityDescription());
    if (options.requiredTestEntity) {
        auto strict = ORVOCollectionItemClass("StrictItem").entityDescription();
        strict.addAttribute("note", platform::AttributeType::String, false);
        model.addEntity(std::move(strict));
    }
    for (const auto& entity : options.extraEntities) model.addEntity(entity);
    return model;
}

std::shared_ptr<ORVOGenericCollectionManager> SyncFixture::makeManager(bool debugMode) {
    return orvo::detail::makeCollectionManager(service, userStore, backgroundMOC, debugMode);
}

void SyncFixture::drain(const std::shared_ptr<ORVOGenericCollectionManager>& manager) {
    // Work on the manager's queue can hand work to the context and the other way round, so one
    // pass could return too early. Six passes cover a chain of that many hand-overs; a longer one
    // needs more rounds. A null manager drains the context alone.
    for (int round = 0; round < 6; ++round) {
        if (manager) manager->serialQueue()->waitUntilAllOperationsAreFinished();
        backgroundMOC->performAndWait([] {});
    }
}

std::string SyncFixture::sqlite(const std::string& sql) const {
    // The shell sees the SQL inside double quotes, so write string literals with single quotes, as
    // rows() does, and avoid double quotes, $ and backticks. 2>&1 puts sqlite3's error text into
    // the result, where a failed comparison shows it.
    const std::string command =
        "sqlite3 -separator '|' '" + (folder / "store.sqlite").string() + "' \"" + sql + "\" 2>&1";
    return cstest::runCommand(command);
}

std::string SyncFixture::rows(const std::string& collectionID) const {
    return sqlite("SELECT itemID, updatedAt, itemData FROM ORVOCollectionItem WHERE collectionID = '" + collectionID +
                  "' ORDER BY itemID");
}

// ---- NotificationRecorder ----

NotificationRecorder::NotificationRecorder(std::string name) {
    // The block holds a bare this, so the recorder must stay at its address and the destructor
    // must remove the observer. The lock lets a test read userInfos() while another thread posts.
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        std::move(name), nullptr, nullptr, [this](const platform::Notification& notification) {
            std::lock_guard lock(mutex_);
            userInfos_.push_back(notification.userInfo);
        });
}

NotificationRecorder::~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

std::vector<Value> NotificationRecorder::userInfos() const {
    std::lock_guard lock(mutex_);
    return userInfos_;
}

}  // namespace synctest
