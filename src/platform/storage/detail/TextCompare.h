// Comparisons of stored names and texts shared by the object store and its
// predicates.
#pragma once

#include <cctype>
#include <cstddef>
#include <string_view>

namespace platform::detail {

// ASCII letters compared without their case; every other byte as it is.
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace platform::detail
