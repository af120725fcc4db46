// IndexPath: the position of a row (or item) in a sectioned list, as fetched
// results and table or collection views count them.
#pragma once

#include <compare>
#include <cstddef>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

struct IndexPath {
    std::size_t section = 0;
    std::size_t row = 0;

    std::size_t item() const { return row; }
    auto operator<=>(const IndexPath&) const = default;
};

}  // namespace platform

CARDSERVICES_API_END
