// The exact decimal behind money amounts, checked case by case against
// Python's decimal module: reading text (rounded to 38 digits, half to even),
// shortest texts of doubles, exact products, 38-digit quotients and the floor
// to a 64-bit count with its overflow edges.
#include <gtest/gtest.h>

#include "collections/money/ORVODecimal.h"
#include "platform/core/NumberText.h"
#include "support/MoneyReference.h"

namespace money_decimal_test {

using moneytest::ReferenceCase;

namespace {

ORVODecimal D(const std::string& text) {
    auto d = ORVODecimal::fromString(text);
    EXPECT_TRUE(d) << text;
    return d.value_or(ORVODecimal::notANumber());
}

std::string floorText(const ORVODecimal& d) {
    auto whole = d.floorToInt64();
    return whole ? std::to_string(*whole) : "none";
}

const std::string k38Nines = "99999999999999999999999999999999999999";

}  // namespace

TEST(MoneyDecimal, ArithmeticAgreesWithPythonDecimal) {
    const std::vector<ReferenceCase> cases = {
        {"parse", "12.5"},
        {"parse", "-0.001"},
        {"parse", "1000"},
        {"parse", "1e3"},
        {"parse", "1.50E-2"},
        {"parse", "-.5"},
        {"parse", "5."},
        {"parse", "0000.000"},
        {"parse", "123456789012345678901234567890123456785"},     // 39 digits, tie: to even (…78)
        {"parse", "123456789012345678901234567890123456775"},     // tie: to even (…78)
        {"parse", "1.2345678901234567890123456789012345678501"},  // just above the tie
        {"parse", k38Nines + "9"},                                // carries into a new digit
        {"double", "12.349"},
        {"double", "0.30000000000000004"},
        {"double", "1e-7"},
        {"double", "-1.7976931348623157e308"},
        {"mul", "12.349", "100"},
        {"mul", "-0.001", "100"},
        {"mul", "0.1", "0.2"},
        {"mul", k38Nines, k38Nines},  // 76 digits, exact
        {"mul", "1.005", "1000"},
        {"mul", "-3", "0"},
        {"div", "1250", "100"},
        {"div", "-250", "100"},
        {"div", "1", "3"},
        {"div", "2", "3"},
        {"div", "-5", "8"},
        {"div", "1", "7"},
        {"div", "9223372036854775807", "1000"},
        {"div", "-9223372036854775808", "100"},
        {"div", "123456789012345678901234567890123456789", "1"},
        {"div", "1", "1000000000000000000"},
        {"div", "22", "0.7"},
        {"floor", "12.349", "100"},
        {"floor", "-0.001", "100"},
        {"floor", "-12.5", "1"},
        {"floor", "12.5", "1"},
        {"floor", "1", "1000"},
        {"floor", "92233720368547758.07", "100"},     // INT64_MAX exactly
        {"floor", "92233720368547758.08", "100"},     // one above
        {"floor", "-92233720368547758.08", "100"},    // INT64_MIN exactly
        {"floor", "-92233720368547758.0801", "100"},  // below INT64_MIN after the floor
        {"floor", "-92233720368547758.0799", "100"},  // floors to INT64_MIN
        {"floor", "1e30", "1"},
        {"floor", "0.999999999999999999999999999999999999", "3"},
    };
    const auto answers = moneytest::referenceAnswers(cases);
    ASSERT_EQ(answers.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        std::string ours;
        if (c[0] == "parse") {
            ours = D(c[1]).stringValue();
        } else if (c[0] == "double") {
            ours = ORVODecimal::fromDouble(platform::strtodC(c[1].c_str(), nullptr)).stringValue();
        } else if (c[0] == "mul") {
            ours = D(c[1]).multiply(D(c[2])).stringValue();
        } else if (c[0] == "div") {
            ours = D(c[1]).divide(D(c[2])).stringValue();
        } else if (c[0] == "floor") {
            ours = floorText(D(c[1]).multiply(D(c[2])));
        }
        EXPECT_EQ(ours, answers[i]) << c[0] << " " << c[1] << (c.size() > 2 ? " " + c[2] : "");
    }
}

TEST(MoneyDecimal, TextsThatAreNotNumbers) {
    for (const char* text : {"", "-", ".", "+.", "1.2.3", "1,5", " 1", "1 ", "1e", "1e+", "0x10", "nan", "inf",
                             "1e1234567890", "12abc", "\xd9\xa1"}) {
        EXPECT_FALSE(ORVODecimal::fromString(text)) << text;
    }
    EXPECT_FALSE(ORVODecimal::fromString(std::string(ORVODecimal::kMaxTextLength + 1, '1')));
}

TEST(MoneyDecimal, NotANumberAndRangeEdges) {
    EXPECT_TRUE(ORVODecimal::fromDouble(std::numeric_limits<double>::quiet_NaN()).isNaN());
    EXPECT_TRUE(ORVODecimal::fromDouble(-std::numeric_limits<double>::infinity()).isNaN());
    EXPECT_TRUE(D("5").divide(ORVODecimal()).isNaN());
    EXPECT_TRUE(ORVODecimal::notANumber().multiply(ORVODecimal(1)).isNaN());
    EXPECT_FALSE(ORVODecimal::notANumber().floorToInt64());
    EXPECT_EQ(ORVODecimal::notANumber().stringValue(), "NaN");
    // Beyond the largest power of ten: not a number; below the smallest: zero.
    EXPECT_TRUE(D("1e1000").multiply(D("10")).isNaN());
    EXPECT_TRUE(D("1e-1000").multiply(D("0.1")).isZero());
    EXPECT_EQ(D("1e-1000").multiply(D("0.6")).stringValue(), "0." + std::string(999, '0') + "1");
    // Integers at the ends of the 64-bit range, and zero without a sign.
    EXPECT_EQ(ORVODecimal(std::numeric_limits<std::int64_t>::min()).stringValue(), "-9223372036854775808");
    EXPECT_EQ(ORVODecimal::fromUInt64(std::numeric_limits<std::uint64_t>::max()).stringValue(), "18446744073709551615");
    EXPECT_EQ(D("-0.000").stringValue(), "0");
    EXPECT_FALSE(D("-0").isNegative());
}

TEST(MoneyDecimal, EqualValuesCompareEqualWhateverTheirDigits) {
    EXPECT_EQ(D("12.50"), D("1.25e1"));
    EXPECT_EQ(D("0"), D("-0.0"));
    EXPECT_LT(D("-2"), D("-1.5"));
    EXPECT_LT(D("0.0999"), D("0.1"));
    EXPECT_LT(ORVODecimal::notANumber(), D("-1e900"));
    EXPECT_EQ(D("-12.5").scientificString(), "-125E-1");
}

}  // namespace money_decimal_test
