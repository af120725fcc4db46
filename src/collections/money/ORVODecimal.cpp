/*
 * Implements decimal arithmetic on digit strings, so amounts such as 0.1 stay exact. A value is a
 * sign, a coefficient of digits and a power of ten: 12.5 is "125" with exponent -1. make() brings
 * results to one normal form, without leading or trailing zeros and with an empty coefficient for
 * zero, and comparison, flooring and printing rely on that form. Text passes through parseText,
 * then make(); floorOfProduct skips make() to avoid its rounding. Results that cannot be
 * represented become not-a-number, which carries through later arithmetic.
 */
#include "collections/money/ORVODecimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "007" becomes "7" and "000" becomes the empty string, which the helpers here treat as zero.
void stripLeadingZeros(std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    digits.erase(0, first == std::string::npos ? digits.size() : first);
}

// Magnitude comparison of two whole numbers given as digits without leading zeros.
int compareWhole(const std::string& a, const std::string& b) {
    // Without leading zeros the longer number is the larger one, and at equal length text order is
    // numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// a - b for whole numbers with a >= b; the result has no leading zeros.
std::string subtractWhole(const std::string& a, const std::string& b) {
    std::string out(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Digits are taken from the right, with a missing digit of b counting as zero. For 100 - 7
        // the steps give 3, 9 and 0 with two borrows, so "093" is stripped to "93".
        int d = (a[a.size() - 1 - i] - '0') - borrow;
        if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
        borrow = d < 0 ? 1 : 0;
        out[a.size() - 1 - i] = static_cast<char>('0' + d + 10 * borrow);
    }
    stripLeadingZeros(out);
    return out;
}

std::string multiplyWhole(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return {};
    std::vector<int> acc(a.size() + b.size(), 0);
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            // Products are summed per position first and carried afterwards. For 12 * 34 the cells
            // hold 0, 3, 10, 8 and carrying turns them into 0408, so "408" comes out. Leading
            // zeros in the inputs do no harm.
            acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
        }
    }
    for (std::size_t k = acc.size(); k-- > 1;) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string out;
    out.reserve(acc.size());
    for (int d : acc) out.push_back(static_cast<char>('0' + d));
    stripLeadingZeros(out);
    return out;
}

// Schoolbook long division of whole numbers (divisor not zero); the
// remainder's digits go to `remainder`.
std::string divideWhole(const std::string& dividend, const std::string& divisor, std::string& remainder) {
    std::string quotient;
    quotient.reserve(dividend.size());
    remainder.clear();
    for (char c : dividend) {
        remainder.push_back(c);
        // An empty remainder followed by a 0 must become empty again, because compareWhole relies
        // on there being no leading zeros.
        stripLeadingZeros(remainder);
        int count = 0;
        // The remainder was below the divisor before the new digit came down, so at most nine
        // subtractions follow and `count` stays one digit. An empty divisor would never end this
        // loop. 100 / 7 gives the quotient digits 0, 1, 4 and the remainder 2.
        while (compareWhole(remainder, divisor) >= 0) {
            remainder = subtractWhole(remainder, divisor);
            ++count;
        }
        quotient.push_back(static_cast<char>('0' + count));
    }
    stripLeadingZeros(quotient);
    return quotient;
}

// Adds one to a whole number.
void incrementWhole(std::string& digits) {
    // Nines turn to zero and carry on: "199" becomes "200", "99" becomes "100", and an empty
    // string becomes "1".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// Drops the last `n` digits (n >= 1), rounding half to even; `sticky` says
// that nonzero digits below the dropped ones were dropped before.
std::string roundOff(const std::string& digits, std::size_t n, bool sticky) {
    if (n > digits.size()) return {};  // less than a tenth of the last kept unit
    std::string kept = digits.substr(0, digits.size() - n);
    const char first = digits[digits.size() - n];
    bool restNonZero = sticky;
    for (std::size_t i = digits.size() - n + 1; i < digits.size() && !restNonZero; ++i) restNonZero = digits[i] != '0';
    const bool lastOdd = !kept.empty() && ((kept.back() - '0') % 2 == 1);
    // Dropping one digit turns "125" into "12" and "135" into "14", as a tie goes to the even
    // neighbour. With `sticky` set "125" lies above the tie and becomes "13". When nothing is
    // kept, the kept part counts as even, so "5" goes to zero and "6" to "1".
    const bool up = first > '5' || (first == '5' && (restNonZero || lastOdd));
    if (up) incrementWhole(kept);
    stripLeadingZeros(kept);
    return kept;
}

}  // namespace

ORVODecimal ORVODecimal::make(bool negative, std::string digits, long long exponent, int maxDigits, bool sticky) {
    stripLeadingZeros(digits);
    // Zero is returned without its sign, so there is no negative zero.
    if (digits.empty()) return ORVODecimal();
    if (digits.size() > static_cast<std::size_t>(maxDigits)) {
        const std::size_t drop = digits.size() - static_cast<std::size_t>(maxDigits);
        // Rounding up may add a digit, as 9996 kept to three digits becomes "1000" with exponent
        // 1. The zero stripping below then reduces it to "1" with exponent 4.
        digits = roundOff(digits, drop, sticky);
        exponent += static_cast<long long>(drop);
    }
    // A value too fine for the smallest exponent loses its low digits until the exponent is at the
    // limit, and may end as zero.
    if (exponent < -kMaxExponent && !digits.empty()) {
        const long long drop = -kMaxExponent - exponent;
        digits = drop > static_cast<long long>(digits.size()) + 1
                     ? std::string()
                     : roundOff(digits, static_cast<std::size_t>(drop), false);
        exponent = -kMaxExponent;
    }
    // This test must precede the loop, since back() on an empty string is undefined.
    if (digits.empty()) return ORVODecimal();
    // Dropping trailing zeros gives equal values equal parts, and lets floorToInt64 take a
    // negative exponent as proof of a nonzero fraction.
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    // Too large a magnitude becomes not-a-number instead of being clamped to a limit.
    if (exponent > kMaxExponent) return notANumber();
    ORVODecimal d;
    d.negative_ = negative;
    d.digits_ = std::move(digits);
    d.exponent_ = static_cast<int>(exponent);
    return d;
}

ORVODecimal::ORVODecimal(std::int64_t value) {
    // Negating the smallest 64-bit value directly would overflow. Adding one first gives
    // 9223372036854775807, and the last one is added back in unsigned arithmetic.
    const std::uint64_t magnitude =
        value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1 : static_cast<std::uint64_t>(value);
    *this = make(value < 0, std::to_string(magnitude), 0, kMaxDigits);
}

ORVODecimal ORVODecimal::fromUInt64(std::uint64_t value) { return make(false, std::to_string(value), 0, kMaxDigits); }

ORVODecimal ORVODecimal::notANumber() {
    ORVODecimal d;
    // The coefficient stays empty, as it is for zero, so code must test nan_ before it reads
    // digits_.
    d.nan_ = true;
    return d;
}

bool ORVODecimal::parseText(std::string_view text, bool& negative, std::string& digits, long long& exponent) {
    // On failure the output arguments may be partly written, so callers use them only after a true
    // result.
    if (text.empty() || text.size() > kMaxTextLength) return false;
    std::size_t i = 0;
    negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    digits.clear();
    std::size_t fractionDigits = 0;
    bool anyDigit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (isDigit(c)) {
            digits.push_back(c);
            anyDigit = true;
            if (point) ++fractionDigits;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // A lone sign or point is refused, while ".5" and "5." pass.
    if (!anyDigit) return false;
    exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
        const std::size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        const std::size_t length = i - start;
        // Nine digits at most keep the exponent arithmetic here and in make() far from overflow.
        if (length == 0 || length > 9) return false;
        std::from_chars(text.data() + start, text.data() + i, exponent);
        if (negativeExponent) exponent = -exponent;
    }
    if (i != text.size()) return false;
    // Each digit after the point lowers the exponent by one: "-12.50e3" gives the digits 1250 and
    // exponent 3 - 2 = 1, so -12500.
    exponent -= static_cast<long long>(fractionDigits);
    return true;
}

std::optional<ORVODecimal> ORVODecimal::fromString(std::string_view text) {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
    // Malformed text gives nothing, whereas well-formed text with too large an exponent gives a
    // value that is not a number.
    if (!parseText(text, negative, digits, exponent)) return std::nullopt;
    return make(negative, std::move(digits), exponent, kMaxDigits);
}

std::optional<std::int64_t> ORVODecimal::floorOfProduct(std::string_view text, std::uint64_t factor) {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
    if (!parseText(text, negative, digits, exponent)) return std::nullopt;
    // For "0.29" and factor 100 the product is 2900 with exponent -2, which the loop below reduces
    // to 29 with exponent 0.
    std::string product = multiplyWhole(digits, std::to_string(factor));  // exact, no leading zeros
    if (product.empty()) return 0;
    // floorToInt64 takes a negative exponent as a real fraction, so zeros left here would turn
    // -0.29 times 100 into -30 instead of -29.
    while (product.back() == '0') {
        product.pop_back();
        ++exponent;
    }
    const long long wholeDigits = static_cast<long long>(product.size()) + exponent;
    if (wholeDigits > 19) return std::nullopt;       // at least 10^19: beyond 64 bits either way
    if (wholeDigits <= 0) return negative ? -1 : 0;  // a nonzero magnitude below one
    // Now -size < exponent <= 19 - size: the coefficient is kept whole, unrounded.
    ORVODecimal d;
    d.negative_ = negative;
    d.digits_ = std::move(product);
    d.exponent_ = static_cast<int>(exponent);
    return d.floorToInt64();
}

ORVODecimal ORVODecimal::fromDouble(double value) {
    if (!std::isfinite(value)) return notANumber();
    char buffer[64];
    // to_chars writes the shortest text that reads back as the same double, so 0.1 becomes exactly
    // 0.1 and not its long binary expansion. It adds no terminator; the length comes from
    // result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    auto d = fromString(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    return d ? *d : notANumber();
}

ORVODecimal ORVODecimal::multiply(const ORVODecimal& other) const {
    if (nan_ || other.nan_) return notANumber();
    if (isZero() || other.isZero()) return ORVODecimal();
    // Coefficients multiply and exponents add: 1.5 * -0.2 is 15 * 2 = 30 with exponent -2, stored
    // as -3 with exponent -1.
    return make(negative_ != other.negative_, multiplyWhole(digits_, other.digits_),
                static_cast<long long>(exponent_) + other.exponent_, kMaxProductDigits);
}

ORVODecimal ORVODecimal::divide(const ORVODecimal& other) const {
    // Dividing by zero, even zero by zero, gives not-a-number, which also keeps an empty divisor
    // away from divideWhole.
    if (nan_ || other.nan_ || other.isZero()) return notANumber();
    if (isZero()) return ORVODecimal();
    // Scale the dividend so that the whole quotient has at least one digit
    // more than is kept; the remainder decides the rounding beyond it.
    const long long scale =
        std::max<long long>(0, static_cast<long long>(kMaxDigits) + 1 + static_cast<long long>(other.digits_.size()) -
                                   static_cast<long long>(digits_.size()));
    std::string remainder;
    std::string quotient =
        divideWhole(digits_ + std::string(static_cast<std::size_t>(scale), '0'), other.digits_, remainder);
    // A nonzero remainder is passed as `sticky`, so a dropped 5 followed by an unfinished quotient
    // rounds up instead of counting as a tie. Exact quotients lose their padding zeros in make().
    return make(negative_ != other.negative_, std::move(quotient),
                static_cast<long long>(exponent_) - other.exponent_ - scale, kMaxDigits, !remainder.empty());
}

ORVODecimal ORVODecimal::negated() const {
    ORVODecimal d = *this;
    // Zero and not-a-number are returned unchanged, so neither gets a minus sign.
    if (!nan_ && !digits_.empty()) d.negative_ = !negative_;
    return d;
}

std::optional<std::int64_t> ORVODecimal::floorToInt64() const {
    if (nan_) return std::nullopt;
    if (digits_.empty()) return 0;
    const long long wholeDigits = static_cast<long long>(digits_.size()) + exponent_;
    // With no leading zeros, twenty whole digits mean at least 10^19, beyond the signed range.
    // Zero or fewer whole digits skip the loop and leave the magnitude 0.
    if (wholeDigits > 19) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (long long k = 0; k < wholeDigits; ++k) {
        // Places past the coefficient are the zeros of a positive exponent: "12" with exponent 3
        // is read as 1, 2, 0, 0, 0.
        const int digit = k < static_cast<long long>(digits_.size()) ? digits_[static_cast<std::size_t>(k)] - '0' : 0;
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit);
    }
    const bool fraction = exponent_ < 0;  // trailing zeros are never kept, so a fraction is never zero
    constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative_) {
        if (magnitude > kMaxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    // The loop cut the fraction off, which moves a negative value up, so flooring needs one more:
    // -12.5 goes from 12 to -13 and -0.5 from 0 to -1.
    if (fraction) {
        if (magnitude == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
        ++magnitude;
    }
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // 2^63 has no positive signed counterpart to negate, so the smallest value is returned
    // directly.
    if (magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

int ORVODecimal::compare(const ORVODecimal& other) const {
    // Not-a-number equals itself and sorts below every number, so mixed values still have a
    // consistent order.
    if (nan_ || other.nan_) return nan_ == other.nan_ ? 0 : (nan_ ? -1 : 1);
    const int sign = digits_.empty() ? 0 : (negative_ ? -1 : 1);
    const int otherSign = other.digits_.empty() ? 0 : (other.negative_ ? -1 : 1);
    if (sign != otherSign) return sign < otherSign ? -1 : 1;
    if (sign == 0) return 0;
    int magnitude = 0;
    // This is the place of the leading digit relative to the point. With normalised coefficients,
    // a higher place alone decides the larger magnitude.
    const long long adjusted = static_cast<long long>(digits_.size()) + exponent_;
    const long long otherAdjusted = static_cast<long long>(other.digits_.size()) + other.exponent_;
    if (adjusted != otherAdjusted) {
        magnitude = adjusted < otherAdjusted ? -1 : 1;
    } else {
        const std::size_t n = std::max(digits_.size(), other.digits_.size());
        std::string a = digits_, b = other.digits_;
        // Padding on the right lines up the places: 1.5 against 1.25 compares "150" with "125".
        a.resize(n, '0');
        b.resize(n, '0');
        const int c = a.compare(b);
        magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Between two negative values the larger magnitude is the smaller number, so the sign turns
    // the result round.
    return sign * magnitude;
}

std::string ORVODecimal::stringValue() const {
    if (nan_) return "NaN";
    if (digits_.empty()) return "0";
    std::string out = negative_ ? "-" : "";
    if (exponent_ >= 0) {
        out += digits_;
        out.append(static_cast<std::size_t>(exponent_), '0');
        return out;
    }
    // The number of digits before the point: "125" with exponent -2 gives 1 and "1.25", while "5"
    // with exponent -3 gives -2 and so two zeros after "0.", making "0.005".
    const long long point = static_cast<long long>(digits_.size()) + exponent_;
    if (point > 0) {
        out += digits_.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits_.substr(static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits_;
    }
    return out;
}

std::string ORVODecimal::scientificString() const {
    if (nan_) return "NaN";
    if (digits_.empty()) return "0";
    // The coefficient is written whole, without a point, so -12.5 reads "-125E-1" and a large
    // exponent does not lengthen the text with zeros.
    return (negative_ ? "-" : "") + digits_ + "E" + std::to_string(exponent_);
}
