// ORVOUserData: the agent description as a model, handed to web pages. Its
// JSON keys equal the property names except "os" (OS), "osVersion"
// (OSVersion) and "simCount" (SIMCount); the connection type travels as text
// ("Edge", "3G", "LTE", "Wifi", else "unknown"). Unset texts are written as
// JSON null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

// Between the connection-type texts of the JSON and WDXAgentInfo's
// connection-type numbers: "Edge" 1, "3G" 2, "LTE" 3, "Wifi" 4; any other
// text reads as 0, any other number writes as "unknown".
ValueTransformerPtr ORVOUserDataConnectionTypeTransformer();

class ORVOUserData : public ORVOModel {
public:
    ORVO_MODEL(ORVOUserData)

    ORVOUserData() = default;
    ORVOUserData(std::optional<std::string> appVersion, std::optional<std::string> OS,
                 std::optional<std::string> OSVersion, std::optional<std::string> locale,
                 std::optional<std::string> deviceManufacturer, std::optional<std::string> deviceModel,
                 std::optional<std::string> screenResolution, std::optional<std::string> appName,
                 std::optional<std::string> deviceType, std::vector<std::string> operators,
                 std::optional<std::int64_t> SIMCount, std::uint64_t connectionType,
                 std::optional<std::string> deviceID, std::optional<std::string> installationID, bool hasFrontCamera,
                 bool isLocationEnabled, std::optional<std::string> appID);

    std::optional<std::string> appVersion;
    std::optional<std::string> OS;
    std::optional<std::string> OSVersion;
    std::optional<std::string> locale;
    std::optional<std::string> deviceManufacturer;
    std::optional<std::string> deviceModel;
    std::optional<std::string> screenResolution;
    std::optional<std::string> appName;
    std::optional<std::string> deviceType;
    // Empty (not nil) when there is no carrier.
    std::optional<std::vector<std::string>> operators;
    std::optional<std::int64_t> SIMCount;
    std::uint64_t connectionType = 0;
    std::optional<std::string> deviceID;
    std::optional<std::string> installationID;
    bool hasFrontCamera = false;
    bool isLocationEnabled = false;
    std::optional<std::string> appID;
};

CARDSERVICES_API_END
