// Locale-aware text for what views show, on ICU: numbers formatted and read
// in a locale's style (decimal, percent, currency, scientific, spelled out),
// case mapping and comparison by a locale's rules. Localised strings by key
// are the bundle's (platform::Bundle::localizedStringForKey).
//
// A locale is an ICU/BCP 47 identifier ("en_US", "de-CH", "ar-EG"); empty
// means the process's default locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class NumberStyle { Decimal, Percent, Currency, Scientific, SpellOut };

struct NumberFormat {
    NumberStyle style = NumberStyle::Decimal;
    std::string locale;
    std::string currencyCode;        // ISO 4217, for Currency ("EUR"); empty: the locale's
    int minimumFractionDigits = -1;  // -1: the style's own
    int maximumFractionDigits = -1;
    bool usesGroupingSeparator = true;
};

// The number as the locale writes it; empty when ICU cannot format it.
std::string formatNumber(double value, const NumberFormat& format = {});
// A number read the way formatNumber writes it; nothing when the whole text
// is not one.
std::optional<double> parseNumber(std::string_view text, const NumberFormat& format = {});

std::string localizedUppercase(std::string_view text, std::string_view locale = {});
std::string localizedLowercase(std::string_view text, std::string_view locale = {});
// -1, 0 or 1 by the locale's collation (case and accents counting).
int localizedCompare(std::string_view a, std::string_view b, std::string_view locale = {});
// The same ignoring case (and width), accents still counting.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale = {});

}  // namespace platform::ui

CARDSERVICES_API_END
