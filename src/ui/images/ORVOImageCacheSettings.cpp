#include "ui/images/ORVOImageCacheSettings.h"

#include <mutex>

namespace {
std::mutex settingsMutex;
ORVOImageCacheSettings& stored() {
    static ORVOImageCacheSettings settings;
    return settings;
}
}  // namespace

ORVOImageCacheSettings ORVOImageCacheSettings::current() {
    std::lock_guard lock(settingsMutex);
    return stored();
}

void ORVOImageCacheSettings::setCurrent(ORVOImageCacheSettings settings) {
    std::lock_guard lock(settingsMutex);
    stored() = std::move(settings);
}
