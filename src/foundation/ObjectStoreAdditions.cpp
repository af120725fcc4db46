/*
 * Turns the store's error out-parameters into assertion reports and plain empty results. The
 * class-level fetches check the context, build a request from entity name and predicate, and run
 * it through wdx_executeFetchRequest, so a failed fetch is reported there and not again by its
 * callers. The orvo_ fetch and count do the same work but also write a log line. An empty list, 0
 * or nullptr can therefore mean either that nothing matched or that the call failed; the return
 * value alone does not tell them apart.
 */
#include "foundation/ObjectStoreAdditions.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/storage/ObjectStoreError.h"

using platform::ErrorPtr;
using platform::FetchRequest;
using platform::ManagedObjectContext;
using platform::ManagedObjectContextPtr;
using platform::ManagedObjectPtr;

namespace {

// Callers return their own empty result on false, before the null pointer would be dereferenced.
bool checkContext(const ManagedObjectContextPtr& context) {
    if (context) return true;
    PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %@", "managedObjectContext");
    return false;
}

FetchRequest requestFor(std::string_view entityName, const platform::PredicatePtr& predicate) {
    FetchRequest request{std::string(entityName)};
    request.setPredicate(predicate);
    return request;
}

}  // namespace

bool hasObjectAtIndexPath(const platform::FetchedResultsController& controller, const platform::IndexPath& indexPath) {
    // Rows count from zero: a section of 3 objects has rows 0 to 2, and row 3 gives false.
    return indexPath.row < controller.numberOfObjectsInSection(indexPath.section);
}

ManagedObjectPtr safeObjectAtIndexPath(const platform::FetchedResultsController& controller,
                                       const platform::IndexPath& indexPath) {
    // The controller is asked for the object only after the check passes, so a stale index path
    // yields nullptr instead of reaching it.
    return hasObjectAtIndexPath(controller, indexPath) ? controller.objectAtIndexPath(indexPath) : nullptr;
}

bool wdx_performFetch(platform::FetchedResultsController& controller) {
    ErrorPtr error;
    if (controller.performFetch(&error)) return true;
    PLATFORM_ASSERT_FAILURE("%@", error);
    // Reached when the assertion handler returns; the caller then still learns of the failure. The
    // other wrappers follow their reports with a fallback result for the same reason.
    return false;
}

std::vector<ManagedObjectPtr> orvo_executeFetchRequest(ManagedObjectContext& context, const FetchRequest& request) {
    ErrorPtr error;
    // Tests whether there is a result, not whether it holds anything: a fetch that matches no
    // objects succeeds here with an empty list and no report.
    if (auto objects = context.executeFetchRequest(request, &error)) return std::move(*objects);
    PLATFORM_ASSERT_FAILURE("executeFetchRequest failed. Fetch request = %@, Error = %@.", request, error);
    WDXLogError("executeFetchRequest failed. Fetch request = %@, Error = %@.", request, error);
    return {};
}

std::size_t orvo_countForFetchRequest(ManagedObjectContext& context, const FetchRequest& request) {
    ErrorPtr error;
    // A count of 0 is a success too and returns here; the 0 at the end stands for a failed count.
    if (auto count = context.countForFetchRequest(request, &error)) return *count;
    PLATFORM_ASSERT_FAILURE("countForFetchRequest failed. Fetch request = %@, Error = %@.", request, error);
    WDXLogError("countForFetchRequest failed. Fetch request = %@, Error = %@.", request, error);
    return 0;
}

bool orvo_save(ManagedObjectContext& context) {
    // With nothing to write, true means only that no save was needed. A real save goes through
    // wdx_save, which reports a failure to the assertion handler.
    if (context.hasChanges()) return wdx_save(context);
    WDXLogVerbose("ignoring core data save as there are no uncommited changes");
    return true;
}

// The result can be shorter than objectIDs, because null, deleted and failing IDs leave no gap.
// Positions in the two lists therefore need not correspond: if the second of three IDs is deleted,
// the third object lands at index 1. An ID listed twice is looked up twice.
std::vector<ManagedObjectPtr> orvo_realizeObjectIDs(ManagedObjectContext& context,
                                                    const std::vector<platform::ManagedObjectIDPtr>& objectIDs) {
    std::vector<ManagedObjectPtr> objects;
    objects.reserve(objectIDs.size());
    for (const auto& objectID : objectIDs) {
        if (!objectID) continue;
        // Declared inside the loop so that one ID's error cannot be mistaken for the next one's.
        ErrorPtr error;
        // A failure without an error object is logged like the other failures; only the deleted
        // code stays silent.
        if (auto object = context.existingObjectWithID(*objectID, &error)) {
            objects.push_back(std::move(object));
        } else if (!error || error->code() != platform::ObjectStoreError::ObjectDeleted) {
            // Any other failure: the object cannot be had; skip it and go on with the rest.
            WDXLogError("Error fetching existing obj [id = %@, error = %@]", objectID, error);
        }
    }
    return objects;
}

ManagedObjectPtr wdx_existingObjectWithID(ManagedObjectContext& context, const platform::ManagedObjectID& objectID) {
    ErrorPtr error;
    // Unlike orvo_realizeObjectIDs, this treats a deleted object as a reportable failure like any
    // other.
    if (auto object = context.existingObjectWithID(objectID, &error)) return object;
    PLATFORM_ASSERT_FAILURE("%@", error);
    return nullptr;
}

std::vector<ManagedObjectPtr> wdx_executeFetchRequest(ManagedObjectContext& context, const FetchRequest& request) {
    ErrorPtr error;
    if (auto objects = context.executeFetchRequest(request, &error)) return std::move(*objects);
    PLATFORM_ASSERT_FAILURE("%@", error);
    return {};
}

bool wdx_save(ManagedObjectContext& context) {
    ErrorPtr error;
    if (context.save(&error)) return true;
    PLATFORM_ASSERT_FAILURE("%@", error);
    return false;
}

ManagedObjectPtr wdx_insertNewObjectInManagedObjectContext(std::string_view entityName,
                                                           const ManagedObjectContextPtr& context) {
    if (!checkContext(context)) return nullptr;
    ErrorPtr error;
    if (auto object = context->insertNewObject(entityName, &error)) return object;
    PLATFORM_ASSERT_FAILURE("%@", error);
    return nullptr;
}

std::vector<ManagedObjectPtr> wdx_fetchObjectsForPredicate(std::string_view entityName,
                                                           const platform::PredicatePtr& predicate,
                                                           const ManagedObjectContextPtr& context) {
    if (!checkContext(context)) return {};
    return wdx_executeFetchRequest(*context, requestFor(entityName, predicate));
}

std::vector<ManagedObjectPtr> wdx_fetchAllObjectsInManagedObjectContext(std::string_view entityName,
                                                                        const ManagedObjectContextPtr& context) {
    return wdx_fetchObjectsForPredicate(entityName, nullptr, context);
}

ManagedObjectPtr wdx_fetchObjectForPredicate(std::string_view entityName, const platform::PredicatePtr& predicate,
                                             const ManagedObjectContextPtr& context) {
    auto objects = wdx_fetchObjectsForPredicate(entityName, predicate, context);
    // With two or more matches there is no basis for choosing one, so none is returned. The
    // request carries no limit, so all matches are fetched and appear in the report.
    if (objects.size() > 1) {
        platform::Array shown(objects.begin(), objects.end());
        PLATFORM_ASSERT_FAILURE("Multiple objects matching predicate (%@): %@", predicate, platform::Value(shown));
        return nullptr;
    }
    return objects.empty() ? nullptr : objects.front();
}

std::size_t wdx_countForPredicate(std::string_view entityName, const platform::PredicatePtr& predicate,
                                  const ManagedObjectContextPtr& context) {
    if (!checkContext(context)) return 0;
    ErrorPtr error;
    // The store does the counting, so no objects are fetched just to be counted.
    if (auto count = context->countForFetchRequest(requestFor(entityName, predicate), &error)) return *count;
    PLATFORM_ASSERT_FAILURE("%@", error);
    return 0;
}

void safeSetObject(platform::Dictionary& dictionary, const platform::Value& object, std::string key) {
    // Only nil is held back. Value has a separate Null kind, which this test does not name.
    if (!object.isNil()) dictionary.set(std::move(key), object);
}
