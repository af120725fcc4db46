/*
 * Loads an archived location from user defaults once, at construction, then serves it from memory;
 * reads never go back to the defaults. Setting a location changes memory alone until save archives
 * it and writeEntry, under saveMutex_, writes and flushes. Failures are logged and not returned to
 * the caller.
 */
#include "location/ORVOLocationStore.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/KeyedArchiver.h"

const char* const ORVOLastKnownLocationKey = "LastKnownLocation";

ORVOLocationStore::ORVOLocationStore(std::shared_ptr<platform::UserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)) {
    // With no defaults the store works in memory only; save returns early for the same reason.
    if (!userDefaults_) return;
    const std::optional<platform::Bytes> archive = userDefaults_->dataForKey(ORVOLastKnownLocationKey);
    if (!archive) return;
    platform::ErrorPtr error;
    auto location = platform::KeyedUnarchiver::unarchivedObjectOfClass<platform::Location>(*archive, &error);
    if (!location) WDXLogWarn("Stored last known location could not be read: %@", error);
    lastKnownLocation_.set(std::move(location));
}

platform::LocationPtr ORVOLocationStore::lastKnownLocation() const { return lastKnownLocation_.get(); }

void ORVOLocationStore::setLastKnownLocation(platform::LocationPtr location) {
    lastKnownLocation_.set(std::move(location));
}

void ORVOLocationStore::save() {
    if (!userDefaults_) return;
    const platform::LocationPtr location = lastKnownLocation();
    std::optional<platform::Bytes> archive;
    if (location) {
        platform::ErrorPtr error;
        archive = platform::KeyedArchiver::archivedData(platform::Value(location), &error);
        // The old entry stays in place when archiving fails; passing the empty archive on would
        // make writeEntry remove it.
        if (!archive) {
            WDXLogError("Could not archive the last known location: %@", error);
            return;
        }
    }
    platform::MutexLock lock(saveMutex_);
    writeEntry(std::move(archive));
}

void ORVOLocationStore::writeEntry(std::optional<platform::Bytes> archive) {
    platform::ErrorPtr error;
    const bool written =
        archive ? userDefaults_->setObject(platform::Value(std::move(*archive)), ORVOLastKnownLocationKey, &error)
                : userDefaults_->removeObjectForKey(ORVOLastKnownLocationKey, &error);
    // A failed write skips the flush, so error comes from the step that failed.
    if (!written || !userDefaults_->synchronize(&error)) {
        WDXLogError("Could not save the last known location: %@", error);
    }
}
