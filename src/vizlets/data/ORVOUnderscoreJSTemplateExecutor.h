// ORVOUnderscoreJSTemplateExecutor: runs a data template (an Underscore
// template text) against a data object in the one JavaScript context of the
// process, and hands back the produced text with the Vizlet-scope key-value
// dictionary the template may have changed.
//
// The shared context is made on first use and lives for the process. Its
// globals: `console.log`, `analyticsReporter.reportEvent`, Underscore's `_`
// (the main bundle's "underscore-min.js"), `KVStore` (setValue, getValue,
// removeKey, removeAllKeys over the shared ORVOKVStoreHelper), the run's
// `injectedKVStore` and the run function `generateTemplatedString`.
// Compiled templates are kept (bounded, keyed by their text) while `_` and its
// template settings stay the same.
//
// Runs may come from any thread; each run (define, call, read back, and the
// native callbacks it makes) holds the context's lock from start to end, so
// runs never interleave. Every run is bounded in time and in the growth of the
// engine's heap (see ScriptContext); a template that passes a bound is
// stopped and fails like a throwing one. Template text,
// ID and data reach the engine as values only. Console lines, analytics events,
// exceptions and failed runs are reported with "ORVOVizletLogsNotification"
// (user-info key "log") from a background queue; log lines carry sizes and
// IDs, never produced text, data or stored values.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/js/ScriptContext.h"
#include "vizlets/data/ORVOTemplateExecuterResponse.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOVizletLogsNotification;  // "ORVOVizletLogsNotification"

class ORVOUnderscoreJSTemplateExecutor {
public:
    // Runs nested inside a run on the same thread (a native callback that
    // runs a template) stop at this depth with an ERROR line.
    static constexpr int kMaxNestedRunDepth = 8;

    // Binds the executor to the shared context (made on first use).
    ORVOUnderscoreJSTemplateExecutor();

    const std::shared_ptr<platform::ScriptContext>& context() const { return context_; }

    // The entry point: merges the host's common data under the data object
    // and runs the template. Nil with the reports described above when the
    // template fails. A nil template ID runs as "", a nil key-value store as
    // an empty dictionary.
    std::shared_ptr<ORVOTemplateExecuterResponse> loadTemplateString(const std::optional<std::string>& templateString,
                                                                     const platform::Value& dataObject,
                                                                     const std::optional<std::string>& templateID,
                                                                     const platform::Value& vizletKVStore);

    // The provider's additional data with the data object's entries over it
    // (the data object wins on an equal key). A data object that is not a
    // dictionary adds nothing.
    platform::Value extendedDataObjectForData(const platform::Value& data);

    // The run itself on the given context.
    std::shared_ptr<ORVOTemplateExecuterResponse> evaluateTemplateString(
        const std::optional<std::string>& templateString, const platform::Value& dataObject,
        const std::shared_ptr<platform::ScriptContext>& context, const std::optional<std::string>& templateID,
        const platform::Value& vizletKVStore);

    // The shared context, set up on first use.
    static std::shared_ptr<platform::ScriptContext> sharedContext();
    // Bounds of every run on the shared context from now on.
    static void setExecutionLimits(double timeLimitSeconds, std::size_t memoryBoundBytes);

    // The set-up steps of a context.
    static void logJSConsoleOnContext(const std::shared_ptr<platform::ScriptContext>& context);
    static void logAnalyticsEventsOnContext(const std::shared_ptr<platform::ScriptContext>& context);
    static void logJSExceptionsOnContext(const std::shared_ptr<platform::ScriptContext>& context);
    static void loadUnderscoreOnContext(const std::shared_ptr<platform::ScriptContext>& context);
    static void kvStoreMethodsOnContext(const std::shared_ptr<platform::ScriptContext>& context);
    // The main bundle's "underscore-min.js" as text; nullopt with the error
    // when it is missing, unreadable or not UTF-8.
    static std::optional<std::string> underscoreJSScript(platform::ErrorPtr* error = nullptr);
    // Evaluates a script; a nil script is a caller error and is not evaluated.
    static platform::ScriptContext::Result safelyEvaluateScript(
        const std::optional<std::string>& script, const std::shared_ptr<platform::ScriptContext>& context);

    // The sender of the notifications about console lines and exceptions.
    static const void* notificationClassObject();

private:
    std::shared_ptr<platform::ScriptContext> context_;
};

CARDSERVICES_API_END
