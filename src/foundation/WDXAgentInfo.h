// WDXAgentInfo: the description of the device and the app that servers
// receive: device type, system and version, app name and versions, carrier,
// network type, locale, manufacturer and model, with the device, app and
// installation identifiers, screen size, camera and location facts.
//
// It holds only what was set on it and the two identifiers its factories
// attach; every fallback and computed value is read again from the system
// (platform::Device, the main bundle, the reachability of the internet) on
// each call, so a description made at start-up reports the current network
// and locale later. Getters may be called from any thread.
//
// It comes in four forms: the object itself, the user-agent dictionary
// (dashed keys), the start-packet dictionary (camel-case keys) and the
// ORVOUserData model (see the orvo_ operations below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOUserData;

class WDXAgentInfo {
public:
    // The reachability of the internet as DAXONetworkReachability's
    // currentReachabilityStatus reports it: 0 not reachable, 1 reachable over
    // a cellular connection, 2 reachable over Wi-Fi.
    using ReachabilityStatusProvider = std::function<long()>;
    // Sets how the network type asks for the reachability (asked afresh on
    // every read). The server-connection layer or the host sets it; until
    // then the network counts as not reachable. Process-wide, thread-safe.
    static void setReachabilityStatusProvider(ReachabilityStatusProvider provider);
    static long currentReachabilityStatus();

    // A new WDXIOSAgentInfo with nothing set.
    static std::shared_ptr<WDXAgentInfo> defaultAgentInfo();
    // defaultAgentInfo() with the app name set, then the device identifier
    // and the app identifier attached.
    static std::shared_ptr<WDXAgentInfo> orvo_defaultAgentInfoWithAppName(const std::string& appName);
    static std::shared_ptr<WDXAgentInfo> orvo_defaultAgentInfoWithAppName(const std::string& appName,
                                                                          const std::string& deviceID);
    static std::shared_ptr<WDXAgentInfo> orvo_defaultAgentInfoWithAppName(const std::string& appName,
                                                                          const std::string& deviceID,
                                                                          const std::string& appID);

    WDXAgentInfo() = default;
    virtual ~WDXAgentInfo() = default;
    WDXAgentInfo(const WDXAgentInfo&) = delete;
    WDXAgentInfo& operator=(const WDXAgentInfo&) = delete;

    // A value set on the object always wins over the fallback; setting nullopt
    // returns to the fallback.
    virtual std::optional<std::string> deviceType() const;
    virtual std::optional<std::string> OS() const;
    virtual std::optional<std::string> OSVersion() const;
    virtual std::optional<std::string> appName() const;
    // Falls back to the main bundle's "CFBundleVersion".
    virtual std::optional<std::string> appVersion() const;
    virtual std::optional<std::string> carrier() const;
    virtual std::optional<std::string> networkType() const;
    // Falls back to the current locale's identifier.
    virtual std::optional<std::string> locale() const;
    // Falls back to "Apple".
    virtual std::optional<std::string> deviceManufacturer() const;
    // Falls back to the system's hardware machine name.
    virtual std::optional<std::string> deviceModel() const;

    // Setters keep a copy.
    void setDeviceType(std::optional<std::string> v) { set(&Fields::deviceType, std::move(v)); }
    void setOS(std::optional<std::string> v) { set(&Fields::OS, std::move(v)); }
    void setOSVersion(std::optional<std::string> v) { set(&Fields::OSVersion, std::move(v)); }
    void setAppName(std::optional<std::string> v) { set(&Fields::appName, std::move(v)); }
    void setAppVersion(std::optional<std::string> v) { set(&Fields::appVersion, std::move(v)); }
    void setCarrier(std::optional<std::string> v) { set(&Fields::carrier, std::move(v)); }
    void setNetworkType(std::optional<std::string> v) { set(&Fields::networkType, std::move(v)); }
    void setLocale(std::optional<std::string> v) { set(&Fields::locale, std::move(v)); }
    void setDeviceManufacturer(std::optional<std::string> v) { set(&Fields::deviceManufacturer, std::move(v)); }
    void setDeviceModel(std::optional<std::string> v) { set(&Fields::deviceModel, std::move(v)); }

    // The ten dashed keys ("device-type", "os", "os-version", "app-name",
    // "app-version", "carrier", "network-type", "locale",
    // "device-manufacturer", "device-model"); a key whose value is nil is left out.
    platform::Dictionary dictionaryRepresentation() const;
    // The base dictionary's "key=value" pairs in ascending key order, joined by ";".
    std::string stringRepresentation() const;

private:
    struct Fields {
        std::optional<std::string> deviceType, OS, OSVersion, appName, appVersion, carrier, networkType, locale,
            deviceManufacturer, deviceModel;
    };
    std::optional<std::string> get(std::optional<std::string> Fields::*field) const;
    void set(std::optional<std::string> Fields::*field, std::optional<std::string> v);

    friend std::optional<std::string> orvo_deviceID(const WDXAgentInfo& info);
    friend std::optional<std::string> orvo_appID(const WDXAgentInfo& info);

    mutable platform::Mutex mutex_;
    Fields fields_ CS_GUARDED_BY(mutex_);
    std::optional<std::string> deviceID_ CS_GUARDED_BY(mutex_);
    std::optional<std::string> appID_ CS_GUARDED_BY(mutex_);
};

// The device and app identifiers the factories attached (nullopt otherwise).
std::optional<std::string> orvo_deviceID(const WDXAgentInfo& info);
std::optional<std::string> orvo_appID(const WDXAgentInfo& info);
// "<width>x<height>" of the main screen's bounds in points, each truncated to
// an integer; "0x0" without a screen.
std::string orvo_screenResolution(const WDXAgentInfo& info);
// Always 1.
std::int64_t orvo_SIMCount(const WDXAgentInfo& info);
// From the network type, exactly and case-sensitively: "cellular" 1,
// "cellular-3g" 2, "cellular-4g" 3, "wifi" 4, anything else (nil too) 0.
std::uint64_t orvo_connectionType(const WDXAgentInfo& info);
// The device's identifier for the vendor, when it has one.
std::optional<std::string> orvo_installationID(const WDXAgentInfo& info);
// The language code of the current locale.
std::optional<std::string> orvo_language(const WDXAgentInfo& info);
// The main bundle's "CFBundleShortVersionString".
std::optional<std::string> orvo_appShortVersion(const WDXAgentInfo& info);
bool orvo_hasFrontCamera(const WDXAgentInfo& info);
bool orvo_isLocationEnabled(const WDXAgentInfo& info);

// The user-agent dictionary: the base dictionary plus "screen-resolution",
// "sim-count", "language", "app-short-version", "device-id", "app-id",
// "installation-id", "has-front-camera" and "is-location-enabled"; nil
// values are left out.
platform::Dictionary orvo_dictionaryRepresentation(const WDXAgentInfo& info);
// The start-packet dictionary: the same facts under camel-case keys
// ("deviceType", "os", "osVersion", "appName", "appVersion", "operators" (the
// carrier text), "connectionType" (the network type text), "locale",
// "deviceManufacturer", "deviceModel", "screenResolution", "simCount",
// "language", "appShortVersion", "deviceID", "appID", "installationID",
// "hasFrontCamera", "isLocationEnabled"); nil values are left out.
platform::Dictionary orvo_dictionaryRepresentationForStartPacket(const WDXAgentInfo& info);
// The description as the model handed to web pages.
std::shared_ptr<ORVOUserData> orvo_userData(const WDXAgentInfo& info);

CARDSERVICES_API_END
