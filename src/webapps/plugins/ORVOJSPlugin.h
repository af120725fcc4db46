// Plug-ins: the native half of a page-side service. A page request names a
// service and an action; the page's plug-in manager hands it to the plug-in
// that takes it, which answers once through the success or the failure
// callback. ORVOBaseJSPlugin matches requests by service name and action list
// and parses the argument text; subclasses supply the rest.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "webapps/bridge/ORVOBridgeMessages.h"

CARDSERVICES_API_BEGIN

// A callback's value: a JSON value, a model (Value holding an ORVOModel) or
// nil (the reply then has no "arg").
using ORVOPluginCallback = std::function<void(const platform::Value& value)>;

class ORVOJSPlugin {
public:
    virtual ~ORVOJSPlugin() = default;
    // The page script resource ("js", main bundle) that wraps the service.
    virtual std::string JSFileToInject() const = 0;
    // The service name requests use; the plug-in's key in the manager.
    virtual std::string pluginServiceName() const = 0;
    virtual bool canHandleMessage(const ORVOBridgeMessageFromJS& message) const = 0;
    // Answers a request it takes by calling one callback once.
    virtual void handleMessage(const ORVOBridgeMessageFromJS& message, const ORVOPluginCallback& success,
                               const ORVOPluginCallback& failure) = 0;
};

using ORVOJSPluginPtr = std::shared_ptr<ORVOJSPlugin>;

class ORVOBaseJSPlugin : public ORVOJSPlugin {
public:
    // The four operations a subclass supplies; on the base each reports its
    // text to the assertion handler ("JS file for plugin must be provided by
    // subclass", "PluginID for plugin must be provided by subclass", "support
    // for plugin must be provided by subclass", "Must be provided by
    // subclass") and gives nothing.
    std::string JSFileToInject() const override;
    std::string pluginServiceName() const override;
    virtual std::vector<std::string> supportedActions() const;
    virtual void handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                              const ORVOPluginCallback& success, const ORVOPluginCallback& failure);

    // YES when the service and the action match exactly (pluginServiceName
    // and supportedActions are asked once and kept) and, for a plug-in
    // bound to pages (bindToPagesOfShophook), the request comes from one of
    // them.
    bool canHandleMessage(const ORVOBridgeMessageFromJS& message) const override;
    // Parses the arguments as a JSON object (nil when they are not one) and
    // calls handleAction. A request it cannot take is reported ("handleMessage
    // on unsupported message: %@") and answered by neither callback.
    void handleMessage(const ORVOBridgeMessageFromJS& message, const ORVOPluginCallback& success,
                       const ORVOPluginCallback& failure) override;

    // From now on the plug-in answers only requests from pages of that
    // mini-app (nullopt: only plain pages, which have no record). For
    // plug-ins that hand out the user's data ("Authorization", "UAInfo").
    void bindToPagesOfShophook(std::optional<std::string> shophookID);

private:
    // The service name and actions, asked of the subclass once, at the first
    // request (they are fixed for a plug-in's life).
    struct Matching {
        std::string serviceName;
        std::vector<std::string> actions;
    };
    const Matching& matching() const;

    bool boundToPages_ = false;
    std::optional<std::string> boundShophookID_;
    // Written once, under the lock; readers then reach it through kept_
    // without the lock.
    mutable platform::Mutex matchingMutex_;
    mutable std::optional<Matching> matching_ CS_GUARDED_BY(matchingMutex_);
    mutable std::atomic<const Matching*> kept_{nullptr};  // &*matching_ once it is written
};

// A failure body for plug-ins; a plug-in passes its JSON dictionary
// (JSONValue()), since only JSON values reach the page.
class ORVOPluginErrorResponse : public ORVOModel {
public:
    ORVO_MODEL(ORVOPluginErrorResponse)
    ORVOPluginErrorResponse() = default;
    ORVOPluginErrorResponse(std::string errorCode, std::string message)
        : errorCode(std::move(errorCode)), errorMsg(std::move(message)) {}
    std::optional<std::string> errorCode;
    std::optional<std::string> errorMsg;

    platform::Value JSONValue() const;
};

CARDSERVICES_API_END
