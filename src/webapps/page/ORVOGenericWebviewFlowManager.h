// ORVOGenericWebviewFlowManager: the flow that shows one plain hosted page
// (any URL, no mini-app record). The page comes from the builder; the flow
// is its delegate and plug-in data source: the page gets every plug-in the
// factory offers, and back, cancel and window.close take it away the way
// it was shown (popped when pushed, dismissed when presented). A host
// that handles the "openGenericWebview" deep link makes one from the link's
// builder (ORVOWebViewBuilder::fromJSON of its query) and starts it.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/plugins/ORVOPluginFactory.h"

CARDSERVICES_API_BEGIN

class ORVOGenericWebviewFlowManager : public ORVOBaseFlowManager,
                                      public ORVOGenericWebViewControllerDelegate,
                                      public ORVOGenericWebViewControllerJSPluginDataSource {
public:
    // Keeps the builder and the factory; the base keeps the presenting
    // controller (weakly).
    static std::shared_ptr<ORVOGenericWebviewFlowManager> initWithBuilder(
        ORVOWebViewBuilder builder, std::shared_ptr<ORVOPluginFactory> pluginFactory,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController);
    ~ORVOGenericWebviewFlowManager() override;

    // A new page from the builder, with the flow as its delegate and plug-in
    // data source (null when the page cannot be made).
    std::shared_ptr<platform::ui::ViewController> startViewController() override;
    // Shows that page through the flow base.
    void start() override;

    const ORVOWebViewBuilder& builder() const { return builder_; }
    const std::shared_ptr<ORVOPluginFactory>& pluginFactory() const { return pluginFactory_; }

    // ---- page ----
    // Every plug-in the factory offers; not answered without a factory.
    std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) override;
    // Both take the page away, animated: popped when the flow pushed it,
    // dismissed when it presented it.
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController& page) override;
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController& page) override;

    ORVOGenericWebviewFlowManager(ORVOWebViewBuilder builder, std::shared_ptr<ORVOPluginFactory> pluginFactory,
                                  const std::shared_ptr<platform::ui::ViewController>& presentingViewController);

private:
    ORVOWebViewBuilder builder_;
    std::shared_ptr<ORVOPluginFactory> pluginFactory_;
};

CARDSERVICES_API_END
