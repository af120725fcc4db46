// ORVOPluginFactory: turns plug-in names into plug-in objects through the
// host (its delegate keeps the table from names to plug-ins), for a plain
// page (every name) or for a mini-app (the names its attributes ask for).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "webapps/plugins/ORVOJSPlugin.h"

CARDSERVICES_API_BEGIN

class ORVOPluginFactory;
class ORVOShophookAttributes;

class ORVOPluginFactoryDelegate {
public:
    virtual ~ORVOPluginFactoryDelegate() = default;
    // The plug-in of that name, or null.
    virtual ORVOJSPluginPtr pluginFactory(ORVOPluginFactory& factory, const std::string& name) = 0;
};

class ORVOPluginFactory {
public:
    ORVOPluginFactory(std::vector<std::string> allAvailblePluginNames, std::vector<std::string> basicPluginNames)
        : allAvailblePluginNames_(std::move(allAvailblePluginNames)), basicPluginNames_(std::move(basicPluginNames)) {}

    const std::vector<std::string>& allAvailblePluginNames() const { return allAvailblePluginNames_; }
    const std::vector<std::string>& basicPluginNames() const { return basicPluginNames_; }
    // The mini-app the next request is for, for the delegate to read.
    const std::optional<std::string>& shophookID() const { return shophookID_; }
    void setShophookID(std::optional<std::string> shophookID) { shophookID_ = std::move(shophookID); }
    std::shared_ptr<ORVOPluginFactoryDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOPluginFactoryDelegate> delegate) { delegate_ = std::move(delegate); }

    // The plug-ins of every name given at creation.
    std::vector<ORVOJSPluginPtr> allAvailblePlugins();
    // The delegate's plug-in for each name, in order, unknown names left out;
    // an empty list logs ERROR "Received empty plugin list".
    std::vector<ORVOJSPluginPtr> pluginsWithRequirements(const std::vector<std::string>& names);
    // The basic names (when the attributes ask for them), the required
    // names and "Authorization" (when the attributes add the session
    // token), each once.
    std::vector<ORVOJSPluginPtr> pluginsForShophookAttributes(const ORVOShophookAttributes* attributes);

private:
    std::vector<std::string> allAvailblePluginNames_;
    std::vector<std::string> basicPluginNames_;
    std::optional<std::string> shophookID_;
    std::weak_ptr<ORVOPluginFactoryDelegate> delegate_;
};

CARDSERVICES_API_END
