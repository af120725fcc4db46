// ORVOPinningConfigurator: hands the host's pinning configuration to the
// pinning library (format: docs/CertificatePinning.md). The library takes
// only its first configuration.
#pragma once

#include "platform/core/Value.h"

class ORVOPinningConfigurator {
public:
    // Configures the library; in debug mode its messages also become INFO
    // log lines. False (after an ERROR line naming the reason) when the
    // configuration is refused or the library was configured already.
    static bool configureWithConfig(const platform::Value& config, bool debugMode);
};
