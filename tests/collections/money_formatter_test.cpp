// The currency formatter: formatted texts for a table of locales, currencies
// and amounts compared with Debian's python3-babel (CLDR data and its own
// pattern engine), and the formatter's own rules as rows of their own:
// hundredths with their signs, half-to-even rounding, symbols from "en_US",
// separators and grouping of the locale (the lakh grouping of en_IN), and
// the removal of blanks and no-break spaces.
#include <gtest/gtest.h>

#include <thread>

#include <unicode/locid.h>

#include "collections/money/ORVOCurrencyFormatter.h"
#include "support/MoneyReference.h"
#include "support/Sanitizers.h"

using moneytest::ReferenceCase;

#if defined(CS_TEST_TSAN)
// ICU's number formatter compiles itself after a few calls and publishes the
// result with its own acquire/release atomics; ICU is not instrumented, so the
// thread sanitizer sees the hand-over as a race. The formatter is documented
// as immutable and safe to share between threads.
extern "C" __attribute__((weak, used, visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libicui18n.so\nrace:libicuuc.so\n";
}
#endif

namespace {

ORVODecimal D(const std::string& text) { return ORVODecimal::fromString(text).value_or(ORVODecimal::notANumber()); }

// Sets ICU's default locale (the formatter's current locale) for one test.
class CurrentLocale {
public:
    explicit CurrentLocale(const char* identifier) : saved_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(identifier), status);
        EXPECT_TRUE(U_SUCCESS(status));
    }
    ~CurrentLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(saved_, status);
    }

private:
    icu::Locale saved_;
};

const char* const kLocales[] = {"en_US", "de_DE", "fr_FR", "en_IN", "hi_IN", "de_CH",
                                "ja_JP", "nl_NL", "pt_BR", "es_ES", "en_GB"};

}  // namespace

TEST(CurrencyFormatter, WithoutSymbolAgreesWithBabel) {
    const char* const values[] = {"1234567.891", "-1234.5", "12.345", "12.355", "100", "0.1", "999.999", "7"};
    std::vector<ReferenceCase> cases;
    for (const char* locale : kLocales)
        for (const char* value : values) cases.push_back({"format", locale, "-", "0", "2", value});
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(
            ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D(cases[i][5]), cases[i][1]),
            answers[i])
            << cases[i][1] << " " << cases[i][5];
    }
}

TEST(CurrencyFormatter, WithSymbolAgreesWithBabelInTheCurrentLocale) {
    struct Row {
        const char* locale;
        const char* code;
        const char* value;
    };
    const Row rows[] = {
        {"en_US", "USD", "1234.5"},      {"en_US", "EUR", "-0.125"},   {"de_DE", "EUR", "1234.5"},
        {"de_DE", "USD", "1234567.891"}, {"fr_FR", "CAD", "1234.565"}, {"en_IN", "INR", "1234567.891"},
        {"hi_IN", "INR", "-98765.4"},    {"ja_JP", "JPY", "1234.5"},   {"de_CH", "CHF", "-1234.5"},
        {"en_GB", "GBP", "0.005"},       {"nl_NL", "AUD", "-42"},      {"pt_BR", "BRL", "10"},
        {"en_US", "SGD", "3.14159"},     {"en_US", "XYZ", "1"},
    };
    std::vector<ReferenceCase> cases;
    for (const auto& row : rows) cases.push_back({"original", row.locale, row.code, row.value});
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CurrentLocale current(rows[i].locale);
        EXPECT_EQ(ORVOCurrencyFormatter::formattedOriginalCurrencyStringForValue(D(rows[i].value), rows[i].code),
                  answers[i])
            << rows[i].locale << " " << rows[i].code << " " << rows[i].value;
        // Without hundredths, or for a code without a hundredths format, the
        // readable text is the symbol text.
        EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D(rows[i].value), rows[i].code, false),
                  answers[i]);
    }
}

TEST(CurrencyFormatter, HundredthsAgreeWithBabelAndCarryTheirSigns) {
    struct Row {
        const char* locale;
        const char* code;
        const char* value;
        const char* sign;
    };
    const Row rows[] = {
        {"en_US", "USD", "0.5", "\u00a2"},      {"en_US", "USD", "5", "\u00a2"},  {"en_GB", "GBP", "0.1255", "p"},
        {"en_US", "AUD", "0.1245", "\u00a2"},   {"de_DE", "EUR", "0.075", "c"},   {"en_US", "CAD", "-0.3", "\u00a2"},
        {"en_US", "SGD", "12.3456", "S\u00a2"}, {"de_CH", "CHF", "123.45", "Rp"},
    };
    std::vector<ReferenceCase> cases;
    for (const auto& row : rows) {
        cases.push_back({"format", row.locale, "-", "0", "1", D(row.value).multiply(ORVODecimal(100)).stringValue()});
    }
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        CurrentLocale current(rows[i].locale);
        const std::string expected = answers[i] + rows[i].sign;
        EXPECT_EQ(ORVOCurrencyFormatter::formattedCentesimalCurrencyValue(D(rows[i].value), rows[i].code), expected)
            << rows[i].locale << " " << rows[i].code << " " << rows[i].value;
        EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D(rows[i].value), rows[i].code, true),
                  expected);
    }
}

TEST(CurrencyFormatter, TheFormattersOwnRules) {
    CurrentLocale current("en_US");
    // Hundredths: any size, half to even at one decimal; no row, no hundredths.
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D("0.5"), "USD", true), "50\u00a2");
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D("5"), "USD", true), "500\u00a2");
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D("0.1255"), "USD", true), "12.6\u00a2");
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D("0.1245"), "USD", true), "12.4\u00a2");
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringForValue(D("0.5"), "INR", true), "\u20b90.50");
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCentesimalCurrencyValue(D("0.5"), "INR"), std::nullopt);
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCentesimalCurrencyValue(D("0.5"), std::nullopt), std::nullopt);
    // The dollar value times the rate, then as above.
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringInLocalCurrencyForDollarValue(D("2"), D("83.125"),
                                                                                              "INR", true),
              "\u20b9166.25");
    EXPECT_EQ(ORVOCurrencyFormatter::humanReadableCurrencyStringInLocalCurrencyForDollarValue(D("0.01"), D("0.5"),
                                                                                              "USD", true),
              "0.5\u00a2");
    // Symbols are those of "en_US", placed by the current locale's pattern.
    EXPECT_EQ(ORVOCurrencyFormatter::formattedOriginalCurrencyStringForValue(D("1234.5"), "CAD"), "CA$1,234.50");
    {
        CurrentLocale german("de_DE");
        EXPECT_EQ(ORVOCurrencyFormatter::formattedOriginalCurrencyStringForValue(D("1234.5"), "CAD"), "1.234,50CA$");
    }
    // Separators and grouping come from the locale: the decimal comma, the
    // lakh grouping, and the narrow no-break space of French grouping, which
    // is not one of the removed characters.
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1234.5"), "de_DE"),
              "1.234,5");
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("123456789.5"), "en_IN"),
              "12,34,56,789.5");
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1234.5"), "fr_FR"),
              "1\u202f234,5");
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1234.5")), "1,234.5");
    // Not a number, and locale identifiers that are not identifiers.
    EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(ORVODecimal::notANumber()),
              std::nullopt);
    EXPECT_EQ(ORVOCurrencyFormatter::formattedOriginalCurrencyStringForValue(ORVODecimal::notANumber(), "USD"),
              std::nullopt);
    for (const char* bad : {"../../etc/passwd", "en US", "en.US", "en/US"}) {
        EXPECT_EQ(ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1"), bad),
                  std::nullopt)
            << bad;
    }
    EXPECT_EQ(
        ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1"), std::string(101, 'a')),
        std::nullopt);
}

TEST(CurrencyFormatter, StripsBlanksLineFeedsAndNoBreakSpacesAnywhere) {
    EXPECT_EQ(ORVOCurrencyFormatter::stripWhiteSpaceChars("- \u00a012 \n345\u00a0\u20ac "), "-12345\u20ac");
    // Other spaces stay: the narrow no-break space, tabs, the ideographic space.
    EXPECT_EQ(ORVOCurrencyFormatter::stripWhiteSpaceChars("1\u202f2\t3\u30004"), "1\u202f2\t3\u30004");
    // A lone 0xC2 byte, or one before something else, is kept.
    EXPECT_EQ(ORVOCurrencyFormatter::stripWhiteSpaceChars("\u00c2 \xc2"), "\u00c2\xc2");
    EXPECT_EQ(ORVOCurrencyFormatter::stripWhiteSpaceChars(""), "");
}

TEST(CurrencyFormatter, CurrencyOfACountryAgreesWithBabel) {
    const char* const countries[] = {"US", "IN", "DE", "JP", "GB", "CH", "SG", "BR", "in", "ZZ", "AQ", "419", "XK"};
    std::vector<ReferenceCase> cases;
    for (const char* country : countries) {
        std::string upper = country;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        cases.push_back({"country", upper});
    }
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto code = ORVOCurrencyFormatter::currencyCodeForCountryISOCode(countries[i]);
        EXPECT_EQ(code.value_or("none"), answers[i]) << countries[i];
    }
    EXPECT_EQ(ORVOCurrencyFormatter::currencyCodeForCountryISOCode("356"), "INR");
    for (const char* bad : {"", "U", "USA", "U1", "_US", "12", "1234", "U\xc3\xa9"}) {
        EXPECT_EQ(ORVOCurrencyFormatter::currencyCodeForCountryISOCode(bad), std::nullopt) << bad;
    }
}

TEST(CurrencyFormatter, FormatsOnManyThreadsAtOnce) {
    const std::string expected =
        *ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(D("1234567.891"), "en_IN");
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Several keys at once, so the cache is filled and read concurrently.
                const char* locale = kLocales[(t + i) % std::size(kLocales)];
                auto text = ORVOCurrencyFormatter::formattedCurrencyStringWithoutCurrencySymbolForValue(
                    D("1234567.891"), locale);
                if (!text) ++mismatches;
                if (std::string(locale) == "en_IN" && text != expected) ++mismatches;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
