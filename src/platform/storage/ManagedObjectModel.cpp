/*
 * Collects entities in the order they are added, finds them by name and checks them for clashes.
 * Lookup is case-sensitive and takes the first match, while validate ignores case.
 */
#include "platform/storage/ManagedObjectModel.h"

#include <cctype>

#include "platform/storage/ObjectStoreError.h"

namespace platform {

ManagedObjectModel& ManagedObjectModel::addEntity(EntityDescription entity) {
    entities_.push_back(std::make_shared<const EntityDescription>(std::move(entity)));
    return *this;
}

std::shared_ptr<const EntityDescription> ManagedObjectModel::entity(std::string_view name) const {
    for (const auto& e : entities_) {
        if (e->name() == name) return e;
    }
    return nullptr;
}

bool ManagedObjectModel::validate(ErrorPtr* error) const {
    for (std::size_t i = 0; i < entities_.size(); ++i) {
        if (!entities_[i]->validate(error)) return false;
        const auto& name = entities_[i]->name();
        // Compares with the earlier entities, so each pair is tested once: with Card at 0 and CARD
        // at 2, the clash shows when i is 2 and j is 0. Names of different length skip the
        // character loop.
        for (std::size_t j = 0; j < i; ++j) {
            const auto& other = entities_[j]->name();
            bool same = other.size() == name.size();
            for (std::size_t k = 0; same && k < name.size(); ++k) {
                same = std::tolower(static_cast<unsigned char>(other[k])) ==
                       std::tolower(static_cast<unsigned char>(name[k]));
            }
            if (same) {
                setError(error, Error::withDescription(kCocoaErrorDomain, ObjectStoreError::CoreData,
                                                       "The model declares the entity " + name + " twice"));
                return false;
            }
        }
    }
    return true;
}

}  // namespace platform
