// ORVOCurrencyFormatter: the class operations that turn decimal amounts into
// display text with ICU's locale data. Every text is formatted in currency
// style (the locale's currency pattern: sign, grouping, separators and where
// the symbol stands), rounded half to even, and then loses every blank
// (U+0020), line feed and no-break space.
//
// "The current locale" is ICU's default locale (from the process's
// environment unless the host sets it). Formatters are made once per locale,
// style and symbol and shared; every operation is safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "collections/money/ORVODecimal.h"

CARDSERVICES_API_BEGIN

class ORVOCurrencyFormatter {
public:
    ORVOCurrencyFormatter() = delete;

    // The hundredths format of the code ("%@¢" for "USD", "%@p" for "GBP",
    // "%@c" for "EUR", ...), or nothing for a code without one.
    static std::optional<std::string> centesimalFormatStringForCurrencyCode(const std::optional<std::string>& code);
    // A main-unit value as hundredths with the currency's hundredth sign, in
    // the current locale with 0 or 1 decimals ("50¢" for 0.5 USD); nothing
    // for a code without a hundredths format or a value that is not a number.
    static std::optional<std::string> formattedCentesimalCurrencyValue(const ORVODecimal& value,
                                                                       const std::optional<std::string>& code);
    // The value with two decimals and the symbol locale "en_US" gives the
    // code (the code itself for one it does not know), placed by the current
    // locale's pattern. Nothing for a value that is not a number.
    static std::optional<std::string> formattedOriginalCurrencyStringForValue(const ORVODecimal& value,
                                                                              const std::optional<std::string>& code);
    // With `tryCentesimal` and a code that has a hundredths format the
    // hundredths text (whatever the size of the value), else the symbol text.
    static std::optional<std::string> humanReadableCurrencyStringForValue(const ORVODecimal& value,
                                                                          const std::optional<std::string>& code,
                                                                          bool tryCentesimal);
    // The same for a dollar value times the conversion rate.
    static std::optional<std::string> humanReadableCurrencyStringInLocalCurrencyForDollarValue(
        const ORVODecimal& value, const ORVODecimal& dollarConversionRate, const std::optional<std::string>& code,
        bool tryCentesimal);
    // The value with 0 to 2 decimals and no symbol in the current locale, or
    // in the locale with the given identifier. Nothing for a value that is
    // not a number or an identifier that is not one (letters, digits and
    // "_-@=;" only, at most 100 characters).
    static std::optional<std::string> formattedCurrencyStringWithoutCurrencySymbolForValue(const ORVODecimal& value);
    static std::optional<std::string> formattedCurrencyStringWithoutCurrencySymbolForValue(
        const ORVODecimal& value, const std::string& localeIdentifier);
    // The text without any U+0020, U+000A or U+00A0, wherever they stand.
    static std::string stripWhiteSpaceChars(std::string_view text);
    // The currency of the locale made from the country code alone ("IN" →
    // "INR", "356" → "INR"); nothing for a region the locale data does not
    // know or that has no currency, or a code that is not two letters or
    // three digits.
    static std::optional<std::string> currencyCodeForCountryISOCode(std::string_view countryCode);

    // Whether the text is a locale identifier the formatter accepts.
    static bool isAcceptableLocaleIdentifier(std::string_view identifier);
    // The identifier of the current locale.
    static std::string currentLocaleIdentifier();
};

CARDSERVICES_API_END
