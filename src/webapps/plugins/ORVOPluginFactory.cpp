/*
 * Collects plug-in names and asks the delegate for the object behind each one. Both the plain-page
 * and the mini-app path end in pluginsWithRequirements, which returns an empty list once the
 * delegate is gone, since it is held only weakly.
 */
#include "webapps/plugins/ORVOPluginFactory.h"

#include <set>

#include "foundation/WDXLog.h"
#include "webapps/registry/ORVOShophookMetaData.h"

std::vector<ORVOJSPluginPtr> ORVOPluginFactory::allAvailblePlugins() {
    return pluginsWithRequirements(allAvailblePluginNames_);
}

std::vector<ORVOJSPluginPtr> ORVOPluginFactory::pluginsWithRequirements(const std::vector<std::string>& names) {
    if (names.empty()) {
        WDXLogError("Received empty plugin list");
        return {};
    }
    auto delegate = delegate_.lock();
    if (!delegate) return {};
    std::vector<ORVOJSPluginPtr> plugins;
    for (const auto& name : names)
        if (auto plugin = delegate->pluginFactory(*this, name)) plugins.push_back(std::move(plugin));
    return plugins;
}

std::vector<ORVOJSPluginPtr> ORVOPluginFactory::pluginsForShophookAttributes(const ORVOShophookAttributes* attributes) {
    // The set merges the three sources, so "Authorization" listed as required and also added by
    // the flag is requested once. Null attributes leave it empty, which ends in the empty-list
    // error.
    std::set<std::string> names;
    if (attributes) {
        if (attributes->useBasicPlugins()) names.insert(basicPluginNames_.begin(), basicPluginNames_.end());
        if (auto required = attributes->requiredPlugins()) names.insert(required->begin(), required->end());
        if (attributes->addSessionAuthToken()) names.insert("Authorization");
    }
    return pluginsWithRequirements(std::vector<std::string>(names.begin(), names.end()));
}
