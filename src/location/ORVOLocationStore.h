// ORVOLocationStore: keeps the last known location, in memory and, on save,
// as a keyed archive under "LastKnownLocation" in user defaults, so it
// survives relaunches. Safe to read from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/device/Location.h"
#include "platform/storage/UserDefaults.h"

CARDSERVICES_API_BEGIN

// The user-defaults key of the last known location.
extern const char* const ORVOLastKnownLocationKey;

class ORVOLocationStore {
public:
    // Loads the saved location; an entry that is not a readable archive of a
    // location leaves the store without one.
    explicit ORVOLocationStore(std::shared_ptr<platform::UserDefaults> userDefaults);

    const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return userDefaults_; }

    platform::LocationPtr lastKnownLocation() const;
    // Replaces the location in memory only.
    void setLastKnownLocation(platform::LocationPtr location);
    // Writes the location to user defaults and flushes them; with no
    // location, removes the entry.
    void save() CS_EXCLUDES(saveMutex_);

private:
    // Writes the archive (nullopt: removes the entry) and flushes.
    void writeEntry(std::optional<platform::Bytes> archive) CS_REQUIRES(saveMutex_);

    std::shared_ptr<platform::UserDefaults> userDefaults_;
    platform::Synchronized<platform::LocationPtr> lastKnownLocation_;
    platform::Mutex saveMutex_;  // one write-and-flush of the entry at a time: writeEntry requires it
};

CARDSERVICES_API_END
