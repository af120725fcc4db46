// ORVOPinningConfigurator: hands the host's pinning configuration to the
// pinning library (format: docs/CertificatePinning.md). The library takes
// only its first configuration. A host may instead put the configuration in
// its main bundle's Info.plist under "PinningConfiguration", which the
// library reads when the shared security provider is set up or first needs
// the pins, if nothing configured it before.
#pragma once

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOPinningConfigurator {
public:
    // Configures the library; in debug mode its messages also become INFO
    // log lines. False (after an ERROR line naming the reason) when the
    // configuration is refused or the library was configured already.
    static bool configureWithConfig(const platform::Value& config, bool debugMode);

    // The Info.plist key of the library's own configuration.
    static constexpr const char* kInfoPlistKey = "PinningConfiguration";
    // Configures the library from the main bundle's Info.plist entry when it
    // is not configured yet. True when the library is configured afterwards;
    // an entry that does not check out is refused with an ERROR line.
    static bool configureFromMainBundleIfNeeded();
};

CARDSERVICES_API_END
