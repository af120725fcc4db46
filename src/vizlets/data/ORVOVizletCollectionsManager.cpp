/*
 * Connects the generic collection manager's item callbacks to the template index held in the user
 * store. Each collection gets two routes into the index: a load from disk, and a registration that
 * reports later changes. Both change the index in memory first and queue a save only when that
 * change reports an effect. The callbacks hold the store, and where needed the manager, weakly, so
 * pending work does not extend either one's life.
 */
#include "vizlets/data/ORVOVizletCollectionsManager.h"

#include "platform/core/ThreadAnnotations.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/data/detail/TemplateIndex.h"

namespace {

// Lists the item ID of a created or updated stored item in the collection's
// index. The index is written once after the batch the item came in.
void indexStoredItem(const std::shared_ptr<ORVOVantorUserStore>& store, const std::string& collectionID,
                     const platform::Value& object) {
    // Objects that are not collection items, and items without an ID, are passed over without
    // touching the index.
    if (auto item = object.objectAs<ORVOCollectionItem>()) {
        if (auto itemID = item->itemID(); itemID && detail::addTemplateIDInMemory(*store, *itemID, collectionID))
            detail::saveTemplateIndexAfterCurrentTask(store);
    }
}

}  // namespace

std::shared_ptr<ORVOVizletCollectionsManager> ORVOVizletCollectionsManager::create(
    std::shared_ptr<ORVOGenericCollectionManager> genericCollectionManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    std::weak_ptr<ORVOVizletCollectionsManagerDelegate> delegate) {
    // Both collaborators are required, so callers must be ready for a null result. The later code,
    // including the destructor, uses the collection manager without checking it again.
    if (!genericCollectionManager || !vantorUserStore) return nullptr;
    std::shared_ptr<ORVOVizletCollectionsManager> manager(
        new ORVOVizletCollectionsManager(std::move(genericCollectionManager), std::move(vantorUserStore)));
    // The delegate is set before the loads start, because a load may finish, and look the delegate
    // up, before create returns.
    manager->setDelegate(std::move(delegate));
    // This has to run after the shared pointer exists: the load takes weak_from_this, which would
    // be empty inside the constructor, and the delegate would then never be told.
    manager->loadTemplatesFromDiskInSync(false);
    for (const auto& collectionID : templateCollectionIDs()) {
        std::weak_ptr<ORVOVantorUserStore> store = manager->userStore_;
        manager->genericCollectionManager_->addCollectionID(
            collectionID, false, ORVOCollectionItem::collectionItemClass(), nullptr,
            [store, collectionID](const platform::Value& object, bool isDeleted) {
                auto s = store.lock();
                if (!s) return;
                // The two kinds of change carry different values. A deletion is handled through
                // the item's ID as a plain string, while a creation or update brings the item
                // object itself.
                if (isDeleted) {
                    if (object.isString() && detail::removeTemplateIDInMemory(*s, object.stringRef(), collectionID))
                        detail::saveTemplateIndexAfterCurrentTask(s);
                    return;
                }
                indexStoredItem(s, collectionID, object);
            });
    }
    return manager;
}

ORVOVizletCollectionsManager::ORVOVizletCollectionsManager(
    std::shared_ptr<ORVOGenericCollectionManager> genericCollectionManager,
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore)
    : genericCollectionManager_(std::move(genericCollectionManager)), userStore_(std::move(vantorUserStore)) {}

ORVOVizletCollectionsManager::~ORVOVizletCollectionsManager() {
    // Ends what create registered, collection by collection. The change callbacks capture only the
    // store and the collection ID, so none of them refers to the manager being destroyed.
    for (const auto& collectionID : templateCollectionIDs())
        genericCollectionManager_->removeCollectionID(collectionID);
}

void ORVOVizletCollectionsManager::loadTemplatesFromDiskInSync(bool sync) {
    std::weak_ptr<ORVOVizletCollectionsManager> weak = weak_from_this();
    for (const auto& collectionID : templateCollectionIDs()) {
        std::weak_ptr<ORVOVantorUserStore> store = userStore_;
        genericCollectionManager_->loadItemsFromDiskForCollectionID(
            collectionID, nullptr, sync,
            [store, collectionID](const platform::Value& object, bool isDeleted) {
                auto s = store.lock();
                // An import only adds to the index; an object flagged as deleted is ignored here.
                if (s && !isDeleted) indexStoredItem(s, collectionID, object);
            },
            [weak, store, collectionID] {
                // The import's index is on file before anyone hears it is done.
                detail::saveQueuedTemplateIndex(store.lock());
                // Taken after the index save, so the save still happens when the manager is gone
                // and only the notification is dropped.
                auto self = weak.lock();
                if (!self) return;
                if (auto d = self->delegate()) d->templateCollectionLoadedFromDisk(*self, collectionID);
            });
    }
}

const std::vector<std::string>& ORVOVizletCollectionsManager::templateCollectionIDs() {
    // The leading :: selects the free function. Without it the name would resolve to this member,
    // which would call itself without end.
    return ::templateCollectionIDs();
}

const std::vector<std::string>& ORVOVizletCollectionsManager::prioritizedCollectionIDs() {
    return ::prioritizedCollectionIDs();
}

std::shared_ptr<ORVOVizletCollectionsManagerDelegate> ORVOVizletCollectionsManager::delegate() const {
    // The result is null once the delegate has been destroyed; otherwise the returned pointer
    // keeps it alive while the caller uses it.
    return delegate_.get().lock();
}

void ORVOVizletCollectionsManager::setDelegate(std::weak_ptr<ORVOVizletCollectionsManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}
