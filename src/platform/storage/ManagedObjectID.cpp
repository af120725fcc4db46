/*
 * Makes object identities and gives them value semantics: two separately made IDs are equal when
 * number, kind, entity and store agree. Permanent keys come from the caller, temporary ones from a
 * counter here, and the two kinds never compare equal.
 */
#include "platform/storage/ManagedObjectID.h"

#include <atomic>

namespace platform {

ManagedObjectID::ManagedObjectID(std::string storeIdentifier, std::string entityName, std::int64_t primaryKey)
    : ManagedObjectID(std::move(storeIdentifier), std::move(entityName), primaryKey, false) {}

ManagedObjectID::ManagedObjectID(std::string storeIdentifier, std::string entityName, std::int64_t key, bool temporary)
    : storeIdentifier_(std::move(storeIdentifier)),
      entityName_(std::move(entityName)),
      key_(key),
      temporary_(temporary) {}

std::shared_ptr<ManagedObjectID> ManagedObjectID::makeTemporary(std::string storeIdentifier, std::string entityName) {
    // One counter serves all stores and entities. Relaxed order is enough because a caller needs a
    // distinct number, not a view of other threads' writes.
    static std::atomic<std::int64_t> next{1};
    auto key = next.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<ManagedObjectID>(
        new ManagedObjectID(std::move(storeIdentifier), std::move(entityName), key, true));
}

std::string ManagedObjectID::uriRepresentation() const {
    return "x-coredata://" + storeIdentifier_ + "/" + entityName_ + "/" + (temporary_ ? "t" : "p") +
           std::to_string(key_);
}

bool ManagedObjectID::operator==(const ManagedObjectID& other) const {
    return key_ == other.key_ && temporary_ == other.temporary_ && entityName_ == other.entityName_ &&
           storeIdentifier_ == other.storeIdentifier_;
}

bool ManagedObjectID::isEqual(const Object& other) const {
    auto* id = dynamic_cast<const ManagedObjectID*>(&other);
    return id && *this == *id;
}

std::size_t ManagedObjectID::hash() const {
    std::size_t h = std::hash<std::string>{}(entityName_);
    // The store identifier is left out: equal IDs still hash alike, and the same key in two stores
    // collides until operator== tells them apart.
    h ^= std::hash<std::int64_t>{}(key_) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return temporary_ ? ~h : h;
}

std::string ManagedObjectID::description() const { return "<" + uriRepresentation() + ">"; }

}  // namespace platform
