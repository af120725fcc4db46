// Texts of the PIN screens filled from the host's values.
#pragma once

#include <string>
#include <string_view>

namespace widgets::detail {
// `format` with its first "%@" replaced by `value`, as text only (no
// printf-style reading: any other "%" stays as it is); a format without a
// placeholder comes back unchanged.
std::string fillPlaceholder(std::string_view format, std::string_view value);
}  // namespace widgets::detail
