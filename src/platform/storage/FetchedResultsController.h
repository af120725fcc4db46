// FetchedResultsController: the result of one fetch request in one context,
// kept current for a list view (the stand-in for the platform's controller
// without section key path or cache: one section holding every object).
//
// After performFetch the controller follows the saves of every context of
// its store: after each save it fetches again on its context's queue and
// tells its delegate what changed (deleted, inserted, moved and updated
// objects), between controllerWillChangeContent and
// controllerDidChangeContent. Unsaved changes of its own context show at the
// next save or performFetch. The controller and its delegate calls belong to
// the context's queue (the main thread for a main-queue context).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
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
    const std::vector<ManagedObjectPtr>& fetchedObjects() const { return objects_; }
    // One section after performFetch (empty or not); none before. A copy of
    // every object: lists that only count use the two calls below.
    std::vector<SectionInfo> sections() const;
    std::size_t numberOfSections() const { return fetched_ ? 1 : 0; }
    // 0 for a section that does not exist.
    std::size_t numberOfObjectsInSection(std::size_t section) const {
        return fetched_ && section == 0 ? objects_.size() : 0;
    }
    // nullptr when the index path is out of range.
    ManagedObjectPtr objectAtIndexPath(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForObject(const ManagedObjectPtr& object) const;

private:
    FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context);
    void storeDidSave(const Value& updatedIDs);

    FetchRequest request_;
    ManagedObjectContextPtr context_;
    std::weak_ptr<FetchedResultsControllerDelegate> delegate_;
    std::vector<ManagedObjectPtr> objects_;
    bool fetched_ = false;
    ObservationToken observation_;
};

}  // namespace platform

CARDSERVICES_API_END
