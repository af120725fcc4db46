/*
 * Turns decimals into currency display text through ICU, and finds currency symbols and the
 * currency of a region. The formatting operations choose a locale, a symbol and a digit range and
 * pass them to formatted(), which rejects unusable input and takes a ready formatter from the
 * process-wide FormatterCache. The amount reaches ICU as decimal text, so no binary rounding
 * enters. The text comes back as UTF-8 and stripWhiteSpaceChars then removes the spacing a locale
 * pattern adds. Failures travel up as an empty optional. The cache's map is shared between threads
 * and guarded by its mutex.
 */
#include "collections/money/ORVOCurrencyFormatter.h"

#include <map>
#include <memory>
#include <mutex>

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/numfmt.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>
#include <unicode/uregion.h>

#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"

namespace {

// How many decimals a style shows.
struct FractionDigits {
    // Both limits must stay single digits with minimum no larger than maximum: FormatterCache
    // writes them side by side, without a separator, at the head of its key.
    int minimum;
    int maximum;
};
// Whole hundredths show no decimals and fractions at most one, so 12 stays 12 and 12.5 stays 12.5.
constexpr FractionDigits kCentesimalDigits{0, 1};
constexpr FractionDigits kWithSymbolDigits{2, 2};
constexpr FractionDigits kWithoutSymbolDigits{0, 2};

// One currency-style formatter of a locale with a fixed symbol and fraction
// digits. The decimal format is set up once and never changed afterwards; its
// number formatter is immutable and may format on several threads at once.
class CurrencyNumberFormatter {
public:
    static std::shared_ptr<const CurrencyNumberFormatter> make(const std::string& localeIdentifier,
                                                               const icu::UnicodeString& symbol,
                                                               FractionDigits digits) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(localeIdentifier.c_str());
        std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, UNUM_CURRENCY, status));
        auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
        if (U_FAILURE(status) || !decimal) return nullptr;
        // The symbols are edited in a copy, which must be set back on the format before it takes
        // effect.
        icu::DecimalFormatSymbols symbols(*decimal->getDecimalFormatSymbols());
        symbols.setSymbol(icu::DecimalFormatSymbols::kCurrencySymbol, symbol);
        decimal->setDecimalFormatSymbols(symbols);
        // The currency style starts with digit counts of its own, so both limits are set here to
        // make the result depend on the requested style alone.
        decimal->setMaximumFractionDigits(digits.maximum);
        decimal->setMinimumFractionDigits(digits.minimum);
        decimal->setRoundingMode(icu::DecimalFormat::kRoundHalfEven);
        // ICU keeps ownership of the returned formatter, and the pointer is valid only while the
        // decimal format lives unmodified. Every setter must therefore run before this call.
        const icu::number::LocalizedNumberFormatter* formatter = decimal->toNumberFormatter(status);
        if (U_FAILURE(status) || !formatter) return nullptr;
        auto result = std::make_shared<CurrencyNumberFormatter>();
        // `format` and `decimal` point to the same object. Without this release, both `format` and
        // owner_ would delete it.
        format.release();
        result->owner_.reset(decimal);
        result->formatter_ = formatter;
        return result;
    }

    std::optional<std::string> format(const ORVODecimal& value) const {
        if (value.isNaN()) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        // Text such as "125E-1" for 12.5 carries every digit to ICU; a double could not hold all
        // of them.
        const std::string number = value.scientificString();
        icu::UnicodeString text = formatter_->formatDecimal(icu::StringPiece(number), status).toString(status);
        if (U_FAILURE(status)) return std::nullopt;
        std::string out;
        text.toUTF8String(out);
        return out;
    }

private:
    std::unique_ptr<icu::DecimalFormat> owner_;
    const icu::number::LocalizedNumberFormatter* formatter_ = nullptr;  // owned by owner_
};

// The formatters made so far, by style, locale and symbol. Locales come from
// server data, so the cache is bounded: when full it starts afresh.
class FormatterCache {
public:
    static FormatterCache& shared() {
        // The cache is never destroyed, so threads that still format while the process shuts down
        // find it alive.
        static auto* cache = new FormatterCache;
        return *cache;
    }

    std::shared_ptr<const CurrencyNumberFormatter> formatter(const std::string& localeIdentifier,
                                                             const icu::UnicodeString& symbol, FractionDigits digits) {
        std::string symbolText;
        symbol.toUTF8String(symbolText);
        // The separator cannot occur in a locale identifier that formatted() lets through, so two
        // different requests cannot run together into one key.
        const std::string key = std::to_string(digits.minimum) + std::to_string(digits.maximum) + '\x1f' +
                                localeIdentifier + '\x1f' + symbolText;
        // The lock is also held while a formatter is built, so threads asking for the same new key
        // build it once and the others wait.
        platform::MutexLock lock(mutex_);
        if (auto it = formatters_.find(key); it != formatters_.end()) return it->second;
        auto made = CurrencyNumberFormatter::make(localeIdentifier, symbol, digits);
        // A failure is not stored; the next request for the same key tries again.
        if (!made) return nullptr;
        // Callers hold shared pointers, so a formatter in use on another thread survives the
        // clearing.
        if (formatters_.size() >= kMaxFormatters) formatters_.clear();
        formatters_.emplace(key, made);
        return made;
    }

private:
    static constexpr std::size_t kMaxFormatters = 128;
    platform::Mutex mutex_;
    std::map<std::string, std::shared_ptr<const CurrencyNumberFormatter>> formatters_ CS_GUARDED_BY(mutex_);
};

std::optional<std::string> formatted(const ORVODecimal& value, const std::string& localeIdentifier,
                                     const icu::UnicodeString& symbol, FractionDigits digits) {
    // Checking before the cache is asked keeps rejected identifiers from reaching ICU or taking up
    // a place in the map.
    if (value.isNaN() || !ORVOCurrencyFormatter::isAcceptableLocaleIdentifier(localeIdentifier)) return std::nullopt;
    auto formatter = FormatterCache::shared().formatter(localeIdentifier, symbol, digits);
    if (!formatter) return std::nullopt;
    return formatter->format(value);
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// The symbol the "en_US" locale gives a currency code; the code itself for a
// code that is not three letters or that the locale data does not know.
icu::UnicodeString englishSymbolForCode(const std::string& code) {
    icu::UnicodeString codeText = icu::UnicodeString::fromUTF8(code);
    // An empty code also ends here and gives an empty symbol, so an amount without a code is shown
    // as a bare number.
    if (code.size() != 3 || !isAsciiLetter(code[0]) || !isAsciiLetter(code[1]) || !isAsciiLetter(code[2])) {
        return codeText;
    }
    UErrorCode status = U_ZERO_ERROR;
    UBool isChoiceFormat = false;
    int32_t length = 0;
    const UChar* name =
        ucurr_getName(codeText.getTerminatedBuffer(), "en_US", UCURR_SYMBOL_NAME, &isChoiceFormat, &length, &status);
    if (U_FAILURE(status) || !name) return codeText;
    // This constructor copies the characters. The copy is needed because ICU may answer an unknown
    // code with the pointer it was given, which here is the buffer of the local codeText.
    return icu::UnicodeString(name, length);
}

struct CentesimalFormat {
    const char* code;
    const char* format;
};
constexpr CentesimalFormat kCentesimalFormats[] = {
    {"USD", "%@\u00a2"}, {"GBP", "%@p"},       {"AUD", "%@\u00a2"}, {"EUR", "%@c"},
    {"CAD", "%@\u00a2"}, {"SGD", "%@S\u00a2"}, {"CHF", "%@Rp"},
};

}  // namespace

bool ORVOCurrencyFormatter::isAcceptableLocaleIdentifier(std::string_view identifier) {
    if (identifier.size() > 100) return false;
    for (char c : identifier) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '_' && c != '-' && c != '@' && c != '=' && c != ';') {
            return false;
        }
    }
    return true;
}

std::string ORVOCurrencyFormatter::currentLocaleIdentifier() { return icu::Locale::getDefault().getName(); }

std::optional<std::string> ORVOCurrencyFormatter::centesimalFormatStringForCurrencyCode(
    const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    // The match is exact and case-sensitive: "USD" has a format, "usd" has none.
    for (const auto& entry : kCentesimalFormats)
        if (*code == entry.code) return std::string(entry.format);
    return std::nullopt;
}

std::optional<std::string> ORVOCurrencyFormatter::formattedCentesimalCurrencyValue(
    const ORVODecimal& value, const std::optional<std::string>& code) {
    const auto format = centesimalFormatStringForCurrencyCode(code);
    if (!format) return std::nullopt;
    // The multiplication comes before the rounding: 0.0625 USD becomes 6.25 hundredths, which
    // half-to-even rounding to one decimal shows as "6.2¢" in an English locale. The symbol is
    // empty because the sign comes from the hundredths format.
    const auto number =
        formatted(value.multiply(ORVODecimal(100)), currentLocaleIdentifier(), icu::UnicodeString(), kCentesimalDigits);
    if (!number) return std::nullopt;
    return stripWhiteSpaceChars(platform::format(*format, *number));
}

std::optional<std::string> ORVOCurrencyFormatter::formattedOriginalCurrencyStringForValue(
    const ORVODecimal& value, const std::optional<std::string>& code) {
    const auto text =
        formatted(value, currentLocaleIdentifier(), englishSymbolForCode(code.value_or("")), kWithSymbolDigits);
    if (!text) return std::nullopt;
    return stripWhiteSpaceChars(*text);
}

std::optional<std::string> ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(
    const ORVODecimal& value, const std::optional<std::string>& code, bool tryCentesimal) {
    // Once a hundredths format exists its result is final: a value that is not a number gives
    // nothing here and does not fall back to the symbol text. With an en_US default, 12.5 USD
    // reads "1,250¢".
    if (tryCentesimal && centesimalFormatStringForCurrencyCode(code)) {
        return formattedCentesimalCurrencyValue(value, code);
    }
    return formattedOriginalCurrencyStringForValue(value, code);
}

std::optional<std::string> ORVOCurrencyFormatter::humanReadableCurrencyStringInLocalCurrencyForDollarValue(
    const ORVODecimal& value, const ORVODecimal& dollarConversionRate, const std::optional<std::string>& code,
    bool tryCentesimal) {
    // The converted amount is rounded for display by the formatter. With an en_US default, 2
    // dollars at a rate of 83.5 for "INR" give 167 and then "₹167.00", even with tryCentesimal, as
    // INR has no hundredths format.
    return humanReadableCurrencyStringForValue(value.multiply(dollarConversionRate), code, tryCentesimal);
}

std::optional<std::string> ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(
    const ORVODecimal& value) {
    return formattedCurrencyStringWithoutCurrencySymbolForValue(value, currentLocaleIdentifier());
}

std::optional<std::string> ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(
    const ORVODecimal& value, const std::string& localeIdentifier) {
    const auto text = formatted(value, localeIdentifier, icu::UnicodeString(), kWithoutSymbolDigits);
    if (!text) return std::nullopt;
    return stripWhiteSpaceChars(*text);
}

std::string ORVOCurrencyFormatter::stripWhiteSpaceChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\n') continue;
        // In UTF-8 the byte C2 can only start a character, so this pair never matches inside
        // another one. The cent sign, C2 A2, shares the first byte and is kept. The length test
        // covers a text that ends in C2.
        if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {  // U+00A0 in UTF-8
            ++i;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> ORVOCurrencyFormatter::currencyCodeForCountryISOCode(std::string_view countryCode) {
    const bool letters = countryCode.size() == 2 && isAsciiLetter(countryCode[0]) && isAsciiLetter(countryCode[1]);
    const bool digits = countryCode.size() == 3 && isAsciiDigit(countryCode[0]) && isAsciiDigit(countryCode[1]) &&
                        isAsciiDigit(countryCode[2]);
    if (!letters && !digits) return std::nullopt;
    std::string code(countryCode);
    // Only lower-case ASCII letters change; subtracting 32 gives the capital, and digits pass
    // through.
    for (char& c : code) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    // Only regions the locale data knows: ICU answers the unknown region "ZZ"
    // with a precious metal. A numeric code stands for its region's letters.
    UErrorCode status = U_ZERO_ERROR;
    const URegion* region = uregion_getRegionFromCode(code.c_str(), &status);
    if (U_FAILURE(status) || !region || uregion_getType(region) == URGN_UNKNOWN) return std::nullopt;
    // "und" leaves the language undetermined, so the region alone decides the currency: both "IN"
    // and "356" become "und_IN".
    const std::string localeIdentifier = std::string("und_") + uregion_getRegionCode(region);
    UChar currency[8] = {};
    const int32_t length = ucurr_forLocale(localeIdentifier.c_str(), currency, 8, &status);
    // A currency code has three letters, so another length, including zero for a region without a
    // currency, gives nothing.
    if (U_FAILURE(status) || length != 3) return std::nullopt;
    std::string out;
    icu::UnicodeString(currency, length).toUTF8String(out);
    if (out == "XXX") return std::nullopt;  // the code of "no currency"
    return out;
}
