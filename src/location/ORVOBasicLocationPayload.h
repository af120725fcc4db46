// ORVOBasicLocationPayload: a small wire model (latitude, longitude, state
// code) that hosts send in their own requests.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/device/Location.h"

CARDSERVICES_API_BEGIN

class ORVOBasicLocationPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOBasicLocationPayload)

    ORVOBasicLocationPayload() = default;
    ORVOBasicLocationPayload(std::optional<double> latitude, std::optional<double> longitude,
                             std::optional<std::string> stateCode)
        : latitude(latitude), longitude(longitude), stateCode(std::move(stateCode)) {}
    // The coordinate of the fix, in degrees.
    ORVOBasicLocationPayload(const platform::Location& location, std::optional<std::string> stateCode)
        : ORVOBasicLocationPayload(location.coordinate().latitude, location.coordinate().longitude,
                                   std::move(stateCode)) {}

    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::string> stateCode;
};

CARDSERVICES_API_END
