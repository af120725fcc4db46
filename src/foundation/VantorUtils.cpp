/*
 * Builds the application's version text from the main bundle and broadcasts analytics events
 * through the default notification center, so a sender needs no reference to whoever handles them.
 */
#include "foundation/VantorUtils.h"

#include "foundation/ORVOAnalyticsManager.h"
#include "platform/dispatch/NotificationCenter.h"

#include "platform/core/Format.h"
#include "platform/storage/Bundle.h"

std::string VantorUtils::appVersionNumberString() {
    auto bundle = platform::Bundle::mainBundle();
    return platform::format("%@ (%@)", bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"),
                            bundle->objectForInfoDictionaryKey("CFBundleVersion"));
}

void VantorUtils::postNotificationForAnalyticsEventWithName(const std::string& name,
                                                            const platform::Value& parameters) {
    platform::Dictionary info;
    info.set(ORVOAnalyticsEventName, platform::Value(name));
    // Anything but a dictionary, null included, is replaced by an empty dictionary, so observers
    // find a dictionary under this key whatever the caller passed.
    info.set(ORVOAnalyticsEventParams,
             parameters.isDictionary() ? parameters : platform::Value(platform::Dictionary{}));
    platform::NotificationCenter::defaultCenter().post(ORVOAnalyticsNotification, nullptr,
                                                       platform::Value(std::move(info)));
}
