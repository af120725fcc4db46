/*
 * Passes a pinning configuration, given directly or read from the main bundle, to the process-wide
 * validator and turns a refusal into a log line and false. The bundle path returns early once a
 * configuration stands, so it can be called before each check.
 */
#include "cards/ORVOPinningConfigurator.h"

#include "foundation/WDXLog.h"
#include "platform/net/PinningValidator.h"
#include "platform/storage/Bundle.h"

bool ORVOPinningConfigurator::configureWithConfig(const platform::Value& config, bool debugMode) {
    if (debugMode) {
        // Set before configure() so that messages issued during configuration reach the log too.
        platform::PinningValidator::setLogger([](const std::string& message) { WDXLogInfo("%@", message); });
    }
    platform::ErrorPtr error;
    if (!platform::PinningValidator::configure(config, &error)) {
        WDXLogError("Failed to configure certificate pinning: %@",
                    error ? error->localizedDescription() : std::string());
        return false;
    }
    return true;
}

bool ORVOPinningConfigurator::configureFromMainBundleIfNeeded() {
    if (platform::PinningValidator::isConfigured()) return true;
    auto bundle = platform::Bundle::mainBundle();
    platform::Value config = bundle ? bundle->objectForInfoDictionaryKey(kInfoPlistKey) : platform::Value();
    // A missing bundle or entry gives false without a log line, and the next call looks again.
    if (config.isNil()) return false;
    platform::ErrorPtr error;
    if (!platform::PinningValidator::configure(config, &error)) {
        // Configured meanwhile by another thread: that configuration stands.
        if (platform::PinningValidator::isConfigured()) return true;
        WDXLogError("Refusing the pinning configuration of the main bundle's Info.plist: %@",
                    error ? error->localizedDescription() : std::string());
        return false;
    }
    return true;
}
