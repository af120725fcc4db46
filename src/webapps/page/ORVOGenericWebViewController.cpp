/*
 * Hosts a web page on a screen: it builds the web engine and, where wanted, a script bridge with
 * plug-ins, then turns the engine's navigation reports into a loading, loaded or failed view.
 * Engines and bridges report to one Listener, which passes calls on while the screen lives; the
 * screen tells its delegate of finish, failure, back, close and callback. viewDidLoad makes the
 * main web view, so nothing loads before it. A page counts as loaded once its navigation and a
 * script injection under way have both ended. Windows the page opens are stacked above it as
 * further engines.
 */
#include "webapps/page/ORVOGenericWebViewController.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Window.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/web/WebKitEngine.h"
#include "platform/ui/web/detail/NavigationSource.h"
#include "ui/controls/ORVOToast.h"
#include "ui/images/ORVOFileDataProvider.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/navigation/ViewControllerAdditions.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/page/detail/PageFailureView.h"

// POSIX leaves the declaration of environ to the program. openWithDesktop passes it on, so the
// spawned opener gets this process's environment.
extern char** environ;

namespace web = platform::ui::web;

namespace {

// The notification's userInfo is handed to the page's scripts as the "paymentNotification" event;
// see viewDidLoad.
const char* const kPaymentReceiptNotification = "ORVOPaymentReceiptNotification";

std::string lowercased(std::string text) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text before the first colon, in lower case, so "HTTPS:" and "https:" compare equal. Text without
// a colon gives an empty scheme, which matches none of the schemes the navigation policy lets
// load.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    return colon == std::string::npos ? std::string() : lowercased(url.substr(0, colon));
}

// Reads loosely typed JSON flags: a boolean as it is, a number as true unless it is 0, and a few
// words in either case, so "Yes" is true and "0" is false. Other text, such as "on", gives
// nullopt, which lets the caller keep its default.
std::optional<bool> booleanOf(const platform::Value& value) {
    if (auto b = value.asBool()) return *b;
    if (auto n = value.asNumber()) return *n != 0;
    if (const std::string* text = value.asString()) {
        const std::string t = lowercased(*text);
        if (t == "true" || t == "yes" || t == "1") return true;
        if (t == "false" || t == "no" || t == "0") return false;
    }
    return std::nullopt;
}

// One opener for the whole process, shared by the screens. The function-local static is built on
// first use, so it does not depend on the order in which other statics are initialised.
platform::Synchronized<ORVOGenericWebViewController::ApplicationURLOpener>& openerSlot() {
    static platform::Synchronized<ORVOGenericWebViewController::ApplicationURLOpener> opener;
    return opener;
}

// Hands the URL to the desktop's opener as one argument (no shell).
void openWithDesktop(const std::string& url) {
    // Kept as a std::string because argv wants writable char pointers. Both strings have to
    // outlive the spawn call only; the new process has its own copy.
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp looks the program up in PATH and returns an error number instead of setting
    // errno. After a failure pid names no child, so the function returns before anything waits for
    // it.
    if (posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        WDXLogWarn("Could not hand %@ to another application", orvo_URLStringForLog(url));
        return;
    }
    // Reaped in the background so no zombie stays.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace

// ---------------------------------------------------------------------------
// Builder

ORVOWebViewBuilder ORVOWebViewBuilder::fromJSON(const platform::Value& json) {
    // Starts from the builder's defaults and overwrites what the JSON holds in a usable form; JSON
    // that is not a dictionary gives the plain defaults. The engine factory, file source,
    // analytics manager and popup presenter are not read from JSON, so the caller sets them
    // afterwards.
    ORVOWebViewBuilder builder;
    const platform::Dictionary* d = json.asDictionary();
    if (!d) return builder;
    // A value that is missing or not a string counts as absent; numbers are not turned into text.
    auto text = [&](const char* key) -> std::optional<std::string> {
        const platform::Value* v = d->find(key);
        return v && v->asString() ? std::optional<std::string>(*v->asString()) : std::nullopt;
    };
    // Leaves the default in place when the key is missing or booleanOf cannot read the value, so a
    // malformed flag never switches anything.
    auto flag = [&](const char* key, bool& out) {
        if (const platform::Value* v = d->find(key)) {
            if (auto b = booleanOf(*v)) out = *b;
        }
    };
    builder.title = text("title");
    if (auto url = text("URL")) builder.URL = platform::urlWithString(*url);
    if (auto url = text("callbackURL")) builder.callbackURL = platform::urlWithString(*url);
    if (const platform::Value* record = d->find("shophookData"); record && record->isDictionary())
        builder.shophookData = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(*record);
    flag("injectJSPlugins", builder.injectJSPlugins);
    flag("injectAuthorizationPlugin", builder.injectAuthorizationPlugin);
    flag("cancelButtonNeeded", builder.cancelButtonNeeded);
    flag("shouldDisplayNavigationBar", builder.shouldDisplayNavigationBar);
    flag("enableBackNavigationGesture", builder.enableBackNavigationGesture);
    return builder;
}

std::shared_ptr<ORVOGenericWebViewController> ORVOWebViewBuilder::build() const {
    return ORVOGenericWebViewController::initWithBuilder(*this);
}

// ---------------------------------------------------------------------------
// Listener: the engines' and bridges' delegate, holding the screen weakly.

class ORVOGenericWebViewController::Listener : public web::NavigationDelegate,
                                               public web::UIDelegate,
                                               public ORVOBridgeDelegate {
public:
    // Weak, so an engine or bridge that keeps the listener does not keep the screen alive. Each
    // forwarding method locks it for the length of one call.
    std::weak_ptr<ORVOGenericWebViewController> screen;

    // The engine waits for an answer, so a navigation asked for after the screen has gone is still
    // answered, with Cancel.
    void decidePolicyForNavigationAction(web::WebEngine& engine, const web::NavigationAction& action,
                                         std::function<void(web::NavigationActionPolicy)> decide) override {
        if (auto s = screen.lock())
            s->decidePolicyForNavigationAction(engine, action, decide);
        else
            decide(web::NavigationActionPolicy::Cancel);
    }
    void didStartProvisionalNavigation(web::WebEngine& e) override {
        if (auto s = screen.lock()) s->didStartProvisionalNavigation(e);
    }
    void didFinishNavigation(web::WebEngine& e) override {
        if (auto s = screen.lock()) s->didFinishNavigation(e);
    }
    // Failures before and after the document is committed share one handler; the screen treats
    // both as the end of the load.
    void didFailProvisionalNavigation(web::WebEngine& e, const web::NavigationError& error) override {
        if (auto s = screen.lock()) s->didFailNavigation(e, error);
    }
    void didFailNavigation(web::WebEngine& e, const web::NavigationError& error) override {
        if (auto s = screen.lock()) s->didFailNavigation(e, error);
    }
    void didReceiveAuthenticationChallenge(web::WebEngine&, const web::AuthenticationChallenge& challenge,
                                           web::ChallengeCompletion completion) override {
        // Needs nothing from the screen, so a challenge is answered by the bridge's security
        // provider even when the screen has gone.
        ORVOBridge::forwardChallengeToSecurityProvider(challenge, std::move(completion));
    }
    std::shared_ptr<web::WebEngine> createWebView(web::WebEngine& opener,
                                                  const web::NavigationAction& action) override {
        auto s = screen.lock();
        return s ? s->createWebView(opener, action) : nullptr;
    }
    void webViewDidClose(web::WebEngine& e) override {
        if (auto s = screen.lock()) s->webViewDidClose(e);
    }
    void bridgeDidStartScriptInjection(ORVOBridge& b) override {
        if (auto s = screen.lock()) s->bridgeDidStartScriptInjection(b);
    }
    void bridgeDidFinishScriptInjection(ORVOBridge& b) override {
        if (auto s = screen.lock()) s->bridgeDidFinishScriptInjection(b);
    }
    // Returns true whether or not the screen is still there, as does the failure report below.
    bool bridgeDidReceiveCloseFromWindow(ORVOBridge& b) override {
        if (auto s = screen.lock()) s->bridgeDidReceiveCloseFromWindow(b);
        return true;
    }
    bool bridgeDidFailScriptInjection(ORVOBridge& b, const platform::ErrorPtr&) override {
        if (auto s = screen.lock()) s->bridgeDidFailScriptInjection(b);
        return true;
    }
};

// ---------------------------------------------------------------------------
// Creation

ORVOGenericWebViewController::ORVOGenericWebViewController(const ORVOWebViewBuilder& builder)
    : builderTitle_(builder.title),
      callbackURL_(builder.callbackURL),
      cancelButtonNeeded_(builder.cancelButtonNeeded),
      injectAuthorizationPlugin_(builder.injectAuthorizationPlugin),
      shouldDisplayNavigationBar_(builder.shouldDisplayNavigationBar),
      enableBackNavigationGesture_(builder.enableBackNavigationGesture),
      shophookData_(builder.shophookData),
      analyticsManager_(builder.analyticsManager),
      popupPresenter_(builder.popupPresenter),
      engineFactory_(builder.engineFactory),
      fileSource_(builder.fileSource) {
    if (builder.title) setTitle(*builder.title);
    // The common web view parameters are added here once, so the user agent, the bridge's page URL
    // and the first load all work from the same completed URL. Without a URL webViewURL_ stays
    // empty and loadCurrentURL does nothing.
    if (builder.URL) {
        platform::Value common(ORVOWebViewUtil::sharedProvider()->webviewQueryParams());
        webViewURL_ = orvo_URLByAddingQueryParams(*builder.URL, common);
    }
    // Any one of the three is enough: a page with a record or the authorization plug-in gets a
    // bridge even when injectJSPlugins was left false. createAndAddWebViewWithConfiguration reads
    // this when it makes an engine.
    injectJSPlugins_ = builder.injectJSPlugins || builder.injectAuthorizationPlugin || builder.shophookData != nullptr;
}

// The listener needs a weak pointer to the screen, which exists only once a shared_ptr owns it, so
// this cannot be done in the constructor. Screens should be made here: viewDidLoad gives listener_
// to the engine as its delegate.
std::shared_ptr<ORVOGenericWebViewController> ORVOGenericWebViewController::initWithBuilder(
    const ORVOWebViewBuilder& builder) {
    auto screen = std::make_shared<ORVOGenericWebViewController>(builder);
    screen->listener_ = std::make_shared<Listener>();
    screen->listener_->screen = screen;
    return screen;
}

// Undoes what viewDidLoad registered with process-wide objects. The callbacks hold the screen
// weakly and would do nothing by now, but their registrations would stay. The main engine is
// stopped and cut off from the listener through removeWebView.
ORVOGenericWebViewController::~ORVOGenericWebViewController() {
    WDXLogInfo("Deallocated");
    for (const auto& token : observations_) platform::NotificationCenter::defaultCenter().removeObserver(token);
    // The screen's hook goes with it: hooks of screens gone would pile up.
    if (disappearHook_) platform::ui::ViewController::removeGlobalHook(*disappearHook_);
    if (mainFrameWebView_) removeWebView(mainFrameWebView_);
    if (popupPresenter_) popupPresenter_->invalidateTimer();
}

// Replaces the opener for the whole process, not for one screen. An empty function restores the
// hand-over to the desktop.
void ORVOGenericWebViewController::setApplicationURLOpener(ApplicationURLOpener opener) {
    openerSlot().set(std::move(opener));
}

// ---------------------------------------------------------------------------
// View

void ORVOGenericWebViewController::viewDidLoad() {
    // The page sits below the navigation bar; web views fill the container,
    // the failure view covers it when a load failed.
    setEdgesForExtendedLayout(platform::ui::RectEdgeNone);
    view()->setBackgroundColor(platform::ui::Color::clear());
    // Has to exist before the web view is created below: createAndAddWebViewWithConfiguration
    // gives an engine a host view only when there is a container to put it in.
    webViewContainer_ = std::make_shared<platform::ui::View>(view()->bounds());
    webViewContainer_->setAutoresizingMask(platform::ui::FlexibleWidth | platform::ui::FlexibleHeight);
    webViewContainer_->setBackgroundColor(platform::ui::Color::clear());
    view()->addSubview(webViewContainer_);
    {
        // The screen owns the failure view, and the failure view owns these closures. A strong
        // pointer in them would form a cycle and the screen would never be destroyed.
        std::weak_ptr<ViewController> weak = weak_from_this();
        auto screenOf = [weak] { return std::static_pointer_cast<ORVOGenericWebViewController>(weak.lock()); };
        failureView_ = webapps::detail::PageFailureView::make(
            [screenOf] {
                if (auto self = screenOf()) self->onTryAgainButtonTapped();
            },
            [screenOf] {
                if (auto self = screenOf()) self->onEmptyStateCancelButtonTapped();
            });
        failureView_->setFrame(view()->bounds());
        failureView_->setAutoresizingMask(platform::ui::FlexibleWidth | platform::ui::FlexibleHeight);
        failureView_->setHidden(true);
        // Added after the container, so it lies above the page and above windows opened later,
        // which go inside the container.
        view()->addSubview(failureView_);
    }
    // The empty factory means the builder's engineFactory_, or a WebKit engine without one. This
    // is the first engine made, so its bridge, if it has one, is at the front of JSBridges_;
    // isMainBridge relies on that.
    mainFrameWebView_ = createAndAddWebViewWithConfiguration({});
    if (mainFrameWebView_) {
        std::string base;
        // The user agent is set before loadCurrentURL at the end of this method, so the first
        // request already carries it.
        if (auto defaults = platform::UserDefaults::standardUserDefaults())
            base = defaults->stringForKey("UserAgent").value_or("");
        mainFrameWebView_->setCustomUserAgent(userAgentForBase(base));
    }
    std::weak_ptr<ORVOGenericWebViewController> weakSelf =
        std::static_pointer_cast<ORVOGenericWebViewController>(shared_from_this());
    auto& center = platform::NotificationCenter::defaultCenter();
    // Delivered on the main loop, since the bridges belong to the main thread. Windows with a
    // bridge hear the event as well as the page. The token is kept for the destructor.
    observations_.push_back(center.addObserver(
        kPaymentReceiptNotification, nullptr, platform::MainLoop::main(), [weakSelf](const platform::Notification& n) {
            if (auto self = weakSelf.lock())
                for (const auto& bridge : self->JSBridges_)
                    bridge->dispatchEventWithName("paymentNotification", n.userInfo);
        }));
    observations_.push_back(center.addObserver(platform::ui::ApplicationDidEnterBackgroundNotification, nullptr,
                                               platform::MainLoop::main(), [weakSelf](const platform::Notification&) {
                                                   if (auto self = weakSelf.lock())
                                                       self->logEvent("app_put_in_background");
                                               }));
    // When a controller that covered this screen goes, the page hears that
    // it is visible again.
    disappearHook_ = platform::ui::ViewController::addGlobalHookAfter(
        platform::ui::ViewControllerEvent::ViewDidDisappear, [weakSelf](platform::ui::ViewController& gone) {
            // The hook runs for every controller that disappears anywhere in the application, so
            // it first sorts out those that cannot matter: this screen itself, and controllers in
            // a window other than the key window. A controller that has already left its window
            // has none to compare and is let through.
            auto self = weakSelf.lock();
            if (!self || &gone == self.get()) return;
            std::shared_ptr<platform::ui::Window> window = gone.isViewLoaded() ? gone.view()->window() : nullptr;
            auto keyWindow = platform::ui::Application::shared().keyWindow();
            if (!keyWindow || (window && window != keyWindow)) return;
            // The presentation that ended is undone after its disappear
            // callbacks; which screen is on top is read once it is.
            platform::MainLoop::main()->async([weakSelf, weakWindow = std::weak_ptr<platform::ui::Window>(keyWindow)] {
                // Both are looked up again because the screen or the window may have gone between
                // the hook and this later turn of the main loop.
                auto self = weakSelf.lock();
                auto window = weakWindow.lock();
                if (!self || !window) return;
                auto root = std::dynamic_pointer_cast<platform::ui::ViewController>(window->rootController());
                if (!root || orvo_topPresentViewController(root) != self) return;
                for (const auto& bridge : self->JSBridges_)
                    bridge->dispatchEventWithName("webViewDidAppear", platform::Value());
            });
        });
    // A page asked to show a cancel button gets no back arrow. A page with a record but without
    // that flag gets both: the arrow on the left here and the cross on the right from
    // performShophookSpecificViewSetup.
    hasBackArrow_ = !cancelButtonNeeded_;
    if (hasBackArrow_) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        navigationItem().setLeftBarButtonItem(platform::ui::BarButtonItem::withImage(
            platform::ui::Image::named("vantor_white_arrow"), platform::ui::BarButtonItemStyle::Plain,
            [weak](auto&&...) {
                if (auto self = std::static_pointer_cast<ORVOGenericWebViewController>(weak.lock())) self->back();
            }));
    }
    // The bar is set up before the load starts; loading comes last because the navigation reports
    // it sets off use the views and the engine made above.
    performShophookSpecificViewSetup();
    loadCurrentURL();
}

// The navigation bar is shared with the other screens on the stack, so this screen's choice is
// applied again each time it appears.
void ORVOGenericWebViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(!shouldDisplayNavigationBar_, animated);
}

void ORVOGenericWebViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    orvo_setThemeGradientBackground(*this);
}

platform::ui::StatusBarStyle ORVOGenericWebViewController::preferredStatusBarStyle() const {
    return platform::ui::StatusBarStyle::LightContent;
}

std::shared_ptr<platform::ui::View> ORVOGenericWebViewController::failureView() const { return failureView_; }

// Copies the two flags to the views. The flags can be set before the views exist, hence the null
// checks. Of the web views it touches the main one alone; host views of opened windows keep their
// own visibility.
void ORVOGenericWebViewController::applyStates() {
    if (failureView_) failureView_->setHidden(failureViewHidden_);
    if (auto main = mainFrameWebView_ ? mainFrameWebView_->hostView() : nullptr) main->setHidden(mainWebViewHidden_);
}

void ORVOGenericWebViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // viewWillDisappear dismisses the start loader, so a screen that comes back during its first
    // load shows it again. After the first load, or over the failure view, it stays away.
    if (!isFirstLoadDone_ && failureViewHidden_) presentStartLoader();
}

void ORVOGenericWebViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (popupPresenter_) popupPresenter_->dismissPopup(true);
    setToastShown(false);
}

// Runs from viewDidLoad and again when a record arrives late. The check for an existing right item
// keeps the second run from replacing the button, while a page that began without a record gains
// its cross then.
void ORVOGenericWebViewController::performShophookSpecificViewSetup() {
    hasCancelButton_ = cancelButtonNeeded_ || shophookData_ != nullptr;
    if (hasCancelButton_ && !navigationItem().rightBarButtonItem()) {
        std::weak_ptr<ViewController> weak = weak_from_this();
        auto cancel = platform::ui::BarButtonItem::withImage(
            platform::ui::Image::named("orvo-cross"), platform::ui::BarButtonItemStyle::Done, [weak](auto&&...) {
                if (auto self = std::static_pointer_cast<ORVOGenericWebViewController>(weak.lock()))
                    self->cancelButtonTapped();
            });
        navigationItem().setRightBarButtonItem(cancel);
    }
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(!shouldDisplayNavigationBar_, false);
}

std::string ORVOGenericWebViewController::userAgentForBase(const std::string& base) const {
    std::vector<std::pair<std::string, std::string>> products;
    if (webViewURL_) {
        const platform::Dictionary query = orvo_simpleQueryParams(*webViewURL_);
        if (const platform::Value* attribution = query.find("attribution"); attribution && attribution->asString()) {
            // The parameter holds JSON text. A value that parses to anything but an object adds no
            // products.
            platform::Value object = platform::json::parse(*attribution->asString());
            if (const platform::Dictionary* d = object.asDictionary()) {
                for (const auto& [name, version] : *d)
                    products.emplace_back(name, version.asString() ? *version.asString() : version.description());
            }
        }
    }
    // The record's ID wins over a "shophook" version in the attribution: that entry is
    // overwritten, and one is appended only when there was none, so the page's URL cannot present
    // another mini-app's ID.
    if (shophookData_ && shophookData_->shophookID) {
        bool replaced = false;
        for (auto& [name, version] : products) {
            if (name == "shophook") version = *shophookData_->shophookID, replaced = true;
        }
        if (!replaced) products.emplace_back("shophook", *shophookData_->shophookID);
    }
    std::string agent = base;
    for (const auto& [name, version] : products) {
        if (agent.find(name) != std::string::npos) {
            // The name is matched literally: page parameters never become a pattern.
            static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
            // For a name such as "a.b" this yields "a\.b", so the dot matches a dot alone. In the
            // replacement text "$&" stands for the matched character, with a backslash put before
            // it.
            const std::string escaped = std::regex_replace(name, special, R"(\$&)");
            const std::regex product(" " + escaped + R"(/[\w\d\.\-_]*)");
            std::string replacement = " " + name + "/" + version;
            // A dollar sign is special in regex_replace's replacement text. Doubling it keeps it
            // literal: version "1$2" becomes "1$$2" here and comes out as "1$2" in the agent.
            std::string doubled;
            for (char c : replacement) doubled += (c == '$') ? std::string("$$") : std::string(1, c);
            agent = std::regex_replace(agent, product, doubled);
        } else {
            agent = agent + " " + name + "/" + version;
        }
    }
    return agent;
}

// ---------------------------------------------------------------------------
// Engines, bridges, plug-ins

void ORVOGenericWebViewController::loadShophookPlugins() {
    if (JSPluginManager_) return;
    JSPluginManager_ = std::make_shared<ORVOJSPluginManager>();
    auto source = JSPluginDataSource_.lock();
    if (!source) return;
    auto plugins = source->pluginsForWebViewController(*this);
    if (!plugins) return;
    // A check for the log only: a missing authorization plug-in is reported, and the plug-ins that
    // were supplied are registered all the same.
    if (injectAuthorizationPlugin_) {
        bool found = false;
        for (const auto& plugin : *plugins) found = found || (plugin && plugin->pluginServiceName() == "Authorization");
        if (!found)
            WDXLogError("Authorization plugin not included for shophookID - [%@], URL - [%@]",
                        shophookData_ && shophookData_->shophookID ? *shophookData_->shophookID : std::string(),
                        webViewURL_ ? orvo_URLStringForLog(webViewURL_->text) : std::string());
    }
    for (const auto& plugin : *plugins) JSPluginManager_->registerPlugin(plugin);
}

web::WebEnginePtr ORVOGenericWebViewController::createAndAddWebViewWithConfiguration(
    ORVOBridge::EngineFactory configuration) {
    return createAndAddWebViewWithConfiguration(std::move(configuration), true);
}

// Makes an engine, connects it to the listener and puts it in the container. A factory passed in
// takes precedence over engineFactory_; createWebView uses that to bring its own child engine.
// With bridged false the engine gets no bridge even on a page that injects plug-ins.
web::WebEnginePtr ORVOGenericWebViewController::createAndAddWebViewWithConfiguration(
    ORVOBridge::EngineFactory configuration, bool bridged) {
    ORVOBridge::EngineFactory factory = configuration ? configuration : engineFactory_;
    web::WebEnginePtr engine;
    if (injectJSPlugins_ && bridged) {
        // Plug-ins are registered before the bridge is built on the manager. Bridges of one screen
        // share that manager, and so the same plug-in objects.
        loadShophookPlugins();
        std::shared_ptr<ORVOBridge> bridge =
            fileSource_
                ? ORVOBridge::make(JSPluginManager_, shophookData_, fileSource_, factory)
                : ORVOBridge::make(JSPluginManager_, shophookData_, ORVOFileDataProvider::sharedProvider(), factory);
        // A bridge with a record has the record to go by; without one it is told the page's URL
        // instead. This has to happen before the load, which starts after this method returns.
        if (!shophookData_ && webViewURL_) bridge->setPageURL(webViewURL_->text);
        bridge->setDelegate(std::static_pointer_cast<ORVOBridgeDelegate>(listener_));
        JSBridges_.push_back(bridge);
        engine = bridge->webView();
    } else {
        engine = factory ? factory() : web::makeWebKitEngine();
    }
    if (!engine) {
        WDXLogError("Could not make a web view for the page");
        return nullptr;
    }
    // The delegates are connected before the engine is handed back, so the caller can start a load
    // at once without missing a policy question or a start report.
    engine->setNavigationDelegate(std::static_pointer_cast<web::NavigationDelegate>(listener_));
    engine->setUIDelegate(std::static_pointer_cast<web::UIDelegate>(listener_));
    // The page's place: the whole container, above the web views already there.
    if (webViewContainer_) {
        // Each engine gets its own host view, so removeWebView can take one window away without
        // disturbing those beneath it.
        auto place = std::make_shared<platform::ui::View>(webViewContainer_->bounds());
        place->setAutoresizingMask(platform::ui::FlexibleWidth | platform::ui::FlexibleHeight);
        place->setBackgroundColor(platform::ui::Color::clear());
        webViewContainer_->addSubview(place);
        engine->setHostView(place);
    }
    webViews_.push_back(engine);
    return engine;
}

void ORVOGenericWebViewController::loadCurrentURL() {
    // Does nothing before viewDidLoad has made the engine or while no URL is known. Callers need
    // not check: viewDidLoad loads whatever URL is set by then.
    if (!mainFrameWebView_ || !webViewURL_) return;
    mainFrameWebView_->loadURL(webViewURL_->text);
}

// ---------------------------------------------------------------------------
// Navigation

void ORVOGenericWebViewController::decidePolicyForNavigationAction(
    web::WebEngine& engine, const web::NavigationAction& action,
    const std::function<void(web::NavigationActionPolicy)>& decide) {
    const std::string& url = action.url;
    // The URL need only begin with the callback URL, so result parameters appended to it still
    // match. An empty callback is ruled out because it would be the beginning of every URL.
    const bool isCallback = callbackURL_ && !callbackURL_->text.empty() && url.rfind(callbackURL_->text, 0) == 0;
    const std::string scheme = schemeOf(url);
    if (isCallback) {
        // Never loaded, whichever frame or window asked: nothing of it
        // leaves the device. It ends the page only when the engine names a
        // document (or a redirecting response) of the page's own origin as
        // its source, and, in a window, when the page's own origin opened
        // that window.
        decide(web::NavigationActionPolicy::Cancel);
        const bool inWindow = &engine != mainFrameWebView_.get();
        web::CallbackFacts facts;
        // The own origin is that of the document in the main web view, also when a window asks.
        // Without a main web view it is empty.
        facts.ownOrigin = mainFrameWebView_ ? web::originOfURL(mainFrameWebView_->url()) : std::string();
        facts.inWindow = inWindow;
        facts.windowOpenedByOwnOrigin =
            inWindow && std::find(ownWindows_.begin(), ownWindows_.end(), &engine) != ownWindows_.end();
        facts.sourceURL = action.sourceURL.value_or("");
        // An empty text means the callback is accepted; otherwise it describes the source for the
        // log line.
        const std::string refusal = web::callbackRefusal(facts);
        if (refusal.empty()) {
            if (auto d = delegate()) d->genericWebViewControllerDidFinishWithCallback(*this, platform::Url{url});
            return;
        }
        WDXLogWarn("Dropped a callback navigation from %@", refusal);
        return;
    }
    if (!action.targetsMainFrame) {
        // A frame inside the page, or a navigation the engine cannot place
        // yet: http(s), about:, data: and blob: documents load (an engine
        // asks again, as the main frame's, before the main frame shows one);
        // nothing else it asks for reaches the deep-link router or another
        // application.
        const bool shown =
            scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob";
        decide(shown ? web::NavigationActionPolicy::Allow : web::NavigationActionPolicy::Cancel);
        return;
    }
    // Asked before the http(s) case, so a web address the router supports opens as a deep link and
    // does not load in the page.
    auto parsed = platform::urlWithString(url);
    auto opener = ORVODeeplinkURLOpener::sharedInstance();
    if (opener && parsed && opener->isDeeplinkSupportedForURL(parsed)) {
        decide(web::NavigationActionPolicy::Cancel);
        opener->openDeeplinkURL(parsed);
        return;
    }
    if (scheme == "http" || scheme == "https") {
        // Only the main web view's navigations change webViewURL_; a window may load elsewhere
        // without affecting it.
        if (&engine == mainFrameWebView_.get()) {
            // Asked before the load starts, or (a navigation the page
            // started) once it is under way.
            if (mainLoadUnderWay_)
                webViewURL_ = platform::Url{url};
            else
                allowedMainFrameURL_ = url;
        }
        decide(web::NavigationActionPolicy::Allow);
        return;
    }
    decide(web::NavigationActionPolicy::Cancel);
    // The opener is copied out of the slot before it is called, so a change made meanwhile does
    // not affect this call. When none is set, the desktop's opener takes the URL.
    ApplicationURLOpener open = openerSlot().get();
    if (open)
        open(url);
    else
        openWithDesktop(url);
}

void ORVOGenericWebViewController::didStartProvisionalNavigation(web::WebEngine& engine) {
    WDXLogInfo("webViewDidStartLoad [ URL : %@ ]", orvo_URLStringForLog(engine.url()));
    if (&engine != mainFrameWebView_.get()) return;
    // Remembers whether a good document was on show, for didFailNavigation to return to when the
    // load is cancelled. It is read before the flags below change, and only at the first start: if
    // B replaces A and C then replaces B, the answer for A is kept.
    if (!mainLoadUnderWay_) finishedBeforeLoad_ = hasWebViewFinishedLoading_ && failureViewHidden_;
    mainLoadUnderWay_ = true;
    // A mini-app script asked for by the document this load replaces no
    // longer counts: the new document asks again if it wants one.
    isShophookScriptLoading_ = false;
    showLoadingState();
    // Takes the URL noted by the policy decision and clears it, so it counts for one start. If the
    // question came only after the start, the decision writes webViewURL_ itself.
    if (allowedMainFrameURL_) webViewURL_ = platform::Url{*std::exchange(allowedMainFrameURL_, std::nullopt)};
    hasWebViewFinishedLoading_ = false;
}

void ORVOGenericWebViewController::didFinishNavigation(web::WebEngine& engine) {
    WDXLogInfo("webViewDidFinishLoad [ URL : %@ ]", orvo_URLStringForLog(engine.url()));
    if (&engine != mainFrameWebView_.get()) return;
    // One finish per load: a second report without a new start is not one.
    if (!std::exchange(mainLoadUnderWay_, false)) return;
    // A title from the builder is kept; otherwise the document's is used. The script answers
    // later, so the title is checked again then and one set in the meantime is not overwritten.
    if (title().empty()) {
        std::weak_ptr<ORVOGenericWebViewController> weakSelf =
            std::static_pointer_cast<ORVOGenericWebViewController>(shared_from_this());
        engine.evaluateJavaScript("document.title",
                                  [weakSelf](const platform::Value& result, const platform::ErrorPtr&) {
                                      auto self = weakSelf.lock();
                                      if (self && result.asString() && self->title().empty())
                                          self->setTitle(*result.asString());
                                  });
    }
    // Set first, because showLoadedState returns without it. While a mini-app script is still
    // loading the page keeps its loading state, yet the delegate is told now that the navigation
    // finished.
    hasWebViewFinishedLoading_ = true;
    showLoadedState();
    if (auto d = delegate()) d->genericWebViewControllerDidFinishLoading(*this);
}

void ORVOGenericWebViewController::didFailNavigation(web::WebEngine& engine, const web::NavigationError& error) {
    WDXLogError("webView:didFailLoadWithError: [ URL: %@ | Error : %@ ]", orvo_URLStringForLog(engine.url()),
                error.domain + " " + std::to_string(error.code));
    platform::Dictionary params;
    // The engine may have no URL yet when its first load fails; the error's own URL is used then.
    // Both go through the log form before they reach analytics.
    const std::string failing = engine.url().empty() ? error.failingURL : engine.url();
    if (!failing.empty()) params.set("url", platform::Value(orvo_URLStringForLog(failing)));
    if (shophookData_ && shophookData_->shophookID && !shophookData_->shophookID->empty())
        params.set("shophook", platform::Value(*shophookData_->shophookID));
    params.set("errorType", platform::Value(static_cast<double>(error.code)));
    if (!error.domain.empty()) params.set("errorMessage", platform::Value(error.domain));
    // A failed window is recorded in analytics only. The page behind it is intact, so neither its
    // state nor the delegate is touched.
    if (&engine != mainFrameWebView_.get()) {
        if (analyticsManager_) analyticsManager_->logEventWithName("WebViewLoad_Failure", params);
        return;
    }
    // Clearing the flag also makes a finish report that follows this failure without a new start
    // count for nothing.
    const bool wasUnderWay = std::exchange(mainLoadUnderWay_, false);
    if (error.isCancellation) {
        // The document shown before the load stays: when it had loaded, it
        // is shown as loaded again.
        setToastShown(false);
        if (wasUnderWay && finishedBeforeLoad_) {
            hasWebViewFinishedLoading_ = true;
            showLoadedState();
        }
        return;
    }
    // Here the flag means that the load is over, not that it succeeded. The visible failure view
    // is what keeps didStartProvisionalNavigation from taking this for a good document.
    hasWebViewFinishedLoading_ = true;
    showFailedState();
    if (analyticsManager_) analyticsManager_->logEventWithName("WebViewLoad_Failure", params);
    if (auto d = delegate()) d->genericWebViewControllerDidFailLoadingWithError(*this, error);
}

// ---------------------------------------------------------------------------
// States

void ORVOGenericWebViewController::setToastShown(bool shown) {
    if (shown && !loadingToast_) loadingToast_ = ORVOToast::toastWithActivityIndicatorOverView(view());
    if (loadingToast_ && shown != toastShown_) shown ? loadingToast_->show() : loadingToast_->hide();
    toastShown_ = shown;
}

// Returns whether the popup took over, so that showLoader can fall back to the toast. It is false
// without a presenter, or without a start loader with a template ID in the record's common
// attributes.
bool ORVOGenericWebViewController::presentStartLoader() {
    if (!popupPresenter_ || !shophookData_ || !shophookData_->attributes || !shophookData_->attributes->common)
        return false;
    const auto& loader = shophookData_->attributes->common->startLoader;
    if (!loader || !loader->templateID) return false;
    return popupPresenter_->presentFullscreenPopupWithTemplateID(*loader->templateID, loader->templateData, 10.0);
}

void ORVOGenericWebViewController::showLoader() {
    const bool removeBlocking =
        shophookData_ && shophookData_->attributes && shophookData_->attributes->removeBlockingLoader();
    if (removeBlocking) return;
    // On the first load the start loader is tried and the toast appears only if that fails. Later
    // loads go straight to the toast. Records that ask for no blocking loader have already
    // returned and get neither.
    if (isFirstLoadDone_ || !presentStartLoader()) setToastShown(true);
}

// The web view stays visible under the loader, and a failure view left by an earlier attempt is
// hidden, which is how a retry clears it.
void ORVOGenericWebViewController::showLoadingState() {
    showLoader();
    failureViewHidden_ = true;
    mainWebViewHidden_ = false;
    applyStates();
}

// Called from both the navigation and the script side; whichever ends last passes the check. If
// the document finishes while its script is loading, the first call returns and the one from the
// bridge's finish or failure shows the page.
void ORVOGenericWebViewController::showLoadedState() {
    if (!hasWebViewFinishedLoading_ || isShophookScriptLoading_) return;
    isFirstLoadDone_ = true;
    setToastShown(false);
    failureViewHidden_ = true;
    mainWebViewHidden_ = false;
    applyStates();
}

// Unlike the loaded state it leaves isFirstLoadDone_ alone, so after a failed first load the next
// attempt tries the start loader again.
void ORVOGenericWebViewController::showFailedState() {
    if (popupPresenter_) popupPresenter_->dismissPopup(true);
    setToastShown(false);
    failureViewHidden_ = false;
    mainWebViewHidden_ = true;
    applyStates();
}

// ---------------------------------------------------------------------------
// Back, cancel, analytics

platform::Dictionary ORVOGenericWebViewController::eventParams() const {
    platform::Dictionary params;
    if (shophookData_ && shophookData_->shophookID && !shophookData_->shophookID->empty()) {
        params.set("item_name", platform::Value(*shophookData_->shophookID));
        if (shophookData_->launchURL)
            params.set("url", platform::Value(orvo_URLStringForLog(shophookData_->launchURL->text)));
    }
    return params;
}

void ORVOGenericWebViewController::logEvent(const std::string& name) {
    if (analyticsManager_) analyticsManager_->logEventWithName(name, eventParams());
}

// Goes back in the page's history while there is any. Only at the first document is the event
// logged and the delegate told, so one press does one or the other.
void ORVOGenericWebViewController::back() {
    if (mainFrameWebView_ && mainFrameWebView_->canGoBack()) {
        mainFrameWebView_->goBack();
        return;
    }
    logEvent("shop_back_pressed");
    if (auto d = delegate()) d->genericWebViewControllerBackButtonTapped(*this);
}

// Leaves at once, whatever the page's history. The delegate gets the same call as for the back
// arrow; its close call is kept for pages that close themselves.
void ORVOGenericWebViewController::cancelButtonTapped() {
    logEvent("shop_closed");
    if (auto d = delegate()) d->genericWebViewControllerBackButtonTapped(*this);
}

void ORVOGenericWebViewController::onEmptyStateCancelButtonTapped() {
    if (auto d = delegate()) d->genericWebViewControllerBackButtonTapped(*this);
}

void ORVOGenericWebViewController::edgePan(EdgePanState state) {
    // One gesture is one back: it acts when the pan ends, not at every report.
    if (enableBackNavigationGesture_ && state == EdgePanState::Ended) back();
}

// ---------------------------------------------------------------------------
// Child windows and window.close

web::WebEnginePtr ORVOGenericWebViewController::createWebView(web::WebEngine& opener,
                                                              const web::NavigationAction& action) {
    // The child engine comes from the opener, as the engine expects for a window it asked for. A
    // null result refuses the window.
    auto child = opener.makeChildEngine();
    if (!child) return nullptr;
    // A window gets a bridge only when a document of the origin the opener's
    // bridge serves opened it; one a frame of another origin opened (or
    // one whose opener the engine cannot name) gets none.
    const std::string source = action.sourceURL.value_or(opener.url());
    bool bridged = false;
    // Looks for the opener's own bridge. An opener without one leaves bridged false, so a window
    // opened from an unbridged window is unbridged too, and on a page without a bridge no window
    // ever gets one.
    for (const auto& bridge : JSBridges_) {
        if (bridge->webView().get() != &opener) continue;
        const std::string served = bridge->servedOrigin();
        bridged = !served.empty() && web::originOfURL(source) == served;
        break;
    }
    if (injectJSPlugins_ && !bridged)
        WDXLogWarn("The window opened from %@ gets no bridge",
                   source.empty() ? std::string("a source that cannot be named") : orvo_URLStringForLog(source));
    // Whether the page's own origin opened it (from the page, or from a
    // window the page's own origin opened): only then may the window end
    // the page with its callback.
    const std::string own = mainFrameWebView_ ? web::originOfURL(mainFrameWebView_->url()) : std::string();
    const bool openerIsOwn = &opener == mainFrameWebView_.get() ||
                             std::find(ownWindows_.begin(), ownWindows_.end(), &opener) != ownWindows_.end();
    // The pointer is used for comparison only and never dereferenced; removeWebView takes it out
    // again. An empty own origin matches nothing, so a page whose origin is unknown has no windows
    // of its own.
    if (openerIsOwn && !own.empty() && web::originOfURL(source) == own) ownWindows_.push_back(child.get());
    return createAndAddWebViewWithConfiguration([child] { return child; }, bridged);
}

// Tells the delegate on a later turn of the main loop, once the engine's or bridge's callback has
// returned, because the delegate may drop the screen and its engines in answer.
void ORVOGenericWebViewController::reportCloseLater() {
    std::weak_ptr<ORVOGenericWebViewController> weakSelf =
        std::static_pointer_cast<ORVOGenericWebViewController>(shared_from_this());
    platform::MainLoop::main()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        if (auto d = self->delegate()) d->genericWebViewControllerCloseButtonTapped(*self);
    });
}

void ORVOGenericWebViewController::webViewDidClose(web::WebEngine& engine) {
    if (&engine == mainFrameWebView_.get()) {
        reportCloseLater();
        return;
    }
    // Removal changes webViews_, so the loop has to return right after it. An engine that is not
    // in the list, such as one already removed, is ignored.
    for (const auto& candidate : webViews_) {
        if (candidate.get() == &engine) {
            removeWebView(candidate);
            return;
        }
    }
}

// Takes an engine out of every list that knows it. Bridge and engine lose their delegates, so late
// reports no longer reach the screen. mainFrameWebView_ is not cleared here; windows and the
// destructor are the callers.
void ORVOGenericWebViewController::removeWebView(const web::WebEnginePtr& engine) {
    web::WebEnginePtr keep = engine;  // the caller's reference may live in webViews_
    for (auto it = JSBridges_.begin(); it != JSBridges_.end(); ++it) {
        if ((*it)->webView() == keep) {
            (*it)->setDelegate({});
            JSBridges_.erase(it);
            break;
        }
    }
    keep->stopLoading();
    if (auto place = keep->hostView()) place->removeFromSuperview();
    keep->setUIDelegate({});
    keep->setNavigationDelegate({});
    // Has to go while the engine is still alive: a later engine could be given the same address
    // and would then pass for a window of the page's own origin.
    std::erase(ownWindows_, keep.get());
    std::erase(webViews_, keep);
}

// The main page's bridge is the first one made and is removed only with the screen, so it stays at
// the front. Script reports from the bridges of windows are told apart here and do not change the
// page's state.
bool ORVOGenericWebViewController::isMainBridge(const ORVOBridge& bridge) const {
    return !JSBridges_.empty() && JSBridges_.front().get() == &bridge && mainFrameWebView_;
}

void ORVOGenericWebViewController::bridgeDidReceiveCloseFromWindow(ORVOBridge& bridge) {
    if (isMainBridge(bridge)) {
        reportCloseLater();
        return;
    }
    for (const auto& b : JSBridges_) {
        if (b.get() == &bridge) {
            // The local reference keeps the window's engine alive while webViewDidClose removes it
            // together with this bridge. JSBridges_ has changed by then, so the loop ends here.
            if (auto engine = b->webView()) webViewDidClose(*engine);
            return;
        }
    }
}

// From here until the finish or failure report showLoadedState holds back. A new main load also
// clears the flag, so a script of a replaced document cannot block the next one.
void ORVOGenericWebViewController::bridgeDidStartScriptInjection(ORVOBridge& bridge) {
    if (isMainBridge(bridge)) isShophookScriptLoading_ = true;
}

void ORVOGenericWebViewController::bridgeDidFinishScriptInjection(ORVOBridge& bridge) {
    if (!isMainBridge(bridge)) return;
    // Cleared before showLoadedState, which returns while it is set. If the document itself is
    // still loading, that call does nothing and didFinishNavigation shows the page later.
    isShophookScriptLoading_ = false;
    showLoadedState();
    if (auto d = delegate()) d->genericWebViewControllerDidFinishScriptInjection(*this);
}

void ORVOGenericWebViewController::bridgeDidFailScriptInjection(ORVOBridge& bridge) {
    // The script will not come: the page leaves its loading state without it.
    if (!isMainBridge(bridge)) return;
    isShophookScriptLoading_ = false;
    showLoadedState();
}

// ---------------------------------------------------------------------------
// A record that arrives late

void ORVOGenericWebViewController::refreshShophookMetaData(const ORVOShophookMetaDataPtr& record) {
    refreshShophookMetaData(record, record ? record->launchURL : std::nullopt);
}

// Turns a page opened without its record into the record's page. Fields are replaced first, since
// the steps after them read the new values. A null record clears the data and falls back to a
// visible navigation bar, no authorization plug-in and no back gesture.
void ORVOGenericWebViewController::refreshShophookMetaData(const ORVOShophookMetaDataPtr& record,
                                                           const std::optional<platform::Url>& url) {
    shophookData_ = record;
    webViewURL_ = url;
    const auto* attributes = record && record->attributes ? record->attributes.get() : nullptr;
    injectAuthorizationPlugin_ = attributes && attributes->addSessionAuthToken();
    shouldDisplayNavigationBar_ = !(attributes && attributes->removeNavigationBar());
    enableBackNavigationGesture_ = attributes && attributes->enableBackNavigationGesture();
    performShophookSpecificViewSetup();
    // Plug-ins are registered before the load, so they are in the manager when the page's scripts
    // run. If the view is not loaded yet, the load call below does nothing and viewDidLoad later
    // starts from the values set here.
    loadShophookPlugins();
    loadCurrentURL();
}
