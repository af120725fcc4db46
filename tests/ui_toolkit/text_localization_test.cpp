// Numbers and case by locale, on ICU.
#include <gtest/gtest.h>

#include "platform/ui/text/Localization.h"

namespace text_localization_test {

using namespace platform::ui;

namespace {

// Fraction limits of -1 leave the digit count to the style: 1234.5 prints as 1,234.5 in decimal
// style but as $1,234.50 in dollars.
NumberFormat fmt(NumberStyle style, const char* locale, const char* currency = "", int minFraction = -1,
                 int maxFraction = -1, bool grouping = true) {
    NumberFormat f;
    f.style = style;
    f.locale = locale;
    f.currencyCode = currency;
    f.minimumFractionDigits = minFraction;
    f.maximumFractionDigits = maxFraction;
    f.usesGroupingSeparator = grouping;
    return f;
}
const auto kDecimal = NumberStyle::Decimal;

}  // namespace

TEST(Localization, NumbersInTheLocalesStyle) {
    struct Case {
        double value;
        NumberFormat format;
        std::string expected;
    };
    // Turning grouping off drops the thousands point but keeps the decimal comma. The euro row
    // expects a no-break space before the sign, so an ordinary space would fail the comparison.
    const Case cases[] = {
        {1234.5, fmt(kDecimal, "en_US"), "1,234.5"},
        {1234.5, fmt(kDecimal, "de_DE"), "1.234,5"},
        {1234.5, fmt(kDecimal, "de_DE", "", -1, -1, false), "1234,5"},
        {0.256, fmt(NumberStyle::Percent, "en_US"), "26%"},
        {1234.5, fmt(NumberStyle::Currency, "en_US", "USD"), "$1,234.50"},
        {1234.5, fmt(NumberStyle::Currency, "de_DE", "EUR"), "1.234,50\u00a0€"},
        {2, fmt(kDecimal, "en_US", "", 2), "2.00"},
        {3.14159, fmt(kDecimal, "en_US", "", -1, 2), "3.14"},
        {42, fmt(NumberStyle::SpellOut, "en_US"), "forty-two"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatNumber(c.value, c.format), c.expected);

    EXPECT_EQ(parseNumber("1.234,5", fmt(kDecimal, "de_DE")), 1234.5);
    // Percent parsing undoes the scaling by 100, so the result is the fraction 0.26 and not 26.
    EXPECT_EQ(parseNumber("26%", fmt(NumberStyle::Percent, "en_US")), 0.26);
    // Text left after a leading number refuses the whole string, and an empty string gives no
    // number rather than zero.
    EXPECT_FALSE(parseNumber("12 apples", fmt(kDecimal, "en_US")));
    EXPECT_FALSE(parseNumber("", fmt(kDecimal, "en_US")));
}

TEST(Localization, CaseAndCollationFollowTheLocale) {
    EXPECT_EQ(localizedUppercase("istanbul", "tr"), "İSTANBUL");
    EXPECT_EQ(localizedUppercase("istanbul", "en"), "ISTANBUL");
    EXPECT_EQ(localizedLowercase("ÄRGER", "de"), "ärger");
    // The sharp s becomes two letters, so six letters turn into seven: the result may be longer
    // than the input.
    EXPECT_EQ(localizedUppercase("straße", "de"), "STRASSE");
    // By byte value "B" (0x42) would come before "a" (0x61); collation puts a first.
    EXPECT_EQ(localizedCompare("a", "B", "en"), -1);
    EXPECT_EQ(localizedCompare("b", "a", "en"), 1);
    EXPECT_EQ(localizedCompare("ä", "z", "de"), -1);
    EXPECT_EQ(localizedCompare("ä", "z", "sv"), 1);  // Swedish sorts ä after z
    EXPECT_EQ(localizedCaseInsensitiveCompare("Apple", "aPPLE", "en"), 0);
    // Case is ignored here, but accents still tell the words apart.
    EXPECT_NE(localizedCaseInsensitiveCompare("resume", "résumé", "en"), 0);
}

}  // namespace text_localization_test
