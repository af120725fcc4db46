// WDXIOSAgentInfo: the agent description of this device, the class that
// WDXAgentInfo::defaultAgentInfo() makes. On top of the base fallbacks it
// reads the device type, system name and version and carrier from
// platform::Device, and derives the network type from the reachability of
// the internet and the radio access technology.
#pragma once

#include "CardServicesExport.h"
#include "foundation/WDXAgentInfo.h"

CARDSERVICES_API_BEGIN

// Radio access technologies as platform::Device reports them.
extern const char* const WDXRadioAccessTechnologyGPRS;  // "CTRadioAccessTechnologyGPRS"
extern const char* const WDXRadioAccessTechnologyEdge;  // "CTRadioAccessTechnologyEdge"
extern const char* const WDXRadioAccessTechnologyLTE;   // "CTRadioAccessTechnologyLTE"

class WDXIOSAgentInfo : public WDXAgentInfo {
public:
    // "tablet" on a pad idiom, else "mobile".
    std::optional<std::string> deviceType() const override;
    // The device's system name and version.
    std::optional<std::string> OS() const override;
    std::optional<std::string> OSVersion() const override;
    // The cellular provider's name; nullopt without one.
    std::optional<std::string> carrier() const override;
    // Reachable over Wi-Fi: "wifi"; over a cellular connection: "cellular-4g"
    // for LTE, "cellular" for GPRS and EDGE, "cellular-3g" for any other or
    // an unknown technology; not reachable: nullopt.
    std::optional<std::string> networkType() const override;
};

CARDSERVICES_API_END
