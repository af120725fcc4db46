/*
 * Opens the page of one mini-app, found by its record ID, and stays its delegate and plug-in
 * source. There are two ways in: start() presents a page only when the record is already known and
 * shows an alert otherwise, while startViewController() hands back a page in either case and fills
 * an empty one once the record arrives. Both ways keep the record's attributes in the flow,
 * because the page later asks for plug-ins and the answer depends on them. The flow must be owned
 * by a shared_ptr, as the make functions arrange, since it hands itself out to pages and
 * callbacks.
 */
#include "webapps/launch/ORVOVonkLaunchFlowManager.h"

#include "foundation/BundleAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/URL.h"
#include "platform/dispatch/MainLoop.h"
#include "security/AlertPresenting.h"

ORVOVonkLaunchFlowManager::ORVOVonkLaunchFlowManager(
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController)
    : ORVOBaseFlowManager(presentingViewController) {}

std::shared_ptr<ORVOVonkLaunchFlowManager> ORVOVonkLaunchFlowManager::make(
    std::string vonkID, std::optional<platform::Dictionary> params,
    std::shared_ptr<ORVOShophookProviding> shophooksManager, std::shared_ptr<ORVOPluginFactory> pluginFactory,
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager, std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter) {
    auto flow = std::make_shared<ORVOVonkLaunchFlowManager>(presentingViewController);
    flow->vonkID_ = std::move(vonkID);
    flow->params_ = std::move(params);
    flow->shophooksManager_ = std::move(shophooksManager);
    flow->pluginFactory_ = std::move(pluginFactory);
    flow->analyticsManager_ = std::move(analyticsManager);
    flow->popupPresenter_ = std::move(popupPresenter);
    return flow;
}

std::shared_ptr<ORVOVonkLaunchFlowManager> ORVOVonkLaunchFlowManager::make(
    std::string vonkID, std::optional<platform::Dictionary> queryParams, std::optional<std::string> fragment,
    std::optional<platform::Url> callbackURL, std::shared_ptr<ORVOShophookProviding> shophooksManager,
    std::shared_ptr<ORVOPluginFactory> pluginFactory,
    const std::shared_ptr<platform::ui::ViewController>& presentingViewController,
    std::shared_ptr<ORVOAnalyticsManager> analyticsManager, std::shared_ptr<ORVOStartLoaderPresenting> popupPresenter) {
    // params_ stays unset on this path, so the launch URL gets query parameters and a whole
    // fragment, but no fragment parameters.
    auto flow = make(std::move(vonkID), std::nullopt, std::move(shophooksManager), std::move(pluginFactory),
                     presentingViewController, std::move(analyticsManager), std::move(popupPresenter));
    flow->queryParams_ = std::move(queryParams);
    flow->fragment_ = std::move(fragment);
    flow->callbackURL_ = std::move(callbackURL);
    return flow;
}

ORVOVonkLaunchFlowManager::~ORVOVonkLaunchFlowManager() {
    WDXLogInfo("Deallocated");
    // A block already posted to the main queue may still run after this; it holds only a weak
    // pointer, finds no flow and does nothing.
    shophooksObservation_.reset();
}

// Builds the URL in a fixed order: fragment parameters, query parameters, then the fragment, which
// replaces whatever fragment is there by then. For a launch path /app, query parameters {a: 1} and
// fragment x, the result ends in /app?a=1#x. Empty inputs change nothing. The result is nullopt
// when the record has no launch URL or when the URL cannot be parsed to set the fragment.
std::optional<platform::Url> ORVOVonkLaunchFlowManager::launchURLForShophookData(
    const ORVOShophookMetaData& record) const {
    std::optional<platform::Url> url = record.launchURL;
    if (url && params_ && !params_->empty()) url = orvo_URLByAddingFragmentParams(*url, platform::Value(*params_));
    if (url && queryParams_ && !queryParams_->empty())
        url = orvo_URLByAddingQueryParams(*url, platform::Value(*queryParams_));
    if (url && fragment_ && !fragment_->empty()) {
        auto parts = platform::parseURL(url->text);
        if (!parts) return std::nullopt;
        parts->fragment = *fragment_;
        url = platform::Url{parts->string()};
    }
    return url;
}

// Holds the settings that do not depend on the record, so the empty page that waits for one is set
// up like a page built from one.
ORVOWebViewBuilder ORVOVonkLaunchFlowManager::baseBuilder() const {
    ORVOWebViewBuilder builder;
    builder.callbackURL = callbackURL_;
    builder.cancelButtonNeeded = false;
    builder.popupPresenter = popupPresenter_;
    builder.analyticsManager = analyticsManager_;
    builder.engineFactory = engineFactory_;
    builder.fileSource = fileSource_;
    return builder;
}

void ORVOVonkLaunchFlowManager::adopt(const std::shared_ptr<ORVOGenericWebViewController>& page) {
    auto self = std::static_pointer_cast<ORVOVonkLaunchFlowManager>(shared_from_this());
    page->setJSPluginDataSource(std::static_pointer_cast<ORVOGenericWebViewControllerJSPluginDataSource>(self));
    page->setDelegate(std::static_pointer_cast<ORVOGenericWebViewControllerDelegate>(self));
}

std::shared_ptr<ORVOGenericWebViewController> ORVOVonkLaunchFlowManager::viewControllerForShophook(
    const ORVOShophookMetaDataPtr& record) {
    // Stored before the page exists, because pluginsForWebViewController reads it when the page
    // asks.
    shophookAttributes_ = record->attributes;
    const ORVOShophookAttributes* attributes = record->attributes.get();
    ORVOWebViewBuilder builder = baseBuilder();
    builder.title = record->displayName;
    builder.URL = launchURLForShophookData(*record);
    builder.shophookData = record;
    // A record without attributes gets the navigation bar, no back gesture and no authorization
    // plug-in.
    builder.shouldDisplayNavigationBar = !(attributes && attributes->removeNavigationBar());
    builder.enableBackNavigationGesture = attributes && attributes->enableBackNavigationGesture();
    builder.injectAuthorizationPlugin = attributes && attributes->addSessionAuthToken();
    auto page = builder.build();
    adopt(page);
    // Comes after adopt, so the data source and delegate are in place when the view loads early.
    if (attributes && attributes->common && attributes->common->loadInBackground) page->loadViewIfNeeded();
    return page;
}

// Returns null when there is no manager or no record. The event and the error line are then
// written for both callers, so they also appear when startViewController goes on to wait and the
// record comes later.
std::shared_ptr<ORVOGenericWebViewController> ORVOVonkLaunchFlowManager::startViewControllerForCurrentShophook() {
    auto record = shophooksManager_ ? shophooksManager_->shophookWithID(vonkID_) : nullptr;
    if (record) return viewControllerForShophook(record);
    if (analyticsManager_) {
        platform::Dictionary params;
        params.set("item_name", platform::Value(vonkID_));
        analyticsManager_->logEventWithName("Shophook_NotAvailable", params);
    }
    WDXLogError("Shophook data not available for vonkID: %@", vonkID_);
    return nullptr;
}

void ORVOVonkLaunchFlowManager::start() {
    // Nothing is observed on this path: if the record arrives after the alert, the mini-app has to
    // be launched again.
    if (auto page = startViewControllerForCurrentShophook()) {
        startFlowWithViewController(page);
        return;
    }
    orvo_showAlertViewWithTitle(
        "", ORVOLocalizedString("Information for the selected app is not available yet. Please try again later.", ""),
        {});
}

std::shared_ptr<platform::ui::ViewController> ORVOVonkLaunchFlowManager::startViewController() {
    if (auto page = startViewControllerForCurrentShophook()) {
        webviewViewController_ = page;
        return page;
    }
    ORVOWebViewBuilder builder = baseBuilder();
    builder.title = "";
    // The page is stored and adopted before the wait begins, since recordArrived gives up when
    // there is no page to refresh.
    webviewViewController_ = builder.build();
    adopt(webviewViewController_);
    waitForRecord();
    WDXLogInfo("Returning empty webview controller right now for vonkID - [%@]. Will wait for updates....", vonkID_);
    return webviewViewController_;
}

void ORVOVonkLaunchFlowManager::waitForRecord() {
    if (!shophooksManager_) return;
    // The flow owns the observation, so a strong pointer in its callback would keep the flow alive
    // for good. The ID is copied for the same reason: the map can be checked without touching the
    // flow.
    std::weak_ptr<ORVOVonkLaunchFlowManager> weakSelf =
        std::static_pointer_cast<ORVOVonkLaunchFlowManager>(shared_from_this());
    const std::string vonkID = vonkID_;
    auto onValue = [weakSelf, vonkID](const std::shared_ptr<const ORVOShophookProviding::ShophookMap>& map) {
        if (!map || !map->contains(vonkID)) return;
        // The hop to the main queue brings the page refresh there, and it keeps recordArrived from
        // dropping the observation inside the observation's own callback.
        platform::MainLoop::main()->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->recordArrived();
        });
    };
    // Observed first, then the current value read, so no change falls between.
    shophooksObservation_ = shophooksManager_->observeShophooks(onValue);
    // The observer and this direct call may both post a block for the same record;
    // recordDelivered_ turns the second into a no-op.
    onValue(shophooksManager_->shophooks());
}

void ORVOVonkLaunchFlowManager::recordArrived() {
    if (recordDelivered_ || !webviewViewController_) return;
    // Looked up again, because the map may have changed between the check and this block. If the
    // record is gone, the observation stays on and a later change can still deliver it.
    auto record = shophooksManager_->shophookWithID(vonkID_);
    if (!record) return;
    recordDelivered_ = true;
    shophooksObservation_.reset();
    // Set before the refresh, so that plug-ins requested because of it follow the new record and
    // not the empty page's null attributes.
    shophookAttributes_ = record->attributes;
    auto url = launchURLForShophookData(*record);
    WDXLogInfo("Refreshing webview controller for vonkID - [%@]", vonkID_);
    webviewViewController_->refreshShophookMetaData(record, url);
}

std::optional<std::vector<ORVOJSPluginPtr>> ORVOVonkLaunchFlowManager::pluginsForWebViewController(
    ORVOGenericWebViewController& page) {
    if (!pluginFactory_) return std::vector<ORVOJSPluginPtr>{};
    const auto& record = page.getShophookMetaData();
    // The ID is set on the factory right before each request for plug-ins, so they are made for
    // this page's record. A page still waiting for its record clears the ID and passes null
    // attributes.
    pluginFactory_->setShophookID(record ? record->shophookID : std::nullopt);
    return pluginFactory_->pluginsForShophookAttributes(shophookAttributes_.get());
}

bool ORVOVonkLaunchFlowManager::cancelFlow() {
    // Only tells the delegate; no page is dismissed here, and the answer is true even when no
    // delegate is left.
    if (auto d = delegate_.lock()) d->vonkLaunchFlowManagerDidCancelFlow(*this);
    return true;
}

void ORVOVonkLaunchFlowManager::genericWebViewControllerCloseButtonTapped(ORVOGenericWebViewController&) {
    std::weak_ptr<ORVOVonkLaunchFlowManager> weakSelf =
        std::static_pointer_cast<ORVOVonkLaunchFlowManager>(shared_from_this());
    // Completion is reported only after the pages are gone. The flow may be released during the
    // dismissal, hence the weak pointer; the delegate then hears nothing.
    dismissAllViewControllersWithCompletionBlock([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto d = self->delegate_.lock()) d->vonkLaunchFlowManagerDidCompleteFlow(*self);
    });
}

void ORVOVonkLaunchFlowManager::genericWebViewControllerBackButtonTapped(ORVOGenericWebViewController& page) {
    // Popped when the flow pushed it, dismissed (with the navigation
    // controller the flow presented) otherwise.
    dismissViewControllerAndCancelFlowIfNeeded(page.shared_from_this());
}

void ORVOVonkLaunchFlowManager::genericWebViewControllerDidFinishWithCallback(ORVOGenericWebViewController&,
                                                                              const platform::Url& url) {
    // Passes the callback URL on and leaves the page on screen; this method dismisses nothing.
    if (auto d = delegate_.lock()) d->vonkLaunchFlowManagerDidFinishWithCallback(*this, url);
}
