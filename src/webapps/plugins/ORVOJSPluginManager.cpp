/*
 * Keeps one page's plug-ins in a map behind a shared pointer and routes page requests through it.
 * Registering and unregistering copy the map, edit the copy and swap the pointer, so a walk
 * already under way keeps the map it holds. No lock guards the swap, so callers have to stay on
 * one thread.
 */
#include "webapps/plugins/ORVOJSPluginManager.h"

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

void ORVOJSPluginManager::registerPlugin(const ORVOJSPluginPtr& plugin) {
    if (!plugin) {
        platform::AssertionHandler::handleFailure("Shophook is trying to register a plugin which is not available yet",
                                                  __func__, __FILE__, __LINE__);
        WDXLogError("Shophook is trying to register a plugin which is not available yet");
        return;
    }
    auto next = std::make_shared<std::map<std::string, ORVOJSPluginPtr>>(*registeredPlugins_);
    (*next)[plugin->pluginServiceName()] = plugin;
    registeredPlugins_ = std::move(next);
}

void ORVOJSPluginManager::unregisterPlugin(const ORVOJSPluginPtr& plugin) {
    if (!plugin) return;
    auto next = std::make_shared<std::map<std::string, ORVOJSPluginPtr>>(*registeredPlugins_);
    // Erases by name alone: another plug-in object registered under the same service name goes
    // too, and an unknown name just swaps in an equal copy.
    next->erase(plugin->pluginServiceName());
    registeredPlugins_ = std::move(next);
}

std::vector<ORVOJSPluginPtr> ORVOJSPluginManager::allRegisteredPlugins() const {
    std::vector<ORVOJSPluginPtr> out;
    out.reserve(registeredPlugins_->size());
    for (const auto& [name, plugin] : *registeredPlugins_) out.push_back(plugin);
    return out;
}

void ORVOJSPluginManager::handleMessageFromJS(const ORVOBridgeMessageFromJS& message, const ORVOPluginCallback& success,
                                              const ORVOPluginCallback& failure) const {
    // The walk keeps the dictionary it started with, whatever a plug-in
    // registers meanwhile.
    auto plugins = registeredPlugins_;
    // The map is walked in name order: if "Alpha" and "Beta" both can handle the message, "Alpha"
    // gets it, whichever was registered first.
    for (const auto& [name, plugin] : *plugins) {
        if (plugin->canHandleMessage(message)) {
            plugin->handleMessage(message, success, failure);
            return;
        }
    }
    WDXLogWarn("Could not find any plugin to handle message: %@", message.logDescription());
}
