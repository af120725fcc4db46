/*
 * Builds a web page from a stored builder, hands it to the flow base to be shown, and then answers
 * the page's calls. start goes through startViewController, which wires the flow into the page
 * before anything can show it. From then on control comes back from the page, which asks for its
 * plug-ins and reports close or back, and both reports end in the same leave step.
 */
#include "webapps/page/ORVOGenericWebviewFlowManager.h"

#include <utility>

#include "foundation/WDXLog.h"
#include "ui/navigation/ViewControllerAdditions.h"

std::shared_ptr<ORVOGenericWebviewFlowManager> ORVOGenericWebviewFlowManager::initWithBuilder(
    ORVOWebViewBuilder builder, std::shared_ptr<ORVOPluginFactory> pluginFactory,
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController) {
    return std::make_shared<ORVOGenericWebviewFlowManager>(std::move(builder), std::move(pluginFactory),
                                                           presentingViewController);
}

ORVOGenericWebviewFlowManager::ORVOGenericWebviewFlowManager(
    ORVOWebViewBuilder builder, std::shared_ptr<ORVOPluginFactory> pluginFactory,
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController)
    : ORVOBaseFlowManager(presentingViewController),
      builder_(std::move(builder)),
      pluginFactory_(std::move(pluginFactory)) {}

ORVOGenericWebviewFlowManager::~ORVOGenericWebviewFlowManager() { WDXLogInfo("Deallocated"); }

std::shared_ptr<platform::ui::ViewController> ORVOGenericWebviewFlowManager::startViewController() {
    auto page = builder_.build();
    if (!page) return nullptr;
    // shared_from_this needs the flow to be owned by a shared_ptr already, as initWithBuilder
    // arranges.
    auto self = std::static_pointer_cast<ORVOGenericWebviewFlowManager>(shared_from_this());
    // The page keeps both links as weak pointers, so they form no ownership cycle, but they stop
    // working once the flow's last owner lets go.
    page->setJSPluginDataSource(std::static_pointer_cast<ORVOGenericWebViewControllerJSPluginDataSource>(self));
    page->setDelegate(std::static_pointer_cast<ORVOGenericWebViewControllerDelegate>(self));
    return page;
}

void ORVOGenericWebviewFlowManager::start() {
    auto page = startViewController();
    if (!page) {
        WDXLogError("Could not make the web page of the flow");
        return;
    }
    startFlowWithViewController(std::move(page));
}

std::optional<std::vector<ORVOJSPluginPtr>> ORVOGenericWebviewFlowManager::pluginsForWebViewController(
    ORVOGenericWebViewController&) {
    // nullopt means not answered, which differs from an empty list of plug-ins.
    if (!pluginFactory_) return std::nullopt;
    return pluginFactory_->allAvailblePlugins();
}

// The page leaves the way the flow showed it: popped when pushed onto the
// presenting navigation controller, dismissed when presented.
void ORVOGenericWebviewFlowManager::genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController& page) {
    // The temporary shared_ptr keeps the page alive until the call returns.
    orvo_leaveViewController(page.shared_from_this(), true);
}

void ORVOGenericWebviewFlowManager::genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController& page) {
    orvo_leaveViewController(page.shared_from_this(), true);
}
