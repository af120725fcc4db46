/*
 * Asks the device for facts that the base description leaves without a fallback. Each getter calls
 * the base version first, so a value set on the object wins over the system's. The network type
 * alone joins two sources, the process-wide reachability status and the radio technology.
 */
#include "foundation/WDXIOSAgentInfo.h"

#include "platform/device/Device.h"

using platform::Device;

const char* const WDXRadioAccessTechnologyGPRS = "CTRadioAccessTechnologyGPRS";
const char* const WDXRadioAccessTechnologyEdge = "CTRadioAccessTechnologyEdge";
const char* const WDXRadioAccessTechnologyLTE = "CTRadioAccessTechnologyLTE";

std::optional<std::string> WDXIOSAgentInfo::deviceType() const {
    if (auto v = WDXAgentInfo::deviceType()) return v;
    return std::string(Device::current().userInterfaceIdiom() == Device::Idiom::Pad ? "tablet" : "mobile");
}

std::optional<std::string> WDXIOSAgentInfo::OS() const {
    if (auto v = WDXAgentInfo::OS()) return v;
    return Device::current().systemName();
}

std::optional<std::string> WDXIOSAgentInfo::OSVersion() const {
    if (auto v = WDXAgentInfo::OSVersion()) return v;
    return Device::current().systemVersion();
}

std::optional<std::string> WDXIOSAgentInfo::carrier() const {
    if (auto v = WDXAgentInfo::carrier()) return v;
    return Device::current().carrierName();
}

std::optional<std::string> WDXIOSAgentInfo::networkType() const {
    if (auto v = WDXAgentInfo::networkType()) return v;
    switch (currentReachabilityStatus()) {
        case 2:
            return std::string("wifi");
        case 1: {
            // Read only for a cellular status. A technology that matches none of the three
            // constants, or is unknown, falls through to "cellular-3g".
            const auto technology = Device::current().radioAccessTechnology();
            if (technology == WDXRadioAccessTechnologyLTE) return std::string("cellular-4g");
            if (technology == WDXRadioAccessTechnologyGPRS || technology == WDXRadioAccessTechnologyEdge)
                return std::string("cellular");
            return std::string("cellular-3g");
        }
        // Every status other than 1 and 2 gives no type, which orvo_connectionType() turns into 0.
        default:
            return std::nullopt;
    }
}
