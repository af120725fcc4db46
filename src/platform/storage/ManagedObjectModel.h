// ManagedObjectModel: the host's description of what an object store keeps,
// a set of entities. A model is built once, then handed to ObjectStore::open,
// which keeps its own immutable copy.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/storage/EntityDescription.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ManagedObjectModel {
public:
    ManagedObjectModel() = default;

    ManagedObjectModel& addEntity(EntityDescription entity);

    // nullptr when the model has no entity of that name.
    std::shared_ptr<const EntityDescription> entity(std::string_view name) const;
    const std::vector<std::shared_ptr<const EntityDescription>>& entities() const { return entities_; }

    // Checks every entity and that no two names clash (SQLite compares
    // identifiers without regard to ASCII case).
    bool validate(ErrorPtr* error) const;

private:
    std::vector<std::shared_ptr<const EntityDescription>> entities_;
};

}  // namespace platform

CARDSERVICES_API_END
