// The plug-ins of one hosted page, keyed by service name; it gives each page
// request to the first plug-in that takes it. The dictionary is replaced,
// never changed in place. Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "webapps/plugins/ORVOJSPlugin.h"

CARDSERVICES_API_BEGIN

class ORVOJSPluginManager {
public:
    const std::map<std::string, ORVOJSPluginPtr>& registeredPlugins() const { return *registeredPlugins_; }

    // Adds the plug-in under its service name, replacing one registered under
    // the same name. A null plug-in is reported ("Shophook is trying to
    // register a plugin which is not available yet") and registers nothing.
    void registerPlugin(const ORVOJSPluginPtr& plugin);
    void unregisterPlugin(const ORVOJSPluginPtr& plugin);
    // The registered plug-ins (in service-name order, which callers must not
    // rely on).
    std::vector<ORVOJSPluginPtr> allRegisteredPlugins() const;

    // The first plug-in that takes the request answers it; with none, WARN
    // "Could not find any plugin to handle message: %@" and no callback.
    void handleMessageFromJS(const ORVOBridgeMessageFromJS& message, const ORVOPluginCallback& success,
                             const ORVOPluginCallback& failure) const;

private:
    std::shared_ptr<const std::map<std::string, ORVOJSPluginPtr>> registeredPlugins_ =
        std::make_shared<const std::map<std::string, ORVOJSPluginPtr>>();
};

CARDSERVICES_API_END
