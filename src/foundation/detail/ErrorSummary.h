// One line for an error in the stores' log lines: domain, code, description.
#pragma once

#include <string>

#include "platform/core/Error.h"

namespace orvo::detail {

inline std::string errorSummary(const platform::ErrorPtr& error) {
    if (!error) return "(null)";
    return error->domain() + " " + std::to_string(error->code()) + ": " + error->localizedDescription();
}

}  // namespace orvo::detail
