/*
 * Delegates flooring to ORVODecimal::floorToInt64, so -12.1 gives -13, not -12.
 */
#include "collections/money/ORVOCurrencyUtils.h"

std::optional<std::int64_t> ORVOCurrencyUtils::roundDownMainCurrencyValue(const ORVODecimal& value) {
    return value.floorToInt64();
}
