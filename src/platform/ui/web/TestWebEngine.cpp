/*
 * Simulates page loads as a small state machine that moves only when a caller drives it. A load
 * passes the policy check in navigate(), waits in pendingURL_, moves to committed_ in commit() and
 * ends in finish(), failLoad() or stopLoading(); pendingURL_ and committed_ are not set together.
 * Steps called out of order return without effect. State is updated before the delegate hears of
 * it, so a delegate may call back into the engine. Delegates and handlers are held weakly, so
 * their owners must keep them alive.
 */
#include "platform/ui/web/TestWebEngine.h"

#include "platform/dispatch/MainLoop.h"

namespace platform::ui::web {

// The constructor is private, so std::make_shared could not reach it.
std::shared_ptr<TestWebEngine> TestWebEngine::make() { return std::shared_ptr<TestWebEngine>(new TestWebEngine()); }

// Registering a name again replaces its earlier handler.
void TestWebEngine::addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) {
    handlers_[name] = std::move(handler);
}

void TestWebEngine::removeScriptMessageHandler(const std::string& name) { handlers_.erase(name); }

// Takes effect at the next commit(), which copies the list; the current document's injected
// scripts stay as they were.
void TestWebEngine::addUserScript(const UserScript& script) { userScripts_.push_back(script); }

void TestWebEngine::removeAllUserScripts() { userScripts_.clear(); }

std::vector<std::string> TestWebEngine::messageHandlerNames() const {
    std::vector<std::string> names;
    for (const auto& [name, handler] : handlers_) names.push_back(name);
    return names;
}

// url_ and history_ keep describing the shown document until commit().
void TestWebEngine::startProvisional(const std::string& url) {
    pendingURL_ = url;
    committed_ = false;
    if (auto delegate = navigationDelegate_.lock()) delegate->didStartProvisionalNavigation(*this);
}

void TestWebEngine::loadURL(const std::string& url) {
    // Recorded before the policy is asked, so a cancelled load is listed too; reload() and
    // goBack() call navigate() directly and are not listed.
    loadedURLs_.push_back(url);
    navigate(NavigationAction{url, true, NavigationType::Other, std::nullopt});
}

NavigationActionPolicy TestWebEngine::navigate(const NavigationAction& asked) {
    NavigationAction action = asked;
    // Only a missing source is filled in; an empty string is kept as given.
    if (!action.sourceURL) action.sourceURL = url_;
    // A decision not given before the delegate returns holds the
    // navigation; this engine treats that as not taken (a late answer is
    // ignored).
    auto decision = std::make_shared<std::optional<NavigationActionPolicy>>();
    // The callback shares ownership of the decision, so calling it after navigate() has returned
    // still writes to live memory.
    if (auto delegate = navigationDelegate_.lock())
        delegate->decidePolicyForNavigationAction(*this, action,
                                                  [decision](NavigationActionPolicy p) { *decision = p; });
    else
        *decision = NavigationActionPolicy::Allow;
    NavigationActionPolicy policy = decision->value_or(NavigationActionPolicy::Cancel);
    // An allowed sub-frame navigation returns Allow but leaves the main frame's load state alone.
    if (policy == NavigationActionPolicy::Allow && action.targetsMainFrame) startProvisional(action.url);
    return policy;
}

void TestWebEngine::stopLoading() {
    if (!pendingURL_ && !committed_) return;
    bool provisional = pendingURL_.has_value();
    // A provisional load fails with its own URL, a committed one with url_.
    std::string failing = pendingURL_.value_or(url_);
    pendingURL_.reset();
    committed_ = false;
    NavigationError error{"WebKitNetworkError", 302, "Load request cancelled", failing, true};
    if (auto delegate = navigationDelegate_.lock()) {
        if (provisional)
            delegate->didFailProvisionalNavigation(*this, error);
        else
            delegate->didFailNavigation(*this, error);
    }
}

void TestWebEngine::reload() {
    if (!url_.empty()) navigate(NavigationAction{url_, true, NavigationType::Reload, std::nullopt});
}

void TestWebEngine::goBack() {
    if (history_.size() < 2) return;
    // Both the current entry and the target are removed because commit() appends the target again:
    // from [a, b, c] this leaves [a], and committing b gives [a, b].
    history_.pop_back();
    std::string previous = history_.back();
    history_.pop_back();
    navigate(NavigationAction{previous, true, NavigationType::BackForward, std::nullopt});
}

void TestWebEngine::commit() {
    if (!pendingURL_) return;
    url_ = *pendingURL_;
    pendingURL_.reset();
    committed_ = true;
    history_.push_back(url_);
    // A snapshot, so later changes to userScripts_ do not alter what this document received.
    injectedUserScripts_ = userScripts_;
    if (auto delegate = navigationDelegate_.lock()) delegate->didCommitNavigation(*this);
}

void TestWebEngine::finish() {
    if (!committed_) return;
    committed_ = false;
    if (auto delegate = navigationDelegate_.lock()) delegate->didFinishNavigation(*this);
}

void TestWebEngine::completeLoad() {
    commit();
    // Does nothing if the delegate stopped the load or began another one during
    // didCommitNavigation, since both clear committed_.
    finish();
}

void TestWebEngine::failProvisionalLoad(const NavigationError& error) {
    if (!pendingURL_) return;
    // url_ still names the previously committed document afterwards.
    pendingURL_.reset();
    if (auto delegate = navigationDelegate_.lock()) delegate->didFailProvisionalNavigation(*this, error);
}

void TestWebEngine::failLoad(const NavigationError& error) {
    if (!committed_) return;
    committed_ = false;
    if (auto delegate = navigationDelegate_.lock()) delegate->didFailNavigation(*this, error);
}

void TestWebEngine::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
    evaluatedScripts_.push_back(script);
    ErrorPtr error;
    // Without an evaluator the completion receives a default Value and a default ErrorPtr.
    Value result = evaluator_ ? evaluator_(script, &error) : Value();
    if (completion) completion(result, error);
}

void TestWebEngine::setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
}

void TestWebEngine::setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }

std::shared_ptr<WebEngine> TestWebEngine::makeChildEngine() {
    // Only the user agent carries over; handlers, scripts, delegates and the evaluator start
    // unset.
    auto child = make();
    child->userAgent_ = userAgent_;
    return child;
}

bool TestWebEngine::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    return MainLoop::main()->runUntil(done, timeoutSeconds);
}

bool TestWebEngine::postMessage(const std::string& name, const Value& body, const FrameInfo& frame) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return false;
    // A handler that has been destroyed counts as absent, even though its name remains registered.
    auto handler = it->second.lock();
    if (!handler) return false;
    handler->didReceiveScriptMessage(*this, ScriptMessage{name, body, frame});
    return true;
}

bool TestWebEngine::postMessageFromMainFrame(const std::string& name, const Value& body) {
    return postMessage(name, body, FrameInfo{true, originOfURL(url_)});
}

std::shared_ptr<WebEngine> TestWebEngine::openChildWindow(const std::string& url) {
    auto delegate = uiDelegate_.lock();
    if (!delegate) return nullptr;
    auto child = delegate->createWebView(*this, NavigationAction{url, true, NavigationType::Other, std::nullopt});
    // The child's own navigation delegate decides this load, so a child can be returned with
    // nothing loading.
    if (child) child->loadURL(url);
    return child;
}

void TestWebEngine::closeFromScript() {
    closed_ = true;
    if (auto delegate = uiDelegate_.lock()) delegate->webViewDidClose(*this);
}

std::optional<AuthChallengeDisposition> TestWebEngine::receiveChallenge(const AuthenticationChallenge& challenge) {
    auto answer = std::make_shared<std::optional<AuthChallengeDisposition>>();
    if (auto delegate = navigationDelegate_.lock())
        delegate->didReceiveAuthenticationChallenge(*this, challenge,
                                                    [answer](AuthChallengeDisposition d) { *answer = d; });
    else
        *answer = AuthChallengeDisposition::PerformDefaultHandling;
    // Copies the answer as it stands now; unlike navigate(), silence stays nullopt rather than
    // becoming a refusal, and a later answer does not reach the caller.
    return *answer;
}

}  // namespace platform::ui::web
