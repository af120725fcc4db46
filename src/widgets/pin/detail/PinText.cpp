/*
 * Swaps the first "%@" once, so one inside the inserted value is left alone.
 */
#include "widgets/pin/detail/PinText.h"

namespace widgets::detail {

std::string fillPlaceholder(std::string_view format, std::string_view value) {
    std::string out(format);
    if (auto at = out.find("%@"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

}  // namespace widgets::detail
