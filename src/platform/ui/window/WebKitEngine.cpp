// The WebKitGTK 4.1 engine (see platform/ui/web/WebKitEngine.h). With the
// window host, the one place that includes GTK.
#include "platform/ui/web/WebKitEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include <utility>

#include "platform/core/ErrorReporter.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/js/detail/EngineOptions.h"
#include "platform/ui/web/detail/MessagePlacement.h"
#include "platform/ui/web/detail/NavigationSource.h"
#include "platform/ui/window/detail/EmbeddedWidgets.h"

namespace platform::ui::web {
namespace {

constexpr const char* kErrorDomain = "WebKitEngineErrorDomain";
// The script world of the engine's own scripts: the page cannot reach it.
constexpr const char* kEngineWorld = "cardservices-engine";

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
    return NavigationAction{uri ? uri : "", targetsMainFrame, navigationTypeOf(action), std::nullopt};
}

std::string schemeOf(const std::string& url) {
    std::string scheme;
    for (char c : url) {
        if (c == ':') return scheme;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return {};
}

// Schemes whose documents WebKit shows itself: a navigation to one of them
// is decided as it comes. Any other scheme can only be handed on.
bool isShownScheme(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob";
}

// How many URLs of undecided frames are remembered (the oldest goes first).
constexpr std::size_t kMaxUndecidedURLs = 32;

// Scripts are handed to the page in a measured flow. A script that sets a
// timer (every reply of the page bridge does) leaves it waiting in the page,
// and WebKit's cost per script grows with the timers waiting: tens of
// thousands of them at once take minutes where a thousand take
// milliseconds. After every kScriptsPerFence scripts the engine asks, in
// its own script world, for a timer of its own and waits for it: it fires
// after the timers set before it, so once it has, those scripts' timers have
// run. At most kMaxUnfencedScripts scripts are past the last fence that
// fired; later ones wait, in order, in the engine.
constexpr std::size_t kScriptsPerFence = 256;
constexpr std::size_t kMaxUnfencedScripts = 1024;

// The handler, in the engine's script world, through which every document of
// a family reports itself and the user's input (see FamilyLedger). Page
// scripts can neither see nor call it.
constexpr const char* kFrameReportHandler = "cardservicesFrame";

// Runs at the start of every document, in every frame, in the engine's world.
// Page scripts can dispatch events of their own to its listeners (they reach
// every world), so what it reports only ever adds to what the engine counts:
// a document, again when it comes back from the back-forward cache (with its
// input, whose mark WebKit keeps with the document); the user's input in a
// frame (a trusted event); in a top document, the user's activation of one
// of its own links or forms (a trusted click or submit, read in this world).
constexpr const char* kFrameReportScript = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.cardservicesFrame;
  if (!handler) return;
  var top = window === window.top;
  var origin = "null";
  try {
    var o = self.origin;
    if (o && o !== "null") {
      var u = new URL(o);
      var port = u.port || (u.protocol === "https:" ? "443" : u.protocol === "http:" ? "80" : "");
      origin = u.protocol + "//" + u.hostname.toLowerCase() + (port ? ":" + port : "");
    }
  } catch (e) {}
  var post = function (report) {
    report.origin = origin;
    report.top = top;
    try { handler.postMessage(report); } catch (e) {}
  };
  var used = false;
  var input = function (event) {
    if (!event.isTrusted) return;
    used = true;
    post({kind: "input"});
  };
  post({kind: "document"});
  window.addEventListener("pageshow", function () {
    post({kind: "document"});
    if (used) post({kind: "input"});
  }, true);
  if (!top) {
    ["pointerdown", "pointerup", "mousedown", "mouseup", "click", "auxclick", "dblclick", "contextmenu",
     "keydown", "keyup", "keypress", "touchstart", "touchend", "dragstart", "dragend", "drop"].forEach(
      function (type) { window.addEventListener(type, input, true); });
    return;
  }
  var activated = function (url) {
    if (url) post({kind: "activation", url: String(url), source: String(document.URL)});
  };
  window.addEventListener("click", function (event) {
    if (!event.isTrusted || event.button !== 0) return;
    var path = event.composedPath();
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement) {
        if (node.hasAttribute("href")) activated(node.href);
        return;
      }
    }
  }, true);
  window.addEventListener("submit", function (event) {
    if (!event.isTrusted) return;
    try {
      var form = event.target, submitter = event.submitter || null;
      var has = function (name) { return submitter && submitter.hasAttribute(name); };
      var method = has("formmethod") ? submitter.formMethod : form.method;
      if (String(method).toLowerCase() !== "get") return;
      var action = new URL(has("formaction") ? submitter.formAction : form.action);
      action.search = new URLSearchParams(new FormData(form, submitter)).toString();
      activated(action.href);
    } catch (e) {}
  }, true);
})();
)JS";

// How long the views have to say which document they show.
constexpr guint kAskBoundMilliseconds = 3000;

// The members of the envelope in which the view script posts.
constexpr const char* kViewKeyMember = "cardservicesViewKey";
constexpr const char* kViewMessageMember = "message";

class WebKitEngine;

// The views that share one user content manager: a page and the windows it
// opened. WebKit names neither the view nor the frame of a script message,
// and the family's views share every handler one of them registered. So the
// family holds each handler name once and hears each message once. One more
// user script runs first at document start in each top frame: it gives the
// document a random identity and wraps the handlers' postMessage so that a
// body goes out as {cardservicesViewKey: identity, message: body}. Such a
// message is placed (MessagePlacement) on the view whose shown document has
// that identity, as that view's main frame's; the engine asks its views for
// their shown documents when it has to, and a view's answer holds until it
// commits another document. A message without the envelope (a
// frame's, or a handler named after the document began) is named by no one
// and goes to each view with a handler of its name. A name stays registered
// while any view of the family uses it.
class Family {
public:
    static Family& of(WebKitUserContentManager* manager) {
        static auto* families = new std::map<WebKitUserContentManager*, Family>();
        return (*families)[manager];
    }

    void join(WebKitUserContentManager* manager) {
        if (++members_ == 1) {
            // The first view: the family's own reports start.
            ledger_ = FamilyLedger();
            webkit_user_content_manager_register_script_message_handler_in_world(manager, kFrameReportHandler,
                                                                                 kEngineWorld);
            reportSignal_ =
                g_signal_connect(manager, (std::string("script-message-received::") + kFrameReportHandler).c_str(),
                                 G_CALLBACK(onFrameReport), nullptr);
            if (!trackerScript_)
                trackerScript_ = webkit_user_script_new_for_world(
                    kFrameReportScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kEngineWorld, nullptr, nullptr);
            install(manager);
        }
    }
    void leave(WebKitUserContentManager* manager) {
        if (--members_ > 0) return;
        if (reportSignal_) g_signal_handler_disconnect(manager, reportSignal_);
        reportSignal_ = 0;
        webkit_user_content_manager_unregister_script_message_handler_in_world(manager, kFrameReportHandler,
                                                                               kEngineWorld);
        if (trackerScript_) webkit_user_script_unref(trackerScript_);
        trackerScript_ = nullptr;
        ledger_ = FamilyLedger();
        webkit_user_content_manager_remove_all_scripts(manager);
        if (viewScript_) webkit_user_script_unref(viewScript_);
        viewScript_ = nullptr;
        for (WebKitUserScript* script : pageScripts_) webkit_user_script_unref(script);
        pageScripts_.clear();
        for (const auto& [name, signal] : signals_) g_signal_handler_disconnect(manager, signal);
        signals_.clear();
        names_.clear();
        placement_ = MessagePlacement();
        ask_.reset();
    }

    // The scripts of the page (the family's first view): after the view
    // script, in the order given.
    void addPageScript(WebKitUserContentManager* manager, WebKitUserScript* script) {
        pageScripts_.push_back(webkit_user_script_ref(script));
        webkit_user_content_manager_add_script(manager, script);
    }
    void removePageScripts(WebKitUserContentManager* manager) {
        for (WebKitUserScript* script : pageScripts_) webkit_user_script_unref(script);
        pageScripts_.clear();
        install(manager);
    }

    int members() const { return members_; }
    // The views of the family, in the order they joined (the page first).
    void enlist(WebKitEngine* engine) {
        engines_.push_back(engine);
        numbers_[engine] = nextNumber_;
        placement_.viewChanged(nextNumber_++);
    }
    void dismiss(WebKitEngine* engine);
    // A view committed a document: what it answered no longer holds, and
    // it is asked at once.
    void documentChanged(WebKitEngine* engine) {
        placement_.viewChanged(numbers_[engine]);
        if (placement_.needsAsk()) askViews();
    }
    // The view's main frame committed a new document. With one view in the
    // family, every frame counted was in the document it replaced; with more,
    // the engine cannot tell whose they were, and they stay counted.
    void topDocumentCommitted() {
        if (members_ == 1) ledger_.newTopDocument();
    }
    // Messages that may be the view's wait to be placed.
    bool isPlacing(WebKitEngine* engine) { return placement_.waitingFor(numbers_[engine]) > 0; }
    // What the family's documents reported of themselves.
    const FamilyLedger& ledger() const { return ledger_; }

    void use(WebKitUserContentManager* manager, const std::string& name) {
        if (names_[name]++ > 0) return;
        webkit_user_content_manager_register_script_message_handler(manager, name.c_str());
        auto* data = new std::pair<WebKitUserContentManager*, std::string>(manager, name);
        signals_[name] = g_signal_connect_data(
            manager, ("script-message-received::" + name).c_str(), G_CALLBACK(onScriptMessage), data,
            [](gpointer d, GClosure*) { delete static_cast<std::pair<WebKitUserContentManager*, std::string>*>(d); },
            GConnectFlags(0));
        rebuild(manager);
    }
    void release(WebKitUserContentManager* manager, const std::string& name) {
        auto it = names_.find(name);
        if (it == names_.end() || --it->second > 0) return;
        names_.erase(it);
        if (auto signal = signals_.find(name); signal != signals_.end()) {
            g_signal_handler_disconnect(manager, signal->second);
            signals_.erase(signal);
        }
        webkit_user_content_manager_unregister_script_message_handler(manager, name.c_str());
        rebuild(manager);
    }

private:
    static void onScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data);
    // Hands settled messages to their views, and asks the views when a
    // message waits for their answers.
    void deliver(std::vector<MessagePlacement::Outcome> outcomes);
    void askViews();

    static void onFrameReport(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer) {
        Value report = valueOfJSC(webkit_javascript_result_get_js_value(result));
        if (!report.isDictionary()) return;
        const Dictionary& fields = report.dictionaryRef();
        auto text = [&](const char* key) {
            const Value* value = fields.find(key);
            return value && value->isString() ? value->stringRef() : std::string();
        };
        const Value* top = fields.find("top");
        if (!top || !top->asBool()) return;
        FamilyLedger& ledger = of(manager).ledger_;
        const std::string kind = text("kind");
        if (kind == "document")
            ledger.documentShown(text("origin"), *top->asBool());
        else if (kind == "input")
            ledger.userInput(*top->asBool());
        else if (kind == "activation" && *top->asBool())
            ledger.activation(text("url"), text("source"));
    }

    // The engine's own report script first, then the view script, so that its
    // wrapper is the one that posts (a page script may wrap it in turn), then
    // the page's scripts.
    void install(WebKitUserContentManager* manager) {
        webkit_user_content_manager_remove_all_scripts(manager);
        if (trackerScript_) webkit_user_content_manager_add_script(manager, trackerScript_);
        if (viewScript_) webkit_user_content_manager_add_script(manager, viewScript_);
        for (WebKitUserScript* script : pageScripts_) webkit_user_content_manager_add_script(manager, script);
    }

    void rebuild(WebKitUserContentManager* manager) {
        if (viewScript_) webkit_user_script_unref(viewScript_);
        viewScript_ = nullptr;
        if (names_.empty()) {
            install(manager);
            return;
        }
        std::string names;
        for (const auto& [name, count] : names_)
            names += (names.empty() ? "" : ",") + *json::write(Value(name), {.fragmentsAllowed = true});
        const std::string source = R"JS((function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  var apply = Reflect.apply, words = new Uint32Array(4), identity = "";
  crypto.getRandomValues(words);
  for (var i = 0; i < words.length; i++) identity += ("0000000" + words[i].toString(16)).slice(-8);
  [)JS" + names + R"JS(].forEach(function (name) {
    var handler = handlers[name];
    if (!handler || typeof handler.postMessage !== "function") return;
    var post = handler.postMessage;
    Object.defineProperty(handler, "postMessage", {
      value: function (body) {
        var envelope = {};
        envelope[")JS" + std::string(kViewKeyMember) +
                                   R"JS("] = identity;
        envelope[")JS" + std::string(kViewMessageMember) +
                                   R"JS("] = body === undefined ? null : body;
        return apply(post, handler, [envelope]);
      },
      // A page script may wrap it in turn (what it posts still goes out
      // through this wrapper, in the envelope).
      writable: false, enumerable: false, configurable: true
    });
  });
  Object.defineProperty(window, "__cardservicesDocument", {
    value: function () { return identity; },
    writable: false, enumerable: false, configurable: false
  });
})();
)JS";
        viewScript_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        install(manager);
    }

    int members_ = 0;
    std::map<std::string, int> names_;
    std::map<std::string, gulong> signals_;
    std::vector<WebKitEngine*> engines_;
    // Each view's number in the placement (never reused).
    std::map<WebKitEngine*, int> numbers_;
    int nextNumber_ = 0;
    MessagePlacement placement_;
    // The views asked, by their numbers, and the answers so far.
    struct Ask;
    std::shared_ptr<Ask> ask_;
    WebKitUserScript* trackerScript_ = nullptr;
    gulong reportSignal_ = 0;
    FamilyLedger ledger_;
    WebKitUserScript* viewScript_ = nullptr;
    std::vector<WebKitUserScript*> pageScripts_;
};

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
    void reload() override {
        ++ownHistoryNavigations_;
        webkit_web_view_reload(view_);
    }
    bool canGoBack() const override { return webkit_web_view_can_go_back(view_); }
    void goBack() override {
        ++ownHistoryNavigations_;
        webkit_web_view_go_back(view_);
    }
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

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data);
    static gboolean onTLSErrors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                                gpointer data);
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    static void onClose(WebKitWebView*, gpointer data);
    static void onURIChanged(WebKitWebView*, GParamSpec*, gpointer data);
    static gboolean decideResponse(WebKitEngine& engine, WebKitResponsePolicyDecision* decision);
    // Whether a redirect to `url` is the main frame's: WebKit moves the
    // view's URL to the target of the main frame's redirect before asking,
    // and to nothing else while a load is under way.
    bool isMainFrameRedirect(const std::string& url) const;
    // The source of a navigation (NavigationAction::sourceURL), named by the
    // rules of detail/NavigationSource.h from the request, the redirect and what the
    // family's documents reported; empty when it cannot be named. `opens`:
    // the navigation opens a new window.
    std::string sourceOf(WebKitNavigationAction* action, const std::string& url, bool redirect,
                         bool opens = false) const;
    // Asks the delegate about a navigation once the engine has placed it.
    void askAboutNavigation(const NavigationAction& action, std::function<void(NavigationActionPolicy)> answer);
    // Finds out, a task later in the page, whether an undecided URL was a
    // sub-frame's.
    void settleUndecided(const std::string& url);
    // Hands the page the scripts waiting while there is room.
    void sendWaitingScripts();
    void sendScript(std::string script, EvaluationCompletion completion);
    void sendFence();
    // Calls `then` with the engine (if it lives) once a timer of its own,
    // set now in the engine's script world, has fired: after the page's
    // timers set before it.
    void afterEngineTimer(int milliseconds, std::function<void(WebKitEngine&)> then);
    // A new document: what waited for the old one is not evaluated in it.
    void dropWaitingScripts();

public:
    // A message the family placed on this view (main frame), or one no one
    // is named for (frame unknown), for the handler of its name.
    void receive(const std::string& name, Value body, bool placed);
    // Asks the shown document for its identity (see Family); "" when it has
    // none or does not answer.
    void askShownDocument(std::function<void(std::string)> answer);
    // Reports the end of the load that waited for the document's messages.
    void reportWaitingFinish();

private:
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    // A child window's scripts are its opener's.
    bool ownsScripts_ = true;
    // A window the page opened, and the source named when it was opened.
    bool isWindow_ = false;
    std::optional<std::string> openerSource_;
    std::map<std::string, std::weak_ptr<ScriptMessageHandler>> handlers_;
    // The load ended while the family placed messages: reported once they are.
    bool finishWaits_ = false;
    std::weak_ptr<NavigationDelegate> navigationDelegate_;
    std::weak_ptr<UIDelegate> uiDelegate_;
    std::string userAgent_;
    bool committed_ = false;
    bool committedOnce_ = false;
    bool failed_ = false;
    bool provisional_ = false;
    std::string committedURL_;
    // Which frame a navigation targets: WebKitGTK does not say. A navigation
    // we started ourselves (loadURL, reload, goBack) is the main frame's; so
    // is the main resource of the main frame once its answer arrives
    // (WebKit flags that response), and a URL WebKit cannot show that the
    // main frame then fails to load. Any other navigation is decided as a
    // sub-frame's until one of those shows otherwise.
    std::string ownLoadURL_;
    int ownHistoryNavigations_ = 0;
    std::string mainFrameDecidedURL_;
    // URLs of schemes WebKit cannot show, let through to learn from the
    // main frame's failure whether the main frame asked for them.
    std::vector<NavigationAction> undecided_;
    // The URL the main frame's load asked for, while it is provisional.
    std::string provisionalURL_;
    int width_ = 0;
    int height_ = 0;
    // The measured flow of scripts (see kScriptsPerFence).
    struct WaitingScript {
        std::string script;
        EvaluationCompletion completion;
    };
    std::deque<WaitingScript> waitingScripts_;
    std::size_t unfencedScripts_ = 0;
    std::size_t scriptsSinceFence_ = 0;
    // How many scripts each fence in flight covers, oldest first.
    std::deque<std::size_t> fences_;
    // Counts documents: a fence of an earlier one covers nothing.
    std::uint64_t document_ = 0;
    // Handlers hold the engine weakly through this.
    std::shared_ptr<std::weak_ptr<WebKitEngine>> self_;
};

std::shared_ptr<WebKitEngine> WebKitEngine::make(int width, int height, WebKitWebView* related, ErrorPtr* error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        setError(error, Error::withDescription(kErrorDomain, 1, "GTK cannot open the display"));
        return nullptr;
    }
    platform::detail::preferPollingEngineTraps();
    auto engine = std::shared_ptr<WebKitEngine>(new WebKitEngine());
    engine->width_ = width;
    engine->height_ = height;
    engine->self_ = std::make_shared<std::weak_ptr<WebKitEngine>>(engine);
    // A window the page opens runs with its opener's user content manager
    // (WebKit gives the new page the opener's, whatever the view is made
    // with): the two share scripts and message handlers, and the engine
    // tells their messages apart itself (see Family).
    if (related) {
        engine->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related));
        engine->ownsScripts_ = false;
        engine->isWindow_ = true;
    } else {
        engine->content_ = webkit_user_content_manager_new();
        engine->view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(engine->content_));
        g_object_unref(engine->content_);
    }
    g_object_ref_sink(engine->view_);
    // Pages open their child windows from script (the UI delegate decides).
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(engine->view_), TRUE);
    engine->content_ = webkit_web_view_get_user_content_manager(engine->view_);
    Family::of(engine->content_).join(engine->content_);
    Family::of(engine->content_).enlist(engine.get());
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
    Family& family = Family::of(content_);
    family.dismiss(this);
    for (auto& [name, entry] : handlers_) family.release(content_, name);
    family.leave(content_);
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

void WebKitEngine::addScriptMessageHandler(std::weak_ptr<ScriptMessageHandler> handler, const std::string& name) {
    auto it = handlers_.find(name);
    if (it != handlers_.end()) {
        it->second = std::move(handler);
        return;
    }
    Family::of(content_).use(content_, name);
    handlers_[name] = std::move(handler);
}

void WebKitEngine::removeScriptMessageHandler(const std::string& name) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    Family::of(content_).release(content_, name);
    handlers_.erase(it);
}

void WebKitEngine::receive(const std::string& name, Value body, bool placed) {
    auto it = handlers_.find(name);
    if (it == handlers_.end()) return;
    auto handler = it->second.lock();
    if (!handler) return;
    FrameInfo frame;
    if (placed) {
        frame.isMainFrame = true;
        frame.origin = originOfURL(committedURL_);
    }
    // The handler may remove itself or this engine's last reference.
    auto keep = shared_from_this();
    handler->didReceiveScriptMessage(*this, ScriptMessage{name, std::move(body), frame});
}

void WebKitEngine::reportWaitingFinish() {
    if (!std::exchange(finishWaits_, false)) return;
    auto keep = shared_from_this();
    if (auto delegate = navigationDelegate_.lock()) delegate->didFinishNavigation(*this);
}

void WebKitEngine::askShownDocument(std::function<void(std::string)> answer) {
    static const std::string script = "window.__cardservicesDocument ? window.__cardservicesDocument() : null";
    auto* pending = new std::function<void(std::string)>(std::move(answer));
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(
                static_cast<std::function<void(std::string)>*>(data));
            GError* gerror = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &gerror);
            std::string identity;
            if (value && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                identity = text ? text : "";
                g_free(text);
            }
            if (gerror) g_error_free(gerror);
            if (value) g_object_unref(value);
            (*done)(identity);
        },
        pending);
}

// ---- the family's messages ----

struct Family::Ask {
    std::map<int, std::string> answers;
    std::map<int, WebKitEngine*> views;
    int remaining = 0;
    bool done = false;
};

void Family::dismiss(WebKitEngine* engine) {
    std::erase(engines_, engine);
    if (auto number = numbers_.find(engine); number != numbers_.end()) {
        placement_.viewGone(number->second);
        numbers_.erase(number);
    }
    if (ask_)
        for (auto& [number, view] : ask_->views)
            if (view == engine) view = nullptr;
}

void Family::onScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
    const auto* named = static_cast<std::pair<WebKitUserContentManager*, std::string>*>(data);
    Family& family = of(manager);
    Value body = valueOfJSC(webkit_javascript_result_get_js_value(result));
    const Value* identity = body.isDictionary() ? body.dictionaryRef().find(kViewKeyMember) : nullptr;
    if (!identity) {
        // Named by no one: each view with a handler of the name hears it.
        const std::vector<WebKitEngine*> engines = family.engines_;
        for (WebKitEngine* engine : engines)
            if (std::find(family.engines_.begin(), family.engines_.end(), engine) != family.engines_.end())
                engine->receive(named->second, body, false);
        return;
    }
    const Value* inner = body.dictionaryRef().find(kViewMessageMember);
    MessagePlacement::Message message{named->second, inner ? *inner : Value::null(),
                                      identity->isString() ? identity->stringRef() : std::string()};
    family.deliver(family.placement_.post(std::move(message)));
}

void Family::deliver(std::vector<MessagePlacement::Outcome> outcomes) {
    for (auto& outcome : outcomes) {
        if (!outcome.view) {
            platform::reportWarning(
                __func__, __LINE__,
                "Refused a script message to " + outcome.message.name + ": " + outcome.refusedBecause);
            continue;
        }
        for (const auto& [engine, number] : numbers_)
            if (number == *outcome.view) {
                engine->receive(outcome.message.name, std::move(outcome.message.body), true);
                break;
            }
    }
    if (placement_.needsAsk()) askViews();
    // A view's load that ended while its messages waited ends now, unless
    // some still wait.
    const std::vector<WebKitEngine*> engines = engines_;
    for (WebKitEngine* engine : engines)
        if (std::find(engines_.begin(), engines_.end(), engine) != engines_.end() && !isPlacing(engine))
            engine->reportWaitingFinish();
}

void Family::askViews() {
    placement_.asked();
    auto ask = std::make_shared<Ask>();
    ask_ = ask;
    for (WebKitEngine* engine : engines_) ask->views[numbers_[engine]] = engine;
    ask->remaining = static_cast<int>(ask->views.size());
    auto finish = [this, ask] {
        if (ask->done || ask_ != ask) return;
        ask->done = true;
        ask_.reset();
        // Views that went meanwhile answer nothing.
        std::map<int, std::string> answers;
        for (const auto& [number, view] : ask->views)
            if (view && ask->answers.count(number)) answers[number] = ask->answers[number];
        deliver(placement_.answered(answers));
    };
    if (ask->remaining == 0) {
        finish();
        return;
    }
    for (const auto& entry : ask->views) {
        const auto number = entry.first;
        entry.second->askShownDocument([ask, number, finish](std::string identity) {
            ask->answers[number] = std::move(identity);
            if (--ask->remaining == 0) finish();
        });
    }
    // A view that does not answer within the bound answers nothing.
    struct Timeout {
        std::weak_ptr<Ask> ask;
        std::function<void()> finish;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kAskBoundMilliseconds,
        [](gpointer d) -> gboolean {
            auto* t = static_cast<Timeout*>(d);
            if (auto ask = t->ask.lock(); ask && !ask->done) t->finish();
            return G_SOURCE_REMOVE;
        },
        new Timeout{ask, finish}, [](gpointer d) { delete static_cast<Timeout*>(d); });
}

void WebKitEngine::addUserScript(const UserScript& script) {
    // A child window runs its opener's scripts (see make).
    if (!ownsScripts_) return;
    WebKitUserScript* userScript = webkit_user_script_new(
        script.source.c_str(),
        script.forMainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        script.injectionTime == UserScriptInjectionTime::AtDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                                         : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
        nullptr, nullptr);
    Family::of(content_).addPageScript(content_, userScript);
    webkit_user_script_unref(userScript);
}

void WebKitEngine::removeAllUserScripts() {
    if (!ownsScripts_) return;
    Family::of(content_).removePageScripts(content_);
}

void WebKitEngine::loadURL(const std::string& url) {
    provisional_ = true;
    ownLoadURL_ = url;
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
    if (waitingScripts_.empty() && unfencedScripts_ < kMaxUnfencedScripts) {
        sendScript(script, std::move(completion));
        return;
    }
    waitingScripts_.push_back(WaitingScript{script, std::move(completion)});
}

void WebKitEngine::sendWaitingScripts() {
    while (!waitingScripts_.empty() && unfencedScripts_ < kMaxUnfencedScripts) {
        WaitingScript next = std::move(waitingScripts_.front());
        waitingScripts_.pop_front();
        sendScript(std::move(next.script), std::move(next.completion));
    }
}

void WebKitEngine::dropWaitingScripts() {
    ++document_;
    unfencedScripts_ = 0;
    scriptsSinceFence_ = 0;
    fences_.clear();
    auto waiting = std::exchange(waitingScripts_, {});
    for (auto& dropped : waiting)
        if (dropped.completion)
            dropped.completion(Value(),
                               Error::withDescription(kErrorDomain, 3, "The page changed before the script could run"));
}

void WebKitEngine::sendFence() {
    fences_.push_back(std::exchange(scriptsSinceFence_, 0));
    afterEngineTimer(0, [document = document_](WebKitEngine& engine) {
        if (document != engine.document_ || engine.fences_.empty()) return;
        engine.unfencedScripts_ -= std::min(engine.unfencedScripts_, engine.fences_.front());
        engine.fences_.pop_front();
        engine.sendWaitingScripts();
    });
}

void WebKitEngine::afterEngineTimer(int milliseconds, std::function<void(WebKitEngine&)> then) {
    struct After {
        std::weak_ptr<WebKitEngine> engine;
        std::function<void(WebKitEngine&)> then;
    };
    const std::string script =
        "await new Promise(function (r) { setTimeout(r, " + std::to_string(milliseconds) + "); }); return 0;";
    webkit_web_view_call_async_javascript_function(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, kEngineWorld, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<After> after(static_cast<After*>(data));
            GError* gerror = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &gerror);
            if (gerror) g_error_free(gerror);
            if (value) g_object_unref(value);
            if (auto engine = after->engine.lock()) after->then(*engine);
        },
        new After{*self_, std::move(then)});
}

void WebKitEngine::sendScript(std::string script, EvaluationCompletion completion) {
    ++unfencedScripts_;
    ++scriptsSinceFence_;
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
    // The fence goes after the script it closes.
    if (scriptsSinceFence_ >= kScriptsPerFence) sendFence();
}

gboolean WebKitEngine::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decideResponse(*engine, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    auto delegate = engine->navigationDelegate_.lock();
    auto* navigationDecision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigationDecision);
    NavigationAction navigation = actionOf(action, false);
    const bool redirect = webkit_navigation_action_is_redirect(action);
    navigation.sourceURL =
        engine->sourceOf(action, navigation.url, redirect, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    // Ours: the load we asked for, or a reload or step back we asked for.
    bool ours = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !redirect) {
        if (!engine->ownLoadURL_.empty() && navigation.url == engine->ownLoadURL_) {
            ours = true;
            engine->ownLoadURL_.clear();
        } else if (engine->ownHistoryNavigations_ > 0 &&
                   (navigation.type == NavigationType::Reload || navigation.type == NavigationType::BackForward)) {
            ours = true;
            --engine->ownHistoryNavigations_;
        }
    }
    const bool shown = isShownScheme(schemeOf(navigation.url));
    if (ours) {
        navigation.targetsMainFrame = true;
        engine->mainFrameDecidedURL_ = navigation.url;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && redirect && shown &&
               engine->isMainFrameRedirect(navigation.url)) {
        // The main frame's load was sent on by its server: decided now as
        // the main frame's, before anything of it is requested.
        navigation.targetsMainFrame = true;
        engine->mainFrameDecidedURL_ = navigation.url;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !shown) {
        // A URL WebKit cannot show, from a frame we cannot name: WebKit tries
        // it; in a sub-frame that fails inside the frame and ends there, in
        // the main frame the failure names the URL (onLoadFailed), and only
        // then does the delegate hear of it, as the main frame's.
        auto& undecided = engine->undecided_;
        if (undecided.size() >= kMaxUndecidedURLs) undecided.erase(undecided.begin());
        // Still waiting while its targetsMainFrame stays set.
        undecided.push_back(navigation);
        undecided.back().targetsMainFrame = true;
        webkit_policy_decision_use(decision);
        engine->settleUndecided(navigation.url);
        return TRUE;
    }
    // Anything else (and every new window, whichever frame opened it) is
    // decided as a sub-frame's navigation.
    if (!delegate) {
        if (ours) engine->provisionalURL_ = navigation.url;
        return FALSE;
    }
    g_object_ref(decision);
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<WebKitEngine> weak = engine;
    delegate->decidePolicyForNavigationAction(
        *engine, navigation, [decision, answered, weak, ours, url = navigation.url](NavigationActionPolicy policy) {
            if (*answered) return;
            *answered = true;
            if (policy == NavigationActionPolicy::Allow) {
                // The URL our own load asks for, to tell a refused load by.
                if (auto self = weak.lock(); self && ours) self->provisionalURL_ = url;
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            g_object_unref(decision);
        });
    return TRUE;
}

gboolean WebKitEngine::decideResponse(WebKitEngine& engine, WebKitResponsePolicyDecision* decision) {
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string url = uri ? uri : "";
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        // A sub-frame never gets a document of a scheme it was not allowed.
        for (const auto& undecided : engine.undecided_) {
            if (undecided.url == url) {
                webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
                return TRUE;
            }
        }
        return FALSE;
    }
    engine.provisionalURL_ = url;
    // The main frame's own document: a navigation first decided as a
    // sub-frame's (one the page started, or a redirect) is decided again,
    // now as the main frame's.
    if (url == engine.mainFrameDecidedURL_ || !engine.navigationDelegate_.lock()) return FALSE;
    engine.mainFrameDecidedURL_ = url;
    g_object_ref(decision);
    engine.askAboutNavigation(NavigationAction{url, true, NavigationType::Other, std::string()},
                              [decision](NavigationActionPolicy policy) {
                                  auto* d = WEBKIT_POLICY_DECISION(decision);
                                  if (policy == NavigationActionPolicy::Allow &&
                                      webkit_response_policy_decision_is_mime_type_supported(decision))
                                      webkit_policy_decision_use(d);
                                  else
                                      webkit_policy_decision_ignore(d);
                                  g_object_unref(decision);
                              });
    return TRUE;
}

bool WebKitEngine::isMainFrameRedirect(const std::string& url) const {
    const char* shown = webkit_web_view_get_uri(view_);
    return provisional_ && webkit_web_view_is_loading(view_) && shown && url == shown;
}

std::string WebKitEngine::sourceOf(WebKitNavigationAction* action, const std::string& url, bool redirect,
                                   bool opens) const {
    NavigationFacts facts;
    facts.url = url;
    facts.isWindow = isWindow_;
    facts.shownURL = committedOnce_ ? committedURL_ : std::string();
    facts.opensWindow = opens;
    facts.openerSource = openerSource_;
    facts.userGesture = webkit_navigation_action_is_user_gesture(action);
    facts.redirect = redirect;
    if (redirect && isMainFrameRedirect(url)) {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view_);
        const char* redirecting = resource ? webkit_web_resource_get_uri(resource) : nullptr;
        if (redirecting && url != redirecting) facts.redirectingURL = redirecting;
    }
    const std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https") {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
        const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
        if (referrer) facts.referrer = referrer;
    }
    const Family& family = Family::of(content_);
    facts.views = family.members();
    return nameNavigationSource(facts, family.ledger()).url;
}

void WebKitEngine::settleUndecided(const std::string& url) {
    // A round trip through the main frame's script, a moment later: WebKit has
    // by then gone on with the navigation it was told to use, so a main
    // frame that asked for the URL has failed its load (onLoadFailed takes
    // the URL out). A URL still waiting was a sub-frame's: the delegate
    // hears of it as such (the frame's load is over, whatever it answers).
    afterEngineTimer(100, [url](WebKitEngine& engine) {
        auto& undecided = engine.undecided_;
        auto it = std::find_if(undecided.begin(), undecided.end(), [&](const NavigationAction& action) {
            return action.url == url && action.targetsMainFrame;
        });
        if (it == undecided.end()) return;
        // Kept, marked as asked: a main-frame failure that still comes
        // is taken as the main frame's all the same.
        it->targetsMainFrame = false;
        NavigationAction action = *it;
        // Which frame's document asked is not known.
        action.sourceURL = std::string();
        engine.askAboutNavigation(action, [](NavigationActionPolicy) {});
    });
}

void WebKitEngine::askAboutNavigation(const NavigationAction& action,
                                      std::function<void(NavigationActionPolicy)> answer) {
    auto delegate = navigationDelegate_.lock();
    if (!delegate) {
        answer(NavigationActionPolicy::Allow);
        return;
    }
    auto answered = std::make_shared<bool>(false);
    delegate->decidePolicyForNavigationAction(*this, action,
                                              [answer = std::move(answer), answered](NavigationActionPolicy policy) {
                                                  if (*answered) return;
                                                  *answered = true;
                                                  answer(policy);
                                              });
}

void WebKitEngine::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto engine = engineOf(data);
    if (!engine) return;
    auto delegate = engine->navigationDelegate_.lock();
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            engine->reportWaitingFinish();
            engine->committed_ = false;
            engine->failed_ = false;
            engine->provisional_ = true;
            if (delegate) delegate->didStartProvisionalNavigation(*engine);
            break;
        case WEBKIT_LOAD_REDIRECTED: {
            const char* uri = webkit_web_view_get_uri(engine->view_);
            if (uri) engine->provisionalURL_ = uri;
            break;
        }
        case WEBKIT_LOAD_COMMITTED: {
            engine->dropWaitingScripts();
            const char* uri = webkit_web_view_get_uri(engine->view_);
            const std::string asked = std::exchange(engine->provisionalURL_, std::string());
            if (uri && std::strcmp(uri, "about:blank") == 0 && !asked.empty() && asked != "about:blank") {
                // WebKit refuses some URLs (a blocked port, for one) by
                // showing an empty document in their place: that load failed.
                engine->failed_ = true;
                engine->provisional_ = false;
                Family::of(engine->content_).topDocumentCommitted();
                NavigationError refused{kErrorDomain, 2, "The engine refused to load the URL", asked, false};
                if (delegate) delegate->didFailProvisionalNavigation(*engine, refused);
                break;
            }
            engine->committed_ = true;
            engine->committedOnce_ = true;
            engine->provisional_ = false;
            engine->committedURL_ = uri ? uri : "";
            Family::of(engine->content_).documentChanged(engine.get());
            Family::of(engine->content_).topDocumentCommitted();
            if (delegate) delegate->didCommitNavigation(*engine);
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            engine->provisional_ = false;
            if (engine->failed_) break;
            // What the document posted before its load ended is delivered
            // before the end is reported.
            if (Family::of(engine->content_).isPlacing(engine.get())) {
                engine->finishWaits_ = true;
                break;
            }
            if (delegate) delegate->didFinishNavigation(*engine);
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
    engine->provisionalURL_.clear();
    const std::string failingURL = uri ? uri : "";
    auto& undecided = engine->undecided_;
    auto it = std::find_if(undecided.begin(), undecided.end(),
                           [&](const NavigationAction& action) { return action.url == failingURL; });
    if (it != undecided.end() && !engine->committed_) {
        // The main frame asked for a URL WebKit cannot show: now the
        // delegate decides it as the main frame's (the load is over either
        // way), and the load ends as cancelled by that decision. Its source
        // is the one every navigation to that URL still remembered names;
        // when they differ (a frame asked for the same URL) no one is named.
        NavigationAction action = *it;
        for (auto other = it + 1; other != undecided.end(); ++other)
            if (other->url == failingURL && other->sourceURL != action.sourceURL) action.sourceURL = std::string();
        undecided.erase(std::remove_if(undecided.begin(), undecided.end(),
                                       [&](const NavigationAction& a) { return a.url == failingURL; }),
                        undecided.end());
        action.targetsMainFrame = true;
        engine->askAboutNavigation(action, [](NavigationActionPolicy) {});
        if (auto delegate = engine->navigationDelegate_.lock())
            delegate->didFailProvisionalNavigation(
                *engine, NavigationError{kErrorDomain, 3, "The navigation was handed on", failingURL, true});
        return TRUE;
    }
    NavigationError failure{
        g_quark_to_string(error->domain), error->code, error->message ? error->message : "", failingURL,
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
    std::weak_ptr<WebKitEngine> weak = engine;
    delegate->didReceiveAuthenticationChallenge(
        *engine, challenge,
        [view, certificate, host, failingURI, answered, weak](AuthChallengeDisposition disposition) {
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
                    std::weak_ptr<WebKitEngine> engine;
                    std::string uri;
                };
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer d) -> gboolean {
                        auto* r = static_cast<Reload*>(d);
                        if (auto engine = r->engine.lock()) engine->loadURL(r->uri);
                        return G_SOURCE_REMOVE;
                    },
                    new Reload{weak, failingURI}, [](gpointer d) { delete static_cast<Reload*>(d); });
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
    NavigationAction navigation = actionOf(action, true);
    // Which document opened the window, as far as the engine can name it.
    navigation.sourceURL = engine->sourceOf(action, navigation.url, false, true);
    auto child = std::dynamic_pointer_cast<WebKitEngine>(delegate->createWebView(*engine, navigation));
    if (!child) return nullptr;
    // The window's first navigation is its opener's.
    child->openerSource_ = navigation.sourceURL;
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
