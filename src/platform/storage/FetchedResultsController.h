// FetchedResultsController: the result of one fetch request in one context,
// kept current for a list view (the stand-in for the platform's controller
// without section key path or cache: one section holding every object).
//
// After performFetch the controller follows the saves of every context of
// its store: after each save it brings its result up to date on its
// context's queue and tells its delegate what changed (deleted, inserted,
// moved and updated objects), between controllerWillChangeContent and
// controllerDidChangeContent. Unsaved changes of its own context show at the
// next save or performFetch. The controller and its delegate calls belong to
// the context's queue (the main thread for a main-queue context).
//
// A save costs the objects it names, not the whole result: the controller
// keeps each row's sort values as they were when it placed the row, reads
// the saved objects again, tests them against the predicate and moves them
// into place by binary search. It fetches everything again instead when its
// context holds unsaved changes of the entity (or did at the last fetch), or
// the request has a fetch limit or offset.
//
// The changes reported for a save: the deleted objects (old index paths,
// in order), the inserted ones (new index paths, in order), then the objects
// kept, in their new order: Move for an object outside a longest chain of
// kept objects whose order survived (the fewest moves), Update (old index
// path) for a saved object inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/IndexPath.h"
#include "platform/dispatch/ObservationToken.h"
#include "platform/storage/FetchRequest.h"
#include "platform/storage/ManagedObject.h"
#include "platform/storage/ManagedObjectContext.h"

CARDSERVICES_API_BEGIN

namespace platform {

class FetchedResultsController;

namespace objectstore {
class CompiledFetch;
}

// The platform's change kinds, with its numbers.
enum class FetchedResultsChangeType { Insert = 1, Delete = 2, Move = 3, Update = 4 };

class FetchedResultsControllerDelegate {
public:
    virtual ~FetchedResultsControllerDelegate() = default;
    virtual void controllerWillChangeContent(FetchedResultsController&) {}
    // One call per changed object: Delete with its old index path, Insert
    // with its new one, Move with both, Update with its (unchanged) index path.
    virtual void controller(FetchedResultsController&, const ManagedObjectPtr& object,
                            std::optional<IndexPath> indexPath, FetchedResultsChangeType type,
                            std::optional<IndexPath> newIndexPath) {
        (void)object, (void)indexPath, (void)type, (void)newIndexPath;
    }
    virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

class FetchedResultsController : public std::enable_shared_from_this<FetchedResultsController> {
public:
    struct SectionInfo {
        std::string name;
        std::size_t numberOfObjects = 0;
        std::vector<ManagedObjectPtr> objects;
    };

    static std::shared_ptr<FetchedResultsController> create(FetchRequest request, ManagedObjectContextPtr context);
    ~FetchedResultsController();
    FetchedResultsController(const FetchedResultsController&) = delete;
    FetchedResultsController& operator=(const FetchedResultsController&) = delete;

    const FetchRequest& fetchRequest() const { return request_; }
    const ManagedObjectContextPtr& managedObjectContext() const { return context_; }
    std::shared_ptr<FetchedResultsControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<FetchedResultsControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Fetches now (without delegate calls) and starts following saves.
    bool performFetch(ErrorPtr* error = nullptr);
    // Empty before the first successful performFetch.
    const std::vector<ManagedObjectPtr>& fetchedObjects() const;
    // One section after performFetch (empty or not); none before.
    const std::vector<SectionInfo>& sections() const { return sections_; }
    std::size_t numberOfSections() const { return sections_.size(); }
    // 0 for a section that does not exist.
    std::size_t numberOfObjectsInSection(std::size_t section) const {
        return section < sections_.size() ? sections_[section].objects.size() : 0;
    }
    // nullptr when the index path is out of range.
    ManagedObjectPtr objectAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForObject(const ManagedObjectPtr& object) const;

private:
    // What a row is sorted by: the column values of the sort attributes, then
    // the primary key (the store's order).
    struct RowKey {
        std::vector<Value> values;
        std::int64_t primaryKey = 0;
    };
    struct Change;

    FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context);
    void storeDidSave(const Value& userInfo);
    // Takes a fresh fetch's objects as the result; the changes from the last
    // one when `changes` is given.
    void adoptFetchedObjects(std::vector<ManagedObjectPtr> objects, const Value& userInfo,
                             std::vector<Change>* changes);
    // Applies the save's objects to the result; false (and nothing changed)
    // when it cannot, so that the caller fetches again.
    bool applySavedObjects(const Value& userInfo, std::vector<Change>* changes);
    bool followsSavesIncrementally() const;
    RowKey rowKey(const ManagedObject& object) const;
    int compareRows(const RowKey& a, const RowKey& b) const;
    // The row of a key in the result; nullopt when it holds none.
    std::optional<std::size_t> rowOfKey(const RowKey& key) const;
    void notify(const std::vector<Change>& changes);
    std::vector<ManagedObjectPtr>& objects() { return sections_.front().objects; }

    FetchRequest request_;
    ManagedObjectContextPtr context_;
    std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
    std::vector<SectionInfo> sections_;
    std::shared_ptr<const EntityDescription> entity_;
    std::unique_ptr<objectstore::CompiledFetch> plan_;
    std::vector<std::pair<std::size_t, bool>> sortAttributes_;  // attribute index, ascending
    // While the result is the store's (no unsaved changes were fetched with
    // it): the sort key of each row, by primary key, and per row.
    bool keyed_ = false;
    std::unordered_map<std::int64_t, RowKey> keys_;
    std::vector<const RowKey*> rowKeys_;
    ObservationToken observation_;
};

}  // namespace platform

CARDSERVICES_API_END
