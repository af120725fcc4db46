/*
 * Finds the stored template for an ID and keeps its parsed form in a cache for each object-store
 * context. A lookup tries the cache first; on a miss it moves to the context's queue, asks the
 * user store's index which collection to read, parses the item and caches the result. A
 * process-wide registry owns the caches and listens for collection updates to evict changed
 * templates. Index edits follow a separate path: they change the index in memory and are then
 * saved at once or merged into one write queued behind the current task.
 */
#include "vizlets/data/ORVOVizletTemplateStore.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/Queue.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/detail/TemplateIndex.h"

const char* const ORVOTemplateCollectionID = "vizlets.ios_templates";
const char* const ORVOTemplateCollectionIDV2 = "vizlets.ios_templates_v2";
const char* const ORVOTemplateCollectionIDV3 = "vizlets.ios_templates_v3";

const std::vector<std::string>& templateCollectionIDs() {
    static const std::vector<std::string> ids = {ORVOTemplateCollectionID, ORVOTemplateCollectionIDV2,
                                                 ORVOTemplateCollectionIDV3};
    return ids;
}

const std::vector<std::string>& prioritizedCollectionIDs() {
    static const std::vector<std::string> ids = [] {
        auto sorted = templateCollectionIDs();
        auto compare = ORVOVizletUtil::comparatorForSortingTemplateCollectionIDsUsingStringsInOrder(
            {ORVOTemplateCollectionIDV3, ORVOTemplateCollectionIDV2, ORVOTemplateCollectionID});
        // The comparator gives a three-way result, while stable_sort needs a strict "less than".
        // The a != b test makes equal strings compare false whatever the comparator returns for
        // them.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [&](const std::string& a, const std::string& b) { return a != b && compare(a, b) < 0; });
        return sorted;
    }();
    return ids;
}

namespace {

// Anything but an array counts as an empty list, so a collection missing from the index holds no
// IDs. Elements that are not strings are passed over.
bool listHolds(const platform::Value& list, const std::string& templateID) {
    if (const platform::Array* a = list.asArray())
        for (const auto& v : *a)
            if (v.isString() && v.stringRef() == templateID) return true;
    return false;
}

// The parsed templates of one context.
struct ContextCache {
    // With 512 entries held, caching a new ID empties the map and leaves one entry; caching an ID
    // already present replaces it and keeps the 512.
    static constexpr std::size_t kMaxEntries = 512;
    platform::Mutex mutex;
    std::unordered_map<std::string, ORVOVizletTemplateWrapperPtr> entries CS_GUARDED_BY(mutex);
};

// The map key is the context's address and the weak pointer beside it tells whether that context
// still lives. The registry therefore does not prolong a context's life.
struct CacheRegistry {
    platform::Mutex mutex;
    std::unordered_map<const platform::ManagedObjectContext*,
                       std::pair<std::weak_ptr<platform::ManagedObjectContext>, std::shared_ptr<ContextCache>>>
        caches CS_GUARDED_BY(mutex);

    // A changed template leaves every context's cache when its update is
    // announced (on the announcing thread, before anyone else hears of it),
    // so the next lookup reads the stored item again.
    CacheRegistry() {
        // The handler captures this, which stays valid because registry() never deletes the
        // object.
        platform::NotificationCenter::defaultCenter().addObserver(
            ORVOCollectionDidUpdateNotification, nullptr, nullptr, [this](const platform::Notification& n) {
                const platform::Value collectionID = n.userInfo[ORVOCollectionIDKey];
                const platform::Value itemID = n.userInfo[ORVOCollectionItemIDKey];
                if (!collectionID.isString() || !itemID.isString()) return;
                const auto& ids = templateCollectionIDs();
                if (std::find(ids.begin(), ids.end(), collectionID.stringRef()) == ids.end()) return;
                // Cache entries are keyed by template ID alone, so an update in any of the three
                // collections evicts the template, whichever collection the cached copy was read
                // from.
                evict(itemID.stringRef());
            });
    }

    void evict(const std::string& templateID) {
        // The caches are copied out under the registry lock and locked one by one after its
        // release, so the two kinds of mutex are never held together. The shared pointers keep a
        // cache alive if its registry entry is dropped meanwhile.
        std::vector<std::shared_ptr<ContextCache>> all;
        {
            platform::MutexLock guard(mutex);
            for (const auto& [key, entry] : caches) all.push_back(entry.second);
        }
        for (const auto& cache : all) {
            platform::MutexLock guard(cache->mutex);
            cache->entries.erase(templateID);
        }
    }

    // The context's cache (made when `create`); entries of contexts that are
    // gone are dropped on the way.
    std::shared_ptr<ContextCache> cacheFor(const platform::ManagedObjectContextPtr& moc, bool create) {
        platform::MutexLock guard(mutex);
        // Expired entries must go before the find: a new context may be allocated at the address
        // of a dead one and would otherwise be handed the old cache.
        for (auto it = caches.begin(); it != caches.end();) {
            if (it->second.first.expired())
                it = caches.erase(it);
            else
                ++it;
        }
        auto it = caches.find(moc.get());
        if (it != caches.end()) return it->second.second;
        if (!create) return nullptr;
        auto cache = std::make_shared<ContextCache>();
        caches.emplace(moc.get(), std::make_pair(std::weak_ptr<platform::ManagedObjectContext>(moc), cache));
        return cache;
    }
};

// Created on first use, which also registers the update observer, and deliberately not destroyed,
// so late notifications and lookups at exit still find it.
CacheRegistry& registry() {
    static auto* r = new CacheRegistry();
    return *r;
}

// Must run on the context's queue, which both callers arrange. A missing item or a failed parse is
// not cached, so the next lookup reads the store again.
ORVOVizletTemplateWrapperPtr fetchAndCache(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID,
                                           const ORVOVantorUserStore& store) {
    auto item = collectionItemWithTemplateID(templateID, MOC, store);
    if (!item) return nullptr;
    auto wrapper = orvo_modelFromJSONDictionary<ORVOVizletTemplateWrapper>(item->itemData());
    if (wrapper) cacheTemplateWrapper(MOC, wrapper, templateID);
    return wrapper;
}

}  // namespace

std::optional<std::string> latestCollectionIDForTemplateID(const ORVOVantorUserStore& store,
                                                           const std::string& templateID) {
    const platform::Dictionary index = store.templateIDsPerCollectionID();
    // An ID listed under both the base and the V2 collection yields V2, because V2 comes earlier
    // in this order.
    for (const auto& collectionID : prioritizedCollectionIDs())
        if (listHolds(index.get(collectionID), templateID)) return collectionID;
    return std::nullopt;
}

void addTemplateID(ORVOVantorUserStore& store, const std::string& templateID, const std::string& collectionID) {
    if (detail::addTemplateIDInMemory(store, templateID, collectionID)) store.saveTemplateIDsPerCollectionIDs();
}

void removeTemplateID(ORVOVantorUserStore& store, const std::string& templateID, const std::string& collectionID) {
    if (detail::removeTemplateIDInMemory(store, templateID, collectionID)) store.saveTemplateIDsPerCollectionIDs();
}

// Changes the index without saving it and returns true if it changed, so that the caller can
// choose between an immediate and a queued save. Adding "b" to ["a"] gives ["a", "b"]; adding "a"
// returns false.
bool detail::addTemplateIDInMemory(ORVOVantorUserStore& store, const std::string& templateID,
                                   const std::string& collectionID) {
    platform::Dictionary index = store.templateIDsPerCollectionID();
    platform::Array list;
    if (const platform::Array* a = index.get(collectionID).asArray()) {
        if (listHolds(index.get(collectionID), templateID)) return false;
        list = *a;
    }
    list.push_back(platform::Value(templateID));
    index.set(collectionID, platform::Value(std::move(list)));
    store.setTemplateIDsPerCollectionID(std::move(index));
    return true;
}

bool detail::removeTemplateIDInMemory(ORVOVantorUserStore& store, const std::string& templateID,
                                      const std::string& collectionID) {
    platform::Dictionary index = store.templateIDsPerCollectionID();
    const platform::Value current = index.get(collectionID);
    if (!listHolds(current, templateID)) return false;
    platform::Array list;
    // asArray cannot be null here, since listHolds returns true only for an array. Removing "a"
    // from ["a", "b", "a"] leaves ["b"]; removing the last ID leaves an empty list under the
    // collection's key.
    for (const auto& v : *current.asArray())
        if (!(v.isString() && v.stringRef() == templateID)) list.push_back(v);
    index.set(collectionID, platform::Value(std::move(list)));
    store.setTemplateIDsPerCollectionID(std::move(index));
    return true;
}

namespace {

// Stores whose index write is queued.
struct QueuedIndexWrites {
    platform::Mutex mutex;
    // The pointers serve as identities and are not dereferenced. The queued block holds a shared
    // pointer to its store, so the address cannot be reused by another store before that block has
    // run.
    std::unordered_set<const ORVOVantorUserStore*> pending CS_GUARDED_BY(mutex);

    // True when the store's write was queued (and is now taken off).
    bool take(const ORVOVantorUserStore* store) {
        platform::MutexLock guard(mutex);
        return pending.erase(store) > 0;
    }
};

QueuedIndexWrites& queuedIndexWrites() {
    static auto* q = new QueuedIndexWrites();
    return *q;
}

}  // namespace

// Merges the index writes of one task: after three edits that each call this, the first insert
// queues a block and the other two find the store pending and return.
void detail::saveTemplateIndexAfterCurrentTask(const std::shared_ptr<ORVOVantorUserStore>& store) {
    if (!store) return;
    auto queue = platform::Queue::current();
    // Outside a queue there is no later point to wait for, so the index is written immediately.
    if (!queue) {
        store->saveTemplateIDsPerCollectionIDs();
        return;
    }
    {
        platform::MutexLock guard(queuedIndexWrites().mutex);
        if (!queuedIndexWrites().pending.insert(store.get()).second) return;
    }
    queue->async([store] { saveQueuedTemplateIndex(store); });
}

// Whoever takes the store off the pending set does the write. If this is called before the queued
// block runs, that block finds nothing to take and does not save twice. Taking comes before
// saving, so an edit made during the save can queue another write.
void detail::saveQueuedTemplateIndex(const std::shared_ptr<ORVOVantorUserStore>& store) {
    if (store && queuedIndexWrites().take(store.get())) store->saveTemplateIDsPerCollectionIDs();
}

std::shared_ptr<ORVOCollectionItem> collectionItemWithTemplateID(const std::string& templateID,
                                                                 const platform::ManagedObjectContextPtr& MOC,
                                                                 const ORVOVantorUserStore& store) {
    std::optional<std::string> collectionID = latestCollectionIDForTemplateID(store, templateID);
    if (!collectionID || collectionID->empty()) collectionID = ORVOTemplateCollectionID;
    return ORVOCollectionItem::collectionItemWithCollectionID(*collectionID, templateID, MOC);
}

ORVOVizletTemplateWrapperPtr templateWrapperWithTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                                           const std::string& templateID,
                                                           const ORVOVantorUserStore& store) {
    if (!MOC) return nullptr;
    if (auto cached = cachedTemplateWrapperForTemplateID(MOC, templateID)) return cached;
    ORVOVizletTemplateWrapperPtr wrapper;
    // Capturing by reference works because performAndWait returns only after the block has
    // finished.
    MOC->performAndWait([&] { wrapper = fetchAndCache(MOC, templateID, store); });
    return wrapper;
}

void templateWrapperWithTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID,
                                   const std::shared_ptr<ORVOVantorUserStore>& store,
                                   std::function<void(ORVOVizletTemplateWrapperPtr)> completion) {
    if (!MOC || !store) {
        if (completion) completion(nullptr);
        return;
    }
    if (auto cached = cachedTemplateWrapperForTemplateID(MOC, templateID)) {
        if (completion) completion(cached);
        return;
    }
    // The block may run after this call has returned, so it owns copies of its inputs. The fetch
    // also happens without a completion, which then simply fills the cache.
    MOC->perform([MOC, templateID, store, completion = std::move(completion)] {
        auto wrapper = fetchAndCache(MOC, templateID, *store);
        if (completion) completion(wrapper);
    });
}

ORVOVizletTemplatePtr templateWithTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                             const std::string& templateID, const ORVOVantorUserStore& store) {
    // The cache holds wrappers, not presentations, so the template is built anew on each call,
    // even on a cache hit.
    auto wrapper = templateWrapperWithTemplateID(MOC, templateID, store);
    return wrapper ? wrapper->presentation() : nullptr;
}

void templateWithTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID,
                            const std::shared_ptr<ORVOVantorUserStore>& store,
                            std::function<void(ORVOVizletTemplatePtr)> completion) {
    // Unlike the wrapper form, a call without a completion does nothing and does not fill the
    // cache.
    if (!completion) return;
    templateWrapperWithTemplateID(MOC, templateID, store, [completion](ORVOVizletTemplateWrapperPtr wrapper) {
        completion(wrapper ? wrapper->presentation() : nullptr);
    });
}

ORVOVizletTemplateWrapperPtr cachedTemplateWrapperForTemplateID(const platform::ManagedObjectContextPtr& MOC,
                                                                const std::string& templateID) {
    if (!MOC) return nullptr;
    // Passing false keeps a mere lookup from creating an empty cache for the context.
    auto cache = registry().cacheFor(MOC, false);
    if (!cache) return nullptr;
    platform::MutexLock guard(cache->mutex);
    auto it = cache->entries.find(templateID);
    return it == cache->entries.end() ? nullptr : it->second;
}

void cacheTemplateWrapper(const platform::ManagedObjectContextPtr& MOC, const ORVOVizletTemplateWrapperPtr& wrapper,
                          const std::string& templateID) {
    if (!MOC || !wrapper) return;
    auto cache = registry().cacheFor(MOC, true);
    platform::MutexLock guard(cache->mutex);
    // Bounded: a full cache starts over (entries are re-read on demand).
    if (cache->entries.size() >= ContextCache::kMaxEntries && !cache->entries.count(templateID)) cache->entries.clear();
    cache->entries[templateID] = wrapper;
}

void clearCacheForTemplateID(const platform::ManagedObjectContextPtr& MOC, const std::string& templateID) {
    if (!MOC) return;
    auto cache = registry().cacheFor(MOC, false);
    if (!cache) return;
    platform::MutexLock guard(cache->mutex);
    cache->entries.erase(templateID);
}
