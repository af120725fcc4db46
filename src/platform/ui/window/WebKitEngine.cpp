// The WebKitGTK 4.1 engine (see platform/ui/web/WebKitEngine.h). With the
// window host, the one place that includes GTK.
#include "platform/ui/web/WebKitEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/window/detail/EmbeddedWidgets.h"

namespace platform::ui::web {
namespace {

constexpr const char* kErrorDomain = "WebKitEngineErrorDomain";

Value valueOfJSC(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value)) return Value();
    char* json = jsc_value_to_json(value, 0);
    if (!json) return Value();
    Value result = json::parse(json, json::ParseOptions{.fragmentsAllowed = true});
    g_free(json);
    return result;
}

NavigationType navigationTypeOf(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            return NavigationType::LinkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return NavigationType::FormSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            return NavigationType::BackForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            return NavigationType::Reload;
        default:
            return NavigationType::Other;
    }
}

NavigationAction actionOf(WebKitNavigationAction* action, bool targetsMainFrame) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return NavigationAction{uri ? uri : "", targetsMainFrame, navigationTypeOf(action)};
}

class WebKitEngine final : public WebEngine {
public:
    static std::shared_ptr<WebKitEngine> make(int width, int height, WebKitWebView* related, ErrorPtr* error);
    ~WebKitEngine() override;

    void addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;
    void addUserScript(const UserScript& script) override;
    void removeAllUserScripts() override;
    void loadURL(const std::string& url) override;
    void stopLoading() override { webkit_web_view_stop_loading(view_); }
    void reload() override { webkit_web_view_reload(view_); }
    bool canGoBack() const override { return webkit_web_view_can_go_back(view_); }
    void goBack() override { webkit_web_view_go_back(view_); }
    // The shown document's URL: WebKit's active URI runs ahead to the
    // requested URL as soon as a load starts, while the old document is
    // still the one that runs script.
    const std::string& url() const override { return committedURL_; }
    bool isLoading() const override { return webkit_web_view_is_loading(view_); }
    void setCustomUserAgent(const std::string& userAgent) override;
    std::string customUserAgent() const override { return userAgent_; }
    void evaluateJavaScript(const std::string& script, EvaluationCompletion completion = {}) override;
    void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) override {
        navigationDelegate_ = std::move(delegate);
    }
    void setUIDelegate(std::weak_ptr<UIDelegate> delegate) override { uiDelegate_ = std::move(delegate); }
    std::shared_ptr<WebEngine> makeChildEngine() override;
    void setHostView(const std::shared_ptr<View>& view) override;
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds) override;

private:
    WebKitEngine() = default;
    void connectSignals();

    static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data);
    static gboolean onTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                gpointer data);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    static void onClose(WebKitWebView*, gpointer data);
    static void onURIChanged(WebKitWebView*, GParamSpec*, gpointer data);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::map<std::string, std::pair<std::weak_ptr<ScriptMessageHandler>, gulong>> handlers_;
    std::weak_ptr<NavigationDelegate> navigationDelegate_;
    std::weak_ptr<UIDelegate> uiDelegate_;
    std::string userAgent_;
    bool committed_ = false;
    bool committedOnce_ = false;
    bool failed_ = false;
    bool provisional_ = false;
    std::string committedURL_;
    int width_ = 0;
    int height_ = 0;
    // Handlers hold the engine weakly through this.
    std::shared_ptr<std::weak_ptr<WebKitEngine>> self_;
};

std::shared_ptr<WebKitEngine> WebKitEngine::make(int width, int height, WebKitWebView* related, ErrorPtr* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        setError(error, Error::withDescription(kErrorDomain, 1, "GTK cannot open the display"));
        return nullptr;
    }
    auto engine = std::shared_ptr<WebKitEngine>(new WebKitEngine());
    engine->width_ = width;
    engine->height_ = height;
    engine->self_ = std::make_shared<std::weak_ptr<WebKitEngine>>(engine);
    if (related) {
        engine->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
    } else {
        engine->content_ = webkit_user_content_manager_new();
        engine->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(engine->content_));
        g_object_unref(engine->content_);
    }
    g_object_ref_sink(engine->view_);
    // Pages open their child windows from script (the UI delegate decides).
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(engine->view_), TRUE);
    engine->content_ = webkit_web_view_get_user_content_manager(engine->view_);
    engine->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(engine->window_), width, height);
    gtk_container_add(GTK_CONTAINER(engine->window_), GTK_WIDGET(engine->view_));
    engine->connectSignals();
    if (!related) gtk_widget_show_all(engine->window_);
    return engine;
}

WebKitEngine::~WebKitEngine() {
    g_signal_handlers_disconnect_by_data(view_, self_.get());
    platform::ui::detail::EmbeddedWidgets::release(GTK_WIDGET(view_));
    for (auto& [name, entry] : handlers_) {
        g_signal_handler_disconnect(content_, entry.second);
        webkit_user_content_manager_unregister_script_message_handler(content_, name.c_str());
    }
    gtk_widget_destroy(window_);
    g_object_unref(view_);
}

void WebKitEngine::connectSignals() {
    gpointer data = self_.get();
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), data);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), data);
    g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), data);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(onTLSErrors), data);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), data);
    g_signal_connect(view_, "close", G_CALLBACK(onClose), data);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(onURIChanged), data);
}

std::shared_ptr<WebKitEngine> engineOf(gpointer data) {
    return static_cast<std::weak_ptr<WebKitEngine>*>(data)->lock();
}

struct HandlerData {
    std::weak_ptr<WebKitEngine> engine;
    std::string name;
};

void WebKitEngine::addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) {
    auto it = handlers_.find(name);
    if (it != handlers_.end()) {
        it->second.first = std::move(handler);
        return;
    }
    webkit_user_content_manager_register_script_message_handler(content_, name.c_str());
    std::string signal = "script-message-received::" + name;
    auto* data = new HandlerData{*self_, name};
    gulong id = g_signal_connect_data(
        content_, signal.c_str(), G_CALLBACK(onScriptMessage), data,
        [](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); }, GConnectFlags(0));
    handlers_[name] = {std::move(handler), id};
}

void WebKitEngine::removeScriptMessageHandler(const std::string& name) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    g_signal_handler_disconnect(content_, it->second.second);
    webkit_user_content_manager_unregister_script_message_handler(content_, name.c_str());
    handlers_.erase(it);
}

void WebKitEngine::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* handlerData = static_cast<HandlerData*>(data);
    auto engine = handlerData->engine.lock();
    if (!engine) return;
    auto it = engine->handlers_.find(handlerData->name);
    if (it == engine->handlers_.end()) return;
    auto handler = it->second.first.lock();
    if (!handler) return;
    ScriptMessage message{handlerData->name, valueOfJSC(webkit_javascript_result_get_js_value(result)), FrameInfo{}};
    handler->didReceiveScriptMessage(*engine, message);
}

void WebKitEngine::addUserScript(const UserScript& script) {
    WebKitUserScript* userScript = webkit_user_script_new(
        script.source.c_str(),
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, userScript);
    webkit_user_script_unref(userScript);
}

void WebKitEngine::removeAllUserScripts() { webkit_user_content_manager_remove_all_scripts(content_); }

void WebKitEngine::loadURL(const std::string& url) {
    provisional_ = true;
    webkit_web_view_load_uri(view_, url.c_str());
}

void WebKitEngine::setCustomUserAgent(const std::string& userAgent) {
    userAgent_ = userAgent;
    // A header value neither starts nor ends with blanks: WebKit refuses
    // such a text whole (a product appended to an empty base starts with one).
    const auto first = userAgent.find_first_not_of(" \t");
    const std::string value = first == std::string::npos
                                  ? std::string()
                                  : userAgent.substr(first, userAgent.find_last_not_of(" \t") - first + 1);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_user_agent(settings, value.empty() ? nullptr : value.c_str());
}

void WebKitEngine::evaluateJavaScript(const std::string& script, EvaluationCompletion completion) {
    auto* pending = completion ? new EvaluationCompletion(std::move(completion)) : nullptr;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* gerror = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &gerror);
            auto* done = static_cast<EvaluationCompletion*>(data);
            if (done) {
                if (gerror)
                    (*done)(Value(), Error::withDescription(kErrorDomain, gerror->code, gerror->message));
                else
                    (*done)(valueOfJSC(value), nullptr);
                delete done;
            }
            if (gerror) g_error_free(gerror);
            if (value) g_object_unref(value);
        },
        pending);
}

gboolean WebKitEngine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto engine = engineOf(data);
    if (!engine || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto delegate = engine->navigationDelegate_.lock();
    if (!delegate) return FALSE;
    auto* navigationDecision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigationDecision);
    // A navigation of a named frame is a sub-frame's; new-window actions
    // open a main frame of their own.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const char* frameName = webkit_navigation_policy_decision_get_frame_name(navigationDecision);
    G_GNUC_END_IGNORE_DEPRECATIONS
    bool mainFrame = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !frameName || !*frameName;
    g_object_ref(decision);
    auto answered = std::make_shared<bool>(false);
    delegate->decidePolicyForNavigationAction(*engine, actionOf(action, mainFrame),
                                              [decision, answered](NavigationActionPolicy policy) {
                                                  if (*answered) return;
                                                  *answered = true;
                                                  if (policy == NavigationActionPolicy::Allow)
                                                      webkit_policy_decision_use(decision);
                                                  else
                                                      webkit_policy_decision_ignore(decision);
                                                  g_object_unref(decision);
                                              });
    return TRUE;
}

void WebKitEngine::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return;
    auto delegate = engine->navigationDelegate_.lock();
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            engine->committed_ = false;
            engine->failed_ = false;
            engine->provisional_ = true;
            if (delegate) delegate->didStartProvisionalNavigation(*engine);
            break;
        case WEBKIT_LOAD_COMMITTED: {
            engine->committed_ = true;
            engine->committedOnce_ = true;
            engine->provisional_ = false;
            const char* uri = webkit_web_view_get_uri(engine->view_);
            engine->committedURL_ = uri ? uri : "";
            if (delegate) delegate->didCommitNavigation(*engine);
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            engine->provisional_ = false;
            if (!engine->failed_ && delegate) delegate->didFinishNavigation(*engine);
            break;
        default:
            break;
    }
}

gboolean WebKitEngine::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return FALSE;
    engine->failed_ = true;
    engine->provisional_ = false;
    NavigationError failure{
        g_quark_to_string(error->domain), error->code, error->message ? error->message : "", uri ? uri : "",
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)};
    if (auto delegate = engine->navigationDelegate_.lock()) {
        if (engine->committed_)
            delegate->didFailNavigation(*engine, failure);
        else
            delegate->didFailProvisionalNavigation(*engine, failure);
    }
    return TRUE;
}

gboolean WebKitEngine::onTLSErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                   gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return FALSE;
    auto delegate = engine->navigationDelegate_.lock();
    if (!delegate) return FALSE;
    AuthenticationChallenge challenge;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed) {
        challenge.host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
        int port = g_uri_get_port(parsed);
        challenge.port = port > 0 ? port : 443;
        g_uri_unref(parsed);
    }
    for (GTlsCertificate* c = certificate; c; c = g_tls_certificate_get_issuer(c)) {
        GByteArray* der = nullptr;
        g_object_get(c, "certificate", &der, nullptr);
        if (der) {
            challenge.certificateChain.emplace_back(der->data, der->data + der->len);
            g_byte_array_unref(der);
        }
    }
    g_object_ref(certificate);
    g_object_ref(view);
    std::string host = challenge.host;
    std::string failingURI = uri;
    auto answered = std::make_shared<bool>(false);
    delegate->didReceiveAuthenticationChallenge(
        *engine, challenge, [view, certificate, host, failingURI, answered](AuthChallengeDisposition disposition) {
            if (*answered) return;
            *answered = true;
            if (disposition == AuthChallengeDisposition::UseCredential) {
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                                  host.c_str());
                G_GNUC_END_IGNORE_DEPRECATIONS
                // Loaded again once the failed load has been reported, not
                // from inside the failure signal.
                struct Reload {
                    WebKitWebView* view;
                    std::string uri;
                };
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer d) -> gboolean {
                        auto* r = static_cast<Reload*>(d);
                        webkit_web_view_load_uri(r->view, r->uri.c_str());
                        return G_SOURCE_REMOVE;
                    },
                    new Reload{WEBKIT_WEB_VIEW(g_object_ref(view)), failingURI},
                    [](gpointer d) {
                        auto* r = static_cast<Reload*>(d);
                        g_object_unref(r->view);
                        delete r;
                    });
            }
            g_object_unref(certificate);
            g_object_unref(view);
        });
    // Not handled here: the load also fails as usual (a trusted page loads
    // again once the delegate answers).
    return FALSE;
}

void WebKitEngine::setHostView(const std::shared_ptr<View>& view) {
    WebEngine::setHostView(view);
    GtkWidget* widget = GTK_WIDGET(view_);
    if (view) {
        // The page leaves its own window for the view's place in a window
        // host's window.
        if (gtk_widget_get_parent(widget) == window_) gtk_container_remove(GTK_CONTAINER(window_), widget);
        gtk_widget_hide(window_);
        platform::ui::detail::EmbeddedWidgets::embed(widget, view);
        return;
    }
    platform::ui::detail::EmbeddedWidgets::release(widget);
    if (!gtk_widget_get_parent(widget)) gtk_container_add(GTK_CONTAINER(window_), widget);
    gtk_widget_show_all(window_);
}

std::shared_ptr<WebEngine> WebKitEngine::makeChildEngine() {
    auto child = make(width_, height_, view_, nullptr);
    if (child) child->setCustomUserAgent(userAgent_);
    return child;
}

GtkWidget* WebKitEngine::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return nullptr;
    auto delegate = engine->uiDelegate_.lock();
    if (!delegate) return nullptr;
    auto child = std::dynamic_pointer_cast<WebKitEngine>(delegate->createWebView(*engine, actionOf(action, true)));
    if (!child) return nullptr;
    // A child placed in a view shows in the window host's window.
    if (!child->hostView()) gtk_widget_show_all(child->window_);
    // The view is ours (sunk at creation); WebKit takes the reference it returns.
    return GTK_WIDGET(g_object_ref(child->view_));
}

void WebKitEngine::onClose(WebKitWebView*, gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return;
    if (auto delegate = engine->uiDelegate_.lock()) delegate->webViewDidClose(*engine);
}

void WebKitEngine::onURIChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto engine = engineOf(data);
    // Only a same-document navigation (history.pushState, a fragment) of
    // the shown document changes its URL, never its origin; a load's URL
    // counts from its commit.
    if (!engine || engine->provisional_ || !engine->committedOnce_) return;
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && originOfURL(uri) == originOfURL(engine->committedURL_)) engine->committedURL_ = uri;
}

bool WebKitEngine::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        bool gtkWork = g_main_context_iteration(nullptr, FALSE);
        std::size_t mainWork = MainLoop::main()->runOnce();
        if (!gtkWork && mainWork == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace

std::shared_ptr<WebEngine> makeWebKitEngine(int width, int height, ErrorPtr* error) {
    return WebKitEngine::make(width, height, nullptr, error);
}

bool allowWebKitCertificateForHost(const Bytes& certificateDER, const std::string& host) {
    if (certificateDER.empty() || !gtk_init_check(nullptr, nullptr)) return false;
    gchar* base64 = g_base64_encode(certificateDER.data(), certificateDER.size());
    std::string pem = "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t i = 0, n = std::strlen(base64); i < n; i += 64)
        pem.append(base64 + i, std::min<std::size_t>(64, n - i)).append("\n");
    pem += "-----END CERTIFICATE-----\n";
    g_free(base64);
    GError* gerror = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &gerror);
    if (!certificate) {
        if (gerror) g_error_free(gerror);
        return false;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), certificate, host.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_unref(certificate);
    return true;
}

}  // namespace platform::ui::web
