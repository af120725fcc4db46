// Double-quoted string literals for the texts the platform prints: value
// descriptions and predicate formats. Backslash, double quote, newline, tab
// and carriage return are escaped as \\ \" \n \t \r; every other byte is
// copied as it is (both readers take raw bytes between the quotes).
#pragma once

#include <string>
#include <string_view>

namespace platform::detail {

void appendQuoted(std::string_view s, std::string& out);

inline std::string quoted(std::string_view s) {
    std::string out;
    appendQuoted(s, out);
    return out;
}

}  // namespace platform::detail
