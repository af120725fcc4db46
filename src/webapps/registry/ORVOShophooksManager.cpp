/*
 * Holds the mini-app records and categories in maps that are replaced on change, fills them from
 * stored collection items and keeps them current through the collection manager's change
 * callbacks. Stored items are read on the background context; the resulting edits run on one
 * serial queue, where an edit copies the current map, changes the copy and publishes it. Readers
 * take a snapshot pointer under a lock. Lookups work on a separate record and add the tokens its
 * attributes ask for to that record's launch URL, so the registry's records keep the URL as
 * received.
 */
#include "webapps/registry/ORVOShophooksManager.h"

#include <algorithm>

#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"

namespace {

// A URL as logs show it: without its query and fragment, which carry the
// user's tokens.
std::string loggableURL(const std::optional<platform::Url>& url) {
    if (!url) return "(null)";
    return orvo_URLStringForLog(url->text);
}

// The item ID and data of a stored item, read on its context's queue.
bool itemFields(const platform::Value& object, std::string* itemID, platform::Value* itemData) {
    // On false the two outputs are left untouched, so callers have to test the result before using
    // them. An object of another type and an item without an ID both end this way.
    auto item = object.objectAs<ORVOCollectionItem>();
    if (!item) return false;
    auto id = item->itemID();
    if (!id) return false;
    *itemID = *id;
    *itemData = item->itemData();
    return true;
}

}  // namespace

std::shared_ptr<ORVOShophooksManager> ORVOShophooksManager::create(
    std::shared_ptr<ORVOGenericCollectionManager> collectionManager, platform::ManagedObjectContextPtr mainMOC,
    platform::ManagedObjectContextPtr backgroundReadingMOC, std::string shophooksCollectionID,
    std::string shophooksCategoryCollectionID, std::shared_ptr<WDXAgentInfo> agentInfo,
    bool isAuthorizationPluginGKEnabled) {
    auto manager = std::shared_ptr<ORVOShophooksManager>(
        new ORVOShophooksManager(std::move(collectionManager), std::move(mainMOC), std::move(backgroundReadingMOC),
                                 std::move(shophooksCollectionID), std::move(shophooksCategoryCollectionID),
                                 std::move(agentInfo), isAuthorizationPluginGKEnabled));
    // Has to wait until the shared pointer owns the object: inside the constructor
    // weak_from_this() would give an empty pointer, and the load callbacks would find no registry
    // and do nothing.
    manager->start();
    return manager;
}

ORVOShophooksManager::ORVOShophooksManager(std::shared_ptr<ORVOGenericCollectionManager> collectionManager,
                                           platform::ManagedObjectContextPtr mainMOC,
                                           platform::ManagedObjectContextPtr backgroundReadingMOC,
                                           std::string shophooksCollectionID, std::string shophooksCategoryCollectionID,
                                           std::shared_ptr<WDXAgentInfo> agentInfo, bool isAuthorizationPluginGKEnabled)
    : collectionManager_(std::move(collectionManager)),
      mainMOC_(std::move(mainMOC)),
      backgroundReadingMOC_(std::move(backgroundReadingMOC)),
      agentInfo_(std::move(agentInfo)),
      serialQueue_(platform::OperationQueue::makeSerial("ORVOShophooksManager")),
      shophooksCollectionID_(std::move(shophooksCollectionID)),
      shophooksCategoryCollectionID_(std::move(shophooksCategoryCollectionID)),
      isAuthorizationPluginGKEnabled_(isAuthorizationPluginGKEnabled),
      shophooks_(std::make_shared<const ShophookMap>()),
      shophooksCategory_(std::make_shared<const CategoryMap>()) {}

ORVOShophooksManager::~ORVOShophooksManager() { WDXLogInfo("Deallocated"); }

void ORVOShophooksManager::start() {
    // This object owns a reference to the collection manager, so a strong capture in a callback
    // which that manager keeps would tie the two together for good. With the weak one, a callback
    // that comes after the registry is gone does nothing.
    std::weak_ptr<ORVOShophooksManager> weak = weak_from_this();
    collectionManager_->loadItemsFromDiskForCollectionID(shophooksCollectionID_, false, [weak] {
        if (auto self = weak.lock()) {
            // Both calls sit in the completion, so the stored items are asked for and the change
            // callback is added only once the disk load has reported back.
            self->loadShophooks();
            self->syncShophooks();
        }
    });
    collectionManager_->loadItemsFromDiskForCollectionID(shophooksCategoryCollectionID_, false, [weak] {
        if (auto self = weak.lock()) {
            self->loadShophooksCategory();
            self->syncShophooksCategory();
        }
    });
}

void ORVOShophooksManager::loadShophooks() {
    // The read keeps the registry alive until its operation has run.
    auto self = shared_from_this();
    // The work takes two hops: items are read on their context's queue, then the map is edited on
    // the serial queue. Only IDs and data values cross over, so the stored items are not touched
    // outside their context.
    backgroundReadingMOC_->perform([self] {
        std::vector<std::pair<std::string, platform::Value>> items;
        auto stored = ORVOCollectionItem::collectionItemsWithCollectionID(self->shophooksCollectionID_,
                                                                          self->backgroundReadingMOC_);
        // A read that gives no value counts as an empty list. The operation below still runs and
        // sets the flag, which lets a reader tell "loaded, but none" from "not loaded yet".
        for (const auto& item : stored.value_or(std::vector<ORVOCollectionItemPtr>{})) {
            std::string itemID;
            platform::Value data;
            if (itemFields(platform::Value(item), &itemID, &data)) items.emplace_back(itemID, data);
        }
        // The stored records appear in one step, together with the flag
        // that says they are all there: a reader sees none or all of them.
        self->serialQueue_->addOperation([self, items = std::move(items)] {
            // Starts from the current map, not an empty one, so a record that is already there and
            // was not among the items read survives. An item whose data does not parse is skipped
            // without holding back the others or the flag.
            auto next = std::make_shared<ShophookMap>(*self->shophooks());
            for (const auto& [itemID, data] : items)
                if (auto record = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(data))
                    (*next)[itemID] = std::move(record);
            self->setShophooks(std::move(next), /*allLoaded=*/true);
        });
    });
}

void ORVOShophooksManager::loadShophooksCategory() {
    auto self = shared_from_this();
    backgroundReadingMOC_->perform([self] {
        auto stored = ORVOCollectionItem::collectionItemsWithCollectionID(self->shophooksCategoryCollectionID_,
                                                                          self->backgroundReadingMOC_);
        for (const auto& item : stored.value_or(std::vector<ORVOCollectionItemPtr>{})) {
            std::string itemID;
            platform::Value data;
            if (!itemFields(platform::Value(item), &itemID, &data)) continue;
            // Unlike the mini-apps, categories are published one at a time: with five stored, a
            // reader may see a map of two. There is no loaded flag for them either.
            self->serialQueue_->addOperation(
                [self, itemID, data] { self->updateShophooksCategoryCacheWithItem(itemID, data); });
        }
    });
}

void ORVOShophooksManager::syncShophooks() {
    std::weak_ptr<ORVOShophooksManager> weak = weak_from_this();
    collectionManager_->addCollectionID(shophooksCollectionID_, false, ORVOCollectionItem::collectionItemClass(),
                                        nullptr, [weak](const platform::Value& object, bool isDeleted) {
                                            auto self = weak.lock();
                                            if (!self) return;
                                            // A deletion is recognised by its form: the object is
                                            // then the item ID as a string, not the item. A
                                            // deletion with any other object falls through to the
                                            // isDeleted test below and changes nothing.
                                            if (isDeleted && object.isString()) {
                                                std::string itemID = object.stringRef();
                                                self->serialQueue_->addOperation([self, itemID] {
                                                    auto current = self->shophooks();
                                                    // An unknown ID ends here, so the observable is not
                                                    // set again with an unchanged map. The test belongs
                                                    // inside the operation because edits queued earlier
                                                    // may still add or remove the ID.
                                                    if (!current->count(itemID)) return;
                                                    auto next = std::make_shared<ShophookMap>(*current);
                                                    next->erase(itemID);
                                                    self->setShophooks(std::move(next));
                                                });
                                                return;
                                            }
                                            std::string itemID;
                                            platform::Value data;
                                            if (isDeleted || !itemFields(object, &itemID, &data)) return;
                                            // The fields were read in the callback; the queue
                                            // receives only their values. The strong self keeps
                                            // the registry alive until the queued edit has run.
                                            self->serialQueue_->addOperation([self, itemID, data] {
                                                self->updateShophooksCacheWithItem(itemID, data);
                                            });
                                        });
}

void ORVOShophooksManager::syncShophooksCategory() {
    std::weak_ptr<ORVOShophooksManager> weak = weak_from_this();
    collectionManager_->addCollectionID(
        shophooksCategoryCollectionID_, false, ORVOCollectionItem::collectionItemClass(), nullptr,
        [weak](const platform::Value& object, bool isDeleted) {
            auto self = weak.lock();
            if (!self) return;
            if (isDeleted && object.isString()) {
                std::string itemID = object.stringRef();
                self->serialQueue_->addOperation([self, itemID] {
                    // The copy, the edit and the swap happen under the one lock of
                    // shophooksCategory_, so an update cannot slip in between and be lost.
                    // Categories have no observable, so nothing is announced.
                    self->shophooksCategory_.withLock([&](std::shared_ptr<const CategoryMap>& categories) {
                        if (!categories->count(itemID)) return;
                        auto next = std::make_shared<CategoryMap>(*categories);
                        next->erase(itemID);
                        categories = std::move(next);
                    });
                });
                return;
            }
            std::string itemID;
            platform::Value data;
            if (isDeleted || !itemFields(object, &itemID, &data)) return;
            self->serialQueue_->addOperation(
                [self, itemID, data] { self->updateShophooksCategoryCacheWithItem(itemID, data); });
        });
}

void ORVOShophooksManager::updateShophooksCacheWithItem(const std::string& itemID, const platform::Value& itemData) {
    auto record = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(itemData);
    // Data that does not parse leaves the previous record for this ID in place.
    if (!record) return;
    // Reading the map and publishing the new one are two separate locked steps, so this must run
    // on the serial queue. If two threads both started from {A} and added B and C, the later
    // publish would leave {A, C} and lose B.
    auto next = std::make_shared<ShophookMap>(*shophooks());
    (*next)[itemID] = std::move(record);
    setShophooks(std::move(next));
}

void ORVOShophooksManager::updateShophooksCategoryCacheWithItem(const std::string& itemID,
                                                                const platform::Value& itemData) {
    auto record = orvo_modelFromJSONDictionary<ORVOShophookCategory>(itemData);
    if (!record) return;
    // The same copy and swap as for a deletion, under the same lock; snapshots handed out before
    // keep pointing at the old map.
    shophooksCategory_.withLock([&](std::shared_ptr<const CategoryMap>& categories) {
        auto next = std::make_shared<CategoryMap>(*categories);
        (*next)[itemID] = std::move(record);
        categories = std::move(next);
    });
}

void ORVOShophooksManager::setShophooks(std::shared_ptr<const ShophookMap> map, bool allLoaded) {
    {
        // Map and flag change under one lock, so whoever sees the flag set and then asks for the
        // map gets one that includes the loaded records. The flag is only raised here: a later
        // edit with allLoaded false does not clear it.
        platform::MutexLock lock(mutex_);
        shophooks_ = map;
        if (allLoaded) areAllShophooksLoaded_ = true;
    }
    // Runs after the lock is released, because an observer may call shophooks(), which takes the
    // same mutex. The member is already updated by then, so such an observer does not read the
    // older map.
    shophooksObservable_.set(std::move(map));
}

std::shared_ptr<const ORVOShophooksManager::ShophookMap> ORVOShophooksManager::shophooks() const {
    // The lock covers only the copying of the pointer. The map behind it is const and later edits
    // build a new one, so the caller can walk it unlocked for as long as it holds the pointer.
    platform::MutexLock lock(mutex_);
    return shophooks_;
}

std::shared_ptr<const ORVOShophooksManager::CategoryMap> ORVOShophooksManager::shophooksCategory() const {
    return shophooksCategory_.get();
}

bool ORVOShophooksManager::areAllShophooksLoaded() const {
    platform::MutexLock lock(mutex_);
    return areAllShophooksLoaded_;
}

platform::ObservationToken ORVOShophooksManager::observeShophooks(
    std::function<void(const std::shared_ptr<const ShophookMap>&)> observer) {
    return shophooksObservable_.observe(std::move(observer));
}

// Gives a strong pointer that keeps the delegate alive during the caller's use, or null once the
// delegate is gone.
std::shared_ptr<ORVOShophooksManagerDelegate> ORVOShophooksManager::delegate() const { return delegate_.get().lock(); }

void ORVOShophooksManager::setDelegate(std::weak_ptr<ORVOShophooksManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

std::vector<ORVOShophookMetaDataPtr> ORVOShophooksManager::validShophooksFromArray(
    const std::vector<ORVOShophookMetaDataPtr>& records, const std::string& appVersion) {
    std::vector<ORVOShophookMetaDataPtr> valid;
    for (const auto& record : records) {
        // Both bounds are inclusive and a missing one is open. With min "2.0" and max "4.0",
        // versions 2.0, 3.1 and 4.0 pass while 1.9 and 4.1 are dropped; a record without
        // attributes passes for every version.
        std::optional<std::string> min, max;
        if (record->attributes) {
            min = record->attributes->minSupportedVersion();
            max = record->attributes->maxSupportedVersion();
        }
        if (min && wdx_versionCompare(*min, appVersion) > 0) continue;
        if (max && wdx_versionCompare(*max, appVersion) < 0) continue;
        valid.push_back(record);
    }
    return valid;
}

void ORVOShophooksManager::sortShophooks(std::vector<ORVOShophookMetaDataPtr>& records) {
    // Records without a sortOrder after all others: comparing them equal to
    // every record is no strict weak ordering and would scramble the list.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        // Orders 2, none, 1, none come out as 1, 2, none, none. The two without an order, like
        // records with equal orders, keep the sequence they came in because the sort is stable.
        if (a->sortOrder && b->sortOrder) return *a->sortOrder < *b->sortOrder;
        return a->sortOrder.has_value() && !b->sortOrder.has_value();
    });
}

std::vector<ORVOShophookMetaDataPtr> ORVOShophooksManager::availableShophooks() {
    auto current = shophooks();
    std::vector<ORVOShophookMetaDataPtr> records;
    for (const auto& [itemID, record] : *current)
        if (record) records.push_back(record);
    records = validShophooksFromArray(records, agentInfo_ ? agentInfo_->appVersion().value_or("") : "");
    sortShophooks(records);
    for (auto& record : records) {
        // The list still points at the registry's own records here. Without the copy, the next
        // step would write tokens into the records that other readers share. Copying after the
        // filter spares the records that were dropped.
        record = record->copy();
        qualifyShophookMetaDataWithAttributes(*record);
    }
    return records;
}

ORVOShophookMetaDataPtr ORVOShophooksManager::shophookWithID(const std::string& shophookID) {
    auto current = shophooks();
    ORVOShophookMetaDataPtr record;
    // An ID the map lacks, for instance because the first load has not finished, is looked up in
    // the main context. That path blocks the caller, and its result is not added to the map. No
    // version filter applies, so a record that availableShophooks() leaves out can still be
    // returned here.
    auto it = current->find(shophookID);
    if (it != current->end() && it->second)
        record = it->second->copy();
    else
        record = forceFetchShophookWithID(shophookID);
    if (record) qualifyShophookMetaDataWithAttributes(*record);
    return record;
}

ORVOShophookMetaDataPtr ORVOShophooksManager::forceFetchShophookWithID(const std::string& shophookID) {
    platform::Value data;
    bool found = false;
    // The block may capture the locals by reference because the call waits for it to finish. The
    // found flag keeps a missing item apart from one whose data is empty.
    mainMOC_->performAndWait([&] {
        auto item = ORVOCollectionItem::collectionItemWithCollectionID(shophooksCollectionID_, shophookID, mainMOC_);
        if (!item) return;
        data = item->itemData();
        found = true;
    });
    if (!found) return nullptr;
    // Builds a new record from the data, so the caller can change its launch URL without copying
    // it first. Data that does not parse gives null, the same answer as a missing item.
    return orvo_modelFromJSONDictionary<ORVOShophookMetaData>(data);
}

void ORVOShophooksManager::qualifyShophookMetaDataWithAttributes(ORVOShophookMetaData& record) {
    // The helper below dereferences launchURL without a test of its own, so a record without one
    // has to leave here.
    if (!record.attributes || !record.launchURL) return;
    auto delegate = this->delegate();
    // Each call rewrites record.launchURL, so parameters build up: a record that asks for a user
    // identification token and a user ID gets "authorization" first, then "userID" on the URL that
    // already holds it. A missing value is reported and skipped, and the later parameters are
    // still tried.
    auto add = [&](const char* name, std::optional<std::string> value, const char* missing) {
        if (!value) {
            // The URL as logged leaves out its query, which may already hold tokens.
            std::string text = platform::format(std::string(missing) + " while opening URL : %@ ShophookID: %@",
                                                loggableURL(record.launchURL), record.shophookID.value_or("(null)"));
            PLATFORM_ASSERT_FAILURE("%@", text);
            WDXLogError("%@", text);
            return;
        }
        platform::Value one(platform::Dictionary{{name, platform::Value(*value)}});
        // If no new URL can be built, the record keeps the one it had, without this parameter.
        if (auto url = orvo_URLByAddingQueryParams(*record.launchURL, one)) record.launchURL = *url;
    };
    const auto& id = record.shophookID;
    // Without a delegate the value is empty, so an absent delegate is reported in the same way as
    // one that has no token.
    if (record.attributes->addUserIdentificationToken())
        add("authorization", delegate ? delegate->base64JWETokenForShophookID(*this, id) : std::nullopt,
            "Base64JWEToken not available");
    // With isAuthorizationPluginGKEnabled_ set, the delegate is not asked for the session token,
    // so the URL goes without it and nothing is reported as missing.
    if (record.attributes->addSessionAuthToken() && !isAuthorizationPluginGKEnabled_)
        add("authToken", delegate ? delegate->sessionAuthTokenForShophookID(*this, id) : std::nullopt,
            "Auth token not available");
    if (record.attributes->addUserID())
        add("userID", delegate ? delegate->userIDForShophookID(*this, id) : std::nullopt, "UserID not available");
}
