/*
 * Maps the user data model to and from JSON, with a named transformer for texts, numbers, booleans
 * and the operator list, and a transformer of its own for the connection type. That one searches a
 * single table by text when reading and by number when writing, and falls back to a default
 * instead of reporting an error.
 */
#include "foundation/ORVOUserData.h"

#include <array>
#include <utility>

#include "foundation/NamedValueTransformers.h"

using platform::ErrorPtr;
using platform::Value;

namespace {

// Both directions search this table, so a new pair extends reading and writing together. Keep
// texts and numbers unique, since the first match wins, and leave out 0, the result for unmatched
// text. The array size must equal the number of pairs: a larger one would leave null names for the
// text comparison to read.
constexpr std::array<std::pair<const char*, std::uint64_t>, 4> kConnectionTypes{{
    {"Edge", 1},
    {"3G", 2},
    {"LTE", 3},
    {"Wifi", 4},
}};

}  // namespace

ValueTransformerPtr ORVOUserDataConnectionTypeTransformer() {
    // Built on the first call and then shared by later callers.
    static const ValueTransformerPtr transformer = ValueTransformer::make(
        [](const Value& v, bool*, ErrorPtr*) -> Value {
            // The match is exact and case-sensitive: "LTE" gives 3, "lte" gives 0. Null or a
            // number skips the loop and gives 0 too.
            if (const auto* text = v.asString()) {
                for (const auto& [name, number] : kConnectionTypes)
                    if (*text == name) return Value::unsignedInteger(number);
            }
            return Value::unsignedInteger(0);
        },
        [](const Value& v, bool*, ErrorPtr*) -> Value {
            // Without the boolean check, a true that compares equal to 1 would be written as
            // "Edge".
            if (v.isNumber() && !v.isBool()) {
                for (const auto& [name, number] : kConnectionTypes)
                    if (v == Value::unsignedInteger(number)) return Value(name);
            }
            // The original text of an unlisted type is not kept: "5G" reads as 0, and 0 is written
            // as "unknown", which reads as 0 again.
            return Value("unknown");
        });
    return transformer;
}

// Many neighbouring parameters share a type, so swapped arguments still compile. The operators
// arrive as a plain vector, so the member is set even when the list is empty, while a
// default-constructed object leaves it unset.
ORVOUserData::ORVOUserData(std::optional<std::string> appVersion, std::optional<std::string> OS,
                           std::optional<std::string> OSVersion, std::optional<std::string> locale,
                           std::optional<std::string> deviceManufacturer, std::optional<std::string> deviceModel,
                           std::optional<std::string> screenResolution, std::optional<std::string> appName,
                           std::optional<std::string> deviceType, std::vector<std::string> operators,
                           std::optional<std::int64_t> SIMCount, std::uint64_t connectionType,
                           std::optional<std::string> deviceID, std::optional<std::string> installationID,
                           bool hasFrontCamera, bool isLocationEnabled, std::optional<std::string> appID)
    : appVersion(std::move(appVersion)),
      OS(std::move(OS)),
      OSVersion(std::move(OSVersion)),
      locale(std::move(locale)),
      deviceManufacturer(std::move(deviceManufacturer)),
      deviceModel(std::move(deviceModel)),
      screenResolution(std::move(screenResolution)),
      appName(std::move(appName)),
      deviceType(std::move(deviceType)),
      operators(std::move(operators)),
      SIMCount(SIMCount),
      connectionType(connectionType),
      deviceID(std::move(deviceID)),
      installationID(std::move(installationID)),
      hasFrontCamera(hasFrontCamera),
      isLocationEnabled(isLocationEnabled),
      appID(std::move(appID)) {}

// clang-format off
ORVO_MODEL_PROPERTIES(ORVOUserData,
    property("appVersion", &ORVOUserData::appVersion).transformer(ORVOStringValueTransformerName),
    property("OS", &ORVOUserData::OS).key("os").transformer(ORVOStringValueTransformerName),
    property("OSVersion", &ORVOUserData::OSVersion).key("osVersion").transformer(ORVOStringValueTransformerName),
    property("locale", &ORVOUserData::locale).transformer(ORVOStringValueTransformerName),
    property("deviceManufacturer", &ORVOUserData::deviceManufacturer).transformer(ORVOStringValueTransformerName),
    property("deviceModel", &ORVOUserData::deviceModel).transformer(ORVOStringValueTransformerName),
    property("screenResolution", &ORVOUserData::screenResolution).transformer(ORVOStringValueTransformerName),
    property("appName", &ORVOUserData::appName).transformer(ORVOStringValueTransformerName),
    property("deviceType", &ORVOUserData::deviceType).transformer(ORVOStringValueTransformerName),
    property("operators", &ORVOUserData::operators).transformer(ORVOArrayValueTransformerName),
    property("SIMCount", &ORVOUserData::SIMCount).key("simCount").transformer(ORVONumberValueTransformerName),
    property("connectionType", &ORVOUserData::connectionType).transformer(ORVOUserDataConnectionTypeTransformer()),
    property("deviceID", &ORVOUserData::deviceID).transformer(ORVOStringValueTransformerName),
    property("installationID", &ORVOUserData::installationID).transformer(ORVOStringValueTransformerName),
    property("hasFrontCamera", &ORVOUserData::hasFrontCamera).transformer(ORVOBooleanValueTransformerName),
    property("isLocationEnabled", &ORVOUserData::isLocationEnabled).transformer(ORVOBooleanValueTransformerName),
    property("appID", &ORVOUserData::appID).transformer(ORVOStringValueTransformerName))
// clang-format on
