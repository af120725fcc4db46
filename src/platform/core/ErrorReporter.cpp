#include "platform/core/ErrorReporter.h"

#include <atomic>
#include <cstdio>

namespace platform {
namespace {

void reportToStandardError(const char* function, int line, const std::string& message) {
    std::fprintf(stderr, "ERROR %s #%d %s\n", function, line, message.c_str());
}

std::atomic<ErrorReporterFunction> gReporter{&reportToStandardError};

}  // namespace

ErrorReporterFunction setErrorReporter(ErrorReporterFunction reporter) {
    return gReporter.exchange(reporter ? reporter : &reportToStandardError);
}

void reportError(const char* function, int line, const std::string& message) {
    gReporter.load()(function, line, message);
}

}  // namespace platform
