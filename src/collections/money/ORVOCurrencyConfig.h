// ORVOCurrencyConfig: the server's description of one currency (an item of
// the collection "currencies"): its code, display name and symbol with their
// positions, the smallest units per main unit, the separators and digit
// grouping consumers may show, and the locale its amounts are formatted in.
// Read through the JSON model mapper; its JSON keys equal its field names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"

CARDSERVICES_API_BEGIN

// Where a name or symbol stands beside the number: JSON "PREFIX" / "POSTFIX";
// any other text reads as the prefix.
enum class ORVOCurrencyDisplayPosition : std::uint64_t { Prefix = 0, Postfix = 1 };
// JSON "." / ","; an unknown fraction separator reads as the point, an
// unknown thousands separator as the comma.
enum class ORVOCurrencySeparationSymbol : std::uint64_t { Dot = 0, Comma = 1 };
// JSON "LAKH" (12,34,567) / "MILLION" (1,234,567); any other text reads as
// the million grouping.
enum class ORVOCurrencyDigitGrouping : std::uint64_t { Lakh = 0, Million = 1 };

class ORVOCurrencyConfig : public ORVOModel {
public:
    ORVO_MODEL(ORVOCurrencyConfig)

    std::optional<std::string> currencyCode;
    std::optional<std::string> displayName;
    ORVOCurrencyDisplayPosition displayNamePosition = ORVOCurrencyDisplayPosition::Prefix;
    std::optional<std::string> displaySymbol;
    ORVOCurrencyDisplayPosition displaySymbolPosition = ORVOCurrencyDisplayPosition::Prefix;
    // Smallest units per main unit (100 for cents); 0 means "not divided".
    // A value that is not a whole number from 0 to 10^18 fails the reading.
    std::uint64_t divisionsInUnit = 0;
    ORVOCurrencySeparationSymbol fractionSeparationSymbol = ORVOCurrencySeparationSymbol::Dot;
    ORVOCurrencySeparationSymbol thousandSeparationSymbol = ORVOCurrencySeparationSymbol::Comma;
    ORVOCurrencyDigitGrouping digitGrouping = ORVOCurrencyDigitGrouping::Million;
    // Locale identifier the amounts of this currency are formatted in.
    std::optional<std::string> locale;
};

// Configurations are shared and never changed once read.
using ORVOCurrencyConfigPtr = std::shared_ptr<ORVOCurrencyConfig>;

CARDSERVICES_API_END
