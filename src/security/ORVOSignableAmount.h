// ORVOSignableAmount: what the signable string needs of a money amount. The
// money amount ORVOCurrency (collections/money) implements it; the interface
// stays here because the collections layer sits above this one. A value that
// implements it enters a signable string as its signed count of the
// currency's smallest unit.
#pragma once

#include <cstdint>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOSignableAmount {
public:
    virtual ~ORVOSignableAmount() = default;
    // The stored amount in the currency's smallest unit.
    virtual std::int64_t fractionalCurrencyValue() const = 0;
};

CARDSERVICES_API_END
