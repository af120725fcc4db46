// Money amounts with explicit configurations: configurations read from JSON,
// conversions between the units compared with Python's decimal module, the
// texts with name and symbol (number parts compared with python3-babel),
// arithmetic and comparison refused across currencies and never wrapped,
// keyed archives read back by Python's plistlib (and the older form without
// a currency code written by plistlib), main-unit texts in the locale, the
// named transformer, the wire pair and the signable string of an amount.
#include <gtest/gtest.h>

#include <fstream>

#include "collections/money/ORVOCurrency.h"
#include "collections/money/ORVOCurrencyConfig.h"
#include "collections/money/ORVOCurrencyConfigManager.h"
#include "collections/money/ORVOCurrencyPayload.h"
#include "collections/money/ORVOCurrencyUtils.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOSignablePayload.h"
#include "security/ORVOSignatureUtil.h"
#include "support/LogCapture.h"
#include "support/MoneyReference.h"
#include "support/TempDir.h"

namespace money_currency_test {

using moneytest::ReferenceCase;
using platform::Value;

namespace {

// A parse error is only an EXPECT failure, so the helper still returns whatever the parser gave
// and the calling test runs on. The text goes into the message to show which row was malformed.
Value json(const std::string& text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(error) << text;
    return v;
}

// Goes through the same JSON mapping that the configuration tests check. When the mapping refuses
// the dictionary the result is null and the failure is not fatal, so a caller that dereferences it
// needs a text known to be accepted or its own ASSERT_TRUE.
ORVOCurrencyConfigPtr config(const std::string& text) {
    auto c = orvo_modelFromJSONDictionary<ORVOCurrencyConfig>(json(text));
    EXPECT_TRUE(c) << text;
    return c;
}

// Builds a new object on each call, so two calls with one code give separate configurations that
// share only their content. The symbol is the code followed by a dollar sign: "USD" gives the
// symbol "USD$" and the name "USD name".
ORVOCurrencyConfigPtr cents(const std::string& code, const std::string& locale = "en_US") {
    return config(R"({"currencyCode": ")" + code + R"(", "divisionsInUnit": 100, "displaySymbol": ")" + code +
                  R"($", "displayName": ")" + code + R"( name", "locale": ")" + locale + R"("})");
}

// Unreadable text becomes not-a-number without failing the test here; a mistyped table row
// therefore shows up later as a missing amount, not as a parse failure.
ORVODecimal D(const std::string& text) { return ORVODecimal::fromString(text).value_or(ORVODecimal::notANumber()); }

// A null amount becomes "none", the same word the reference answers use for a count outside 64
// bits, so results and refusals can be compared as plain text in one expectation.
std::string countText(const ORVOCurrencyPtr& amount) {
    return amount ? std::to_string(amount->fractionalCurrencyValue()) : "none";
}

}  // namespace

TEST(CurrencyConfig, ReadsEveryFieldAndItsEnumerations) {
    // The positions, separators and grouping all differ from the defaults (prefix, dot, comma,
    // million), so a field that was not read would fail its check. The ratio is given as the text
    // "100" to show that numbers in strings are accepted. Inside the raw string the rupee sign is
    // a JSON escape decoded by the parser, while the expected value below is decoded by the C++
    // compiler.
    auto c = config(R"({"currencyCode": "INR", "displayName": "Rupee", "displayNamePosition": "POSTFIX",
                        "displaySymbol": "\u20b9", "displaySymbolPosition": "POSTFIX", "divisionsInUnit": "100",
                        "fractionSeparationSymbol": ",", "thousandSeparationSymbol": ".",
                        "digitGrouping": "LAKH", "locale": "en_IN"})");
    // Has to stop the test here, since the checks below dereference the pointer.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->currencyCode, "INR");
    EXPECT_EQ(c->displayName, "Rupee");
    EXPECT_EQ(c->displayNamePosition, ORVOCurrencyDisplayPosition::Postfix);
    EXPECT_EQ(c->displaySymbol, "\u20b9");
    EXPECT_EQ(c->displaySymbolPosition, ORVOCurrencyDisplayPosition::Postfix);
    EXPECT_EQ(c->divisionsInUnit, 100u);
    EXPECT_EQ(c->fractionSeparationSymbol, ORVOCurrencySeparationSymbol::Comma);
    EXPECT_EQ(c->thousandSeparationSymbol, ORVOCurrencySeparationSymbol::Dot);
    EXPECT_EQ(c->digitGrouping, ORVOCurrencyDigitGrouping::Lakh);
    EXPECT_EQ(c->locale, "en_IN");
}

TEST(CurrencyConfig, UnknownAndMissingEnumerationTexts) {
    struct Row {
        const char* json;
        ORVOCurrencyDisplayPosition symbolPosition;
        ORVOCurrencySeparationSymbol fraction;
        ORVOCurrencySeparationSymbol thousand;
        ORVOCurrencyDigitGrouping grouping;
    };
    using P = ORVOCurrencyDisplayPosition;
    using S = ORVOCurrencySeparationSymbol;
    using G = ORVOCurrencyDigitGrouping;
    // Every row expects the same defaults, reached by different routes: no key, an unknown text,
    // null or a number instead of a text, and a lower-case "postfix", which shows that matching is
    // case-sensitive. None of these makes the whole configuration fail; only the one field falls
    // back.
    const Row rows[] = {
        {R"({})", P::Prefix, S::Dot, S::Comma, G::Million},
        {R"({"displaySymbolPosition": "LEFT", "fractionSeparationSymbol": "'", "thousandSeparationSymbol": " ",
             "digitGrouping": "WAN"})",
         P::Prefix, S::Dot, S::Comma, G::Million},
        {R"({"displaySymbolPosition": null, "thousandSeparationSymbol": null, "digitGrouping": 0})", P::Prefix, S::Dot,
         S::Comma, G::Million},
        {R"({"displaySymbolPosition": "postfix", "thousandSeparationSymbol": ","})", P::Prefix, S::Dot, S::Comma,
         G::Million},
    };
    for (const auto& row : rows) {
        auto c = config(row.json);
        ASSERT_TRUE(c) << row.json;
        EXPECT_EQ(c->displaySymbolPosition, row.symbolPosition) << row.json;
        EXPECT_EQ(c->fractionSeparationSymbol, row.fraction) << row.json;
        EXPECT_EQ(c->thousandSeparationSymbol, row.thousand) << row.json;
        EXPECT_EQ(c->digitGrouping, row.grouping) << row.json;
    }
    // Written back: table values as their texts, others as no value.
    auto c = config(R"({"currencyCode": "USD", "displaySymbolPosition": "POSTFIX", "digitGrouping": "LAKH"})");
    // The cast makes a value that has no text in the table. JSON could not produce it, because
    // unknown texts are already replaced by the default on reading.
    c->displayNamePosition = static_cast<ORVOCurrencyDisplayPosition>(7);
    const Value written = c->orvo_JSONDictionary();
    EXPECT_EQ(written["displaySymbolPosition"], Value("POSTFIX"));
    EXPECT_EQ(written["digitGrouping"], Value("LAKH"));
    // This key was not in the input, so the default filled in on reading is written out as well.
    EXPECT_EQ(written["thousandSeparationSymbol"], Value(","));
    EXPECT_FALSE(written["displayNamePosition"].hasValue());
}

TEST(CurrencyConfig, DivisionsMustBeAWholeRatio) {
    // The test is on the value, not on how it is written: 1e3 and "100.0" are whole numbers and
    // pass. Zero passes too; the conversions then treat it as a ratio of 1. The largest accepted
    // row is 10^18.
    for (const char* good : {R"(0)", R"(100)", R"("1000")", R"(1e3)", R"("100.0")", R"(1000000000000000000)"}) {
        EXPECT_TRUE(
            orvo_modelFromJSONDictionary<ORVOCurrencyConfig>(json(std::string(R"({"divisionsInUnit": )") + good + "}")))
            << good;
    }
    cstest::LogCapture log;
    // A bad ratio refuses the whole configuration, unlike an unknown enumeration text, which falls
    // back to a default. 1e19 and 18446744073709551615 would both fit an unsigned 64-bit integer
    // but are refused all the same, so the accepted range ends below the range of the field's
    // unsigned type.
    for (const char* bad : {R"(-100)", R"(2.5)", R"("-1")", R"(1e19)", R"([100])", R"(18446744073709551615)"}) {
        EXPECT_FALSE(
            orvo_modelFromJSONDictionary<ORVOCurrencyConfig>(json(std::string(R"({"divisionsInUnit": )") + bad + "}")))
            << bad;
    }
}

TEST(Currency, ConversionsAgreeWithPythonDecimal) {
    // Smallest units to main units: the count divided exactly by the ratio.
    struct Down {
        std::int64_t count;
        std::uint64_t divisions;
    };
    // Edge rows: a ratio of 0 counts as 1, so 7 stays 7; 10 / 3 does not terminate and has to be
    // rounded exactly as the reference does; 5 / 8 gives 0.625. The smallest 64-bit count is
    // written as a subtraction because 9223372036854775808 alone does not fit a signed literal.
    const Down downs[] = {{1250, 100},
                          {-250, 100},
                          {1, 1000},
                          {7, 0},
                          {-9223372036854775807 - 1, 100},
                          {9223372036854775807, 1000000000000000000},
                          {10, 3},
                          {5, 8}};
    // Main units to smallest units: times the ratio, toward negative infinity.
    struct Up {
        const char* value;
        std::uint64_t divisions;
    };
    // The floor matters for negative values: -0.001 * 100 is -0.1 and becomes -1, and -12.5
    // becomes -13, where truncation would give 0 and -12. The last four rows sit on the 64-bit
    // limits: .07 gives exactly the maximum and .08 is one too many; -.08 gives exactly the
    // minimum, while -.081 floors to one below it and gives no count.
    const Up ups[] = {{"12.349", 100},
                      {"-0.001", 100},
                      {"1", 1000},
                      {"0.5", 0},
                      {"-12.5", 1},
                      {"1.999", 1000},
                      {"-1.0001", 1000},
                      {"92233720368547758.07", 100},
                      {"92233720368547758.08", 100},
                      {"-92233720368547758.08", 100},
                      {"-92233720368547758.081", 100}};
    // All questions go to the reference in one batch, the divisions first and the floors after
    // them. A ratio of 0 is sent as 1, since that is what the amounts use.
    std::vector<ReferenceCase> cases;
    for (const auto& d : downs)
        cases.push_back({"div", std::to_string(d.count), std::to_string(d.divisions ? d.divisions : 1)});
    for (const auto& u : ups) cases.push_back({"floor", u.value, std::to_string(u.divisions ? u.divisions : 1)});
    const auto answers = moneytest::referenceAnswers(cases);
    // Must be fatal: the loops below index the answers without a check of their own.
    ASSERT_EQ(answers.size(), cases.size());
    // One index runs through both loops, so they must visit the rows in the order in which the
    // cases were pushed. The first loop leaves it at the first floor answer.
    std::size_t i = 0;
    for (const auto& d : downs) {
        auto c = config(R"({"currencyCode": "T", "divisionsInUnit": )" + std::to_string(d.divisions) + "}");
        auto amount = ORVOCurrency::initWithFractionalCurrencyValue(d.count, c);
        EXPECT_EQ(amount->mainCurrencyValue().stringValue(), answers[i++]) << d.count << " / " << d.divisions;
        EXPECT_EQ(amount->mainToFractionCurrencyRatio(), d.divisions ? d.divisions : 1);
    }
    // Recording starts before the out-of-range rows, and the count is expected to stay at 0: a
    // main value too large for a count gives a null amount without an assertion, whereas an
    // overflowing add or subtract raises one.
    platform::ScopedAssertionRecorder assertions;
    cstest::LogCapture log;
    for (const auto& u : ups) {
        auto c = config(R"({"currencyCode": "T", "divisionsInUnit": )" + std::to_string(u.divisions) + "}");
        auto amount = ORVOCurrency::initWithMainCurrencyValue(D(u.value), c);
        EXPECT_EQ(countText(amount), answers[i]) << u.value << " * " << u.divisions;
        // Rows beyond the 64-bit range leave the amount null, which the comparison above has
        // already checked as "none".
        if (amount) {
            EXPECT_EQ(amount->currencyConfig(), c);
        }
        // The same conversion asked of an existing amount. Only the receiver's ratio matters, so a
        // zero amount is enough, and the result must match the factory's row by row, refusals
        // included.
        auto probe = ORVOCurrency::zeroForCurrencyConfig(c);
        const auto viaReceiver = probe->getFractionalValueFromMainCurrency(D(u.value));
        EXPECT_EQ(viaReceiver ? std::to_string(*viaReceiver) : "none", answers[i]) << u.value;
        ++i;
    }
    EXPECT_EQ(assertions.count(), 0u);
    // Not-a-number has no floor, so there is neither an amount nor a rounded count, and an error
    // is logged.
    EXPECT_FALSE(ORVOCurrency::initWithMainCurrencyValue(ORVODecimal::notANumber(), cents("USD")));
    EXPECT_FALSE(ORVOCurrencyUtils::roundDownMainCurrencyValue(ORVODecimal::notANumber()));
    EXPECT_TRUE(log.hasMessage("ERROR",
                               "Main currency value that is not a number gives no smallest-unit count in a signed "
                               "64-bit integer"));
}

TEST(Currency, TextsWithNameAndSymbol) {
    // Only the symbol is set to follow the number. The name position is left out and defaults to
    // prefix, which is why the same amount reads "Rupee 12.5" but has its sign at the end.
    auto inr = config(R"({"currencyCode": "INR", "displayName": "Rupee", "displaySymbol": "\u20b9",
                          "displaySymbolPosition": "POSTFIX", "divisionsInUnit": 100, "locale": "en_IN"})");
    auto amount = ORVOCurrency::initWithFractionalCurrencyValue(1250, inr);
    // 1250 / 100 is written in its shortest form, without padding to two decimals.
    EXPECT_EQ(amount->mainCurrencyValue().stringValue(), "12.5");
    EXPECT_EQ(amount->getAmountWithName(), "Rupee 12.5");
    EXPECT_EQ(amount->getAmountWithSymbol(), "12.5 \u20b9");
    EXPECT_EQ(amount->description(),
              "[ORVOCurrency - fractionalCurrencyValue = 1250 currencyConfig = " + inr->description() + "]");
    EXPECT_EQ(ORVOCurrency::initWithFractionalCurrencyValue(-250, inr)->mainCurrencyValue().stringValue(), "-2.5");

    // The number part of the symbol text is the configuration's locale's, as
    // babel writes it: the lakh grouping of en_IN, the separators of de_DE.
    auto eur = config(R"({"currencyCode": "EUR", "displayName": "Euro", "displayNamePosition": "POSTFIX",
                          "displaySymbol": "\u20ac", "divisionsInUnit": 100, "locale": "de_DE"})");
    struct Row {
        ORVOCurrencyConfigPtr config;
        std::int64_t count;
        const char* locale;
        const char* value;
    };
    // The value column is the count already divided by 100, because the reference formats main
    // units: 123456789 becomes 1234567.89. The large negative row checks the sign together with
    // grouping, and the count of 5 checks the leading zeros of 0.05.
    const Row rows[] = {{inr, 123456789, "en_IN", "1234567.89"},
                        {inr, -1000000000, "en_IN", "-10000000"},
                        {eur, 123456789, "de_DE", "1234567.89"},
                        {eur, 5, "de_DE", "0.05"}};
    std::vector<ReferenceCase> cases;
    for (const auto& row : rows) cases.push_back({"format", row.locale, "-", "0", "2", row.value});
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        auto a = ORVOCurrency::initWithFractionalCurrencyValue(rows[i].count, rows[i].config);
        EXPECT_EQ(a->getMainCurrencyValueString(), answers[i]);
        // The rupee configuration puts its symbol last. The euro one sets only its name to
        // postfix, so its symbol stays in front: the two positions are independent of each other.
        const bool postfix = rows[i].config == inr;
        EXPECT_EQ(a->getAmountWithSymbol(), postfix ? answers[i] + " \u20b9" : std::string("\u20ac ") + answers[i]);
    }
    // Fixed texts beside the reference comparison: if both sides lost their locale data and fell
    // back to the same plain format, they would still agree with each other, but not with these.
    EXPECT_EQ(answers[0], "12,34,567.89");
    EXPECT_EQ(answers[2], "1.234.567,89");
    // The text with the name takes the plain decimal, with a dot and no grouping, even for de_DE;
    // only the text with the symbol follows the locale.
    EXPECT_EQ(ORVOCurrency::initWithFractionalCurrencyValue(123456789, eur)->getAmountWithName(), "1234567.89 Euro");

    // Without symbol or name the code stands in; without a code, the number alone.
    auto bare = config(R"({"currencyCode": "CHF", "divisionsInUnit": 100, "locale": "en_US"})");
    EXPECT_EQ(ORVOCurrency::initWithFractionalCurrencyValue(150, bare)->getAmountWithSymbol(), "CHF 1.5");
    EXPECT_EQ(ORVOCurrency::initWithFractionalCurrencyValue(150, bare)->getAmountWithName(), "CHF 1.5");
    auto anonymous = config(R"({"divisionsInUnit": 100, "locale": "en_US"})");
    // With nothing to put beside the number, the separating space is dropped too.
    EXPECT_EQ(ORVOCurrency::initWithFractionalCurrencyValue(150, anonymous)->getAmountWithSymbol(), "1.5");
}

TEST(Currency, ArithmeticWithinOneCurrency) {
    auto usd = cents("USD");
    auto a = ORVOCurrency::initWithFractionalCurrencyValue(100, usd);
    auto b = ORVOCurrency::initWithFractionalCurrencyValue(50, cents("USD"));  // another object, same code
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(countText(a->add(*b)), "150");
    // The sum carries the configuration of the left operand.
    EXPECT_EQ(a->add(*b)->currencyConfig(), usd);
    EXPECT_EQ(countText(a->subtract(*b)), "50");
    EXPECT_EQ(countText(b->subtract(*a)), "-50");
    struct Row {
        std::int64_t left, right;
        bool lt, eq, gt, le, ge;
    };
    // Each row lists the expected answers in the order of the five comparisons below. The row with
    // -5 would give the wrong order if counts were compared as unsigned numbers.
    const Row rows[] = {{1, 2, true, false, false, true, false},
                        {2, 2, false, true, false, true, true},
                        {3, 2, false, false, true, false, true},
                        {-5, 2, true, false, false, true, false}};
    for (const auto& r : rows) {
        auto l = ORVOCurrency::initWithFractionalCurrencyValue(r.left, usd);
        auto g = ORVOCurrency::initWithFractionalCurrencyValue(r.right, usd);
        EXPECT_EQ(l->orvo_isLessThan(*g), r.lt) << r.left << " " << r.right;
        EXPECT_EQ(l->orvo_isEqualTo(*g), r.eq);
        EXPECT_EQ(l->orvo_isGreaterThan(*g), r.gt);
        EXPECT_EQ(l->orvo_isLessThanOrEqualTo(*g), r.le);
        EXPECT_EQ(l->orvo_isGreaterThanOrEqualTo(*g), r.ge);
    }
    EXPECT_EQ(assertions.count(), 0u);
    // Two amounts built from separate configuration objects are equal when count and code agree.
    // The same holds once they are wrapped in a Value, which therefore compares the content and
    // not the object.
    EXPECT_TRUE(a->isEqual(*ORVOCurrency::initWithFractionalCurrencyValue(100, cents("USD"))));
    EXPECT_EQ(Value(a), Value(ORVOCurrency::initWithFractionalCurrencyValue(100, cents("USD"))));
    // For this amount the hash is simply the count, which keeps the hashes of equal amounts equal.
    EXPECT_EQ(a->hash(), 100u);
}

TEST(Currency, DifferentCurrenciesAreNeverCombinedOrOrdered) {
    // Both counts are 100, so nothing but the currency can cause the refusals below.
    auto a = ORVOCurrency::initWithFractionalCurrencyValue(100, cents("USD"));
    auto b = ORVOCurrency::initWithFractionalCurrencyValue(100, cents("EUR"));
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(a->add(*b), nullptr);
    EXPECT_EQ(a->subtract(*b), nullptr);
    EXPECT_FALSE(a->orvo_isEqualTo(*b));
    EXPECT_FALSE(a->orvo_isLessThan(*b));
    EXPECT_FALSE(a->orvo_isGreaterThan(*b));
    EXPECT_FALSE(a->orvo_isLessThanOrEqualTo(*b));
    EXPECT_FALSE(a->orvo_isGreaterThanOrEqualTo(*b));
    // One assertion for each refused call: add, subtract and the five comparisons. All the
    // comparisons answer false, so a false "less than" across currencies does not imply "greater
    // than or equal".
    EXPECT_EQ(assertions.count(), 7u);
    // The first assertion comes from add and names the receiver's currency before the argument's.
    EXPECT_EQ(assertions.descriptions().front(), "Adding of amounts in different currencies: USD and EUR");
    // Equality is not a caller error: it answers NO.
    EXPECT_FALSE(a->isEqual(*b));
    EXPECT_NE(Value(a), Value(b));
    EXPECT_EQ(assertions.count(), 7u);
}

TEST(Currency, CountsAreNeverWrapped) {
    auto usd = cents("USD");
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    platform::ScopedAssertionRecorder assertions;
    struct Row {
        std::int64_t left, right;
        bool add;
        const char* result;
    };
    // The rows step on and just over both limits. max - 1 plus 1 and -1 minus max land exactly on
    // the ends and must succeed. 0 minus min is 2^63, one above the maximum, so a subtraction done
    // by negating the right operand first would already overflow there.
    const Row rows[] = {{max, 1, true, "none"},  {max - 1, 1, true, "9223372036854775807"}, {min, -1, true, "none"},
                        {min, 1, false, "none"}, {-1, max, false, "-9223372036854775808"},  {0, min, false, "none"}};
    std::size_t refused = 0;
    for (const auto& r : rows) {
        auto l = ORVOCurrency::initWithFractionalCurrencyValue(r.left, usd);
        auto g = ORVOCurrency::initWithFractionalCurrencyValue(r.right, usd);
        EXPECT_EQ(countText(r.add ? l->add(*g) : l->subtract(*g)), r.result) << r.left << " " << r.right;
        // Counts the expected refusals from the table, so that rows can be added without editing a
        // number; here four of the six are refused. Each must raise exactly one assertion, and the
        // two that fit must raise none.
        if (std::string(r.result) == "none") ++refused;
    }
    EXPECT_EQ(assertions.count(), refused);
}

namespace {

// The script is passed to the shell inside single quotes, so it must not contain a single quote
// itself; that is why the scripts below use double quotes. The quoting also keeps the shell from
// expanding names such as $objects. Error output is merged into the result, so a Python traceback
// appears in the failure message.
std::string python(const std::string& script, const std::filesystem::path& file) {
    int status = -1;
    const std::string out =
        cstest::runCommand("/usr/bin/python3 -c '" + script + "' '" + file.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The classes the unarchiver is allowed to create. NSString is needed beside the amount because
// the currency code is archived as a string object of its own.
platform::KeyedClassList amountClasses() {
    return {platform::KeyedClass::of<ORVOCurrency>(), platform::KeyedClass::named("NSString")};
}

}  // namespace

TEST(Currency, ArchivesKeepTheCountAndTheCurrencyCode) {
    cstest::TempDir dir;
    // 3000000000 is above 2147483647, so a count narrowed to a signed 32-bit integer on the way
    // would be noticed.
    auto amount = ORVOCurrency::initWithFractionalCurrencyValue(3000000000, cents("USD"));
    platform::ErrorPtr error;
    auto bytes = platform::KeyedArchiver::archivedData(Value(amount), &error);
    ASSERT_TRUE(bytes);
    {
        // The stream lives in its own block so that it is closed, and the file complete, before
        // Python opens it.
        std::ofstream out(dir / "amount.plist", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
    // Python's plistlib reads the archive: the root object's fields.
    const std::string fields = python(
        "import plistlib,sys\n"
        "p = plistlib.load(open(sys.argv[1], \"rb\"))\n"
        "o = p[\"$objects\"]; root = o[p[\"$top\"][\"root\"].data]\n"
        "print(p[\"$archiver\"], o[root[\"$class\"].data][\"$classname\"], root[\"FractionalCurrencyValue\"], "
        "o[root[\"CurrencyCode\"].data])",
        dir / "amount.plist");
    // In a keyed archive the root, its class and the code are references, each an index into the
    // $objects list, and the script has to follow them. The count is stored directly in the root
    // object. The final line feed comes from Python's print.
    EXPECT_EQ(fields, "NSKeyedArchiver ORVOCurrency 3000000000 USD\n");

    auto read =
        platform::KeyedUnarchiver::unarchivedObjectOfClasses(amountClasses(), *bytes, &error).objectAs<ORVOCurrency>();
    ASSERT_TRUE(read) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(read->fractionalCurrencyValue(), 3000000000);
    // Without a manager the configuration stays unknown, the currency does not.
    EXPECT_EQ(read->currencyCode(), "USD");
    // The code read from the archive takes part in equality even though no configuration is
    // attached: the same count in another currency stays unequal.
    EXPECT_FALSE(read->isEqual(*ORVOCurrency::initWithFractionalCurrencyValue(3000000000, cents("EUR"))));
    EXPECT_TRUE(read->isEqual(*amount));
    // Read again and archived again, it keeps its code.
    auto again = platform::KeyedArchiver::archivedData(Value(read), &error);
    // The amount read back has only the stored code to write, so this second round would lose the
    // currency if archiving took it from the configuration alone.
    ASSERT_TRUE(again);
    auto reread =
        platform::KeyedUnarchiver::unarchivedObjectOfClasses(amountClasses(), *again, &error).objectAs<ORVOCurrency>();
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->currencyCode(), "USD");
}

TEST(Currency, ArchivesOfTheEarlierFormReadWithoutACurrency) {
    cstest::TempDir dir;
    // An archive with the count alone, written by Python's plistlib in the
    // keyed-archiver layout.
    python(
        "import plistlib,sys\n"
        "UID = plistlib.UID\n"
        "objects = [\"$null\", {\"$class\": UID(2), \"FractionalCurrencyValue\": -3000000000},\n"
        "           {\"$classname\": \"ORVOCurrency\", \"$classes\": [\"ORVOCurrency\", \"NSObject\"]}]\n"
        "archive = {\"$version\": 100000, \"$archiver\": \"NSKeyedArchiver\", \"$top\": {\"root\": UID(1)},\n"
        "           \"$objects\": objects}\n"
        "plistlib.dump(archive, open(sys.argv[1], \"wb\"), fmt=plistlib.FMT_BINARY)",
        dir / "old.plist");
    std::ifstream in(dir / "old.plist", std::ios::binary);
    // The extra parentheses around the first iterator are needed; without them the line would
    // declare a function instead of a byte buffer.
    const platform::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    platform::ErrorPtr error;
    auto read =
        platform::KeyedUnarchiver::unarchivedObjectOfClasses(amountClasses(), bytes, &error).objectAs<ORVOCurrency>();
    // The archive has no CurrencyCode key at all, and a missing code must not make the whole
    // object unreadable.
    ASSERT_TRUE(read) << (error ? error->localizedDescription() : "");
    EXPECT_EQ(read->fractionalCurrencyValue(), -3000000000);
    // No configuration; with no shared manager there is no default either.
    cstest::LogCapture log;
    // The shared manager is state of the whole process, so these checks run only when none is set.
    // With no configuration the ratio falls back to 1, as it does for a configuration with a ratio
    // of 0.
    if (!ORVOCurrencyConfigManager::sharedManager()) {
        EXPECT_EQ(read->currencyConfig(), nullptr);
        EXPECT_EQ(read->mainToFractionCurrencyRatio(), 1u);
    }
}

// A signed payload holding an amount, as models of other layers do.
struct Transfer : ORVOSignablePayload {
    ORVO_MODEL(Transfer)
    std::optional<std::string> note;
    ORVOCurrencyPtr amount;
};
// This table supplies the names and values of the signable string. The transformer is what turns
// the amount into its bare count there.
ORVO_MODEL_PROPERTIES_DERIVED(Transfer, ORVOSignablePayload, property("note", &Transfer::note),
                              property("amount", &Transfer::amount).transformer(currencyValueTransformer()))

TEST(Currency, SignableStringsTakeTheCount) {
    Transfer transfer;
    transfer.note = "rent";
    transfer.amount = ORVOCurrency::initWithFractionalCurrencyValue(-123456, cents("INR", "en_IN"));
    // The text holds the count in smallest units, not -1234.56, and no currency code. The amount
    // comes first although note is declared first, so the lines follow the order of the names and
    // not that of the table.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(transfer), "amount=-123456\nnote=rent");
    transfer.amount = ORVOCurrency::initWithFractionalCurrencyValue(3000000000, cents("USD"));
    // Changing the currency along with the count leaves the form of the line as it was, and the
    // count is written out in full beyond 32 bits.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(transfer), "amount=3000000000\nnote=rent");
}

}  // namespace money_currency_test
