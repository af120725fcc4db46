/*
 * Keeps one stored row per collection ID, pairing the ID with the collection's latest version. The
 * public calls that take a context first check that it exists and that its store knows the entity,
 * so a host model without the entity reads as having nothing recorded. Single lookups and writes
 * share one fetch helper. A write changes the context alone, and the caller must save it.
 */
#include "collections/sync/ORVOCollectionVersionRecord.h"

#include "platform/storage/FetchRequest.h"

using platform::ManagedObjectContextPtr;
using platform::Value;

namespace {

platform::ManagedObjectPtr recordOf(const ManagedObjectContextPtr& MOC, const std::string& collectionID,
                                    platform::ErrorPtr* error) {
    platform::FetchRequest request(ORVOCollectionVersionRecord::kEntityName);
    request.setPredicate(platform::Predicate::equal("collectionID", Value(collectionID)));
    request.setFetchLimit(1);
    auto found = MOC->executeFetchRequest(request, error);
    if (!found || found->empty()) return nullptr;
    return found->front();
}

}  // namespace

platform::EntityDescription ORVOCollectionVersionRecord::entityDescription() {
    platform::EntityDescription entity(kEntityName);
    entity.addAttribute("collectionID", platform::AttributeType::String, false);
    entity.addAttribute("latestVersion", platform::AttributeType::String);
    // One row per ID is what lets recordOf stop at its first match.
    entity.addUniquenessConstraint({"collectionID"});
    return entity;
}

bool ORVOCollectionVersionRecord::isAvailable(const platform::ManagedObjectContext& MOC) {
    return MOC.store() && MOC.store()->entity(kEntityName) != nullptr;
}

std::optional<std::string> ORVOCollectionVersionRecord::latestVersion(const ManagedObjectContextPtr& MOC,
                                                                      const std::string& collectionID) {
    if (!MOC || !isAvailable(*MOC)) return std::nullopt;
    auto record = recordOf(MOC, collectionID, nullptr);
    return record ? record->stringValue("latestVersion") : std::nullopt;
}

bool ORVOCollectionVersionRecord::setLatestVersion(const ManagedObjectContextPtr& MOC, const std::string& collectionID,
                                                   const std::string& version, platform::ErrorPtr* error) {
    if (!MOC || !isAvailable(*MOC)) return false;
    auto record = recordOf(MOC, collectionID, error);
    if (!record) {
        record = MOC->insertNewObject(kEntityName, error);
        if (!record || !record->setValue("collectionID", Value(collectionID), error)) return false;
    }
    // Setting the version already held succeeds without touching the record. A row just inserted
    // has no version to match, so it goes on to the write below.
    if (record->stringValue("latestVersion") == version) return true;
    return record->setValue("latestVersion", Value(version), error);
}

// An empty dictionary can mean no context, no entity, a failed fetch or no rows; the caller is not
// told which.
platform::Dictionary ORVOCollectionVersionRecord::allVersions(const ManagedObjectContextPtr& MOC) {
    platform::Dictionary out;
    if (!MOC || !isAvailable(*MOC)) return out;
    auto records = MOC->executeFetchRequest(platform::FetchRequest(kEntityName));
    if (!records) return out;
    for (const auto& record : *records) {
        auto id = record->stringValue("collectionID");
        auto version = record->stringValue("latestVersion");
        // A row that lacks either value is left out, so no ID is listed with an empty version.
        if (id && version) out.set(*id, Value(*version));
    }
    return out;
}
