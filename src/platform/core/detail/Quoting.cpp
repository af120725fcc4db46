/*
 * Appends text to the caller's string as a double-quoted literal in one pass, keeping what the
 * string already holds.
 */
#include "platform/core/detail/Quoting.h"

namespace platform::detail {

void appendQuoted(std::string_view s, std::string& out) {
    // The 2 covers the quotes; each escape adds one byte beyond this estimate.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    out += '"';
}

}  // namespace platform::detail
