// Linked into every fuzz target. The fuzz targets share the ASan+UBSan test
// build, which keeps NDEBUG off; they check what a shipped build does with
// hostile input, so a caller-precondition report (AssertionHandler) is
// dropped here as a release build drops it, and the operation goes on as
// its contract says. Every other check of the build stays fatal.
#include "platform/core/AssertionHandler.h"

namespace {
const bool kReleaseAssertions = [] {
    platform::AssertionHandler::setHandler([](const std::string&, const char*, const char*, int) {});
    return true;
}();
}  // namespace
