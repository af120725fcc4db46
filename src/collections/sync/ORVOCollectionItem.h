// ORVOCollectionItem: a server collection item kept in the host's object
// store, and the class side every stored-entity class offers so that the
// collection manager can apply a collection to it.
//
// A stored-entity class is described by an object implementing
// ORVOCollectionModelClassProtocol (the class operations of the entity
// class). ORVOCollectionItemClass is that object for ORVOCollectionItem and
// for any subclass kept in an entity of its own: every operation works on the
// entity named by the class object, so a subclass works on its own entity.
//
// The host's object-store model supplies the entity (see
// ORVOCollectionItemClass::entityDescription): the attributes collectionID,
// itemID, createdAt, updatedAt (texts) and itemData (a transformable value:
// the item's data dictionary, or a model of the item class, kept as JSON in
// the store), with a uniqueness constraint on (collectionID, itemID).
//
// Every operation runs on the queue of the context it is given and never
// saves: the caller saves. Saving a changed item posts
// "CollectionItemWillSave" on the saving context's queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/NotificationAdditions.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/ManagedObject.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/Predicate.h"

CARDSERVICES_API_BEGIN

// Posted before each changed item is saved; user info {"item": the item}.
extern const char* const CollectionItemWillSaveNotification;         // "CollectionItemWillSave"
extern const char* const CollectionItemWillSaveNotificationItemKey;  // "item"
extern const char* const ORVOCollectionItemErrorDomain;              // "ORVOCollectionItemErrorDomain"
// Error code of a wire item without an item ID.
inline constexpr long ORVOCollectionItemErrorInsufficientInfo = 0;

// The class operations of a stored-entity class.
class ORVOCollectionModelClassProtocol {
public:
    virtual ~ORVOCollectionModelClassProtocol() = default;

    // The class's name, which is also the name of its entity.
    virtual std::string className() const = 0;

    // Stores the wire item (a created or updated item) with its data object
    // and returns the stored object, or nullptr with the error set.
    // sourceMethodName: the Door method that delivered the item, none for
    // dump imports; isInitialFetch as the collection manager passes it.
    virtual platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload,
        const platform::Value& itemData, const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const = 0;

    // Deletes the stored object of the item when there is one.
    virtual void deleteCollectionItemWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                                      const platform::ManagedObjectContextPtr& MOC) const = 0;

    // Called on the context's queue before the collection manager applies a
    // batch of changes of one collection, with the IDs of the items the
    // batch names. A class may read what the store holds of those items at
    // once and answer the batch's look-ups from that while the returned
    // object lives; the manager keeps it until the batch is applied and
    // saved. nullptr (the default): every look-up asks the store.
    virtual std::shared_ptr<const void> prepareForItemIDs(const std::string& collectionID,
                                                          const std::vector<std::string>& itemIDs,
                                                          const platform::ManagedObjectContextPtr& MOC) const {
        (void)collectionID;
        (void)itemIDs;
        (void)MOC;
        return nullptr;
    }
};

using ORVOCollectionModelClassPtr = std::shared_ptr<const ORVOCollectionModelClassProtocol>;

class ORVOCollectionItem : public platform::ManagedObject {
public:
    // The entity name of the class.
    static constexpr const char* kEntityName = "ORVOCollectionItem";
    static std::string entityName() { return kEntityName; }

    std::optional<std::string> collectionID() const { return stringValue("collectionID"); }
    std::optional<std::string> itemID() const { return stringValue("itemID"); }
    std::optional<std::string> createdAt() const { return stringValue("createdAt"); }
    std::optional<std::string> updatedAt() const { return stringValue("updatedAt"); }
    // The data dictionary, or a model of the item class it was stored with.
    platform::Value itemData() const { return value("itemData"); }

    // Posts "CollectionItemWillSave" with the item.
    void willSave() override;

    // ---- the class operations on the "ORVOCollectionItem" entity ----

    // The class object of ORVOCollectionItem.
    static const std::shared_ptr<const class ORVOCollectionItemClass>& collectionItemClass();

    static std::shared_ptr<ORVOCollectionItem> collectionItemWithCollectionID(
        const std::string& collectionID, const std::string& itemID, const platform::ManagedObjectContextPtr& MOC);
    static std::optional<std::vector<std::shared_ptr<ORVOCollectionItem>>> collectionItemsWithCollectionID(
        const std::string& collectionID, const platform::ManagedObjectContextPtr& MOC);
    static std::optional<std::vector<std::shared_ptr<ORVOCollectionItem>>> collectionItemsFilteredUsingPredicte(
        const platform::PredicatePtr& predicate, const platform::ManagedObjectContextPtr& MOC);
    static platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload,
        const platform::Value& itemData, const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error);
    static void deleteCollectionItemWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                                     const platform::ManagedObjectContextPtr& MOC);

    // Lets stored item data of this model class read back as a model of it
    // (data of a class never registered reads back as its JSON dictionary).
    // The collection manager registers the item classes it is given.
    static void registerItemClass(const ORVOModelSchema& itemClass);
};

using ORVOCollectionItemPtr = std::shared_ptr<ORVOCollectionItem>;

// The class object of ORVOCollectionItem, or of a subclass kept in an entity
// of its own (its objects made by the entity's instance factory).
class ORVOCollectionItemClass : public ORVOCollectionModelClassProtocol {
public:
    using InstanceFactory = platform::EntityDescription::InstanceFactory;

    explicit ORVOCollectionItemClass(std::string entityName);

    std::string className() const override { return entityName_; }

    // The entity for the host's model: the five attributes, the uniqueness
    // constraint (collectionID, itemID) with its index, and
    // objects made by the factory (ORVOCollectionItem by default).
    platform::EntityDescription entityDescription(InstanceFactory factory = {}) const;

    // The stored object of the item, or nullptr. A second match is logged
    // as an error; the first is returned.
    platform::ManagedObjectPtr collectionItemWithCollectionID(const std::string& collectionID,
                                                              const std::string& itemID,
                                                              const platform::ManagedObjectContextPtr& MOC) const;
    // Every stored item of the collection, in no defined order; nullopt when
    // the fetch fails.
    std::optional<std::vector<platform::ManagedObjectPtr>> collectionItemsWithCollectionID(
        const std::string& collectionID, const platform::ManagedObjectContextPtr& MOC) const;
    // Every stored object of the entity matching the predicate; nullopt
    // (and an ERROR line) when the fetch fails.
    std::optional<std::vector<platform::ManagedObjectPtr>> collectionItemsFilteredUsingPredicte(
        const platform::PredicatePtr& predicate, const platform::ManagedObjectContextPtr& MOC) const;

    platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const ORVOBaseCollectionItem& collectionItemPayload,
        const platform::Value& itemData, const std::optional<std::string>& sourceMethodName, bool isInitialFetch,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const override;
    // The same from the wire item's fields.
    platform::ManagedObjectPtr createOrUpdateCollectionID(
        const std::string& collectionID, const std::optional<std::string>& itemID,
        const std::optional<std::string>& createdAt, const std::optional<std::string>& updatedAt,
        const platform::Value& itemData, const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const;

    // The same for an item already looked up: updates `existing`, or
    // inserts a new object when it is nullptr.
    platform::ManagedObjectPtr createOrUpdateCollectionItem(
        const platform::ManagedObjectPtr& existing, const std::string& collectionID,
        const std::optional<std::string>& itemID, const std::optional<std::string>& createdAt,
        const std::optional<std::string>& updatedAt, const platform::Value& itemData,
        const platform::ManagedObjectContextPtr& MOC, platform::ErrorPtr* error) const;

    void deleteCollectionItemWithCollectionID(const std::string& collectionID, const std::string& itemID,
                                              const platform::ManagedObjectContextPtr& MOC) const override;

private:
    std::string entityName_;
};

// Follows the applied changes of one collection: for every
// "ORVOCollectionDidUpdateNotification" of that collection, while the
// observer lives, the block gets the observer, the change's item ID and its
// last update time (either nil when the notification lacks it). The
// observation ends with orvo_removeAllObservations(observer) or never keeps
// the observer alive; the block runs where orvo_observeNotification delivers.
template <class T>
using ORVOCollectionUpdateBlock = std::function<void(std::shared_ptr<T> observer, std::optional<std::string> itemID,
                                                     std::optional<std::string> lastUpdateTime)>;

CARDSERVICES_DETAIL_BEGIN
namespace orvo::detail {
// The item ID and update time of a notification for the collection, or false.
CARDSERVICES_EXPORT bool collectionUpdateFields(const platform::Value& userInfo, const std::string& collectionID,
                                                std::optional<std::string>* itemID,
                                                std::optional<std::string>* lastUpdateTime);
}  // namespace orvo::detail
CARDSERVICES_DETAIL_END

template <class T>
void orvo_observeCollectionUpdate(const std::shared_ptr<T>& observer, const std::string& collectionID,
                                  std::type_identity_t<ORVOCollectionUpdateBlock<T>> block) {
    if (!observer || !block) return;
    orvo_observeNotification<T>(
        observer, ORVOCollectionDidUpdateNotification,
        [collectionID, block = std::move(block)](std::shared_ptr<T> self, const platform::Notification& n) {
            std::optional<std::string> itemID, lastUpdateTime;
            if (!self || !orvo::detail::collectionUpdateFields(n.userInfo, collectionID, &itemID, &lastUpdateTime))
                return;
            block(std::move(self), std::move(itemID), std::move(lastUpdateTime));
        });
}

CARDSERVICES_API_END
