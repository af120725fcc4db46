// FetchRequest: what a context fetches or counts: an entity, an optional
// predicate, sort descriptors, a limit and an offset. A plain value; the
// context checks it against the model when it runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/storage/Predicate.h"

CARDSERVICES_API_BEGIN

namespace platform {

// Orders fetched objects by one attribute. Texts compare by their UTF-8
// bytes (code-point order), objects without a value come first ascending.
struct SortDescriptor {
    std::string key;
    bool ascending = true;

    bool operator==(const SortDescriptor&) const = default;
};

class FetchRequest {
public:
    explicit FetchRequest(std::string entityName) : entityName_(std::move(entityName)) {}
    static FetchRequest fetchRequestWithEntityName(std::string entityName) {
        return FetchRequest(std::move(entityName));
    }

    const std::string& entityName() const { return entityName_; }

    // None: every object of the entity.
    const PredicatePtr& predicate() const { return predicate_; }
    void setPredicate(PredicatePtr predicate) { predicate_ = std::move(predicate); }

    // Applied in order; ties keep the order in which the objects were stored.
    const std::vector<SortDescriptor>& sortDescriptors() const { return sortDescriptors_; }
    void setSortDescriptors(std::vector<SortDescriptor> descriptors) { sortDescriptors_ = std::move(descriptors); }

    // 0: no limit.
    std::size_t fetchLimit() const { return fetchLimit_; }
    void setFetchLimit(std::size_t limit) { fetchLimit_ = limit; }
    std::size_t fetchOffset() const { return fetchOffset_; }
    void setFetchOffset(std::size_t offset) { fetchOffset_ = offset; }

    // Whether unsaved inserts, changes and deletions of the context count
    // (default yes, as on the platform).
    bool includesPendingChanges() const { return includesPendingChanges_; }
    void setIncludesPendingChanges(bool include) { includesPendingChanges_ = include; }

    // "<NSFetchRequest: entity: E; predicate: (...); sortDescriptors: (key ASC); limit: 0; offset: 0>"
    std::string description() const;

private:
    std::string entityName_;
    PredicatePtr predicate_;
    std::vector<SortDescriptor> sortDescriptors_;
    std::size_t fetchLimit_ = 0;
    std::size_t fetchOffset_ = 0;
    bool includesPendingChanges_ = true;
};

}  // namespace platform

CARDSERVICES_API_END
