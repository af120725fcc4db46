#include "collections/state/ORVOCollectionSyncInfo.h"

#include "foundation/NamedValueTransformers.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Value;

ORVO_MODEL_PROPERTIES(ORVOVantorCollectionHasSyncedOnceData,
                      property("hasSyncedOnce", &ORVOVantorCollectionHasSyncedOnceData::hasSyncedOnce)
                          .transformer(ORVOBooleanValueTransformerName))

ORVOCollectionSyncInfo::ORVOCollectionSyncInfo(const ORVOCollectionSyncInfo& other) : platform::Object() {
    platform::MutexLock lock(other.mutex_);
    latestVersion_ = other.latestVersion_;
    oldestVersion_ = other.oldestVersion_;
    hasSyncedOnce_ = other.hasSyncedOnce_;
    hasFetchedLatestItemsOnce_ = other.hasFetchedLatestItemsOnce_;
    isSubscribed_ = other.isSubscribed_;
}

std::optional<std::string> ORVOCollectionSyncInfo::latestVersion() const {
    platform::MutexLock lock(mutex_);
    return latestVersion_;
}
void ORVOCollectionSyncInfo::setLatestVersion(std::optional<std::string> version) {
    platform::MutexLock lock(mutex_);
    latestVersion_ = std::move(version);
}
std::optional<std::string> ORVOCollectionSyncInfo::oldestVersion() const {
    platform::MutexLock lock(mutex_);
    return oldestVersion_;
}
void ORVOCollectionSyncInfo::setOldestVersion(std::optional<std::string> version) {
    platform::MutexLock lock(mutex_);
    oldestVersion_ = std::move(version);
}
bool ORVOCollectionSyncInfo::hasSyncedOnce() const {
    platform::MutexLock lock(mutex_);
    return hasSyncedOnce_;
}
void ORVOCollectionSyncInfo::setHasSyncedOnce(bool value) {
    platform::MutexLock lock(mutex_);
    hasSyncedOnce_ = value;
}
bool ORVOCollectionSyncInfo::hasFetchedLatestItemsOnce() const {
    platform::MutexLock lock(mutex_);
    return hasFetchedLatestItemsOnce_;
}
void ORVOCollectionSyncInfo::setHasFetchedLatestItemsOnce(bool value) {
    platform::MutexLock lock(mutex_);
    hasFetchedLatestItemsOnce_ = value;
}
bool ORVOCollectionSyncInfo::isSubscribed() const {
    platform::MutexLock lock(mutex_);
    return isSubscribed_;
}
void ORVOCollectionSyncInfo::setIsSubscribed(bool value) {
    platform::MutexLock lock(mutex_);
    isSubscribed_ = value;
}

bool ORVOCollectionSyncInfo::isEqual(const platform::Object& other) const {
    const auto* o = dynamic_cast<const ORVOCollectionSyncInfo*>(&other);
    if (!o) return false;
    if (o == this) return true;
    const ORVOCollectionSyncInfo a(*this);
    const ORVOCollectionSyncInfo b(*o);
    platform::MutexLock lockA(a.mutex_);
    platform::MutexLock lockB(b.mutex_);
    return a.latestVersion_ == b.latestVersion_ && a.oldestVersion_ == b.oldestVersion_ &&
           a.hasSyncedOnce_ == b.hasSyncedOnce_ && a.hasFetchedLatestItemsOnce_ == b.hasFetchedLatestItemsOnce_ &&
           a.isSubscribed_ == b.isSubscribed_;
}

std::string ORVOCollectionSyncInfo::description() const {
    const ORVOCollectionSyncInfo c(*this);
    platform::MutexLock lock(c.mutex_);
    return "<ORVOCollectionSyncInfo: latestVersion = " + c.latestVersion_.value_or("(null)") +
           ", oldestVersion = " + c.oldestVersion_.value_or("(null)") +
           ", hasSyncedOnce = " + (c.hasSyncedOnce_ ? "YES" : "NO") +
           ", hasFetchedLatestItemsOnce = " + (c.hasFetchedLatestItemsOnce_ ? "YES" : "NO") +
           ", isSubscribed = " + (c.isSubscribed_ ? "YES" : "NO") + ">";
}

void ORVOCollectionSyncInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    platform::MutexLock lock(mutex_);
    coder.encodeObject(latestVersion_ ? Value(*latestVersion_) : Value(), "LatestVersion");
    coder.encodeObject(oldestVersion_ ? Value(*oldestVersion_) : Value(), "OldestVersion");
    coder.encodeBool(hasSyncedOnce_, "HasSyncedOnce");
    coder.encodeBool(hasFetchedLatestItemsOnce_, "HasFetchedLatestItemsOnce");
    coder.encodeBool(isSubscribed_, "IsSubscribed");
}

bool ORVOCollectionSyncInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
    platform::MutexLock lock(mutex_);
    latestVersion_ = coder.decodeString("LatestVersion");
    oldestVersion_ = coder.decodeString("OldestVersion");
    hasSyncedOnce_ = coder.decodeBool("HasSyncedOnce");
    hasFetchedLatestItemsOnce_ = coder.decodeBool("HasFetchedLatestItemsOnce");
    isSubscribed_ = coder.decodeBool("IsSubscribed");
    return !coder.error();
}
