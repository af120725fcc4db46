// TestWebEngine: a deterministic WebEngine for unit tests. Nothing runs by
// itself: the test drives each step of a load (policy, provisional start,
// commit, finish, failures), fires script messages from chosen frames and
// origins, opens child windows, closes the page from "script" and answers
// evaluated scripts, and reads back what the code under test did (handlers,
// user scripts, evaluated scripts, loads).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/web/WebEngine.h"

CARDSERVICES_API_BEGIN

namespace platform::ui::web {

class TestWebEngine : public WebEngine {
public:
    static std::shared_ptr<TestWebEngine> make();

    // ---- WebEngine ----
    void addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void addUserScript(const UserScript& script) override;
    void removeAllUserScripts() override;
    // Asks the navigation delegate's policy for a main-frame navigation to
    // `url`; when allowed the load becomes provisional
    // (didStartProvisionalNavigation) and waits for the test.
    void loadURL(const std::string& url) override;
    void stopLoading() override;
    void reload() override;
    bool canGoBack() const override { return history_.size() > 1; }
    void goBack() override;
    const std::string& url() const override { return url_; }
    bool isLoading() const override { return pendingURL_.has_value() || committed_; }
    void setCustomUserAgent(const std::string& userAgent) override { userAgent_ = userAgent; }
    std::string customUserAgent() const override { return userAgent_; }
    // Recorded; the completion gets the evaluator's answer (nil by default).
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override;
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override;
    void setUIDelegate(std::weak_ptr<UIDelegate> delegate) override;
    std::shared_ptr<WebEngine> makeChildEngine() override;
    // Runs the platform main queue.
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds) override;

    // ---- driving ----

    // A navigation the page starts (a link, a sub-frame load, ...): asks the
    // delegate's policy and returns it. An allowed main-frame navigation
    // becomes the provisional load. Without a sourceURL the navigation comes
    // from the shown document (url()); an empty one is a source the engine
    // cannot name.
    NavigationActionPolicy navigate(const NavigationAction& action);
    // The provisional load commits: url() becomes its URL, the document's
    // user scripts count as injected, didCommitNavigation.
    void commit();
    // The committed load finishes: didFinishNavigation.
    void finish();
    // commit() then finish().
    void completeLoad();
    void failProvisionalLoad(const NavigationError& error);
    void failLoad(const NavigationError& error);
    // Delivers a message to the handler registered under `name`; false when
    // there is none (the page would get an exception).
    bool postMessage(const std::string& name, const Value& body, const FrameInfo& frame);
    // A message from the main frame of the current document.
    bool postMessageFromMainFrame(const std::string& name, const Value& body);
    // window.open: asks the UI delegate; the child it made (nullptr when refused).
    std::shared_ptr<WebEngine> openChildWindow(const std::string& url);
    // window.close from the page.
    void closeFromScript();
    // A server-trust challenge: what the navigation delegate answered
    // (nullopt while it has not answered).
    std::optional<AuthChallengeDisposition> receiveChallenge(const AuthenticationChallenge& challenge);

    // What evaluateJavaScript answers: result or error for a script.
    using Evaluator = std::function<Value(const std::string& script, ErrorPtr* error)>;
    void setEvaluator(Evaluator evaluator) { evaluator_ = std::move(evaluator); }

    // ---- reading back ----
    const std::vector<std::string>& evaluatedScripts() const { return evaluatedScripts_; }
    // Forgets the scripts recorded so far (for drivers that send many).
    void clearEvaluatedScripts() { evaluatedScripts_.clear(); }
    const std::vector<UserScript>& userScripts() const { return userScripts_; }
    // The user scripts of the committed document (as they were at commit).
    const std::vector<UserScript>& injectedUserScripts() const { return injectedUserScripts_; }
    std::vector<std::string> messageHandlerNames() const;
    // Every URL given to loadURL, in order.
    const std::vector<std::string>& loadedURLs() const { return loadedURLs_; }
    std::optional<std::string> provisionalURL() const { return pendingURL_; }
    bool closed() const { return closed_; }

private:
    TestWebEngine() = default;
    void startProvisional(const std::string& url);

    std::map<std::string, std::weak_ptr<ScriptMessageHandler>> handlers_;
    std::vector<UserScript> userScripts_;
    std::vector<UserScript> injectedUserScripts_;
    std::vector<std::string> evaluatedScripts_;
    std::vector<std::string> loadedURLs_;
    std::vector<std::string> history_;
    std::weak_ptr<NavigationDelegate> navigationDelegate_;
    std::weak_ptr<UIDelegate> uiDelegate_;
    Evaluator evaluator_;
    std::string url_;
    std::optional<std::string> pendingURL_;
    bool committed_ = false;
    bool closed_ = false;
    std::string userAgent_;
};

}  // namespace platform::ui::web

CARDSERVICES_API_END
