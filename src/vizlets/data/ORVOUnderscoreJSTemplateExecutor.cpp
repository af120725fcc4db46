#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "collections/state/ORVOKVStoreHelper.h"
#include "foundation/CollectionHelpers.h"
#include "foundation/VantorUtils.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Error.h"
#include "platform/core/JSON.h"
#include "platform/core/UTF8.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/Bundle.h"
#include "vizlets/data/ORVOVizletAdditionalDataProvider.h"

const char* const ORVOVizletLogsNotification = "ORVOVizletLogsNotification";

namespace {

constexpr const char* kReportQueueLabel = "underscorejs-template-executor-serial-dispatch-queue";
constexpr const char* kTemplatingErrorEvent = "Templating_Error";
constexpr const char* kInjectedKVStore = "injectedKVStore";
constexpr const char* kGenerateTemplatedString = "generateTemplatedString";
constexpr const char* kCompiledTemplate = "__orvoCompiledTemplate";
// How much of a text a VERBOSE line may show.
constexpr std::size_t kVerbosePrefix = 120;

// The run script: defines the run's key-value global and the function that
// compiles and applies the template. Everything it works on arrives as
// arguments. Evaluated once when the context is made; the function is
// read-only, so no template can replace it for later runs, and it sets the
// key-value global itself at the start of every run.
const std::string& runScript() {
    static const std::string script = platform::format(
        "var %@ = {}; Object.defineProperty(globalThis, '%@', {writable: false, configurable: false, enumerable: "
        "false, value: function (templateString, dataObject, templateId, kvStore) {  %@ = kvStore;  try {  var "
        "compiled = %@(templateString);  return compiled(dataObject);  } catch (err) {  "
        "console.log('Templating of dataTemplate failed for template ID: ' + templateId + ' error:' + err.message);  "
        "analyticsReporter.reportEvent('%@', JSON.stringify({\"%@\":templateId,\"%@\":err.message}));  } }});",
        kInjectedKVStore, kGenerateTemplatedString, kInjectedKVStore, kCompiledTemplate, kTemplatingErrorEvent,
        "templateID", "errorType");
    return script;
}

// `_.template` with a bounded cache of compiled templates keyed by their
// text, so that a template run again is not compiled again (and its compiled
// function can warm up). The cache is dropped whenever `_`, `_.template` or
// the template settings are no longer the ones it was filled with, so a
// template sees exactly what `_.template` would give it. Defined once, read-only.
const char* const kCompiledTemplateScript = R"JS(Object.defineProperty(globalThis, '__orvoCompiledTemplate', {
  writable: false, configurable: false, enumerable: false,
  value: (function () {
    var cache = new Map(), owner = null;
    return function (text) {
      var u = _, s = u.templateSettings;
      if (owner === null || owner[0] !== u || owner[1] !== u.template || owner[2] !== s ||
          (s && (owner[3] !== s.evaluate || owner[4] !== s.interpolate || owner[5] !== s.escape ||
                 owner[6] !== s.variable))) {
        cache = new Map();
        owner = [u, u.template, s, s && s.evaluate, s && s.interpolate, s && s.escape, s && s.variable];
      }
      var compiled = cache.get(text);
      if (compiled === undefined) {
        compiled = u.template(text);
        if (cache.size >= 64) cache.clear();
        cache.set(text, compiled);
      }
      return compiled;
    };
  })()
});)JS";

// Reports leave the calling thread through one background queue (one queue
// for all reports rather than a new one per report, so that a template
// logging in a loop cannot start a thread per line).
// The queue is made after the notification centre, so that at exit it is
// drained (and its thread ended) while the centre still exists.
const std::shared_ptr<platform::SerialQueue>& reportQueue() {
    static const std::shared_ptr<platform::SerialQueue> queue = [] {
        platform::NotificationCenter::defaultCenter();
        return platform::SerialQueue::create(kReportQueueLabel);
    }();
    return queue;
}

void postLog(const void* object, std::string text) {
    reportQueue()->async([object, text = std::move(text)] {
        platform::Dictionary info;
        info.set("log", platform::Value(text));
        platform::NotificationCenter::defaultCenter().post(ORVOVizletLogsNotification, object,
                                                           platform::Value(std::move(info)));
    });
}

void postTemplatingError(const std::string& templateID, const std::string& errorType) {
    reportQueue()->async([templateID, errorType] {
        platform::Dictionary params;
        params.set("templateID", platform::Value(templateID));
        params.set("errorType", platform::Value(errorType));
        VantorUtils::postNotificationForAnalyticsEventWithName(kTemplatingErrorEvent,
                                                               platform::Value(std::move(params)));
    });
}

// The first characters of a text for VERBOSE lines, cut at a character boundary.
std::string prefixOf(const std::string& text) {
    if (text.size() <= kVerbosePrefix) return text;
    std::size_t end = kVerbosePrefix;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end) + "…";
}

// What a log line shows of an exception: its kind (the name before the
// first ':' when it is a plain identifier, such as TypeError) and its size.
// Its message may quote the data or the template it ran on.
std::string exceptionKind(const std::string& text) {
    const std::size_t colon = text.find(':');
    std::string kind = "exception";
    if (colon != std::string::npos && colon > 0 && colon <= 40) {
        const std::string name = text.substr(0, colon);
        bool identifier = true;
        for (unsigned char c : name)
            if (!(std::isalnum(c) || c == '_' || c == '$')) identifier = false;
        if (identifier) kind = name;
    }
    return platform::format("%@ <%lu bytes>", kind, static_cast<unsigned long>(text.size()));
}

// What a log line shows of a value a template returned: its kind and size.
std::string sizeDescription(const platform::Value& v) {
    if (v.isNil()) return "(null)";
    if (v.isString()) return platform::format("<%lu bytes>", static_cast<unsigned long>(v.stringRef().size()));
    if (v.isCollection()) return platform::format("<%lu entries>", static_cast<unsigned long>(v.count()));
    return std::string("<") + v.typeName() + ">";
}

const char* className(const platform::Value& v) {
    switch (v.type()) {
        case platform::Value::Type::Nil:
            return "(null)";
        case platform::Value::Type::Null:
            return "NSNull";
        case platform::Value::Type::Bool:
        case platform::Value::Type::Int:
        case platform::Value::Type::UInt:
        case platform::Value::Type::Double:
            return "NSNumber";
        case platform::Value::Type::String:
            return "NSString";
        case platform::Value::Type::Array:
            return "NSArray";
        case platform::Value::Type::Dictionary:
            return "NSDictionary";
        case platform::Value::Type::Date:
            return "NSDate";
        default:
            return v.typeName();
    }
}

// "Elapsed Time for %@ : %f" filled with "Extending payload with common
// data" and the seconds, written as "%f" writes them (six decimals, the C
// locale's point) without a format pass on every run.
std::string elapsedTimeMessage(double seconds) {
    static constexpr std::string_view kHead = "Elapsed Time for Extending payload with common data : ";
    char digits[48];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return platform::format("Elapsed Time for %@ : %f", "Extending payload with common data", seconds);
    std::string message;
    message.reserve(kHead.size() + static_cast<std::size_t>(end - digits));
    message.append(kHead);
    message.append(digits, end);
    return message;
}

// Runs in progress on this thread (a native callback may start another).
thread_local int tRunDepth = 0;

// The shared context's run function, kept once the context is set up (the
// function is read-only, so no script can replace it).
platform::ScriptContext::Function& sharedRunFunction() {
    static platform::ScriptContext::Function function;
    return function;
}

const platform::Value& emptyDictionary() {
    static const platform::Value* const empty = new platform::Value(platform::Dictionary());
    return *empty;
}

platform::ScriptContext* sharedContextPointer() {
    static platform::ScriptContext* const pointer = ORVOUnderscoreJSTemplateExecutor::sharedContext().get();
    return pointer;
}

}  // namespace

ORVOUnderscoreJSTemplateExecutor::ORVOUnderscoreJSTemplateExecutor() : context_(sharedContext()) {}

const void* ORVOUnderscoreJSTemplateExecutor::notificationClassObject() {
    static const char tag = 0;
    return &tag;
}

std::shared_ptr<platform::ScriptContext> ORVOUnderscoreJSTemplateExecutor::sharedContext() {
    // Made once and never destroyed: the engine is not torn down while the
    // process exits (its own threads may still be running then).
    static const std::shared_ptr<platform::ScriptContext>* const context = [] {
        auto ctx = platform::ScriptContext::create();
        auto guard = ctx->lock();
        logJSConsoleOnContext(ctx);
        logAnalyticsEventsOnContext(ctx);
        logJSExceptionsOnContext(ctx);
        loadUnderscoreOnContext(ctx);
        kvStoreMethodsOnContext(ctx);
        ctx->evaluate(runScript(), "template-run.js");
        sharedRunFunction() = ctx->globalFunction(kGenerateTemplatedString);
        return new std::shared_ptr<platform::ScriptContext>(std::move(ctx));
    }();
    return *context;
}

void ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(double timeLimitSeconds, std::size_t memoryBoundBytes) {
    sharedContext()->setLimits(timeLimitSeconds, memoryBoundBytes);
}

platform::ScriptContext::Result ORVOUnderscoreJSTemplateExecutor::safelyEvaluateScript(
    const std::optional<std::string>& script, const std::shared_ptr<platform::ScriptContext>& context) {
    if (!script) {
        PLATFORM_ASSERT_FAILURE("Script must not be nil");
        WDXLogError("Script must not be nil");
        return {};
    }
    if (!context) return {};
    return context->evaluate(*script);
}

void ORVOUnderscoreJSTemplateExecutor::logJSConsoleOnContext(const std::shared_ptr<platform::ScriptContext>& context) {
    safelyEvaluateScript(std::string("var console = {};"), context);
    context->setNativeFunction("console", "log", [](const platform::ScriptContext::Arguments& args) {
        const std::string message = args.stringAt(0).value_or("(null)");
        postLog(notificationClassObject(), platform::format("console.log: %@", message));
        WDXLogInfo("console.log: %lu bytes", static_cast<unsigned long>(message.size()));
        WDXLogVerbose("console.log: %@", prefixOf(message));
        return platform::Value();
    });
}

void ORVOUnderscoreJSTemplateExecutor::logAnalyticsEventsOnContext(
    const std::shared_ptr<platform::ScriptContext>& context) {
    safelyEvaluateScript(std::string("var analyticsReporter = {};"), context);
    context->setNativeFunction("analyticsReporter", "reportEvent", [](const platform::ScriptContext::Arguments& args) {
        std::optional<std::string> name = args.stringAt(0);
        std::optional<std::string> parameters = args.stringAt(1);
        reportQueue()->async([name = std::move(name), parameters = std::move(parameters)] {
            if (!name) {
                WDXLogWarn("analyticsReporter.reportEvent called without an event name; no event sent");
                return;
            }
            platform::Value params = parameters ? platform::json::parse(*parameters) : platform::Value();
            if (!params.isDictionary()) {
                WDXLogWarn(
                    "analyticsReporter.reportEvent parameters for event %@ are not a JSON object; sending "
                    "empty parameters",
                    *name);
                params = platform::Value(platform::Dictionary());
            }
            VantorUtils::postNotificationForAnalyticsEventWithName(*name, params);
        });
        return platform::Value();
    });
}

void ORVOUnderscoreJSTemplateExecutor::logJSExceptionsOnContext(
    const std::shared_ptr<platform::ScriptContext>& context) {
    context->setExceptionHandler([](const std::string& text) {
        postLog(notificationClassObject(), platform::format("JS Exception: %@", text));
        WDXLogError("JS exception occured\n%@", exceptionKind(text));
    });
}

std::optional<std::string> ORVOUnderscoreJSTemplateExecutor::underscoreJSScript(platform::ErrorPtr* error) {
    auto bundle = platform::Bundle::mainBundle();
    std::optional<platform::Bytes> data = bundle ? bundle->dataForResource("underscore-min", "js") : std::nullopt;
    if (!data) {
        platform::setError(
            error, platform::Error::withDescription("NSCocoaErrorDomain", 260,
                                                    "The resource underscore-min.js is missing or unreadable."));
        return std::nullopt;
    }
    if (!platform::isValidUTF8(*data)) {
        platform::setError(error, platform::Error::withDescription(
                                      "NSCocoaErrorDomain", 261, "The resource underscore-min.js is not UTF-8 text."));
        return std::nullopt;
    }
    return std::string(data->begin(), data->end());
}

void ORVOUnderscoreJSTemplateExecutor::loadUnderscoreOnContext(
    const std::shared_ptr<platform::ScriptContext>& context) {
    platform::ErrorPtr error;
    std::optional<std::string> script = underscoreJSScript(&error);
    if (!script) {
        PLATFORM_ASSERT_FAILURE("Underscore loading failed with error, %@", error ? error->description() : "");
        WDXLogError("Underscore loading failed with error, %@", error ? error->description() : "");
        return;
    }
    context->evaluate(*script, "underscore-min.js");
    context->evaluate(kCompiledTemplateScript, "template-cache.js");
}

void ORVOUnderscoreJSTemplateExecutor::kvStoreMethodsOnContext(
    const std::shared_ptr<platform::ScriptContext>& context) {
    safelyEvaluateScript(std::string("var KVStore = {};"), context);
    std::weak_ptr<platform::ScriptContext> weak = context;
    // Each function works on the run's dictionary `injectedKVStore`; the
    // context's lock is already held by the run that called it.
    context->setNativeFunction("KVStore", "setValue", [weak](const platform::ScriptContext::Arguments& args) {
        auto ctx = weak.lock();
        auto helper = ORVOKVStoreHelper::sharedInstance();
        if (!ctx || !helper) return platform::Value();
        platform::Value store = ctx->globalValue(kInjectedKVStore);
        auto request = std::make_shared<ORVOKVStoreSetValueRequest>(
            args.stringAt(0), args.valueAt(1), ORVOKVStoreHelper::getTransformedScope(args.valueAt(2)));
        helper->handleSetValueAction(request, &store);
        ctx->setGlobalValue(kInjectedKVStore, store);
        return platform::Value();
    });
    context->setNativeFunction("KVStore", "getValue", [weak](const platform::ScriptContext::Arguments& args) {
        auto ctx = weak.lock();
        auto helper = ORVOKVStoreHelper::sharedInstance();
        if (!ctx || !helper) return platform::Value();
        platform::Value store = ctx->globalValue(kInjectedKVStore);
        auto request = std::make_shared<ORVOKVStoreGetValueRequest>(
            args.stringAt(0), ORVOKVStoreHelper::getTransformedScope(args.valueAt(1)));
        return helper->handleGetValueAction(request, &store).value();
    });
    context->setNativeFunction("KVStore", "removeKey", [weak](const platform::ScriptContext::Arguments& args) {
        auto ctx = weak.lock();
        auto helper = ORVOKVStoreHelper::sharedInstance();
        if (!ctx || !helper) return platform::Value();
        platform::Value store = ctx->globalValue(kInjectedKVStore);
        auto request = std::make_shared<ORVOKVStoreRemoveKeyRequest>(
            args.stringAt(0), ORVOKVStoreHelper::getTransformedScope(args.valueAt(1)));
        helper->handleRemoveKeyAction(request, &store);
        ctx->setGlobalValue(kInjectedKVStore, store);
        return platform::Value();
    });
    context->setNativeFunction("KVStore", "removeAllKeys", [weak](const platform::ScriptContext::Arguments& args) {
        auto ctx = weak.lock();
        auto helper = ORVOKVStoreHelper::sharedInstance();
        if (!ctx || !helper) return platform::Value();
        platform::Value store = ctx->globalValue(kInjectedKVStore);
        auto request =
            std::make_shared<ORVOKVStoreRemoveAllKeysRequest>(ORVOKVStoreHelper::getTransformedScope(args.valueAt(0)));
        helper->handleRemoveAllKeysAction(request, &store);
        ctx->setGlobalValue(kInjectedKVStore, store);
        return platform::Value();
    });
}

platform::Value ORVOUnderscoreJSTemplateExecutor::extendedDataObjectForData(const platform::Value& data) {
    const auto start = std::chrono::steady_clock::now();
    platform::Value additional = ORVOVizletAdditionalDataProvider::sharedProvider()->additionalData();
    platform::Value merged;
    if (const platform::Dictionary* d = data.asDictionary())
        // Nothing to add: the data object is the merge (the same entries in the same order).
        merged = additional.count() == 0
                     ? data
                     : platform::Value(wdx_dictionaryByMergingDictionary(additional.dictionaryRef(), *d));
    else
        merged = additional;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::wdx::detail::logLine(WDX_LOG_SITE_(WDXLogLevel::Info), elapsedTimeMessage(seconds));
    return merged;
}

std::shared_ptr<ORVOTemplateExecuterResponse> ORVOUnderscoreJSTemplateExecutor::loadTemplateString(
    const std::optional<std::string>& templateString, const platform::Value& dataObject,
    const std::optional<std::string>& templateID, const platform::Value& vizletKVStore) {
    platform::Value extended = extendedDataObjectForData(dataObject);
    return evaluateTemplateString(templateString, extended, context_, templateID, vizletKVStore);
}

std::shared_ptr<ORVOTemplateExecuterResponse> ORVOUnderscoreJSTemplateExecutor::evaluateTemplateString(
    const std::optional<std::string>& templateString, const platform::Value& dataObject,
    const std::shared_ptr<platform::ScriptContext>& context, const std::optional<std::string>& templateID,
    const platform::Value& vizletKVStore) {
    if (!context || dataObject.isNil() || !templateString) {
        WDXLogError("[ORVOUnderscoreJSTemplateExecutor] one of the essentials is empty");
        return nullptr;
    }
    const std::string templateId = templateID.value_or("");
    auto guard = context->lock();
    if (tRunDepth >= kMaxNestedRunDepth) {
        WDXLogError("Template run for template ID %@ stopped: runs nested %d deep", templateId, tRunDepth);
        return nullptr;
    }
    // A nested run leaves the outer run's key-value dictionary as it found it.
    const bool nested = tRunDepth > 0;
    platform::Value outerStore = nested ? context->globalValue(kInjectedKVStore) : platform::Value();
    ++tRunDepth;
    struct DepthGuard {
        ~DepthGuard() { --tRunDepth; }
    } depthGuard;

    const platform::Value& kvStore = vizletKVStore.isDictionary() ? vizletKVStore : emptyDictionary();
    platform::ScriptContext::Result result;
    platform::Value storeAfter;
    const auto& runFunction = sharedRunFunction();
    if (context.get() == sharedContextPointer() && runFunction.valid()) {
        // The template text goes in as a kept engine string: a text run
        // again is neither converted again nor hashed again by the
        // compiled-template cache. The store is read in the same entry.
        auto outcome = context->callReadingGlobal(runFunction,
                                                  {platform::ScriptContext::Argument::keptText(*templateString),
                                                   platform::ScriptContext::Argument::keptValue(dataObject),
                                                   platform::ScriptContext::Argument::keptText(templateId), kvStore},
                                                  kInjectedKVStore);
        result = std::move(outcome.result);
        storeAfter = std::move(outcome.global);
    } else {
        result = context->callGlobalFunction(kGenerateTemplatedString, {platform::Value(*templateString), dataObject,
                                                                        platform::Value(templateId), kvStore});
        if (!result.threw) storeAfter = context->globalValue(kInjectedKVStore);
    }
    if (nested) context->setGlobalValue(kInjectedKVStore, outerStore);

    if (result.value.isString())
        return std::make_shared<ORVOTemplateExecuterResponse>(std::move(result.value), std::move(storeAfter));

    if (result.stop != platform::ScriptContext::Stop::None) {
        const std::string reason =
            result.stop == platform::ScriptContext::Stop::TimeLimit
                ? platform::format("execution time limit of %g s exceeded", context->timeLimitSeconds())
                : "memory bound exceeded";
        WDXLogError("Templating of dataTemplate stopped for template ID: %@ reason: %@", templateId, reason);
        postLog(notificationClassObject(),
                platform::format("Templating of dataTemplate failed for template ID: %@ error:%@", templateId, reason));
        postTemplatingError(templateId, reason);
    }
    const std::string text = platform::format(
        "templatedString was not generated as expected. [Class:%@], [templateString:%@] [templateID:%@]",
        className(result.value), sizeDescription(result.value), templateId);
    postLog(this, "ERROR: " + text);
    WDXLogError("%@", text);
    return nullptr;
}
