/*
 * Holds the process-wide settings under a mutex and passes them in and out as whole copies, so
 * changing a returned copy has no effect until it is given to setCurrent.
 */
#include "ui/images/ORVOImageCacheSettings.h"

#include <mutex>

#include "platform/core/ThreadAnnotations.h"

namespace {
platform::Mutex settingsMutex;
ORVOImageCacheSettings& stored() {
    static ORVOImageCacheSettings settings CS_GUARDED_BY(settingsMutex);
    return settings;
}
}  // namespace

ORVOImageCacheSettings ORVOImageCacheSettings::current() {
    platform::MutexLock lock(settingsMutex);
    return stored();
}

void ORVOImageCacheSettings::setCurrent(ORVOImageCacheSettings settings) {
    platform::MutexLock lock(settingsMutex);
    stored() = std::move(settings);
}
