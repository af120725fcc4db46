/*
 * Supplies the shared half of a plug-in: deciding whether a request is its own, and turning the
 * argument text into a dictionary for the subclass. handleMessage repeats the canHandleMessage
 * check before it calls handleAction, so a subclass sees only matching actions on this path. The
 * service name and action list are fetched from the subclass at the first check and reused from
 * then on.
 */
#include "webapps/plugins/ORVOJSPlugin.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

namespace {
void reportAbstract(const char* text, const char* function) {
    platform::AssertionHandler::handleFailure(text, function, __FILE__, __LINE__);
}
}  // namespace

std::string ORVOBaseJSPlugin::JSFileToInject() const {
    reportAbstract("JS file for plugin must be provided by subclass", __func__);
    return {};
}

std::string ORVOBaseJSPlugin::pluginServiceName() const {
    reportAbstract("PluginID for plugin must be provided by subclass", __func__);
    return {};
}

std::vector<std::string> ORVOBaseJSPlugin::supportedActions() const {
    reportAbstract("support for plugin must be provided by subclass", __func__);
    return {};
}

void ORVOBaseJSPlugin::handleAction(const std::string&, const std::optional<platform::Dictionary>&,
                                    const ORVOPluginCallback&, const ORVOPluginCallback&) {
    reportAbstract("Must be provided by subclass", __func__);
}

// Double-checked publication: the first caller fills matching_ under the lock, and later callers
// take the pointer without locking. The reference stays valid for the plug-in's life because
// matching_ is never reset.
const ORVOBaseJSPlugin::Matching& ORVOBaseJSPlugin::matching() const {
    // A published pointer rather than std::call_once, which sets
    // thread-locals on every call: this runs twice for every request.
    if (const Matching* kept = kept_.load(std::memory_order_acquire)) return *kept;
    platform::MutexLock lock(matchingMutex_);
    // Checked again under the lock, since another thread may have filled it while this one waited.
    if (!matching_) {
        // These overrides run with the lock held, so they must not call canHandleMessage or
        // handleMessage.
        matching_.emplace(Matching{pluginServiceName(), supportedActions()});
        // Stored last, with release order, so a reader that sees the pointer also sees the
        // finished strings.
        kept_.store(&*matching_, std::memory_order_release);
    }
    return *matching_;
}

bool ORVOBaseJSPlugin::canHandleMessage(const ORVOBridgeMessageFromJS& message) const {
    const Matching& matching = this->matching();
    if (!message.service || *message.service != matching.serviceName || !message.action) return false;
    // Two empty ids compare equal, so a plug-in bound to nullopt takes pages without a record and
    // refuses a page of "a".
    if (boundToPages_ && message.pageShophookID != boundShophookID_) return false;
    for (const auto& action : matching.actions)
        if (action == *message.action) return true;
    return false;
}

void ORVOBaseJSPlugin::handleMessage(const ORVOBridgeMessageFromJS& message, const ORVOPluginCallback& success,
                                     const ORVOPluginCallback& failure) {
    // Also guarantees that message.action is set for the dereference at the end.
    if (!canHandleMessage(message)) {
        std::string text = "handleMessage on unsupported message: " + message.logDescription();
        platform::AssertionHandler::handleFailure(text, __func__, __FILE__, __LINE__);
        WDXLogError("handleMessage on unsupported message: %@", message.logDescription());
        return;
    }
    std::optional<platform::Dictionary> args;
    std::string_view text = message.args ? std::string_view(*message.args) : std::string_view();
    if (!message.args) {
        // A request without arguments is valid: the action gets none.
    } else if (text == "{}") {
        // What most requests without arguments send: no need to parse it.
        args.emplace();
    } else {
        platform::Value parsed = orvo_JSONDictionary(text);
        // Text that is not a JSON object, such as "[1]", leaves args empty; the action still runs
        // and decides what that means.
        if (parsed.isDictionary()) args = parsed.dictionaryRef();
    }
    handleAction(*message.action, args, success, failure);
}

// Takes no lock, so bind before requests can arrive on another thread; ORVOUAInfoPlugin does it in
// its constructor.
void ORVOBaseJSPlugin::bindToPagesOfShophook(std::optional<std::string> shophookID) {
    boundToPages_ = true;
    boundShophookID_ = std::move(shophookID);
}

// The page sees the keys ERROR_CODE and ERROR_MSG, not the field names.
ORVO_MODEL_PROPERTIES(ORVOPluginErrorResponse,
                      property("errorCode", &ORVOPluginErrorResponse::errorCode)
                          .key("ERROR_CODE")
                          .transformer(ORVOStringValueTransformerName),
                      property("errorMsg", &ORVOPluginErrorResponse::errorMsg)
                          .key("ERROR_MSG")
                          .transformer(ORVOStringValueTransformerName))

platform::Value ORVOPluginErrorResponse::JSONValue() const {
    // The error is not passed on; callers get only the returned Value.
    platform::ErrorPtr error;
    return ORVOJSONAdapter::JSONDictionaryFromModel(*this, &error);
}
