/*
 * Shows the login page in a web engine and picks the sign-on callback out of its navigations. The
 * engine reports each step to the Listener, which passes it to the screen while the screen still
 * exists. The policy step comes first and settles whether a navigation loads, goes to the
 * delegate, opens as a deep link or is dropped. The start, finish and failure steps then move
 * state_, from which the visible views follow. webViewURL_ follows the main-frame page, so a retry
 * reloads the page last attempted rather than the first one.
 */
#include "webapps/sso/ORVOLoginWebViewController.h"

#include <cctype>
#include <utility>

#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/URL.h"
#include "platform/ui/web/WebKitEngine.h"
#include "ui/controls/ORVOToast.h"
#include "ui/navigation/ORVODeeplinkURLOpener.h"
#include "ui/theme/ThemedBackgrounds.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/page/ORVOWebViewUtil.h"
#include "webapps/page/detail/PageFailureView.h"

namespace web = platform::ui::web;

namespace {

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values other than EOF, which bytes above 127 become where char is signed.
std::string lowercased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// What a log line shows of a URL: no query, no fragment (the callback's
// answer and the login page's parameters stay out of logs).
// Whatever the scheme: the callback's query is the server's answer.
std::string forLog(const std::string& url) { return lowercased(orvo_URLStringForLog(url)); }

// When the parameters cannot be added, the URL is used as given, so the page still loads without
// them.
platform::Url withCommonParams(const platform::Url& url) {
    platform::Value common(ORVOWebViewUtil::sharedProvider()->webviewQueryParams());
    if (auto added = orvo_URLByAddingQueryParams(url, common)) return *added;
    return url;
}

}  // namespace

// Stands between the engine and the screen. The screen owns both the engine and this listener, so
// the link back is weak; a strong one would form a cycle and the screen would never be destroyed.
class ORVOLoginWebViewController::Listener : public web::NavigationDelegate {
public:
    explicit Listener(std::weak_ptr<ORVOLoginWebViewController> screen) : screen_(std::move(screen)) {}

    void decidePolicyForNavigationAction(web::WebEngine& engine, const web::NavigationAction& action,
                                         std::function<void(web::NavigationActionPolicy)> decide) override {
        // The engine waits for an answer, so decide must be called even when the screen is gone;
        // nothing may load then, hence Cancel.
        if (auto screen = screen_.lock())
            screen->decidePolicyForNavigationAction(engine, action, decide);
        else
            decide(web::NavigationActionPolicy::Cancel);
    }
    void didStartProvisionalNavigation(web::WebEngine& engine) override {
        if (auto screen = screen_.lock()) screen->didStartProvisionalNavigation(engine);
    }
    void didFinishNavigation(web::WebEngine& engine) override {
        if (auto screen = screen_.lock()) screen->didFinishNavigation(engine);
    }
    // Failures before and after the first response end in the same screen method, which makes no
    // difference between them.
    void didFailProvisionalNavigation(web::WebEngine& engine, const web::NavigationError& error) override {
        if (auto screen = screen_.lock()) screen->didFailNavigation(engine, error);
    }
    void didFailNavigation(web::WebEngine& engine, const web::NavigationError& error) override {
        if (auto screen = screen_.lock()) screen->didFailNavigation(engine, error);
    }
    // Needs nothing from the screen, so it does not lock screen_: a challenge is passed on and its
    // completion handed over even when the screen is gone.
    void didReceiveAuthenticationChallenge(web::WebEngine&, const web::AuthenticationChallenge& challenge,
                                           web::ChallengeCompletion completion) override {
        ORVOBridge::forwardChallengeToSecurityProvider(challenge, std::move(completion));
    }

private:
    std::weak_ptr<ORVOLoginWebViewController> screen_;
};

// loginOrigin_ is taken from the URL as passed in, before the common parameters are added. It
// stays fixed for the life of the screen, while webViewURL_ changes with navigation, so callback
// checks keep comparing against the first login address.
ORVOLoginWebViewController::ORVOLoginWebViewController(platform::Url url, std::optional<platform::Url> callbackURL,
                                                       EngineFactory engineFactory)
    : webViewURL_(withCommonParams(url)),
      callbackURL_(std::move(callbackURL)),
      loginOrigin_(web::originOfURL(url.text)),
      engineFactory_(std::move(engineFactory)) {}

// Construction takes two steps because the listener needs a weak reference to the screen, and that
// exists only once a shared_ptr owns it. A screen built directly through the constructor has no
// listener, so its engine would report to nobody.
std::shared_ptr<ORVOLoginWebViewController> ORVOLoginWebViewController::make(const platform::Url& url,
                                                                             std::optional<platform::Url> callbackURL,
                                                                             EngineFactory engineFactory) {
    auto screen = std::make_shared<ORVOLoginWebViewController>(url, std::move(callbackURL), std::move(engineFactory));
    screen->listener_ = std::make_shared<Listener>(screen);
    return screen;
}

// The delegate is removed before the load is stopped, so that a cancellation caused by stopLoading
// is not reported to a screen being destroyed.
ORVOLoginWebViewController::~ORVOLoginWebViewController() {
    if (webView_) {
        webView_->setNavigationDelegate({});
        webView_->stopLoading();
    }
}

// Builds the views from back to front, then the engine, then starts the first load. The failure
// view is added last so that it lies over the web view's container. applyState runs before any
// load, while state_ is normally Idle, so the failure view starts out hidden.
void ORVOLoginWebViewController::viewDidLoad() {
    using namespace platform::ui;
    view()->setBackgroundColor(Color::clear());
    webViewContainer_ = std::make_shared<View>(view()->bounds());
    webViewContainer_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view()->addSubview(webViewContainer_);
    webViewPlace_ = std::make_shared<View>(webViewContainer_->bounds());
    webViewPlace_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    webViewContainer_->addSubview(webViewPlace_);
    // The screen owns the failure view, which holds this callback; capturing the screen strongly
    // would keep both alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    failureView_ = webapps::detail::PageFailureView::make(
        [weak] {
            if (auto self = std::static_pointer_cast<ORVOLoginWebViewController>(weak.lock()))
                self->onTryAgainButtonTapped();
        },
        nullptr);
    failureView_->setFrame(view()->bounds());
    failureView_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view()->addSubview(failureView_);
    applyState();

    webView_ = engineFactory_ ? engineFactory_() : web::makeWebKitEngine();
    if (!webView_) {
        WDXLogError("Could not make the login page's web view");
        showFailedState();
        return;
    }
    // The delegate must be set before loading starts, otherwise the first navigation would pass
    // without a policy decision and its start would go unseen.
    webView_->setNavigationDelegate(listener_);
    webView_->setHostView(webViewPlace_);
    loadCurrentURL();
}

void ORVOLoginWebViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    orvo_setThemeGradientBackground(*this);
}

platform::ui::StatusBarStyle ORVOLoginWebViewController::preferredStatusBarStyle() const {
    return platform::ui::StatusBarStyle::LightContent;
}

std::shared_ptr<platform::ui::View> ORVOLoginWebViewController::failureView() const { return failureView_; }

// Derives both views from state_, so exactly one of them is visible: the failure view in Failed,
// the page in the other three states. The null checks allow a state change before viewDidLoad has
// built the views.
void ORVOLoginWebViewController::applyState() {
    if (failureView_) failureView_->setHidden(isFailureViewHidden());
    if (webViewPlace_) webViewPlace_->setHidden(isWebViewHidden());
}

void ORVOLoginWebViewController::loadCurrentURL() {
    if (webView_) webView_->loadURL(webViewURL_.text);
    if (auto d = delegate()) d->loginWebViewControllerDidInvokeSSO(*this);
}

// Port, scheme and host must match before the path is looked at; query and fragment play no part.
// With a callback path of "/done" (5 characters), "/done/x" matches because character 5 is "/",
// while "/done2" does not because character 5 is "2". A callback without a scheme or host matches
// nothing.
bool ORVOLoginWebViewController::isCallbackURL(const std::string& url) const {
    if (!callbackURL_) return false;
    auto callback = platform::parseURL(callbackURL_->text);
    auto candidate = platform::parseURL(url);
    if (!callback || !candidate || callback->scheme.empty() || !callback->host) return false;
    if (candidate->scheme != callback->scheme || !candidate->host) return false;
    if (lowercased(*candidate->host) != lowercased(*callback->host) || candidate->port != callback->port) return false;
    const std::string& path = callback->path;
    const std::string& other = candidate->path;
    if (lowercased(other) == lowercased(path)) return true;
    // The callback's path continues only after a segment boundary.
    if (other.size() <= path.size() || lowercased(other.substr(0, path.size())) != lowercased(path)) return false;
    // A callback path that ends in "/" already contains the boundary: for "/cb/", the path "/cb/x"
    // matches although the character at index 4 is "x".
    return (!path.empty() && path.back() == '/') || other[path.size()] == '/';
}

// Each path through here calls decide exactly once. Where a navigation is cancelled, the answer is
// given before the delegate or deep-link opener runs, so the engine is not left waiting on what
// they do.
void ORVOLoginWebViewController::decidePolicyForNavigationAction(
    web::WebEngine& engine, const web::NavigationAction& action,
    const std::function<void(web::NavigationActionPolicy)>& decide) {
    WDXLogInfo("decidePolicyForNavigationAction [ URL : %@ ]", forLog(action.url));
    if (!action.targetsMainFrame) {
        // A frame inside the page (or one the engine cannot place): its own
        // documents load, nothing it asks for reaches the callback, the
        // deep-link router or another application.
        if (isCallbackURL(action.url)) {
            decide(web::NavigationActionPolicy::Cancel);
            WDXLogWarn("Dropped a sign-on callback from %@ (main frame: %@)", forLog(engine.url()), "no");
            return;
        }
        // Without a colon, find returns npos and substr yields the whole text, so a bare "about"
        // would look like a scheme. The npos test below rejects it, while "about:blank" gives
        // "about" and is allowed.
        const std::string scheme = lowercased(action.url.substr(0, action.url.find(':')));
        const bool shown =
            action.url.find(':') != std::string::npos &&
            (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob");
        decide(shown ? web::NavigationActionPolicy::Allow : web::NavigationActionPolicy::Cancel);
        return;
    }
    // Tested before deep links, so a callback the opener also supports still goes through the
    // origin checks and reaches the delegate.
    if (isCallbackURL(action.url)) {
        decide(web::NavigationActionPolicy::Cancel);
        // The document or server response that produced the navigation must
        // be the login origin's (a redirect answered by another origin is
        // not), and the page must still show that origin; a source the
        // engine cannot name is not the login origin's.
        const std::string source = action.sourceURL.value_or(std::string());
        // The test for an empty loginOrigin_ matters because empty strings compare equal: without
        // it, a login URL with no origin would match a page and source that have none either.
        const bool onLoginOrigin = !loginOrigin_.empty() && web::originOfURL(engine.url()) == loginOrigin_ &&
                                   web::originOfURL(source) == loginOrigin_;
        if (!onLoginOrigin) {
            WDXLogWarn("Dropped a sign-on callback from %@ (main frame: %@)",
                       forLog(source.empty() ? engine.url() : source), "yes");
            return;
        }
        if (auto d = delegate()) d->loginWebViewControllerDidFinishWithCallback(*this, platform::Url{action.url});
        return;
    }
    auto opener = ORVODeeplinkURLOpener::sharedInstance();
    auto url = platform::urlWithString(action.url);
    if (opener && url && opener->isDeeplinkSupportedForURL(url)) {
        decide(web::NavigationActionPolicy::Cancel);
        opener->openDeeplinkURL(url);
        return;
    }
    // Asked before the load starts, or (a navigation the page started) once
    // the load is under way.
    if (loading_)
        webViewURL_ = platform::Url{action.url};
    else
        allowedMainFrameURL_ = action.url;
    // Answered only after the URL is stored, because the engine may start the load from within
    // decide, and didStartProvisionalNavigation reads the stored URL.
    decide(web::NavigationActionPolicy::Allow);
}

void ORVOLoginWebViewController::didStartProvisionalNavigation(web::WebEngine& engine) {
    WDXLogInfo("webViewDidStartLoad [ URL : %@ ]", forLog(engine.url()));
    // Only the first start of a load records the earlier state. A second start while loading_ is
    // set would otherwise store Loading, and a cancellation could no longer bring back the page or
    // failure shown before.
    if (!loading_) stateBeforeLoad_ = state_;
    loading_ = true;
    showLoadingState();
    // The engine names the committed document; the load that starts is the
    // main-frame navigation allowed last, which "Try again" reloads.
    if (allowedMainFrameURL_) webViewURL_ = platform::Url{*std::exchange(allowedMainFrameURL_, std::nullopt)};
}

void ORVOLoginWebViewController::didFinishNavigation(web::WebEngine& engine) {
    WDXLogInfo("webViewDidFinishLoad [ URL : %@ ]", forLog(engine.url()));
    loading_ = false;
    // The engine's URL after loading includes redirects, so a later reload goes to the page
    // actually reached. An empty one must not overwrite the last usable address.
    if (!engine.url().empty()) webViewURL_ = platform::Url{engine.url()};
    if (title().empty()) {
        std::weak_ptr<ORVOLoginWebViewController> weakSelf =
            std::static_pointer_cast<ORVOLoginWebViewController>(shared_from_this());
        // The script answers later, so the callback holds the screen weakly and checks the title
        // again: one set in the meantime is kept, and a result that is not a string is ignored.
        engine.evaluateJavaScript("document.title",
                                  [weakSelf](const platform::Value& result, const platform::ErrorPtr&) {
                                      auto self = weakSelf.lock();
                                      const std::string* text = result.asString();
                                      if (self && text && self->title().empty()) self->setTitle(*text);
                                  });
    }
    showLoadedState();
}

void ORVOLoginWebViewController::didFailNavigation(web::WebEngine& engine, const web::NavigationError& error) {
    WDXLogError("webView:didFailLoadWithError: [ URL: %@ | Error : %@ ]",
                forLog(error.failingURL.empty() ? engine.url() : error.failingURL),
                error.domain + " " + std::to_string(error.code));
    // A cancelled load (the engine's own, or our policy's) leaves the screen
    // as it was before the load started; any other failure, before or after
    // the first response, is shown.
    const bool wasLoading = std::exchange(loading_, false);
    // A cancellation with no load under way, such as a callback refused by the policy before it
    // started, changes nothing. Otherwise the earlier state returns: a Loaded page followed by a
    // cancelled link goes Loaded, Loading, Loaded.
    if (error.isCancellation) {
        if (!wasLoading) return;
        if (stateBeforeLoad_ == State::Loaded)
            showLoadedState();
        else if (stateBeforeLoad_ == State::Failed)
            showFailedState();
        else
            setToastShown(false);
        return;
    }
    showFailedState();
}

// The toast is made on the first request to show it and then reused. toastShown_ makes repeated
// calls harmless: show and hide run only on a change, and hiding before a toast exists does
// nothing.
void ORVOLoginWebViewController::setToastShown(bool shown) {
    if (shown && !loadingToast_) loadingToast_ = ORVOToast::toastWithActivityIndicatorOverView(view());
    if (loadingToast_ && shown != toastShown_) shown ? loadingToast_->show() : loadingToast_->hide();
    toastShown_ = shown;
}

// state_ must be set before applyState, which reads it. Coming from Failed, this hides the failure
// view and brings the web view back under the toast.
void ORVOLoginWebViewController::showLoadingState() {
    state_ = State::Loading;
    setToastShown(true);
    applyState();
}

void ORVOLoginWebViewController::showLoadedState() {
    state_ = State::Loaded;
    setToastShown(false);
    applyState();
}

void ORVOLoginWebViewController::showFailedState() {
    state_ = State::Failed;
    setToastShown(false);
    applyState();
}
