/*
 * Carries out the actions of the built-in page services. ORVOBaseJSPlugin matches a request and
 * parses its arguments, then calls handleAction here, which typically turns the dictionary into a
 * typed record with payload, does the work and answers through one callback before returning.
 * Failures carry an empty Value, so the page learns that the request failed but not why. The
 * collaborators given to a plug-in, such as a manager or a delegate, may be null.
 */
#include "webapps/plugins/ORVOBuiltInPlugins.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOAnalyticsManager.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ORVOUserData.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "platform/ui/Application.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/registry/ORVOShophooksManager.h"

using platform::Value;

ORVO_MODEL_PROPERTIES(
    ORVOReportEventPayload,
    property("eventName", &ORVOReportEventPayload::eventName).transformer(ORVOStringValueTransformerName),
    property("eventAttributes", &ORVOReportEventPayload::eventAttributes))

ORVO_MODEL_PROPERTIES(ORVOAppAttributesPayload, property("brightness", &ORVOAppAttributesPayload::brightness))

ORVO_MODEL_PROPERTIES(ORVOCopyToClipboardRequestPayload, property("text", &ORVOCopyToClipboardRequestPayload::text)
                                                             .transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES(ORVOShophookPluginRequest, property("shophookId", &ORVOShophookPluginRequest::shophookId))

namespace {

// The argument record, or null when there are no arguments or they do not read.
template <class M>
std::shared_ptr<M> payload(const std::optional<platform::Dictionary>& args) {
    // Callers see one null for both absent and unreadable arguments; the error detail stays in
    // this function.
    if (!args) return nullptr;
    platform::ErrorPtr error;
    return ORVOJSONAdapter::modelOfClass<M>(Value(*args), &error);
}

}  // namespace

void ORVOAnalyticsPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                                       const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    // handleMessage lets through only actions listed in supportedActions, so this return, which
    // calls neither callback, is reached only by a direct call.
    if (action != "reportEvent") return;
    auto event = payload<ORVOReportEventPayload>(args);
    // Tested before anything is logged, so a nameless event leaves no trace in the analytics.
    if (!event || !event->eventName || event->eventName->empty()) {
        failure(Value());
        return;
    }
    platform::Dictionary params;
    // Attributes are optional: without them the event is logged with empty params. Only top-level
    // strings are rewritten; numbers, lists and nested dictionaries are passed on as they are.
    if (event->eventAttributes)
        for (const auto& [key, value] : *event->eventAttributes)
            params.set(key, value.isString() ? Value(orvo_textWithURLsWithoutQuery(value.stringRef())) : value);
    // Without a manager nothing is logged, yet the page still gets success.
    if (analyticsManager_) analyticsManager_->logEventWithName(*event->eventName, params);
    success(Value());
}

void ORVOAppAttributesPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                                           const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    auto& application = platform::ui::Application::shared();
    if (action == "getAppAttributes") {
        // The answer is a model rather than a JSON value, which the callback also accepts.
        success(Value(std::make_shared<ORVOAppAttributesPayload>(application.screenBrightness())));
        return;
    }
    if (action == "setAppAttributes") {
        // A missing "brightness" is no request for darkness: it fails.
        auto attributes = payload<ORVOAppAttributesPayload>(args);
        // The order matters: the record and its value are checked before being dereferenced, and
        // the range before the screen is touched. A brightness of 0 or 1 is accepted, while 1.5
        // fails without reaching setScreenBrightness.
        if (!attributes || !attributes->brightness || *attributes->brightness < 0 || *attributes->brightness > 1 ||
            !application.setScreenBrightness(*attributes->brightness)) {
            failure(Value());
            return;
        }
        // An empty dictionary rather than an empty Value, so that the reply has an "arg".
        success(Value(platform::Dictionary()));
        return;
    }
    WDXLogError("Unknown action received. %@", action);
    failure(Value());
}

void ORVOClipboardPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                                       const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    // Another action yields a null request and so shares the failure path of missing arguments.
    auto request = action == "copyToClipboard" ? payload<ORVOCopyToClipboardRequestPayload>(args) : nullptr;
    // Only a missing text fails; an empty one that was read is still copied.
    if (!request || !request->text) {
        failure(Value());
        return;
    }
    orvo_copyToClibboard(*request->text);
    success(Value());
}

void ORVOEchoPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>&,
                                  const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    if (action != "echo") {
        failure(Value());
        return;
    }
    // The same immutable answer every time, made once.
    static const Value pong = [] {
        platform::Dictionary answer;
        answer.set("ping", Value("pong"));
        return Value(std::move(answer));
    }();
    success(pong);
}

void ORVOShophookPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>& args,
                                      const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    if (action != "getShophookConfig") return;
    // A request with no arguments at all fails, even when the plug-in has an id of its own; an
    // arguments object that leaves out shophookId gets the fallback below.
    auto request = payload<ORVOShophookPluginRequest>(args);
    if (!request) {
        failure(Value());
        return;
    }
    // The requested id wins over the page's own: with "a" stored here, a request for "b" looks up
    // "b", and one naming no id looks up "a".
    std::optional<std::string> wanted = request->shophookId ? request->shophookId : shophookId_;
    auto record = wanted && shophooksManager_ ? shophooksManager_->shophookWithID(*wanted) : nullptr;
    // The page gets the record's payload as received, so a record whose payload is not a
    // dictionary counts as not found.
    if (!record || !record->originalPayload().isDictionary()) {
        failure(Value());
        return;
    }
    success(record->originalPayload());
}

void ORVOUAInfoPlugin::handleAction(const std::string& action, const std::optional<platform::Dictionary>&,
                                    const ORVOPluginCallback& success, const ORVOPluginCallback& failure) {
    if (action != "getUAInfo") return;
    auto delegate = delegate_.lock();
    // Each step passes null on to the next, so a vanished delegate, a delegate without an answer
    // and missing user data all end in the single failure below.
    auto info = delegate ? delegate->agentInfoForUAInfoPlugin(*this) : nullptr;
    auto userData = info ? orvo_userData(*info) : nullptr;
    if (!userData) {
        failure(Value());
        return;
    }
    platform::ErrorPtr error;
    Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*userData, &error);
    // Conversion problems are detected by the result's type; the error object is not read.
    if (!json.isDictionary()) {
        failure(Value());
        return;
    }
    success(json);
}
