// ORVOBridge: connects the scripts of one hosted web page to native code.
//
// It prepares a web engine: four script message handlers ("_orvoLog",
// "_orvoNative", "_orvoClose", "_orvoInjectCallback"), each removed and then
// added so that a new bridge replaces an earlier one on the same engine, and
// the one unified user script assembled from the page script resources of
// the main bundle ("window_close", "bridge", each plug-in's script,
// "ORVOReady"). A request to "_orvoNative" goes to the page's plug-in manager
// and its answer is written back into the page through
// window.orvoBridge.callbacksFromNative; events go through
// window.orvoBridge.dispatchEvent; console lines and window.close are
// relayed; a web mini-app's own script is fetched and run once per document.
//
// Which messages it acts on: only those of the page's main frame, while the
// main frame shows the page's origin (scheme, host and port of the mini-app's
// launch URL, or of the page URL for a plain page) over https only. WebKitGTK
// does not say which frame posted a message, so a second user script, injected
// into the top frame only, holds a random token made for this bridge and wraps
// every body the top frame posts to the four handlers as {"orvoFrameToken":
// token, "body": body}; it does so only in a document of the page's origin, so
// an empty document another origin made in the view never holds the token. A
// message without the token (a sub-frame's, whatever its origin) is dropped
// with a WARN line, as is one posted while the main frame shows another
// origin. An engine that names a message's frame as its main frame (the
// WebKitGTK engine does, per view: a window the page opens shares its
// opener's scripts and handlers) is taken at its word in place of the token;
// so a window's bridge answers only that window's documents, and the
// opener's only the opener's. Replies and events are evaluated only after the
// main frame's origin is checked again.
//
// Log lines and ORVOWebviewLogsNotification texts show URLs without their
// query and fragment, and requests by callback ID, service, action and the
// length of their arguments. Main thread, except that plug-ins may answer on
// any thread (the reply is then evaluated on the main queue).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/web/WebEngine.h"
#include "webapps/bridge/ORVOBridgeMessages.h"
#include "webapps/registry/ORVOShophookMetaData.h"

CARDSERVICES_API_BEGIN

class ORVOBridge;
class ORVOFileDataProvider;
class ORVOJSPluginManager;

// Posted for every accepted script message (object: the listener) and for
// each console line and window.close (object: the bridge), from a background
// queue, with the text under the user-info key "log".
extern const char* const ORVOWebviewLogsNotification;

// Where the bridge reads its page script resources and the mini-app script:
// ORVOFileDataProvider in the application (forProvider), a fake in tests.
class ORVOBridgeFileSource {
public:
    using Completion = std::function<void(platform::ErrorPtr error, std::optional<platform::Bytes> data)>;
    virtual ~ORVOBridgeFileSource() = default;
    // The bytes of a local file (a main-bundle resource).
    virtual std::optional<platform::Bytes> dataForFileAtLocalFilePath(const std::string& path) = 0;
    // The bytes at the URL, from the cache at once or fetched (the completion
    // may then run on any thread); no data when the fetch failed.
    virtual void fileDataForFileWithURL(const platform::Url& url, bool shouldFetchAlways, Completion completion) = 0;

    static std::shared_ptr<ORVOBridgeFileSource> forProvider(std::shared_ptr<ORVOFileDataProvider> provider);
};

class ORVOBridgeDelegate {
public:
    virtual ~ORVOBridgeDelegate() = default;
    // The page asked for the mini-app script and the record has a script URL.
    virtual void bridgeDidStartScriptInjection(ORVOBridge& bridge) = 0;
    // The mini-app script was evaluated without error.
    virtual void bridgeDidFinishScriptInjection(ORVOBridge& bridge) = 0;
    // Optional: the page called window.close. False: not answered.
    virtual bool bridgeDidReceiveCloseFromWindow(ORVOBridge&) { return false; }
    // Optional: the mini-app script could not be fetched, or the page left
    // the document that asked for it before it came; nothing was evaluated
    // and no finish follows for this request. False: not answered.
    virtual bool bridgeDidFailScriptInjection(ORVOBridge&, const platform::ErrorPtr&) { return false; }
};

class ORVOJSMessageListener;

class ORVOJSMessageListenerDelegate {
public:
    virtual ~ORVOJSMessageListenerDelegate() = default;
    // The body the page meant, when the message comes from a sender the
    // delegate accepts; nullopt drops the message (the delegate logs why).
    virtual std::optional<platform::Value> bodyOfAcceptedMessage(ORVOJSMessageListener& listener,
                                                                 platform::ui::web::WebEngine& engine,
                                                                 const platform::ui::web::ScriptMessage& message) = 0;
    // A decoded message: the request record (a Value holding an
    // ORVOBridgeMessageFromJS) for "_orvoNative", the body for the others.
    virtual void JSMessageListener(ORVOJSMessageListener& listener, const platform::Value& message,
                                   const std::string& handlerName) = 0;
    // A request read from "_orvoNative"; by default handed to
    // JSMessageListener as a Value holding it.
    virtual void JSMessageListenerDidReadRequest(ORVOJSMessageListener& listener,
                                                 const ORVOBridgeMessageFromJSPtr& request,
                                                 const std::string& handlerName) {
        JSMessageListener(listener, platform::Value(request), handlerName);
    }
};

// One script message handler of the bridge. With a model (isRequest) the
// body is read into ORVOBridgeMessageFromJS (a JSON object, or a text holding
// one); otherwise it passes through unchanged. Holds its delegate weakly.
class ORVOJSMessageListener : public platform::ui::web::ScriptMessageHandler {
public:
    ORVOJSMessageListener(std::string handlerName, bool readsRequests,
                          std::weak_ptr<ORVOJSMessageListenerDelegate> delegate);
    const std::string& handlerName() const { return handlerName_; }
    bool readsRequests() const { return readsRequests_; }
    void didReceiveScriptMessage(platform::ui::web::WebEngine& engine,
                                 const platform::ui::web::ScriptMessage& message) override;

private:
    std::string handlerName_;
    bool readsRequests_;
    std::weak_ptr<ORVOJSMessageListenerDelegate> delegate_;
    std::string lineBuffer_;
};

class ORVOBridge : public ORVOJSMessageListenerDelegate,
                   public platform::ui::web::NavigationDelegate,
                   public std::enable_shared_from_this<ORVOBridge> {
public:
    // Makes the engine the bridge prepares; an empty factory makes a
    // WebKitGTK engine.
    using EngineFactory = std::function<platform::ui::web::WebEnginePtr()>;

    static std::shared_ptr<ORVOBridge> make(std::shared_ptr<ORVOJSPluginManager> pluginManager,
                                            ORVOShophookMetaDataPtr shophook,
                                            std::shared_ptr<ORVOBridgeFileSource> fileProvider,
                                            EngineFactory configuration = {});
    static std::shared_ptr<ORVOBridge> make(std::shared_ptr<ORVOJSPluginManager> pluginManager,
                                            ORVOShophookMetaDataPtr shophook,
                                            std::shared_ptr<ORVOFileDataProvider> fileDataProvider,
                                            EngineFactory configuration = {});
    ~ORVOBridge() override;

    const std::shared_ptr<ORVOJSPluginManager>& pluginManager() const { return pluginManager_; }
    const ORVOShophookMetaDataPtr& shophook() const { return shophook_; }
    const std::shared_ptr<ORVOBridgeFileSource>& fileProvider() const { return fileProvider_; }
    const EngineFactory& configuration() const { return configuration_; }

    // The bridged engine while it lives; otherwise a new one from the
    // factory, prepared, held weakly, with the bridge as its navigation
    // delegate. The caller keeps it. Null when no engine could be made.
    platform::ui::web::WebEnginePtr webView();
    void setWebView(const platform::ui::web::WebEnginePtr& webView) { webView_ = webView; }

    std::shared_ptr<ORVOBridgeDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ORVOBridgeDelegate> delegate) { delegate_ = std::move(delegate); }

    // The page URL of a plain page (no record): its origin is the one the
    // bridge serves. A record's launch URL takes precedence.
    void setPageURL(const std::string& url);
    // "scheme://host:port" the bridge serves, or empty when it serves none
    // (no URL, or a scheme other than https).
    std::string servedOrigin() const;

    // Sends one event into the page (on the main queue, later): data a
    // dictionary, an array or nil.
    void dispatchEventWithName(const std::string& name, const platform::Value& eventData);
    // Evaluates the main-bundle script "<name>.js" once in the engine;
    // ERROR "Could not load JS file: %@" when there is nothing to read.
    void injectJavascriptFile(const std::string& name, platform::ui::web::WebEngine& webView);

    // The unified page script: "window_close", "bridge", each registered
    // plug-in's script, "ORVOReady" (a missing resource adds nothing).
    std::string unifiedScript() const;

    // ---- ORVOJSMessageListenerDelegate ----
    std::optional<platform::Value> bodyOfAcceptedMessage(ORVOJSMessageListener& listener,
                                                         platform::ui::web::WebEngine& engine,
                                                         const platform::ui::web::ScriptMessage& message) override;
    void JSMessageListener(ORVOJSMessageListener& listener, const platform::Value& message,
                           const std::string& handlerName) override;
    // Takes the request as it is (no Value around it).
    void JSMessageListenerDidReadRequest(ORVOJSMessageListener& listener, const ORVOBridgeMessageFromJSPtr& request,
                                         const std::string& handlerName) override;

    // ---- NavigationDelegate ----
    // Handed to the certificate security provider; without one, default
    // handling.
    void didReceiveAuthenticationChallenge(platform::ui::web::WebEngine& engine,
                                           const platform::ui::web::AuthenticationChallenge& challenge,
                                           platform::ui::web::ChallengeCompletion completion) override;
    // The same for any page's engine (hosted pages and the login page): a
    // chain the engine did not accept goes to the certificate security
    // provider; without a provider, default handling. Answers once.
    static void forwardChallengeToSecurityProvider(const platform::ui::web::AuthenticationChallenge& challenge,
                                                   platform::ui::web::ChallengeCompletion completion);

private:
    ORVOBridge(std::shared_ptr<ORVOJSPluginManager> pluginManager, ORVOShophookMetaDataPtr shophook,
               std::shared_ptr<ORVOBridgeFileSource> fileProvider, EngineFactory configuration);
    void prepare(platform::ui::web::WebEngine& engine);
    void installUserScripts(platform::ui::web::WebEngine& engine);
    std::string frameTokenScript() const;
    // Whether the engine's main frame shows the served origin now.
    bool mainFrameShowsServedOrigin(platform::ui::web::WebEngine& engine) const;
    // The origin of the engine's main frame (the last URL's origin is kept).
    const std::string& shownOrigin(platform::ui::web::WebEngine& engine) const;
    void handleRequest(const std::shared_ptr<ORVOBridgeMessageFromJS>& request);
    void reply(const std::optional<std::string>& callbackID, bool success, const platform::Value& value);
    // A reply's or event's script on its way to the main queue.
    struct PendingScript;
    // Posts the script to the main queue, where it is evaluated when the main
    // frame still shows the served origin; `pending` is given back after.
    void evaluateInTrustedPage(PendingScript* pending, const char* what);
    void evaluateIfTrusted(const std::string& script, const char* what);
    void injectShophookScript();
    std::string scriptResource(const std::string& name) const;

    std::shared_ptr<ORVOJSPluginManager> pluginManager_;
    ORVOShophookMetaDataPtr shophook_;
    std::shared_ptr<ORVOBridgeFileSource> fileProvider_;
    EngineFactory configuration_;
    std::weak_ptr<platform::ui::web::WebEngine> webView_;
    std::weak_ptr<ORVOBridgeDelegate> delegate_;
    std::vector<std::shared_ptr<ORVOJSMessageListener>> listeners_;
    std::string pageURL_;
    std::string servedOrigin_;
    mutable std::string lastShownURL_;
    mutable std::string lastShownOrigin_;
    std::string frameToken_;
    // Counts mini-app script requests; the latest one speaks for the page.
    std::uint64_t injectionSerial_ = 0;
};

// What log lines show of a text: every http(s) URL in it without its query
// and fragment.
std::string orvo_textWithURLsWithoutQuery(std::string_view text);

CARDSERVICES_API_END
