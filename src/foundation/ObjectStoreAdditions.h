// Wrappers around the object store that report failures instead of
// returning them: fetched-results look-ups by index path, fetch, count and
// save with the assertion handler and log lines, object-ID realisation, and
// the class-level fetch and insert operations of managed-object classes.
//
// The operations run on the caller's thread and add no locking: call them
// where the context may be used (inside its perform blocks, or on the main
// thread for a main-queue context).
//
// The `wdx_` operations report failures only to the assertion handler (the
// platform's error description as the text) and then yield nothing (an empty
// list, nullptr, 0 or false). A managed-object class T used with the typed
// forms names its entity with `static std::string entityName()`.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/IndexPath.h"
#include "platform/core/Value.h"
#include "platform/storage/FetchRequest.h"
#include "platform/storage/FetchedResultsController.h"
#include "platform/storage/ManagedObject.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/ManagedObjectID.h"
#include "platform/storage/Predicate.h"

CARDSERVICES_API_BEGIN

// ---------------------------------------------------------------------------
// Fetched-results controllers.

// True when the section is below the number of sections and the row below
// that section's number of objects.
bool hasObjectAtIndexPath(const platform::FetchedResultsController& controller, const platform::IndexPath& indexPath);
// The object at the index path when there is one, else nullptr.
platform::ManagedObjectPtr safeObjectAtIndexPath(const platform::FetchedResultsController& controller,
                                                 const platform::IndexPath& indexPath);
// Performs the fetch; a failure is reported ("%@" of the error) and gives false.
bool wdx_performFetch(platform::FetchedResultsController& controller);

// ---------------------------------------------------------------------------
// Contexts.

// The fetched objects; on failure the report and the ERROR line
// "executeFetchRequest failed. Fetch request = %@, Error = %@." and an empty list.
std::vector<platform::ManagedObjectPtr> orvo_executeFetchRequest(platform::ManagedObjectContext& context,
                                                                 const platform::FetchRequest& request);
// The count; on failure the report and ERROR line "countForFetchRequest
// failed. Fetch request = %@, Error = %@." and 0.
std::size_t orvo_countForFetchRequest(platform::ManagedObjectContext& context, const platform::FetchRequest& request);
// wdx_save when the context has changes; otherwise only the VERBOSE line
// "ignoring core data save as there are no uncommited changes" (true).
bool orvo_save(platform::ManagedObjectContext& context);

// The objects of the IDs, in order, loaded into the context. An ID whose
// object was deleted (error 133000) is skipped silently; any other failed
// look-up logs "Error fetching existing obj [id = %@, error = %@]" and is
// skipped; the rest are returned.
std::vector<platform::ManagedObjectPtr> orvo_realizeObjectIDs(
    platform::ManagedObjectContext& context, const std::vector<platform::ManagedObjectIDPtr>& objectIDs);

platform::ManagedObjectPtr wdx_existingObjectWithID(platform::ManagedObjectContext& context,
                                                    const platform::ManagedObjectID& objectID);
std::vector<platform::ManagedObjectPtr> wdx_executeFetchRequest(platform::ManagedObjectContext& context,
                                                                const platform::FetchRequest& request);
bool wdx_save(platform::ManagedObjectContext& context);

// ---------------------------------------------------------------------------
// Class-level operations of a managed-object class, by entity name. An
// absent context is reported as "Invalid parameter not satisfying:
// managedObjectContext"; the result is then empty.

// A new object of the entity inserted into the context.
platform::ManagedObjectPtr wdx_insertNewObjectInManagedObjectContext(std::string_view entityName,
                                                                     const platform::ManagedObjectContextPtr& context);
// The objects of the entity matching the predicate (all when it is nullptr).
std::vector<platform::ManagedObjectPtr> wdx_fetchObjectsForPredicate(std::string_view entityName,
                                                                     const platform::PredicatePtr& predicate,
                                                                     const platform::ManagedObjectContextPtr& context);
std::vector<platform::ManagedObjectPtr> wdx_fetchAllObjectsInManagedObjectContext(
    std::string_view entityName, const platform::ManagedObjectContextPtr& context);
// The one matching object; nullptr when none; two or more are reported with
// "Multiple objects matching predicate (%@): %@" and give nullptr.
platform::ManagedObjectPtr wdx_fetchObjectForPredicate(std::string_view entityName,
                                                       const platform::PredicatePtr& predicate,
                                                       const platform::ManagedObjectContextPtr& context);
// The number of matching objects of the entity.
std::size_t wdx_countForPredicate(std::string_view entityName, const platform::PredicatePtr& predicate,
                                  const platform::ManagedObjectContextPtr& context);

// The typed forms for a managed-object class T.
template <class T>
std::string wdx_entityName() {
    return std::string(T::entityName());
}
template <class T>
std::shared_ptr<T> wdx_insertNewObjectInManagedObjectContext(const platform::ManagedObjectContextPtr& context) {
    return std::dynamic_pointer_cast<T>(wdx_insertNewObjectInManagedObjectContext(wdx_entityName<T>(), context));
}
template <class T>
std::vector<std::shared_ptr<T>> wdx_fetchObjectsForPredicate(const platform::PredicatePtr& predicate,
                                                             const platform::ManagedObjectContextPtr& context) {
    std::vector<std::shared_ptr<T>> out;
    for (auto& object : wdx_fetchObjectsForPredicate(wdx_entityName<T>(), predicate, context))
        if (auto typed = std::dynamic_pointer_cast<T>(object)) out.push_back(std::move(typed));
    return out;
}
template <class T>
std::vector<std::shared_ptr<T>> wdx_fetchAllObjectsInManagedObjectContext(
    const platform::ManagedObjectContextPtr& context) {
    return wdx_fetchObjectsForPredicate<T>(nullptr, context);
}
template <class T>
std::shared_ptr<T> wdx_fetchObjectForPredicate(const platform::PredicatePtr& predicate,
                                               const platform::ManagedObjectContextPtr& context) {
    return std::dynamic_pointer_cast<T>(wdx_fetchObjectForPredicate(wdx_entityName<T>(), predicate, context));
}
template <class T>
std::size_t wdx_countForPredicate(const platform::PredicatePtr& predicate,
                                  const platform::ManagedObjectContextPtr& context) {
    return wdx_countForPredicate(wdx_entityName<T>(), predicate, context);
}

// ---------------------------------------------------------------------------
// Dictionaries.

// Sets the object under the key when it is not nil; nil leaves the
// dictionary unchanged (an earlier value under the key stays).
void safeSetObject(platform::Dictionary& dictionary, const platform::Value& object, std::string key);

CARDSERVICES_API_END
