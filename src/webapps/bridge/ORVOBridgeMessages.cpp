#include "webapps/bridge/ORVOBridgeMessages.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"

ORVO_MODEL_PROPERTIES(ORVOBridgeMessageFromJS,
                      property("callbackID", &ORVOBridgeMessageFromJS::callbackID)
                          .key("callbackId")
                          .transformer(ORVOStringValueTransformerName),
                      property("service", &ORVOBridgeMessageFromJS::service),
                      property("action", &ORVOBridgeMessageFromJS::action),
                      property("args", &ORVOBridgeMessageFromJS::args).transformer(ORVOStringValueTransformerName),
                      property("pageShophookID", &ORVOBridgeMessageFromJS::pageShophookID).unmapped())

std::string ORVOBridgeMessageFromJS::logDescription() const {
    return "{callbackId: " + callbackID.value_or("(none)") + ", service: " + service.value_or("(none)") +
           ", action: " + action.value_or("(none)") +
           ", args: " + (args ? std::to_string(args->size()) + " bytes" : std::string("(none)")) + "}";
}

ORVOBridgeMessageToJS::ORVOBridgeMessageToJS(std::optional<std::string> callbackID, bool success, platform::Value args)
    : callbackID_(std::move(callbackID)), isSuccess_(success), args_(std::move(args)) {}

platform::Dictionary ORVOBridgeMessageToJS::JSONDictionary() const {
    platform::Dictionary out;
    out.set("callbackId", callbackID_ ? platform::Value(*callbackID_) : platform::Value::null());
    out.set("isSuccess", platform::Value(isSuccess_));
    if (!args_.hasValue()) return out;
    if (auto model = args_.objectAs<ORVOModel>()) {
        platform::ErrorPtr error;
        platform::Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*model, &error);
        if (json.hasValue()) {
            out.set("arg", std::move(json));
            return out;
        }
    } else if (orvo_isValidJSONValue(args_)) {
        out.set("arg", args_);
        return out;
    }
    WDXLogError("Invalid arguments. Unable to serialize to JSON: %@", args_.typeName());
    return out;
}

bool orvo_isValidJSONValue(const platform::Value& value) {
    if (!value.hasValue()) return false;
    return platform::json::isValidJSONObject(platform::Value(platform::Array{value}));
}

std::optional<std::string> orvo_JSONStringFromObject(const platform::Value& value) {
    if (!platform::json::isValidJSONObject(value)) {
        WDXLogWarn("Unsupported params for JSON conversion: %@", value.typeName());
        return std::nullopt;
    }
    platform::ErrorPtr error;
    auto text = platform::json::write(value, {}, &error);
    if (!text) WDXLogError("Failed to convert object to JSON: %@", error ? error->localizedDescription() : "");
    return text;
}
