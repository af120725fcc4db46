/*
 * Holds one collection's sync state as a single set of fields behind a lock, and archives,
 * compares and describes it. Each getter or setter takes the lock for one field only, so two calls
 * in a row may see different states. Operations on the whole record copy all fields at once and
 * work on that copy, and decoding replaces them all in one step. A separate small model maps a
 * single synced-once flag to and from JSON.
 */
#include "collections/state/ORVOCollectionSyncInfo.h"

#include "foundation/NamedValueTransformers.h"
#include "platform/core/ThreadAnnotations.h"

using platform::Value;

ORVO_MODEL_PROPERTIES(ORVOVantorCollectionHasSyncedOnceData,
                      property("hasSyncedOnce", &ORVOVantorCollectionHasSyncedOnceData::hasSyncedOnce)
                          .transformer(ORVOBooleanValueTransformerName))

ORVOCollectionSyncInfo::ORVOCollectionSyncInfo(const ORVOCollectionSyncInfo& other)
    : platform::Object(), fields_(other.fields_.get()) {}

// The lambda returns the text by value, so the copy is made while the lock is held and no
// reference to the guarded field escapes.
std::optional<std::string> ORVOCollectionSyncInfo::latestVersion() const {
    return fields_.withLock([](const Fields& f) { return f.latestVersion; });
}
// Passing nullopt clears the version. The other fields stay as they are, here and in the setters
// below; no flag is derived from another.
void ORVOCollectionSyncInfo::setLatestVersion(std::optional<std::string> version) {
    fields_.withLock([&](Fields& f) { f.latestVersion = std::move(version); });
}
std::optional<std::string> ORVOCollectionSyncInfo::oldestVersion() const {
    return fields_.withLock([](const Fields& f) { return f.oldestVersion; });
}
void ORVOCollectionSyncInfo::setOldestVersion(std::optional<std::string> version) {
    fields_.withLock([&](Fields& f) { f.oldestVersion = std::move(version); });
}
bool ORVOCollectionSyncInfo::hasSyncedOnce() const {
    return fields_.withLock([](const Fields& f) { return f.hasSyncedOnce; });
}
void ORVOCollectionSyncInfo::setHasSyncedOnce(bool value) {
    fields_.withLock([&](Fields& f) { f.hasSyncedOnce = value; });
}
bool ORVOCollectionSyncInfo::hasFetchedLatestItemsOnce() const {
    return fields_.withLock([](const Fields& f) { return f.hasFetchedLatestItemsOnce; });
}
void ORVOCollectionSyncInfo::setHasFetchedLatestItemsOnce(bool value) {
    fields_.withLock([&](Fields& f) { f.hasFetchedLatestItemsOnce = value; });
}
bool ORVOCollectionSyncInfo::isSubscribed() const {
    return fields_.withLock([](const Fields& f) { return f.isSubscribed; });
}
void ORVOCollectionSyncInfo::setIsSubscribed(bool value) {
    fields_.withLock([&](Fields& f) { f.isSubscribed = value; });
}

bool ORVOCollectionSyncInfo::isEqual(const platform::Object& other) const {
    const auto* o = dynamic_cast<const ORVOCollectionSyncInfo*>(&other);
    if (!o) return false;
    // Besides saving two copies, this keeps a record equal to itself: another thread could change
    // it between the two reads below.
    if (o == this) return true;
    // Each record is read under its own lock, one after the other.
    return fields_.get() == o->fields_.get();
}

std::string ORVOCollectionSyncInfo::description() const {
    // One snapshot makes the text describe a single moment. A missing version prints as "(null)",
    // the same as a version holding that very text.
    const Fields c = fields_.get();
    return "<ORVOCollectionSyncInfo: latestVersion = " + c.latestVersion.value_or("(null)") +
           ", oldestVersion = " + c.oldestVersion.value_or("(null)") +
           ", hasSyncedOnce = " + (c.hasSyncedOnce ? "YES" : "NO") +
           ", hasFetchedLatestItemsOnce = " + (c.hasFetchedLatestItemsOnce ? "YES" : "NO") +
           ", isSubscribed = " + (c.isSubscribed ? "YES" : "NO") + ">";
}

void ORVOCollectionSyncInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    const Fields c = fields_.get();
    // These keys start with a capital letter, unlike the field names, and must match those in
    // initWithCoder.
    coder.encodeObject(c.latestVersion ? Value(*c.latestVersion) : Value(), "LatestVersion");
    coder.encodeObject(c.oldestVersion ? Value(*c.oldestVersion) : Value(), "OldestVersion");
    coder.encodeBool(c.hasSyncedOnce, "HasSyncedOnce");
    coder.encodeBool(c.hasFetchedLatestItemsOnce, "HasFetchedLatestItemsOnce");
    coder.encodeBool(c.isSubscribed, "IsSubscribed");
}

bool ORVOCollectionSyncInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
    // Fields are gathered in a local value, so the lock is not held while the coder runs and other
    // threads never see a half-decoded record.
    Fields decoded;
    decoded.latestVersion = coder.decodeString("LatestVersion");
    decoded.oldestVersion = coder.decodeString("OldestVersion");
    decoded.hasSyncedOnce = coder.decodeBool("HasSyncedOnce");
    decoded.hasFetchedLatestItemsOnce = coder.decodeBool("HasFetchedLatestItemsOnce");
    decoded.isSubscribed = coder.decodeBool("IsSubscribed");
    // The replacement happens before the error check, so the previous values are gone even when
    // the result is false.
    fields_.set(std::move(decoded));
    return !coder.error();
}
