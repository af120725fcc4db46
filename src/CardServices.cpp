#include "CardServices.h"

#include "collections/state/ORVOKVStoreHelper.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXLog.h"
#include "platform/core/ErrorReporter.h"
#include "security/SecurityValueTransformers.h"
#include "ui/theme/ThemeValueTransformers.h"

namespace cardservices {
const char* versionString() { return CS_VERSION; }
}  // namespace cardservices

namespace {
// Runs when the framework is loaded: every subsystem's registrar of named
// transformers joins the registry's list, so the first lookup by name, from
// anywhere, finds them all. This file is the shared library's own object, not
// a member of a static archive, so no link drops it.
[[gnu::constructor]] void listSubsystemRegistrars() {
    orvo::detail::addValueTransformerRegistrar(&security::detail::registerValueTransformers);
    orvo::detail::addValueTransformerRegistrar(&collections::detail::registerValueTransformers);
    orvo::detail::addValueTransformerRegistrar(&ui::detail::registerValueTransformers);
    // The platform layer's ERROR and WARN lines go through the framework's log and its hooks.
    platform::setErrorReporter([](const char* function, int line, const std::string& message) {
        wdx::detail::logLine(WDXLogLevel::Error, function, line, message);
    });
    platform::setWarningReporter([](const char* function, int line, const std::string& message) {
        wdx::detail::logLine(WDXLogLevel::Warn, function, line, message);
    });
}
}  // namespace
