// ORVOLoginWebViewController: the sign-on login page. It loads the login URL
// (with the common web-view parameters in front of its query) in a web
// engine, shows loading, loaded and failed states, and hands the sign-on
// callback navigation to its delegate.
//
// The callback is taken only from a main-frame navigation that a document or
// server response of the login URL's own origin produced (a redirect from
// another origin's server does not count, nor a source the engine cannot
// name), while the page shows that origin, and only when the URL has the callback's
// scheme and host exactly (letter case aside) and its path equals the
// callback's path or continues it after a "/". Any other navigation to the
// callback is cancelled and dropped with a WARN.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/web/WebEngine.h"

CARDSERVICES_API_BEGIN

class ORVOLoginWebViewController;
class ORVOToast;

class ORVOLoginWebViewControllerDelegate {
public:
    virtual ~ORVOLoginWebViewControllerDelegate() = default;
    // Each time the screen starts loading its URL.
    virtual void loginWebViewControllerDidInvokeSSO(ORVOLoginWebViewController& screen) = 0;
    // The intercepted callback navigation's URL.
    virtual void loginWebViewControllerDidFinishWithCallback(ORVOLoginWebViewController& screen,
                                                             const platform::Url& url) = 0;
};

class ORVOLoginWebViewController : public platform::ui::ViewController {
public:
    enum class State { Idle, Loading, Loaded, Failed };
    using EngineFactory = std::function<platform::ui::web::WebEnginePtr()>;

    // `url` gets the common web-view parameters in front of its query. The
    // engine comes from `engineFactory` when the view loads (WebKitGTK when
    // none is given).
    static std::shared_ptr<ORVOLoginWebViewController> make(const platform::Url& url,
                                                            std::optional<platform::Url> callbackURL,
                                                            EngineFactory engineFactory = {});
    ~ORVOLoginWebViewController() override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    platform::ui::StatusBarStyle preferredStatusBarStyle() const override;

    // Loads webViewURL (no cached data) and tells the delegate.
    void loadCurrentURL();
    void onTryAgainButtonTapped() { loadCurrentURL(); }

    // Whether the URL is the callback: scheme and host equal (any case),
    // path equal or continued after a "/".
    bool isCallbackURL(const std::string& url) const;

    State state() const { return state_; }
    bool isFailureViewHidden() const { return state_ != State::Failed; }
    bool isWebViewHidden() const { return state_ == State::Failed; }
    const std::shared_ptr<ORVOToast>& loadingToast() const { return loadingToast_; }
    bool isLoadingToastShown() const { return toastShown_; }

    const platform::Url& webViewURL() const { return webViewURL_; }
    const std::optional<platform::Url>& callbackURL() const { return callbackURL_; }
    const platform::ui::web::WebEnginePtr& webView() const { return webView_; }
    // The web view's container (the page shows in a view inside it) and the
    // failure view over it.
    const std::shared_ptr<platform::ui::View>& webViewContainer() const { return webViewContainer_; }
    std::shared_ptr<platform::ui::View> failureView() const;

    void setDelegate(std::weak_ptr<ORVOLoginWebViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ORVOLoginWebViewControllerDelegate> delegate() const { return delegate_.lock(); }

    // Navigation delegate steps (the engine reaches them through a listener).
    void decidePolicyForNavigationAction(platform::ui::web::WebEngine& engine,
                                         const platform::ui::web::NavigationAction& action,
                                         const std::function<void(platform::ui::web::NavigationActionPolicy)>& decide);
    void didStartProvisionalNavigation(platform::ui::web::WebEngine& engine);
    void didFinishNavigation(platform::ui::web::WebEngine& engine);
    void didFailNavigation(platform::ui::web::WebEngine& engine, const platform::ui::web::NavigationError& error);

    void showLoadingState();
    void showLoadedState();
    void showFailedState();

    ORVOLoginWebViewController(platform::Url url, std::optional<platform::Url> callbackURL,
                               EngineFactory engineFactory);

private:
    class Listener;
    void setToastShown(bool shown);
    void applyState();

    platform::Url webViewURL_;
    std::optional<platform::Url> callbackURL_;
    std::string loginOrigin_;
    std::optional<std::string> allowedMainFrameURL_;
    // A main-frame load is under way (started, not yet ended); the state
    // shown before it began.
    bool loading_ = false;
    State stateBeforeLoad_ = State::Idle;
    EngineFactory engineFactory_;
    platform::ui::web::WebEnginePtr webView_;
    std::shared_ptr<Listener> listener_;
    std::shared_ptr<ORVOToast> loadingToast_;
    std::shared_ptr<platform::ui::View> webViewContainer_;
    std::shared_ptr<platform::ui::View> webViewPlace_;
    std::shared_ptr<platform::ui::View> failureView_;
    bool toastShown_ = false;
    State state_ = State::Idle;
    std::weak_ptr<ORVOLoginWebViewControllerDelegate> delegate_;
};

CARDSERVICES_API_END
