#include "webapps/bridge/ORVOBridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "cards/ORVOCertificateSecurityProvider.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXLog.h"
#include "platform/core/Hex.h"
#include "platform/core/JSON.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SystemClock.h"
#include "platform/net/ServerTrust.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/web/WebKitEngine.h"
#include "ui/images/ORVOFileDataProvider.h"
#include "webapps/plugins/ORVOJSPluginManager.h"

using platform::Value;
namespace web = platform::ui::web;

const char* const ORVOWebviewLogsNotification = "ORVOWebviewLogsNotification";

namespace {

constexpr std::string_view kLogHandler = "_orvoLog";
constexpr std::string_view kNativeHandler = "_orvoNative";
constexpr std::string_view kCloseHandler = "_orvoClose";
constexpr std::string_view kInjectHandler = "_orvoInjectCallback";
constexpr std::string_view kHandlerNames[] = {kLogHandler, kNativeHandler, kCloseHandler, kInjectHandler};
constexpr const char* kTokenKey = "orvoFrameToken";
constexpr const char* kBodyKey = "body";
// What the listener's line text may keep between messages.
constexpr std::size_t kMaxRetainedLineBytes = 16 * 1024;

// Posts the log notifications from a background queue of our own, like
// the platform's global queue of default priority, in the order they came.
// Lines wait in one text that one task, started a few milliseconds after the
// first line (on a clock of its own, not the one tests may drive), empties:
// a burst of messages wakes the queue once rather than once per line, which
// would cost the page's requests more than everything else. The posting
// thread only copies the line's bytes into that text; the notifications'
// values are made, and freed, on the queue, and the two texts swap places,
// so a line costs the poster no allocation and no memory crosses threads.
// Made after the notification centre, so that at exit it is drained while
// the centre lives.
class LogPoster {
public:
    static LogPoster& shared() {
        static LogPoster* poster = [] {
            platform::NotificationCenter::defaultCenter();
            return new LogPoster();
        }();
        return *poster;
    }

    void post(const void* object, std::string_view text) {
        {
            platform::MutexLock lock(mutex_);
            pending_.text.append(text);
            pending_.lines.push_back({object, text.size()});
            if (scheduled_) return;
            scheduled_ = true;
        }
        queue_->asyncAfter(kLogBatchSeconds, [this] { drain(); });
    }

private:
    static constexpr double kLogBatchSeconds = 0.005;
    // What a drained batch may keep for the next one.
    static constexpr std::size_t kMaxRetainedBytes = std::size_t(1) << 20;

    struct Line {
        const void* object;
        std::size_t length;
    };
    struct Batch {
        std::string text;
        std::vector<Line> lines;
    };

    LogPoster()
        : queue_(platform::OperationQueue::makeSerial("web-page-logs", std::make_shared<platform::SystemClock>())) {}

    // On the queue only.
    void drain() {
        while (true) {
            {
                platform::MutexLock lock(mutex_);
                if (pending_.lines.empty()) {
                    scheduled_ = false;
                    return;
                }
                std::swap(pending_, draining_);
            }
            std::string_view text = draining_.text;
            platform::Notification notification{ORVOWebviewLogsNotification, nullptr, Value()};
            for (const Line& line : draining_.lines) {
                notification.object = line.object;
                notification.userInfo =
                    Value(platform::Dictionary{{"log", Value(std::string(text.substr(0, line.length)))}});
                text.remove_prefix(line.length);
                platform::NotificationCenter::defaultCenter().post(notification);
            }
            draining_.text.clear();
            draining_.lines.clear();
            if (draining_.text.capacity() > kMaxRetainedBytes) draining_ = Batch();
        }
    }

    std::shared_ptr<platform::OperationQueue> queue_;
    platform::Mutex mutex_;
    Batch pending_ CS_GUARDED_BY(mutex_);
    bool scheduled_ CS_GUARDED_BY(mutex_) = false;
    // The batch being posted; only drain() touches it.
    Batch draining_;
};

void postLog(const void* object, std::string_view text) { LogPoster::shared().post(object, text); }

// The origin a page URL may bridge: https only. A page that came over plain
// http (loopback included) could have been written by anyone on the way.
std::string bridgeableOrigin(const std::string& url) {
    std::string origin = web::originOfURL(url);
    return origin.rfind("https://", 0) == 0 ? origin : std::string();
}

// Whether the text stands in a JSON string as it is (the usual callback ID:
// digits, letters and a few marks, nothing the writer escapes).
bool isPlainJSONText(std::string_view text) {
    for (char c : text) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                     c == '_' || c == '.' || c == ':';
        if (!plain) return false;
    }
    return true;
}

// Whether two texts are equal, in a time that depends on their length only
// (the page token is a secret); what CRYPTO_memcmp does, without the call.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// A body as log lines show it.
std::string describeBody(const Value& body) {
    if (body.isString()) return orvo_textWithURLsWithoutQuery(body.stringRef());
    auto text = platform::json::write(body, {.fragmentsAllowed = true});
    return text ? orvo_textWithURLsWithoutQuery(*text) : std::string("<") + body.typeName() + ">";
}

std::string recordDescription(const ORVOShophookMetaDataPtr& record) {
    return record ? "shophookID " + record->shophookID.value_or("(none)") : std::string("(none)");
}

class ProviderFileSource final : public ORVOBridgeFileSource {
public:
    explicit ProviderFileSource(std::shared_ptr<ORVOFileDataProvider> provider) : provider_(std::move(provider)) {}
    std::optional<platform::Bytes> dataForFileAtLocalFilePath(const std::string& path) override {
        return provider_ ? provider_->dataForFileAtLocalFilePath(path) : std::nullopt;
    }
    void fileDataForFileWithURL(const platform::Url& url, bool shouldFetchAlways, Completion completion) override {
        if (!provider_) {
            completion(nullptr, std::nullopt);
            return;
        }
        provider_->fileDataForFileWithURL(url, shouldFetchAlways, std::move(completion));
    }

private:
    std::shared_ptr<ORVOFileDataProvider> provider_;
};

}  // namespace

std::string orvo_textWithURLsWithoutQuery(std::string_view text) {
    if (text.find("://") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    auto startsURL = [&](std::size_t at) {
        for (std::string_view scheme : {"https://", "http://"}) {
            if (text.size() - at < scheme.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < scheme.size() && same; ++k)
                same = std::tolower(static_cast<unsigned char>(text[at + k])) == scheme[k];
            if (same) return true;
        }
        return false;
    };
    auto endsURL = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' ||
               c == '`' || c == ')' || c == ']' || c == '}' || c == ',' || c == '\\';
    };
    while (i < text.size()) {
        if (!startsURL(i)) {
            out.push_back(text[i++]);
            continue;
        }
        bool cut = false;
        while (i < text.size() && !endsURL(text[i])) {
            if (text[i] == '?' || text[i] == '#') cut = true;
            if (!cut) out.push_back(text[i]);
            ++i;
        }
    }
    return out;
}

std::shared_ptr<ORVOBridgeFileSource> ORVOBridgeFileSource::forProvider(
    std::shared_ptr<ORVOFileDataProvider> provider) {
    return std::make_shared<ProviderFileSource>(std::move(provider));
}

// ---- listener ----

ORVOJSMessageListener::ORVOJSMessageListener(std::string handlerName, bool readsRequests,
                                             std::weak_ptr<ORVOJSMessageListenerDelegate> delegate)
    : handlerName_(std::move(handlerName)), readsRequests_(readsRequests), delegate_(std::move(delegate)) {}

void ORVOJSMessageListener::didReceiveScriptMessage(web::WebEngine& engine, const web::ScriptMessage& message) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    auto body = delegate->bodyOfAcceptedMessage(*this, engine, message);
    if (!body) return;
    ORVOBridgeMessageFromJSPtr request;
    if (readsRequests_) {
        platform::ErrorPtr error;
        if (body->isString())
            request = ORVOBridgeMessageFromJS::fromJSONText(body->stringRef(), &error);
        else if (body->isDictionary())
            request = std::dynamic_pointer_cast<ORVOBridgeMessageFromJS>(
                ORVOJSONAdapter::modelOfClass(ORVOBridgeMessageFromJS::schema(), *body, &error));
    }
    if (readsRequests_ ? !request : body->isNil()) {
        WDXLogWarn("Dropping invalid script message: %@",
                   "{name: " + handlerName_ + ", body: <" + body->typeName() + ">}");
        return;
    }
    // "Exec call from JS: %@, args: %@", written into a text the listener
    // keeps (it is done with it before the delegate runs).
    std::string& line = lineBuffer_;
    line.assign("Exec call from JS: ");
    line += handlerName_;
    line += ", args: ";
    if (request)
        request->appendLogDescription(line);
    else
        line += describeBody(*body);
    WDXLogInfo("%@", line);
    postLog(this, line);
    if (line.capacity() > kMaxRetainedLineBytes) std::string().swap(line);
    if (request)
        delegate->JSMessageListenerDidReadRequest(*this, request, handlerName_);
    else
        delegate->JSMessageListener(*this, *body, handlerName_);
}

// ---- bridge ----

ORVOBridge::ORVOBridge(std::shared_ptr<ORVOJSPluginManager> pluginManager, ORVOShophookMetaDataPtr shophook,
                       std::shared_ptr<ORVOBridgeFileSource> fileProvider, EngineFactory configuration)
    : pluginManager_(std::move(pluginManager)),
      shophook_(std::move(shophook)),
      fileProvider_(std::move(fileProvider)),
      configuration_(std::move(configuration)) {
    if (shophook_ && shophook_->launchURL) servedOrigin_ = bridgeableOrigin(shophook_->launchURL->text);
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // Without randomness no frame can be told apart: nothing is accepted.
        WDXLogError("Could not make the page token; the bridge accepts no messages");
        return;
    }
    frameToken_ = platform::hexString(std::span<const std::uint8_t>(bytes, sizeof bytes));
    OPENSSL_cleanse(bytes, sizeof bytes);
}

std::shared_ptr<ORVOBridge> ORVOBridge::make(std::shared_ptr<ORVOJSPluginManager> pluginManager,
                                             ORVOShophookMetaDataPtr shophook,
                                             std::shared_ptr<ORVOBridgeFileSource> fileProvider,
                                             EngineFactory configuration) {
    return std::shared_ptr<ORVOBridge>(new ORVOBridge(std::move(pluginManager), std::move(shophook),
                                                      std::move(fileProvider), std::move(configuration)));
}

std::shared_ptr<ORVOBridge> ORVOBridge::make(std::shared_ptr<ORVOJSPluginManager> pluginManager,
                                             ORVOShophookMetaDataPtr shophook,
                                             std::shared_ptr<ORVOFileDataProvider> fileDataProvider,
                                             EngineFactory configuration) {
    return make(std::move(pluginManager), std::move(shophook),
                ORVOBridgeFileSource::forProvider(std::move(fileDataProvider)), std::move(configuration));
}

ORVOBridge::~ORVOBridge() { delegate_.reset(); }

web::WebEnginePtr ORVOBridge::webView() {
    if (auto existing = webView_.lock()) return existing;
    web::WebEnginePtr engine = configuration_ ? configuration_() : web::makeWebKitEngine();
    if (!engine) return nullptr;
    prepare(*engine);
    engine->setNavigationDelegate(weak_from_this());
    webView_ = engine;
    return engine;
}

void ORVOBridge::prepare(web::WebEngine& engine) {
    listeners_.clear();
    for (std::string_view handlerName : kHandlerNames) {
        std::string name(handlerName);
        engine.removeScriptMessageHandler(name);
        auto listener = std::make_shared<ORVOJSMessageListener>(name, handlerName == kNativeHandler, weak_from_this());
        engine.addScriptMessageHandler(listener, name);
        listeners_.push_back(std::move(listener));
    }
    installUserScripts(engine);
}

void ORVOBridge::installUserScripts(web::WebEngine& engine) {
    engine.removeAllUserScripts();
    if (!frameToken_.empty())
        engine.addUserScript({frameTokenScript(), web::UserScriptInjectionTime::AtDocumentStart, true});
    engine.addUserScript({unifiedScript(), web::UserScriptInjectionTime::AtDocumentStart, false});
}

std::string ORVOBridge::frameTokenScript() const {
    // Runs before any page script of the top frame. The wrapped handler
    // objects stay reachable from window, so their wrappers (and the
    // replaced postMessage) are never collected and made again.
    // Only a document of the served origin gets the token: an empty
    // document another origin made in the view (a window a frame of another
    // origin opened and writes into) gets none, nor do the handler objects
    // it could keep for the next document.
    const std::string served = *platform::json::write(Value(servedOrigin_), {.fragmentsAllowed = true});
    return R"JS((function () {
  "use strict";
  var token = ")JS" +
           frameToken_ + R"JS(";
  var served = )JS" +
           served +
           R"JS(;
  var scheme = location.protocol;
  var here = scheme + "//" + location.hostname.toLowerCase().replace(/^\[|\]$/g, "") + ":" +
      (location.port || (scheme === "https:" ? "443" : scheme === "http:" ? "80" : ""));
  if (!served || here !== served || self.origin !== location.origin) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers) return;
  var kept = [];
  ["_orvoLog", "_orvoNative", "_orvoClose", "_orvoInjectCallback"].forEach(function (name) {
    var handler = handlers[name];
    if (!handler || typeof handler.postMessage !== "function") return;
    var post = handler.postMessage;
    var once = name === "_orvoInjectCallback";
    var asked = false;
    kept.push(handler);
    Object.defineProperty(handler, "postMessage", {
      value: function (body) {
        // The mini-app script is fetched once per document.
        if (once) {
          if (asked) return undefined;
          asked = true;
        }
        return post.call(handler, {orvoFrameToken: token, body: body === undefined ? null : body});
      },
      // An engine may wrap it once more (to name the view that posts).
      writable: false, enumerable: false, configurable: true
    });
  });
  Object.defineProperty(window, "__orvoBridgeHandlers", {value: function () { return kept.length; }});
})();
)JS";
}

std::string ORVOBridge::scriptResource(const std::string& name) const {
    auto bundle = platform::Bundle::mainBundle();
    auto path = bundle ? bundle->pathForResource(name, "js") : std::nullopt;
    if (!path || !fileProvider_) return {};
    auto data = fileProvider_->dataForFileAtLocalFilePath(path->string());
    return data ? std::string(data->begin(), data->end()) : std::string();
}

std::string ORVOBridge::unifiedScript() const {
    std::string script = scriptResource("window_close");
    script += scriptResource("bridge");
    if (pluginManager_)
        for (const auto& plugin : pluginManager_->allRegisteredPlugins())
            script += scriptResource(plugin->JSFileToInject());
    script += scriptResource("ORVOReady");
    return script;
}

void ORVOBridge::setPageURL(const std::string& url) {
    pageURL_ = url;
    if (shophook_) return;
    const std::string served = bridgeableOrigin(pageURL_);
    if (served == servedOrigin_) return;
    servedOrigin_ = served;
    // The token goes to documents of the new origin from the next one on.
    if (auto engine = webView_.lock()) installUserScripts(*engine);
}

std::string ORVOBridge::servedOrigin() const { return servedOrigin_; }

const std::string& ORVOBridge::shownOrigin(web::WebEngine& engine) const {
    const std::string& url = engine.url();
    if (url != lastShownURL_) {
        lastShownOrigin_ = web::originOfURL(url);
        lastShownURL_ = url;
    }
    return lastShownOrigin_;
}

bool ORVOBridge::mainFrameShowsServedOrigin(web::WebEngine& engine) const {
    return !servedOrigin_.empty() && shownOrigin(engine) == servedOrigin_;
}

std::optional<Value> ORVOBridge::bodyOfAcceptedMessage(ORVOJSMessageListener& listener, web::WebEngine& engine,
                                                       const web::ScriptMessage& message) {
    const std::string& name = listener.handlerName();
    if (message.frame.isMainFrame == false) {
        WDXLogWarn("Dropping script message to %@ from a sub-frame", name);
        return std::nullopt;
    }
    // The envelope's two members, looked up in place (no copies).
    const platform::Dictionary& envelope = message.body.dictionaryRef();
    const Value* token = envelope.find(kTokenKey);
    bool tokenMatches =
        !frameToken_.empty() && token && token->isString() && sameSecret(token->stringRef(), frameToken_);
    // An engine that names the sender's frame as this engine's main frame
    // vouches for what the token would (a window the page opened runs its
    // opener's scripts, with the opener's token).
    if (message.frame.isMainFrame == true && !frameToken_.empty()) tokenMatches = true;
    if (!tokenMatches) {
        WDXLogWarn("Dropping script message to %@ from a frame other than the main frame", name);
        return std::nullopt;
    }
    const std::string& served = servedOrigin_;
    const std::string& shown = shownOrigin(engine);
    if (served.empty() || shown != served || (message.frame.origin && *message.frame.origin != served)) {
        WDXLogWarn("Dropping script message to %@ from origin %@; the page serves %@", name,
                   message.frame.origin.value_or(shown), served.empty() ? std::string("none") : served);
        return std::nullopt;
    }
    const Value* body = envelope.find(kBodyKey);
    return !body || body->isNil() ? Value::null() : *body;
}

void ORVOBridge::JSMessageListener(ORVOJSMessageListener&, const Value& message, const std::string& handlerName) {
    if (handlerName == kNativeHandler) {
        if (auto request = message.objectAs<ORVOBridgeMessageFromJS>()) handleRequest(request);
    } else if (handlerName == kCloseHandler) {
        WDXLogInfo("[JS console] Received window.close");
        postLog(this, "[JS console] Received window.close");
        if (auto delegate = delegate_.lock()) delegate->bridgeDidReceiveCloseFromWindow(*this);
    } else if (handlerName == kLogHandler) {
        std::string line = describeBody(message);
        postLog(this, line);
        WDXLogInfo("[JS console] %@", line);
    } else if (handlerName == kInjectHandler) {
        injectShophookScript();
    } else {
        WDXLogWarn("Message received for unknown listener: %@", handlerName);
    }
}

void ORVOBridge::JSMessageListenerDidReadRequest(ORVOJSMessageListener& listener,
                                                 const ORVOBridgeMessageFromJSPtr& request,
                                                 const std::string& handlerName) {
    if (handlerName == kNativeHandler)
        handleRequest(request);
    else
        JSMessageListener(listener, Value(request), handlerName);
}

void ORVOBridge::handleRequest(const std::shared_ptr<ORVOBridgeMessageFromJS>& request) {
    if (!pluginManager_) return;
    if (shophook_)
        request->pageShophookID = shophook_->shophookID;
    else
        request->pageShophookID.reset();
    std::weak_ptr<ORVOBridge> weak = weak_from_this();
    const ORVOPluginCallback success = [weak, callbackID = request->callbackID](const Value& value) {
        if (auto self = weak.lock()) self->reply(callbackID, true, value);
    };
    const ORVOPluginCallback failure = [weak = std::move(weak), callbackID = request->callbackID](const Value& value) {
        auto self = weak.lock();
        if (!self) return;
        // An error object never reaches the page: only JSON values do.
        bool sendable = value.hasValue() && orvo_isValidJSONValue(value);
        self->reply(callbackID, false, sendable ? value : Value());
    };
    pluginManager_->handleMessageFromJS(*request, success, failure);
}

// Replies and events wait for the main queue here. Each is still a task of
// its own on the main queue, in order with whatever else is posted there;
// the task captures only the address of its pending script, which
// std::function keeps without an allocation, and the script is written into
// a text kept from an earlier post. Pending scripts that come back are kept
// for the next posts (a few, with texts of a usual size). A task the main
// queue drops without running keeps its pending script for good, as the
// main queue itself stays.
struct ORVOBridge::PendingScript {
    std::weak_ptr<ORVOBridge> bridge;
    const char* what = nullptr;
    std::string script;
    PendingScript* next = nullptr;

    // An empty one, from those kept or new.
    static PendingScript* take() {
        Kept& kept = Kept::shared();
        {
            platform::MutexLock lock(kept.mutex);
            if (PendingScript* pending = kept.first) {
                kept.first = pending->next;
                --kept.count;
                return pending;
            }
        }
        return new PendingScript();
    }

    // Back, emptied, for the next post.
    static void give(PendingScript* pending) {
        pending->bridge.reset();
        if (pending->script.capacity() > kMaxRetainedScriptBytes)
            std::string().swap(pending->script);
        else
            pending->script.clear();
        Kept& kept = Kept::shared();
        {
            platform::MutexLock lock(kept.mutex);
            if (kept.count < kMaxKept) {
                pending->next = kept.first;
                kept.first = pending;
                ++kept.count;
                return;
            }
        }
        delete pending;
    }

private:
    static constexpr std::size_t kMaxKept = 64;
    static constexpr std::size_t kMaxRetainedScriptBytes = 16 * 1024;
    struct Kept {
        static Kept& shared() {
            static Kept* kept = new Kept();
            return *kept;
        }
        platform::Mutex mutex;
        PendingScript* first CS_GUARDED_BY(mutex) = nullptr;
        std::size_t count CS_GUARDED_BY(mutex) = 0;
    };
};

void ORVOBridge::reply(const std::optional<std::string>& callbackID, bool success, const Value& value) {
    // [{"callbackId": ..., "isSuccess": ..., "arg": ...}], as
    // ORVOBridgeMessageToJS writes it, written straight to text. A JSON
    // value is written as it is; anything else (a model, or a value JSON
    // cannot hold) goes through ORVOBridgeMessageToJS, which writes a
    // model's JSON dictionary and leaves out what it cannot write.
    using namespace std::string_view_literals;
    const platform::json::WriteOptions fragment{.fragmentsAllowed = true};
    std::optional<std::string> argText;
    if (value.hasValue()) {
        argText = platform::json::write(value, fragment);
        if (!argText) {
            Value arg = ORVOBridgeMessageToJS(callbackID, success, value).JSONDictionary()["arg"];
            if (arg.hasValue()) {
                argText = platform::json::write(arg, fragment);
                if (!argText) return;
            }
        }
    }
    // A callback ID of plain characters is quoted as it is; any other goes
    // through the writer.
    std::optional<std::string> quotedID;
    if (callbackID && !isPlainJSONText(*callbackID)) {
        quotedID = platform::json::write(Value(*callbackID), fragment);
        if (!quotedID) return;
    }
    PendingScript* pending = PendingScript::take();
    std::string& script = pending->script;
    constexpr std::string_view kStart = "setTimeout(window.orvoBridge.callbacksFromNative, 0, [{\"callbackId\":";
    script.reserve(kStart.size() + (callbackID ? callbackID->size() + 2 : 4) + (argText ? argText->size() : 0) + 40);
    script += kStart;
    if (!callbackID) {
        script += "null"sv;
    } else if (quotedID) {
        script += *quotedID;
    } else {
        script += '"';
        script += *callbackID;
        script += '"';
    }
    script += success ? ",\"isSuccess\":true"sv : ",\"isSuccess\":false"sv;
    if (argText) {
        script += ",\"arg\":"sv;
        script += *argText;
    }
    script += "}])"sv;
    evaluateInTrustedPage(pending, "reply");
}

void ORVOBridge::evaluateInTrustedPage(PendingScript* pending, const char* what) {
    pending->bridge = weak_from_this();
    pending->what = what;
    bool posted = platform::Queue::main()->async([pending] {
        struct GiveBack {
            PendingScript* pending;
            ~GiveBack() { PendingScript::give(pending); }
        } giveBack{pending};
        if (auto self = pending->bridge.lock()) self->evaluateIfTrusted(pending->script, pending->what);
    });
    if (!posted) PendingScript::give(pending);
}

void ORVOBridge::evaluateIfTrusted(const std::string& script, const char* what) {
    auto engine = webView_.lock();
    if (!engine) return;
    if (!mainFrameShowsServedOrigin(*engine)) {
        WDXLogWarn("Not sending the %s: the main frame shows origin %@, the page serves %@", what, shownOrigin(*engine),
                   servedOrigin());
        return;
    }
    engine->evaluateJavaScript(script);
}

void ORVOBridge::dispatchEventWithName(const std::string& name, const Value& eventData) {
    // The name is written as a JSON string, so no name can end the string
    // and add script of its own.
    std::string quotedName = *platform::json::write(Value(name), {.fragmentsAllowed = true});
    std::string data = "null";
    if (eventData.hasValue())
        if (auto text = orvo_JSONStringFromObject(eventData)) data = *text;
    PendingScript* pending = PendingScript::take();
    pending->script.append("setTimeout(window.orvoBridge.dispatchEvent, 0, ").append(quotedName).append(", ");
    pending->script.append(data).append(")");
    evaluateInTrustedPage(pending, "event");
}

void ORVOBridge::injectShophookScript() {
    if (!shophook_ || !shophook_->scriptBundleURL || shophook_->scriptBundleURL->text.empty()) return;
    if (auto delegate = delegate_.lock()) delegate->bridgeDidStartScriptInjection(*this);
    auto engine = webView_.lock();
    std::string notedURL = engine ? engine->url() : std::string();
    const std::uint64_t serial = ++injectionSerial_;
    std::weak_ptr<ORVOBridge> weak = weak_from_this();
    if (!fileProvider_) {
        WDXLogError("Failed to fetch shophook script for metadata: %@, with error: %@", recordDescription(shophook_),
                    "no file provider");
        if (auto delegate = delegate_.lock()) delegate->bridgeDidFailScriptInjection(*this, nullptr);
        return;
    }
    fileProvider_->fileDataForFileWithURL(
        *shophook_->scriptBundleURL, true,
        [weak, notedURL, serial](platform::ErrorPtr error, std::optional<platform::Bytes> data) {
            platform::Queue::main()->async([weak, notedURL, serial, error, data = std::move(data)] {
                auto self = weak.lock();
                if (!self) return;
                auto engine = self->webView_.lock();
                if (!engine || engine->url() != notedURL) {
                    // The page moved on: nothing is injected, and unless a
                    // later request is still on its way the delegate hears
                    // that this one ended without a script.
                    WDXLogInfo("Not injecting the shophook script: the page left %@",
                               orvo_textWithURLsWithoutQuery(notedURL));
                    if (serial == self->injectionSerial_)
                        if (auto delegate = self->delegate_.lock())
                            delegate->bridgeDidFailScriptInjection(*self, nullptr);
                    return;
                }
                if (!data) {
                    std::string reason = error ? error->localizedDescription() : std::string("no data");
                    WDXLogError("Failed to fetch shophook script for metadata: %@, with error: %@",
                                recordDescription(self->shophook_), reason);
                    if (auto delegate = self->delegate_.lock()) delegate->bridgeDidFailScriptInjection(*self, error);
                    return;
                }
                WDXLogInfo("Injecting shophook script on URL: %@", orvo_textWithURLsWithoutQuery(notedURL));
                std::string script =
                    ";(function(){  window.orvo = window.orvo || {}; window.orvo.isShophookScriptInjected = "
                    "window.orvo.isShophookScriptInjected || false;if(!window.orvo.isShophookScriptInjected) {  "
                    "console.log('Injecting shophook script'); (function(){  ";
                script.append(data->begin(), data->end());
                script += "  })();  window.orvo.isShophookScriptInjected = true;}  })();";
                engine->evaluateJavaScript(script, [weak](const Value&, const platform::ErrorPtr& evaluationError) {
                    auto self = weak.lock();
                    if (!self) return;
                    if (evaluationError) {
                        WDXLogError("Failed to inject shophook script for metadata: %@, with error: %@",
                                    recordDescription(self->shophook_), evaluationError->localizedDescription());
                        return;
                    }
                    if (auto delegate = self->delegate_.lock()) delegate->bridgeDidFinishScriptInjection(*self);
                });
            });
        });
}

void ORVOBridge::injectJavascriptFile(const std::string& name, web::WebEngine& webView) {
    std::string script = scriptResource(name);
    if (script.empty()) {
        WDXLogError("Could not load JS file: %@", name);
        return;
    }
    webView.evaluateJavaScript(script);
}

void ORVOBridge::didReceiveAuthenticationChallenge(web::WebEngine&, const web::AuthenticationChallenge& challenge,
                                                   web::ChallengeCompletion completion) {
    forwardChallengeToSecurityProvider(challenge, std::move(completion));
}

void ORVOBridge::forwardChallengeToSecurityProvider(const web::AuthenticationChallenge& challenge,
                                                    web::ChallengeCompletion completion) {
    auto provider = ORVOCertificateSecurityProvider::sharedProvider();
    if (!provider) {
        completion(web::AuthChallengeDisposition::PerformDefaultHandling);
        return;
    }
    // The engine raises a challenge only for a chain it did not accept.
    platform::AuthenticationChallenge platformChallenge;
    platformChallenge.host = challenge.host;
    platformChallenge.port = challenge.port;
    platformChallenge.serverTrust =
        std::make_shared<platform::ServerTrust>(challenge.host, challenge.port, challenge.certificateChain, false);
    auto answered = std::make_shared<bool>(false);
    provider->handleAuthenticationChallenge(
        platformChallenge,
        [completion, answered](platform::ChallengeDisposition disposition, platform::URLCredentialPtr) {
            if (*answered) return;
            *answered = true;
            switch (disposition) {
                case platform::ChallengeDisposition::UseCredential:
                    completion(web::AuthChallengeDisposition::UseCredential);
                    break;
                case platform::ChallengeDisposition::PerformDefaultHandling:
                    completion(web::AuthChallengeDisposition::PerformDefaultHandling);
                    break;
                default:
                    completion(web::AuthChallengeDisposition::CancelAuthenticationChallenge);
                    break;
            }
        });
    if (!*answered) completion(web::AuthChallengeDisposition::PerformDefaultHandling);
}
