// ORVODecimal: an exact decimal number for money arithmetic, the
// platform's decimal number. A value is a sign, a whole coefficient of at
// most kMaxDigits decimal digits and a power of ten, or "not a number".
//
// Values made from text, doubles and quotients keep kMaxDigits significant
// digits (rounded half to even beyond that); products are exact up to
// kMaxProductDigits digits, so a main-unit value times a whole ratio never
// loses a digit before it is cut to a smallest-unit count. Powers of ten stay
// within ±kMaxExponent: a larger magnitude is not a number, a smaller one
// rounds to zero. No binary floating point takes part in any operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVODecimal {
public:
    static constexpr int kMaxDigits = 38;
    static constexpr int kMaxProductDigits = 2 * kMaxDigits;
    static constexpr int kMaxExponent = 1000;
    // Longest text fromString reads.
    static constexpr std::size_t kMaxTextLength = 1024;

    // Zero.
    ORVODecimal() = default;
    ORVODecimal(std::int64_t value);  // NOLINT: integers are decimals
    ORVODecimal(int value) : ORVODecimal(static_cast<std::int64_t>(value)) {}
    static ORVODecimal fromUInt64(std::uint64_t value);
    // Plain decimal text in the C locale: an optional sign, digits with at
    // most one ".", an optional exponent ("e" or "E", sign, digits); ".5" and
    // "5." read as 0.5 and 5. Nothing else (no blanks, no grouping); nullopt
    // for anything that is not such a number or is longer than kMaxTextLength.
    static std::optional<ORVODecimal> fromString(std::string_view text);
    // floor(text × factor), from every digit of the text as fromString reads
    // it: nothing is rounded before the result is rounded down, so a text
    // with more than kMaxDigits significant digits just below a whole count
    // stays below it. nullopt for a text fromString refuses or a result
    // outside the signed 64-bit range.
    static std::optional<std::int64_t> floorOfProduct(std::string_view text, std::uint64_t factor);
    // The shortest decimal text that reads back as the double (12.349 is
    // 12.349, not the binary value's 53-bit expansion); not a number for NaN
    // and infinities.
    static ORVODecimal fromDouble(double value);
    static ORVODecimal notANumber();

    bool isNaN() const { return nan_; }
    bool isZero() const { return !nan_ && digits_.empty(); }
    bool isNegative() const { return negative_; }

    // Exact products (see above); not a number when either side is.
    ORVODecimal multiply(const ORVODecimal& other) const;
    // The quotient to kMaxDigits significant digits, rounded half to even;
    // exact whenever the quotient has no more digits (a count divided by 100
    // gives two decimals). Not a number when dividing by zero.
    ORVODecimal divide(const ORVODecimal& other) const;
    ORVODecimal negated() const;

    // The greatest whole number not above the value, when it fits a signed
    // 64-bit integer; nullopt for a value outside that range or not a number.
    std::optional<std::int64_t> floorToInt64() const;

    // -1, 0 or 1; not-a-number values compare equal to each other and below
    // every number.
    int compare(const ORVODecimal& other) const;
    bool operator==(const ORVODecimal& other) const { return compare(other) == 0; }
    bool operator<(const ORVODecimal& other) const { return compare(other) < 0; }

    // The decimal number's own text: a point as separator, no grouping, no
    // exponent, no trailing zeros ("12.5", "-0.001", "1000"); "NaN" for not a
    // number.
    std::string stringValue() const;
    // The same value as "<digits>E<exponent>" with a sign, the compact form
    // number formatters read; "NaN" for not a number.
    std::string scientificString() const;

    // Coefficient digits (most significant first, no leading or trailing
    // zeros, empty for zero) and power of ten.
    const std::string& coefficientDigits() const { return digits_; }
    int exponent() const { return exponent_; }

private:
    // The sign, all coefficient digits and the power of ten of a text
    // fromString reads; false for one it refuses.
    static bool parseText(std::string_view text, bool& negative, std::string& digits, long long& exponent);
    // Builds a value from a coefficient's digits and a power of ten, rounding
    // the coefficient to `maxDigits` (half to even; `sticky` says that
    // nonzero digits were dropped below it already) and checking the range.
    static ORVODecimal make(bool negative, std::string digits, long long exponent, int maxDigits, bool sticky = false);

    bool negative_ = false;
    bool nan_ = false;
    std::string digits_;
    int exponent_ = 0;
};

CARDSERVICES_API_END
