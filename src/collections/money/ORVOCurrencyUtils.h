// ORVOCurrencyUtils: the rounding used when main-unit values become whole
// counts of a currency's smallest unit.
#pragma once

#include <cstdint>
#include <optional>

#include "CardServicesExport.h"
#include "collections/money/ORVODecimal.h"

CARDSERVICES_API_BEGIN

class ORVOCurrencyUtils {
public:
    ORVOCurrencyUtils() = delete;

    // The value rounded to no decimals toward negative infinity, as a signed
    // 64-bit count. Nothing when the value is not a number or the count does
    // not fit 64 bits: such a count is never wrapped or clamped.
    static std::optional<std::int64_t> roundDownMainCurrencyValue(const ORVODecimal& value);
};

CARDSERVICES_API_END
