/*
 * Wraps ICU so that callers pass and receive UTF-8 while the work is done on UTF-16 strings.
 * Formatting and parsing a number go through one builder, so both read a request's style, locale,
 * currency and digit limits alike. Both string comparisons share one helper and differ only in
 * collation strength. Each call builds its own formatter or collator, and ICU failures come back
 * as an empty string, no value or a plain byte comparison rather than an exception.
 */
#include "platform/ui/text/Localization.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <memory>

namespace platform::ui {
namespace {

// The view is copied into a string because ICU needs a terminated C string, which a string_view
// does not promise.
icu::Locale localeFor(std::string_view id) {
    if (id.empty()) return icu::Locale::getDefault();
    return icu::Locale::createCanonical(std::string(id).c_str());
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Gives null when ICU reports a failure, so callers must test the result before using it.
std::unique_ptr<icu::NumberFormat> makeFormatter(const NumberFormat& f) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = localeFor(f.locale);
    std::unique_ptr<icu::NumberFormat> fmt;
    switch (f.style) {
        case NumberStyle::Decimal:
            fmt.reset(icu::NumberFormat::createInstance(locale, status));
            break;
        case NumberStyle::Percent:
            fmt.reset(icu::NumberFormat::createPercentInstance(locale, status));
            break;
        case NumberStyle::Currency:
            fmt.reset(icu::NumberFormat::createCurrencyInstance(locale, status));
            break;
        case NumberStyle::Scientific:
            fmt.reset(icu::NumberFormat::createScientificInstance(locale, status));
            break;
        case NumberStyle::SpellOut:
            fmt.reset(new icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, locale, status));
            break;
    }
    if (U_FAILURE(status) || !fmt) return nullptr;
    // A code that is not three bytes long is ignored, and the locale's own currency stays in
    // force.
    if (f.style == NumberStyle::Currency && f.currencyCode.size() == 3) {
        icu::UnicodeString code = unicode(f.currencyCode);
        fmt->setCurrency(code.getTerminatedBuffer(), status);
        if (U_FAILURE(status)) return nullptr;
    }
    if (f.style != NumberStyle::SpellOut) {
        if (f.minimumFractionDigits >= 0) fmt->setMinimumFractionDigits(f.minimumFractionDigits);
        // Set after the minimum, so the maximum wins a conflict: with a minimum of 4 and a maximum
        // of 2, ICU lowers the minimum to 2.
        if (f.maximumFractionDigits >= 0) fmt->setMaximumFractionDigits(f.maximumFractionDigits);
        fmt->setGroupingUsed(f.usesGroupingSeparator);
    }
    return fmt;
}

int compare(std::string_view a, std::string_view b, std::string_view locale,
            icu::Collator::ECollationStrength strength) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(localeFor(locale), status));
    // Without a collator the order is by bytes, so "Z" sorts before "a".
    if (U_FAILURE(status) || !collator) return a < b ? -1 : a > b ? 1 : 0;
    collator->setStrength(strength);
    UCollationResult r = collator->compare(unicode(a), unicode(b), status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

}  // namespace

std::string formatNumber(double value, const NumberFormat& format) {
    auto fmt = makeFormatter(format);
    if (!fmt) return {};
    icu::UnicodeString out;
    fmt->format(value, out);
    return utf8(out);
}

std::optional<double> parseNumber(std::string_view text, const NumberFormat& format) {
    auto fmt = makeFormatter(format);
    if (!fmt) return std::nullopt;
    icu::UnicodeString input = unicode(text);
    icu::Formattable result;
    icu::ParsePosition pos(0);
    fmt->parse(input, result, pos);
    // The position counts UTF-16 units and stays 0 when nothing parses. For "12x" it stops at 2 of
    // 3, so the text is rejected.
    if (pos.getIndex() == 0 || pos.getIndex() != input.length()) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    double v = result.getDouble(status);
    if (U_FAILURE(status)) return std::nullopt;
    return v;
}

std::string localizedUppercase(std::string_view text, std::string_view locale) {
    icu::UnicodeString s = unicode(text);
    // The locale matters: Turkish maps "i" to a dotted capital. The length can change too, as "ß"
    // becomes "SS".
    s.toUpper(localeFor(locale));
    return utf8(s);
}

std::string localizedLowercase(std::string_view text, std::string_view locale) {
    icu::UnicodeString s = unicode(text);
    s.toLower(localeFor(locale));
    return utf8(s);
}

int localizedCompare(std::string_view a, std::string_view b, std::string_view locale) {
    return compare(a, b, locale, icu::Collator::TERTIARY);
}

int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale) {
    // Secondary strength drops the case level, so "a" and "A" give 0 while "a" and "á" still
    // differ.
    return compare(a, b, locale, icu::Collator::SECONDARY);
}

}  // namespace platform::ui
