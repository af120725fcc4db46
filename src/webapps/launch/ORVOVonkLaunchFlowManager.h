// ORVOVonkLaunchFlowManager: opens one web mini-app, named by its ID, in a
// hosted page. The record comes from the registry; the launch URL is the
// record's completed one with the flow's fragment parameters, query
// parameters (in front of the query) and fragment; the page's plug-ins come
// from the plug-in factory for the record's attributes. When the registry
// does not hold the record yet, startViewController answers an empty page at
// once and fills it, once, when the record arrives (on the main queue).
// Tokens in the launch URL stay: the mini-app's servers read them; log lines
// name the mini-app by its ID only. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/dispatch/ObservationToken.h"
#include "ui/navigation/ORVOBaseFlowManager.h"
#include "webapps/page/ORVOGenericWebViewController.h"
#include "webapps/plugins/ORVOPluginFactory.h"
#include "webapps/registry/ORVOShophooksManager.h"

CARDSERVICES_API_BEGIN

class ORVOVonkLaunchFlowManager;

class ORVOVonkLaunchFlowManagerDelegate {
public:
    virtual ~ORVOVonkLaunchFlowManagerDelegate() = default;
    virtual void vonkLaunchFlowManagerDidCompleteFlow(ORVOVonkLaunchFlowManager&) {}
    virtual void vonkLaunchFlowManagerDidCancelFlow(ORVOVonkLaunchFlowManager&) {}
    virtual void vonkLaunchFlowManagerDidFinishWithCallback(ORVOVonkLaunchFlowManager&, const platform::Url&) {}
};

class ORVOVonkLaunchFlowManager : public ORVOBaseFlowManager,
                                  public ORVOGenericWebViewControllerDelegate,
                                  public ORVOGenericWebViewControllerJSPluginDataSource {
public:
    // Fragment parameters only.
    static std::shared_ptr<ORVOVonkLaunchFlowManager> make(
        std::string vonkID, std::optional<platform::Dictionary> params,
        std::shared_ptr<ORVOShophookProviding> shophooksManager, std::shared_ptr<ORVOPluginFactory> pluginFactory,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
        std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
        std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter);
    // Query parameters, a fragment and a callback URL.
    static std::shared_ptr<ORVOVonkLaunchFlowManager> make(
        std::string vonkID, std::optional<platform::Dictionary> queryParams, std::optional<std::string> fragment,
        std::optional<platform::Url> callbackURL, std::shared_ptr<ORVOShophookProviding> shophooksManager,
        std::shared_ptr<ORVOPluginFactory> pluginFactory,
        const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
        std::shared_ptr<ORVOAnalyticsManager> analyticsManager,
        std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter);
    ~ORVOVonkLaunchFlowManager() override;

    void start() override;
    std::shared_ptr<platform::ui::ViewController> startViewController() override;
    bool cancelFlow() override;

    // Steps.
    std::shared_ptr<ORVOGenericWebViewController> startViewControllerForCurrentShophook();
    std::shared_ptr<ORVOGenericWebViewController> viewControllerForShophook(const ORVOShophookMetaDataPtr& record);
    std::optional<platform::Url> launchURLForShophookData(const ORVOShophookMetaData& record) const;

    const std::shared_ptr<ORVOGenericWebViewController>& webviewViewController() const {
        return webviewViewController_;
    }
    const std::shared_ptr<ORVOShophookAttributes>& shophookAttributes() const { return shophookAttributes_; }
    void setDelegate(std::weak_ptr<ORVOVonkLaunchFlowManagerDelegate> d) { delegate_ = std::move(d); }
    // What pages are built with besides the record (engines, script source).
    void setPageEngineFactory(ORVOBridge::EngineFactory factory) { engineFactory_ = std::move(factory); }
    void setPageFileSource(std::shared_ptr<ORVOBridgeFileSource> source) { fileSource_ = std::move(source); }

    // ---- page ----
    void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) override;
    void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) override;
    void genericWebViewControllerDidFinishWithCallback(ORVOGenericWebViewController&, const platform::Url&) override;
    std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) override;

    ORVOVonkLaunchFlowManager(const std::shared_ptr<platform::ui::ViewController>& presentingViewController);

private:
    ORVOWebViewBuilder baseBuilder() const;
    void adopt(const std::shared_ptr<ORVOGenericWebViewController>& page);
    void waitForRecord();
    void recordArrived();

    std::string vonkID_;
    std::optional<platform::Url> callbackURL_;
    std::optional<platform::Dictionary> params_;
    std::optional<platform::Dictionary> queryParams_;
    std::optional<std::string> fragment_;
    std::shared_ptr<ORVOShophookProviding> shophooksManager_;
    std::shared_ptr<ORVOPluginFactory> pluginFactory_;
    std::shared_ptr<ORVOShophookAttributes> shophookAttributes_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter_;
    std::shared_ptr<ORVOGenericWebViewController> webviewViewController_;
    std::weak_ptr<ORVOVonkLaunchFlowManagerDelegate> delegate_;
    ORVOBridge::EngineFactory engineFactory_;
    std::shared_ptr<ORVOBridgeFileSource> fileSource_;
    platform::ObservationToken shophooksObservation_;
    bool recordDelivered_ = false;
};

CARDSERVICES_API_END
