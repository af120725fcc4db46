#include "cards/ORVOPinningConfigurator.h"

#include "foundation/WDXLog.h"
#include "platform/net/PinningValidator.h"

bool ORVOPinningConfigurator::configureWithConfig(const platform::Value& config, bool debugMode) {
    if (debugMode) {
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
