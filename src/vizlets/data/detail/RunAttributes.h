// Where a marked run's opening mark writes its attributes.
#pragma once

#include <optional>
#include <string_view>

namespace detail {

// The first match of " [^>]+>" in the run (a blank, at least one character
// other than '>', and the first '>' after them), or nullopt.
std::optional<std::string_view> runAttributesText(std::string_view run);

}  // namespace detail
