// ORVOGenericWebViewController: one hosted web page, a web mini-app (its
// record) or any URL, in a web engine. Settings come from ORVOWebViewBuilder
// (a JSON record, so a deep link can carry them).
//
// The screen adds the common web-view parameters to the page URL, builds the
// main engine's user agent, gives each engine a bridge when plug-ins are on,
// decides each navigation (the host's callback, the deep-link router, the
// page, or another application), shows loading, loaded and failed states (a
// toast, the start loader, a failure view), handles back and cancel, child
// windows and window.close, and forwards payment notifications to the page.
//
// Navigation policy. A URL that starts with the callback URL is cancelled,
// whichever frame or window asked for it, and the delegate hears it only
// when the engine names a document (or a redirecting response) of the origin
// the page shows as its source, and, for a window, when a document of that
// origin opened the window; otherwise a WARN says why it was dropped. Any
// other navigation the engine does not place in the main frame (a
// sub-frame's, or one it asks about again once it knows) follows the frame
// rules: http(s), about:, data: and blob: load, anything else is cancelled;
// it never reaches the deep-link router or another application. For the
// main frame, first rule that applies:
//   1. a URL the deep-link router supports: cancelled and opened by it;
//   2. http or https (any case): allowed;
//   3. any other URL: cancelled and handed to the application.
// Every main-frame load ends once: a finish, or a failure (provisional or
// committed); a cancelled load leaves the document before it as it was,
// and a new load drops a mini-app script the old document asked for.
// Log lines and analytics show URLs without their query and fragment.
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "platform/core/Value.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/web/WebEngine.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/plugins/ORVOJSPlugin.h"
#include "webapps/plugins/ORVOJSPluginManager.h"
#include "webapps/registry/ORVOShophookMetaData.h"

CARDSERVICES_API_BEGIN

class ORVOGenericWebViewController;
class ORVOToast;

// The start loader: a full-screen Vizlet popup (the popup presenter).
class ORVOStartLoaderPresenting {
public:
    virtual ~ORVOStartLoaderPresenting() = default;
    // Whether the popup is shown.
    virtual bool presentFullscreenPopupWithTemplateID(const std::string& templateID,
                                                      const std::optional<platform::Dictionary>& object,
                                                      double timeout) = 0;
    virtual void dismissPopup(bool animated) = 0;
    virtual void invalidateTimer() = 0;
};

struct ORVOWebViewBuilder {
    std::optional<std::string> title;
    std::optional<platform::Url> URL;
    std::optional<platform::Url> callbackURL;
    ORVOShophookMetaDataPtr shophookData;
    bool injectJSPlugins = false;
    bool injectAuthorizationPlugin = false;
    bool cancelButtonNeeded = true;
    bool shouldDisplayNavigationBar = true;
    bool enableBackNavigationGesture = false;
    std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager;
    // Engines of the page (WebKitGTK when empty).
    ORVOBridge::EngineFactory engineFactory;
    // Where bridges read page scripts (the file data provider when null).
    std::shared_ptr<ORVOBridgeFileSource> fileSource;

    // The JSON keys of the fields above; a missing key keeps its default,
    // booleans are true, false, numbers or the texts "true"/"false"/"yes"/"no"/"1"/"0".
    static ORVOWebViewBuilder fromJSON(const platform::Value& json);
    std::shared_ptr<ORVOGenericWebViewController> build() const;
};

class ORVOGenericWebViewControllerDelegate {
public:
    virtual ~ORVOGenericWebViewControllerDelegate() = default;
    // window.close of the main window, on the main queue in a later turn.
    virtual void genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) = 0;
    // Back without history, the cancel button, or the failure view's cancel.
    virtual void genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController&) = 0;
    virtual void genericWebViewControllerDidFinishLoading(ORVOGenericWebViewController&) {}
    virtual void genericWebViewControllerDidFailLoadingWithError(ORVOGenericWebViewController&,
                                                                 const platform::ui::web::NavigationError&) {}
    virtual void genericWebViewControllerDidFinishScriptInjection(ORVOGenericWebViewController&) {}
    virtual void genericWebViewControllerDidFinishWithCallback(ORVOGenericWebViewController&, const platform::Url&) {}
};

class ORVOGenericWebViewControllerJSPluginDataSource {
public:
    virtual ~ORVOGenericWebViewControllerJSPluginDataSource() = default;
    // nullopt: not answered.
    virtual std::optional<std::vector<ORVOJSPluginPtr>> pluginsForWebViewController(ORVOGenericWebViewController&) {
        return std::nullopt;
    }
};

class ORVOGenericWebViewController : public platform::ui::ViewController {
public:
    enum class EdgePanState { Began, Changed, Ended, Cancelled };

    static std::shared_ptr<ORVOGenericWebViewController> initWithBuilder(const ORVOWebViewBuilder& builder);
    ~ORVOGenericWebViewController() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void refreshShophookMetaData(const ORVOShophookMetaDataPtr& record);
    void refreshShophookMetaData(const ORVOShophookMetaDataPtr& record, const std::optional<platform::Url>& url);
    const ORVOShophookMetaDataPtr& getShophookMetaData() const { return shophookData_; }

    // A new engine on top of the others (a bridge's when plug-ins are on).
    platform::ui::web::WebEnginePtr createAndAddWebViewWithConfiguration(ORVOBridge::EngineFactory configuration);
    // The same; with `bridged` false the web view gets no bridge even when
    // plug-ins are on (a window that a document of another origin opened).
    platform::ui::web::WebEnginePtr createAndAddWebViewWithConfiguration(ORVOBridge::EngineFactory configuration,
                                                                         bool bridged);
    void loadCurrentURL();

    // The user agent of the main engine for a base text.
    std::string userAgentForBase(const std::string& base) const;

    // Actions.
    void back();
    void cancelButtonTapped();
    void onTryAgainButtonTapped() { loadCurrentURL(); }
    void onEmptyStateCancelButtonTapped();
    // The left-edge pan: acts once, when the gesture ends.
    void edgePan(EdgePanState state);

    // State.
    const platform::ui::web::WebEnginePtr& mainFrameWebView() const { return mainFrameWebView_; }
    const std::vector<platform::ui::web::WebEnginePtr>& webViews() const { return webViews_; }
    const std::vector<std::shared_ptr<ORVOBridge>>& JSBridges() const { return JSBridges_; }
    const std::shared_ptr<ORVOJSPluginManager>& JSPluginManager() const { return JSPluginManager_; }
    const std::optional<platform::Url>& webViewURL() const { return webViewURL_; }
    bool injectJSPlugins() const { return injectJSPlugins_; }
    bool injectAuthorizationPlugin() const { return injectAuthorizationPlugin_; }
    bool cancelButtonNeeded() const { return cancelButtonNeeded_; }
    bool shouldDisplayNavigationBar() const { return shouldDisplayNavigationBar_; }
    bool enableBackNavigationGesture() const { return enableBackNavigationGesture_; }
    bool hasWebViewFinishedLoading() const { return hasWebViewFinishedLoading_; }
    bool isShophookScriptLoading() const { return isShophookScriptLoading_; }
    bool isFirstLoadDone() const { return isFirstLoadDone_; }
    bool isFailureViewHidden() const { return failureViewHidden_; }
    bool isMainWebViewHidden() const { return mainWebViewHidden_; }
    bool isLoadingToastShown() const { return toastShown_; }
    bool hasCancelButton() const { return hasCancelButton_; }
    bool hasBackArrow() const { return hasBackArrow_; }
    // The views: the web views' container (each engine shows in a view of
    // its own inside it, the main one first) and the failure view.
    const std::shared_ptr<platform::ui::View>& webViewContainer() const { return webViewContainer_; }
    std::shared_ptr<platform::ui::View> failureView() const;

    void setDelegate(std::weak_ptr<ORVOGenericWebViewControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<ORVOGenericWebViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setJSPluginDataSource(std::weak_ptr<ORVOGenericWebViewControllerJSPluginDataSource> d) {
        JSPluginDataSource_ = std::move(d);
    }

    // How a URL goes to another application; the default starts the
    // desktop's opener (xdg-open) with the URL as its one argument.
    using ApplicationURLOpener = std::function<void(const std::string& url)>;
    static void setApplicationURLOpener(ApplicationURLOpener opener);

    // ---- engine steps (reached through the screen's listener) ----
    void decidePolicyForNavigationAction(platform::ui::web::WebEngine& engine,
                                         const platform::ui::web::NavigationAction& action,
                                         const std::function<void(platform::ui::web::NavigationActionPolicy)>& decide);
    void didStartProvisionalNavigation(platform::ui::web::WebEngine& engine);
    void didFinishNavigation(platform::ui::web::WebEngine& engine);
    void didFailNavigation(platform::ui::web::WebEngine& engine, const platform::ui::web::NavigationError& error);
    platform::ui::web::WebEnginePtr createWebView(platform::ui::web::WebEngine& opener,
                                                  const platform::ui::web::NavigationAction& action);
    void webViewDidClose(platform::ui::web::WebEngine& engine);
    void bridgeDidStartScriptInjection(ORVOBridge& bridge);
    void bridgeDidFinishScriptInjection(ORVOBridge& bridge);
    void bridgeDidFailScriptInjection(ORVOBridge& bridge);
    void bridgeDidReceiveCloseFromWindow(ORVOBridge& bridge);

    explicit ORVOGenericWebViewController(const ORVOWebViewBuilder& builder);

private:
    class Listener;
    void loadShophookPlugins();
    void performShophookSpecificViewSetup();
    void showLoadingState();
    void showLoadedState();
    void showFailedState();
    void showLoader();
    bool presentStartLoader();
    void setToastShown(bool shown);
    void logEvent(const std::string& name);
    platform::Dictionary eventParams() const;
    void removeWebView(const platform::ui::web::WebEnginePtr& engine);
    void reportCloseLater();
    bool isMainBridge(const ORVOBridge& bridge) const;
    void applyStates();

    std::optional<std::string> builderTitle_;
    std::optional<platform::Url> webViewURL_;
    std::optional<platform::Url> callbackURL_;
    bool injectJSPlugins_ = false;
    bool cancelButtonNeeded_ = true;
    bool injectAuthorizationPlugin_ = false;
    bool shouldDisplayNavigationBar_ = true;
    bool enableBackNavigationGesture_ = false;
    ORVOShophookMetaDataPtr shophookData_;
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager_;
    std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter_;
    ORVOBridge::EngineFactory engineFactory_;
    std::shared_ptr<ORVOBridgeFileSource> fileSource_;

    platform::ui::web::WebEnginePtr mainFrameWebView_;
    std::vector<platform::ui::web::WebEnginePtr> webViews_;  // main first
    // The windows a document of the page's own origin opened.
    std::vector<const platform::ui::web::WebEngine*> ownWindows_;
    std::shared_ptr<ORVOJSPluginManager> JSPluginManager_;
    std::vector<std::shared_ptr<ORVOBridge>> JSBridges_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ORVOToast> loadingToast_;
    std::shared_ptr<platform::ui::View> webViewContainer_;
    std::shared_ptr<platform::ui::View> failureView_;
    bool toastShown_ = false;
    bool hasWebViewFinishedLoading_ = false;
    bool isShophookScriptLoading_ = false;
    bool isFirstLoadDone_ = false;
    bool failureViewHidden_ = true;
    bool mainWebViewHidden_ = false;
    bool hasCancelButton_ = false;
    bool hasBackArrow_ = false;
    std::optional<std::string> allowedMainFrameURL_;
    // A main-frame load is under way (started, not yet ended), and whether
    // the document before it had finished loading (and not failed).
    bool mainLoadUnderWay_ = false;
    bool finishedBeforeLoad_ = false;
    std::weak_ptr<ORVOGenericWebViewControllerDelegate> delegate_;
    std::weak_ptr<ORVOGenericWebViewControllerJSPluginDataSource> JSPluginDataSource_;
    std::vector<platform::NotificationToken> observations_;
    std::optional<int> disappearHook_;
};

CARDSERVICES_API_END
