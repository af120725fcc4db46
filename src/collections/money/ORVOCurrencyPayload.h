// ORVOCurrencyPayload: an amount on the wire, a currency code ("currency")
// and a count of its smallest unit ("amount"). The amount object is made from
// the two when first read and then kept; it is never written to JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/money/ORVOCurrency.h"
#include "foundation/ORVOModel.h"
#include "platform/core/ThreadAnnotations.h"

CARDSERVICES_API_BEGIN

class ORVOCurrencyPayload : public ORVOModel {
public:
    ORVO_MODEL(ORVOCurrencyPayload)

    ORVOCurrencyPayload() = default;
    // amountValue = the amount's count, currency = the code, amount = the
    // given object (its configuration is not compared with the code).
    static std::shared_ptr<ORVOCurrencyPayload> initWithCurrencyType(std::optional<std::string> currencyType,
                                                                     ORVOCurrencyPtr amount);
    // amountValue = the count, amount = the count in the code's currency.
    static std::shared_ptr<ORVOCurrencyPayload> initWithCurrencyType(std::optional<std::string> currencyType,
                                                                     std::int64_t amountValue);

    // The code as it came.
    std::optional<std::string> currency;
    // The count in the smallest unit; read only. A JSON number that is not a
    // whole count within the signed 64-bit range fails the reading.
    std::int64_t amountValue = 0;

    // The amount; made from amountValue and currency when first read.
    ORVOCurrencyPtr amount() const;

private:
    mutable platform::Mutex amountMutex_;
    mutable ORVOCurrencyPtr amount_ CS_GUARDED_BY(amountMutex_);
};

CARDSERVICES_API_END
