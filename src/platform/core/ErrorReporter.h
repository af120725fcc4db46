// ErrorReporter: where the platform layer reports an ERROR or WARN line. The logger
// sits above the platform, so the framework points this at it when it loads;
// until then (and in programs that link the platform alone) lines go to
// standard error. Messages never carry secrets: names, sizes and codes only.
#pragma once

#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

using ErrorReporterFunction = void (*)(const char* function, int line, const std::string& message);

// Replaces the reporter (null restores the standard-error one); returns the previous one.
ErrorReporterFunction setErrorReporter(ErrorReporterFunction reporter);
void reportError(const char* function, int line, const std::string& message);

// The same for WARN lines: something refused or dropped that the caller can
// live with (a page's message that cannot be placed, say).
ErrorReporterFunction setWarningReporter(ErrorReporterFunction reporter);
void reportWarning(const char* function, int line, const std::string& message);

}  // namespace platform

CARDSERVICES_API_END
