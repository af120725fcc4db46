// Collects the platform's ERROR reports (broken constraints among them) in
// reportedErrors() for as long as it lives, instead of printing them.
#pragma once

#include <string>

#include "platform/core/ErrorReporter.h"
#include "ui_toolkit/support/UITestFixture.h"

namespace rendertest {

class RecordReportedErrors {
public:
    RecordReportedErrors() { reportedErrors().clear(); }
    ~RecordReportedErrors() { platform::setErrorReporter(previous_); }
    RecordReportedErrors(const RecordReportedErrors&) = delete;
    RecordReportedErrors& operator=(const RecordReportedErrors&) = delete;

private:
    platform::ErrorReporterFunction previous_ = platform::setErrorReporter(
        [](const char*, int, const std::string& message) { reportedErrors().push_back(message); });
};

}  // namespace rendertest
