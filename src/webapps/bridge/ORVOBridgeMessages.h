// The records of the page bridge: a page's request (ORVOBridgeMessageFromJS)
// and the native reply (ORVOBridgeMessageToJS), and the JSON checks the
// bridge makes on plug-in answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// One request of a page: a plug-in's service, one of its actions and the
// arguments as JSON text. A numeric "callbackId" is read as its decimal
// text; a value of the wrong type ("args" given as an object, for example)
// fails the whole record.
class ORVOBridgeMessageFromJS : public ORVOModel {
public:
    ORVO_MODEL(ORVOBridgeMessageFromJS)
    std::optional<std::string> callbackID;
    std::optional<std::string> service;
    std::optional<std::string> action;
    std::optional<std::string> args;
    // Set by the bridge, never read from the page: the mini-app record ID of
    // the page that sent the request (nullopt for a plain page). Plug-ins
    // bound to one mini-app answer only its pages.
    std::optional<std::string> pageShophookID;

    // The request a page's JSON text holds, read as ORVOJSONAdapter reads
    // it (nullptr with *error set when it does not read). The usual request,
    // text members and a numeric callback ID, is read straight from the text.
    static std::shared_ptr<ORVOBridgeMessageFromJS> fromJSONText(std::string_view text, platform::ErrorPtr* error);

    // A short description for log lines: the callback ID, service and
    // action, and the length of the arguments (never the arguments).
    std::string logDescription() const;
    // The same, appended to `out`.
    void appendLogDescription(std::string& out) const;
};

using ORVOBridgeMessageFromJSPtr = std::shared_ptr<ORVOBridgeMessageFromJS>;

// One reply to a request, written only (the bridge never reads replies).
class ORVOBridgeMessageToJS {
public:
    ORVOBridgeMessageToJS(std::optional<std::string> callbackID, bool success, platform::Value args);

    const std::optional<std::string>& callbackID() const { return callbackID_; }
    bool isSuccess() const { return isSuccess_; }
    const platform::Value& args() const { return args_; }

    // {"callbackId": text, "isSuccess": bool, "arg": value}: a model argument
    // is written as its JSON dictionary, a JSON value as it is, nil leaves
    // "arg" out. Any other argument logs "Invalid arguments. Unable to
    // serialize to JSON: %@" and leaves "arg" out.
    platform::Dictionary JSONDictionary() const;

private:
    std::optional<std::string> callbackID_;
    bool isSuccess_;
    platform::Value args_;
};

// Whether the value can stand in a JSON text: NO for nil; otherwise whether
// an array holding it is a valid JSON object (texts and numbers count).
bool orvo_isValidJSONValue(const platform::Value& value);

// The compact JSON text of an array or dictionary; a value that is not a
// valid JSON object logs WARN "Unsupported params for JSON conversion: %@"
// and gives nullopt, a failed write ERROR "Failed to convert object to
// JSON: %@".
std::optional<std::string> orvo_JSONStringFromObject(const platform::Value& value);

CARDSERVICES_API_END
