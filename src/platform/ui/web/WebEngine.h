// WebEngine: the one interface through which the application drives a web
// page, whatever renders it. Two engines implement it: WebKitGTK in the GTK
// window host (makeWebKitEngine, WebKitEngine.h) and TestWebEngine, a
// deterministic engine for unit tests.
//
// What an engine offers: named script message handlers (a page posts with
// window.webkit.messageHandlers.<name>.postMessage(body)), user scripts
// injected into every document, loading a URL, evaluating script in the main
// frame, a navigation delegate (policy, provisional start, commit, finish,
// failures, authentication challenges) and a UI delegate (child windows
// asked for by window.open, window.close). Main thread only; delegates are
// held weakly and called on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {
class View;
}

namespace platform::ui::web {

class WebEngine;

// The "scheme://host:port" origin of an absolute URL (default ports filled
// in for http and https, scheme and host lower-cased), or empty when the
// URL has no host.
std::string originOfURL(const std::string& url);

// Where a script message came from, as far as the engine can tell; nullopt
// where it cannot (the WebKitGTK engine names its view's main frame and the
// origin it shows, and no other frame: see WebKitEngine.h). A receiver has to
// establish an unnamed sender by other means.
struct FrameInfo {
    std::optional<bool> isMainFrame;
    std::optional<std::string> origin;
};

struct ScriptMessage {
    std::string name;
    // The posted value as JSON reads it (dictionary, array, text, number,
    // boolean or null).
    Value body;
    FrameInfo frame;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    virtual void didReceiveScriptMessage(WebEngine& engine, const ScriptMessage& message) = 0;
};

enum class UserScriptInjectionTime { AtDocumentStart, AtDocumentEnd };

struct UserScript {
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::AtDocumentStart;
    bool forMainFrameOnly = true;
};

enum class NavigationType { LinkActivated, FormSubmitted, BackForward, Reload, Other };

struct NavigationAction {
    std::string url;
    // True only when the engine knows the navigation is its main frame's;
    // a sub-frame's, or one the engine cannot place, is false.
    bool targetsMainFrame = true;
    NavigationType type = NavigationType::Other;
    // The URL of the document or server response that produced the
    // navigation, as far as the engine can tell: for a redirect, the URL
    // whose response redirected; for a navigation a document started, that
    // document's URL (or only its origin, when that is all the engine is
    // told). Empty when the engine cannot say; nullopt when not given (an
    // engine that drives navigations itself fills it in).
    std::optional<std::string> sourceURL;
};

enum class NavigationActionPolicy { Allow, Cancel };

// A failed load. Cancellations (the engine's own, or ours through a Cancel
// policy) carry isCancellation.
struct NavigationError {
    std::string domain;
    long code = 0;
    std::string description;
    std::string failingURL;
    bool isCancellation = false;
};

enum class AuthChallengeDisposition { UseCredential, PerformDefaultHandling, CancelAuthenticationChallenge };

// A server-trust challenge: the server's certificate chain, leaf first, as
// DER bytes.
struct AuthenticationChallenge {
    std::string host;
    int port = 443;
    std::vector<Bytes> certificateChain;
};

using ChallengeCompletion = std::function<void(AuthChallengeDisposition)>;

class NavigationDelegate {
public:
    virtual ~NavigationDelegate() = default;
    // Answer exactly once; the default allows. An engine that learns only
    // later that a navigation is its main frame's asks again then, with
    // targetsMainFrame set (WebKitEngine.h says when).
    virtual void decidePolicyForNavigationAction(WebEngine& engine, const NavigationAction& action,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler);
    virtual void didStartProvisionalNavigation(WebEngine&) {}
    virtual void didCommitNavigation(WebEngine&) {}
    virtual void didFinishNavigation(WebEngine&) {}
    virtual void didFailProvisionalNavigation(WebEngine&, const NavigationError&) {}
    virtual void didFailNavigation(WebEngine&, const NavigationError&) {}
    // Answer exactly once; the default asks for default handling.
    virtual void didReceiveAuthenticationChallenge(WebEngine& engine, const AuthenticationChallenge& challenge,
                                                   ChallengeCompletion completion);
};

class UIDelegate {
public:
    virtual ~UIDelegate() = default;
    // window.open: the engine that shows the child page, or nullptr to
    // refuse. The child must be made by opener.makeChildEngine().
    virtual std::shared_ptr<WebEngine> createWebView(WebEngine& opener, const NavigationAction& action);
    // window.close from the page's script.
    virtual void webViewDidClose(WebEngine&) {}
};

using EvaluationCompletion = std::function<void(const Value& result, const ErrorPtr& error)>;

class WebEngine : public std::enable_shared_from_this<WebEngine> {
public:
    virtual ~WebEngine() = default;

    // A message posted under `name` reaches the handler; a second handler
    // for the same name replaces the first.
    virtual void addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
    // Scripts injected into documents loaded after the call.
    virtual void addUserScript(const UserScript& script) = 0;
    virtual void removeAllUserScripts() = 0;

    virtual void loadURL(const std::string& url) = 0;
    virtual void stopLoading() = 0;
    virtual void reload() = 0;
    virtual bool canGoBack() const = 0;
    virtual void goBack() = 0;
    // The main frame's current URL (empty before the first commit), valid
    // until the engine's next navigation step.
    virtual const std::string& url() const = 0;
    virtual bool isLoading() const = 0;
    // Empty: the engine's own user agent.
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    virtual std::string customUserAgent() const = 0;

    // Runs the script in the main frame; the completion (optional) gets the
    // result as JSON reads it, or an error.
    virtual void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) = 0;

    virtual void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) = 0;
    virtual void setUIDelegate(std::weak_ptr<UIDelegate> delegate) = 0;

    // A new engine of the same kind and configuration for a child window.
    virtual std::shared_ptr<WebEngine> makeChildEngine() = 0;

    // Runs the engine's event loop (and the platform main queue) until
    // `done` answers true or `timeoutSeconds` pass; whether `done` did.
    virtual bool runUntil(const std::function<bool()>& done, double timeoutSeconds) = 0;

    // The toolkit view whose place the page takes on screen: in a window
    // host's window the page covers the view's rectangle while the view is
    // in that window and shown (it and its ancestors not hidden); nullptr
    // gives the page back its own window. Held weakly. Engines that draw
    // nothing only keep it.
    virtual void setHostView(const std::shared_ptr<View>& view) { hostView_ = view; }
    std::shared_ptr<View> hostView() const { return hostView_.lock(); }

private:
    std::weak_ptr<View> hostView_;
};

using WebEnginePtr = std::shared_ptr<WebEngine>;

}  // namespace platform::ui::web

CARDSERVICES_API_END
