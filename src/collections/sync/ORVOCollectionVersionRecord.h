// ORVOCollectionVersionRecord: the latest applied version of a collection,
// kept in the host's object store beside the collection's items.
//
// The collection manager writes it in the same save as the items of the
// diffs it applies, so the store file always holds items and version that
// agree, even when the process dies between that save and the write of the
// user state store's sync records; a manager made later brings a sync record
// that fell behind up to it. It is used when the host's model has the entity
// (entityDescription()); without it the user state store alone keeps the
// version.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/EntityDescription.h"
#include "platform/storage/ManagedObjectContext.h"

CARDSERVICES_API_BEGIN

class ORVOCollectionVersionRecord {
public:
    static constexpr const char* kEntityName = "ORVOCollectionVersionRecord";

    // The entity for the host's model: collectionID (unique) and latestVersion.
    static platform::EntityDescription entityDescription();

    // Whether the context's store has the entity.
    static bool isAvailable(const platform::ManagedObjectContext& MOC);
    // The recorded version of the collection (nullopt: none, or no entity).
    static std::optional<std::string> latestVersion(const platform::ManagedObjectContextPtr& MOC,
                                                    const std::string& collectionID);
    // Sets the version in the context (saved with the context's next save);
    // false with an error when it cannot.
    static bool setLatestVersion(const platform::ManagedObjectContextPtr& MOC, const std::string& collectionID,
                                 const std::string& version, platform::ErrorPtr* error = nullptr);
    // Every recorded (collection ID, version) pair.
    static platform::Dictionary allVersions(const platform::ManagedObjectContextPtr& MOC);
};

CARDSERVICES_API_END
