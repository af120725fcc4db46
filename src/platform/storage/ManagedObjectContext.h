// ManagedObjectContext: a scratch space of managed objects over one store,
// with its own serial queue (the stand-in for the platform's context).
//
// A private-queue context owns a SerialQueue; a main-queue context uses the
// main queue (MainLoop). The context and its objects are used only on that
// queue: inside perform / performAndWait blocks, or on the main thread for a
// main-queue context. Contexts never touch each other, so any number of them
// share one store safely.
//
// Fetches read the store (and, by default, the context's unsaved changes);
// a fetched object that has no unsaved changes takes the stored values, so a
// context sees what other contexts saved the next time it fetches or realises
// the object. save() writes the context's inserts, changes and deletions in
// one transaction. Merge policy: a save writes only the attributes it
// changed (the saving context wins over earlier saves of others); a save that
// changes a row another context deleted, or that would store a second object
// with the same values of a uniqueness constraint, fails as a whole with
// ObjectStoreError::MergeConflict or ::ConstraintConflict and leaves the
// context's changes in place for the caller to fix, roll back or reset.
//
// Around each save the context posts, on its queue, through the default
// NotificationCenter with itself as the sender:
// "NSManagedObjectContextWillSaveNotification" (no user info) before the
// objects' willSave() calls, and after a successful write
// "NSManagedObjectContextDidSaveNotification" whose user info holds arrays of
// ManagedObjectIDs under "inserted_objectIDs", "updated_objectIDs" and
// "deleted_objectIDs".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/storage/FetchRequest.h"
#include "platform/storage/ManagedObject.h"
#include "platform/storage/ManagedObjectID.h"
#include "platform/storage/ObjectStore.h"

CARDSERVICES_API_BEGIN

namespace platform {

inline constexpr const char* ManagedObjectContextWillSaveNotification = "NSManagedObjectContextWillSaveNotification";
inline constexpr const char* ManagedObjectContextDidSaveNotification = "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* InsertedObjectIDsKey = "inserted_objectIDs";
inline constexpr const char* UpdatedObjectIDsKey = "updated_objectIDs";
inline constexpr const char* DeletedObjectIDsKey = "deleted_objectIDs";

enum class ConcurrencyType { MainQueue, PrivateQueue };

class ManagedObjectContext : public std::enable_shared_from_this<ManagedObjectContext> {
public:
    static std::shared_ptr<ManagedObjectContext> create(ConcurrencyType type, std::shared_ptr<ObjectStore> store);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    ConcurrencyType concurrencyType() const { return concurrencyType_; }
    const std::shared_ptr<ObjectStore>& store() const { return store_; }
    // The queue the context's work runs on.
    const std::shared_ptr<Queue>& queue() const { return queue_; }

    // Runs the block on the context's queue later.
    void perform(std::function<void()> block);
    // Runs the block on the context's queue and waits for it (at once when
    // already on that queue).
    void performAndWait(const std::function<void()>& block);

    // A new object of the entity, inserted into the context with the
    // attributes' default values; nullptr with an error for an unknown entity.
    ManagedObjectPtr insertNewObject(std::string_view entityName, ErrorPtr* error = nullptr);
    template <class T>
    std::shared_ptr<T> insertNewObject(std::string_view entityName, ErrorPtr* error = nullptr) {
        return std::dynamic_pointer_cast<T>(insertNewObject(entityName, error));
    }
    // Marks the object for deletion at the next save (an unsaved inserted
    // object is simply dropped). Objects of other contexts are ignored.
    void deleteObject(const ManagedObjectPtr& object);

    // The matching objects in the request's order; nullopt with an error
    // when the request does not fit the model or the store fails.
    std::optional<std::vector<ManagedObjectPtr>> executeFetchRequest(const FetchRequest& request,
                                                                     ErrorPtr* error = nullptr);
    // The number of objects executeFetchRequest would return.
    std::optional<std::size_t> countForFetchRequest(const FetchRequest& request, ErrorPtr* error = nullptr);
    // The object of the ID in this context. Fails with
    // ObjectStoreError::ObjectDeleted (133000) when its row is gone or the ID
    // is a temporary one of another context, and with ::CoreData for an ID of
    // another store or entity unknown here.
    ManagedObjectPtr existingObjectWithID(const ManagedObjectID& objectID, ErrorPtr* error = nullptr);

    bool hasChanges() const;
    std::vector<ManagedObjectPtr> insertedObjects() const;
    std::vector<ManagedObjectPtr> updatedObjects() const;
    std::vector<ManagedObjectPtr> deletedObjects() const;
    // Every object the context holds (registered and still alive).
    std::vector<ManagedObjectPtr> registeredObjects() const;

    // Writes the changes (see the top of the file). True without changes.
    bool save(ErrorPtr* error = nullptr);
    // Drops the unsaved changes: inserted objects leave, changed ones take
    // their stored values again, deleted ones come back.
    void rollback();
    // Forgets every object; the objects leave the context with their values.
    void reset();

private:
    friend class ManagedObject;
    // Follows saves in memory: reads pending changes and comparable columns.
    friend class FetchedResultsController;

    ManagedObjectContext(ConcurrencyType type, std::shared_ptr<ObjectStore> store);

    using RegistryKey = std::pair<const EntityDescription*, std::int64_t>;

    void objectDidChange(ManagedObject& object);
    // A fresh instance from the entity's factory (a plain ManagedObject when it
    // has none); nullptr with an error when the factory gives none or one in use.
    static ManagedObjectPtr newInstance(const EntityDescription& entity, ErrorPtr* error);
    // The registered object of a row (taking the row's values when it has no
    // unsaved changes), or a new one.
    ManagedObjectPtr materialize(const std::shared_ptr<const EntityDescription>& entity, ObjectStore::Row&& row,
                                 ErrorPtr* error);
    ManagedObjectPtr registered(const EntityDescription* entity, std::int64_t primaryKey) const;
    bool hasPendingChanges(const EntityDescription* entity) const;
    // Column values for in-memory predicates and sorting.
    static std::vector<Value> comparableColumns(const ManagedObject& object);
    std::optional<std::vector<ManagedObjectPtr>> fetch(const FetchRequest& request, bool applyWindow, ErrorPtr* error);
    void detach(ManagedObject& object);
    void pruneRegistry();
    // Counts new registry entries and prunes when enough were added.
    void registrationsAdded(std::size_t count);

    const ConcurrencyType concurrencyType_;
    const std::shared_ptr<ObjectStore> store_;
    std::shared_ptr<Queue> queue_;

    std::map<RegistryKey, std::weak_ptr<ManagedObject>> registry_;  // stored objects
    std::vector<ManagedObjectPtr> inserted_;
    std::vector<ManagedObjectPtr> touched_;  // stored objects set since the last save
    std::vector<ManagedObjectPtr> deleted_;
    std::size_t registrationsSincePrune_ = 0;
};

using ManagedObjectContextPtr = std::shared_ptr<ManagedObjectContext>;

}  // namespace platform

CARDSERVICES_API_END
