// The report of a failed step: the platform's assertion handler receives
// the description, then an ERROR line with the same text is logged at the
// calling site. Descriptions never carry key bytes.
#pragma once

#include <string>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"

#define ORVO_SECURITY_REPORT(...)                                                                \
    do {                                                                                         \
        const std::string orvo_report_ = ::platform::format(__VA_ARGS__);                        \
        ::platform::AssertionHandler::handleFailure(orvo_report_, __func__, __FILE__, __LINE__); \
        WDXLogError("%@", orvo_report_);                                                         \
    } while (0)
