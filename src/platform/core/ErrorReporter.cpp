/*
 * Keeps one process-wide function pointer for errors and one for warnings, and forwards reports to
 * the current one. The setters turn null into the standard-error writer, so the pointers are never
 * null and a report calls what it loads unchecked.
 */
#include "platform/core/ErrorReporter.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

void reportToStandardError(const char* function, int line, const std::string& message) {
    std::fprintf(stderr, "ERROR %s #%d %s\n", function, line, message.c_str());
}

void warnToStandardError(const char* function, int line, const std::string& message) {
    std::fprintf(stderr, "WARN %s #%d %s\n", function, line, message.c_str());
}

std::atomic<ErrorReporterFunction> gReporter{&reportToStandardError};
std::atomic<ErrorReporterFunction> gWarningReporter{&warnToStandardError};

}  // namespace

// The atomic exchange swaps and fetches in one step, so threads setting reporters at once each get
// back the one they displaced.
ErrorReporterFunction setErrorReporter(ErrorReporterFunction reporter) {
    return gReporter.exchange(reporter ? reporter : &reportToStandardError);
}

void reportError(const char* function, int line, const std::string& message) {
    gReporter.load()(function, line, message);
}

ErrorReporterFunction setWarningReporter(ErrorReporterFunction reporter) {
    return gWarningReporter.exchange(reporter ? reporter : &warnToStandardError);
}

void reportWarning(const char* function, int line, const std::string& message) {
    gWarningReporter.load()(function, line, message);
}

}  // namespace platform
