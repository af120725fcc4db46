/*
 * Reads a page's JSON text into a request record and turns a plug-in's answer into the dictionary
 * that goes back to the page. Reading has two paths: a request made of plain texts is filled
 * straight from the parsed element, and anything else goes through the model adapter, which also
 * produces the errors. On the way back, an answer that cannot be put into JSON is logged and left
 * out, so the page still gets its callback ID and success flag.
 */
#include "webapps/bridge/ORVOBridgeMessages.h"

#include <charconv>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"

// Both read paths must agree with this table: a key mapped here needs its branch in
// readPlainRequest too, or plain requests would lose that member silently. pageShophookID is
// unmapped, so a page cannot claim another mini-app's ID by sending one.
ORVO_MODEL_PROPERTIES(ORVOBridgeMessageFromJS,
                      property("callbackID", &ORVOBridgeMessageFromJS::callbackID)
                          .key("callbackId")
                          .transformer(ORVOStringValueTransformerName),
                      property("service", &ORVOBridgeMessageFromJS::service),
                      property("action", &ORVOBridgeMessageFromJS::action),
                      property("args", &ORVOBridgeMessageFromJS::args).transformer(ORVOStringValueTransformerName),
                      property("pageShophookID", &ORVOBridgeMessageFromJS::pageShophookID).unmapped())

namespace {

// The request when every member it maps is a text (or, for "callbackId", an
// integer, read as its decimal text, as the string transformer writes it);
// nullptr for anything else, which the adapter then reads with all its
// rules (null members, wrong types and their errors).
std::shared_ptr<ORVOBridgeMessageFromJS> readPlainRequest(const platform::json::Element& root) {
    using Kind = platform::json::Element::Kind;
    if (!root.isObject()) return nullptr;
    auto request = std::make_shared<ORVOBridgeMessageFromJS>();
    bool plain = true;
    root.forEachMember([&](std::string_view key, const platform::json::Element& value) {
        std::optional<std::string>* field = nullptr;
        if (key == "callbackId")
            field = &request->callbackID;
        else if (key == "service")
            field = &request->service;
        else if (key == "action")
            field = &request->action;
        else if (key == "args")
            field = &request->args;
        else
            return true;
        // An unknown key was skipped above and does not spoil the plain path. A mapped key with a
        // null, an object or, except for the callback ID, a number does: the half-filled record is
        // dropped and the adapter reads the element afresh.
        if (value.isString()) {
            field->emplace(value.string());
        } else if (field == &request->callbackID && value.kind() == Kind::Int) {
            // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the
            // conversion always fits and its error code can be ignored.
            char digits[24];
            auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value.toValue().int64Value());
            (void)ec;
            field->emplace(digits, end);
        } else {
            plain = false;
        }
        return plain;
    });
    return plain ? request : nullptr;
}

}  // namespace

std::shared_ptr<ORVOBridgeMessageFromJS> ORVOBridgeMessageFromJS::fromJSONText(std::string_view text,
                                                                               platform::ErrorPtr* error) {
    std::shared_ptr<ORVOBridgeMessageFromJS> request;
    // The record stays null unless the callback fills it. The adapter gets the same error pointer
    // as the parser, so the caller finds either kind of failure in one place.
    platform::json::read(text, {}, error, [&](const platform::json::Element& root) {
        request = readPlainRequest(root);
        if (!request)
            request = std::dynamic_pointer_cast<ORVOBridgeMessageFromJS>(
                ORVOJSONAdapter::modelOfClassFromJSONElement(schema(), root, error));
    });
    return request;
}

std::string ORVOBridgeMessageFromJS::logDescription() const {
    std::string out;
    appendLogDescription(out);
    return out;
}

void ORVOBridgeMessageFromJS::appendLogDescription(std::string& out) const {
    // Written straight into the caller's text: this runs for every request.
    auto text = [](const std::optional<std::string>& field) {
        return field ? std::string_view(*field) : std::string_view("(none)");
    };
    char length[24];
    auto [end, ec] = std::to_chars(length, length + sizeof length, args ? args->size() : 0);
    (void)ec;
    // The fixed words come to 49 characters, so the extra 64 leaves room for a length of up to 15
    // digits without a second allocation.
    out.reserve(out.size() + 64 + text(callbackID).size() + text(service).size() + text(action).size());
    out += "{callbackId: ";
    out += text(callbackID);
    out += ", service: ";
    out += text(service);
    out += ", action: ";
    out += text(action);
    out += ", args: ";
    // Empty arguments show as "0 bytes" and absent ones as "(none)", which keeps the two cases
    // apart in the log.
    if (args) {
        out.append(length, end);
        out += " bytes";
    } else {
        out += "(none)";
    }
    out += '}';
}

ORVOBridgeMessageToJS::ORVOBridgeMessageToJS(std::optional<std::string> callbackID, bool success, platform::Value args)
    : callbackID_(std::move(callbackID)), isSuccess_(success), args_(std::move(args)) {}

platform::Dictionary ORVOBridgeMessageToJS::JSONDictionary() const {
    platform::Dictionary out;
    // The key is written even without an ID, as a JSON null.
    out.set("callbackId", callbackID_ ? platform::Value(*callbackID_) : platform::Value::null());
    out.set("isSuccess", platform::Value(isSuccess_));
    if (!args_.hasValue()) return out;
    // Models are tried first. One that fails to convert does not get the plain JSON check but
    // falls to the error line below, and the reply goes out without "arg".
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
    // The validity check wants an array or dictionary at the top, so the value is wrapped: the
    // text ok is checked as ["ok"] and passes.
    return platform::json::isValidJSONObject(platform::Value(platform::Array{value}));
}

std::optional<std::string> orvo_JSONStringFromObject(const platform::Value& value) {
    // No wrapping here, so a bare text or number is refused although orvo_isValidJSONValue accepts
    // it.
    if (!platform::json::isValidJSONObject(value)) {
        WDXLogWarn("Unsupported params for JSON conversion: %@", value.typeName());
        return std::nullopt;
    }
    platform::ErrorPtr error;
    auto text = platform::json::write(value, {}, &error);
    if (!text) WDXLogError("Failed to convert object to JSON: %@", error ? error->localizedDescription() : "");
    return text;
}
