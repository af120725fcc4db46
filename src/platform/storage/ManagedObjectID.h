// ManagedObjectID: the identity of one stored object, valid in every context
// of its store and safe to pass between threads (it is immutable).
//
// An inserted object has a temporary ID until its context saves it; then its
// ID becomes permanent: the store's identifier, the entity and the row's
// primary key. Only permanent IDs can be realised in another context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ManagedObjectID final : public Object {
public:
    // A permanent ID; stores make these.
    ManagedObjectID(std::string storeIdentifier, std::string entityName, std::int64_t primaryKey);
    // A new temporary ID, unique within the process.
    static std::shared_ptr<ManagedObjectID> makeTemporary(std::string storeIdentifier, std::string entityName);

    const std::string& storeIdentifier() const { return storeIdentifier_; }
    const std::string& entityName() const { return entityName_; }
    bool isTemporaryID() const { return temporary_; }
    // The row's primary key; 0 for a temporary ID.
    std::int64_t primaryKey() const { return temporary_ ? 0 : key_; }
    // "x-coredata://<store>/<Entity>/p<key>", or ".../t<n>" while temporary.
    std::string uriRepresentation() const;

    std::string className() const override { return "NSManagedObjectID"; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    // "<x-coredata://...>"
    std::string description() const override;

    bool operator==(const ManagedObjectID& other) const;

private:
    ManagedObjectID(std::string storeIdentifier, std::string entityName, std::int64_t key, bool temporary);

    std::string storeIdentifier_;
    std::string entityName_;
    std::int64_t key_ = 0;
    bool temporary_ = false;
};

using ManagedObjectIDPtr = std::shared_ptr<ManagedObjectID>;

}  // namespace platform

CARDSERVICES_API_END
