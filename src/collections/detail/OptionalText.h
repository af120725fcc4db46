// How the collection records store and encode an optional text field.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace orvo::collections::detail {

// The text, or null when the field is absent.
inline platform::Value optionalText(const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
}

}  // namespace orvo::collections::detail
