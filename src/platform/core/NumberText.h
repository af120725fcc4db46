// NumberText: the number at the start of a text, read the way the platform's
// string-to-number conversions read it, whatever the process's locale.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace platform {

struct LeadingNumber {
    double value = 0;
    std::size_t length = 0;   // bytes of the text the number took, leading blanks included
    bool outOfRange = false;  // beyond the double range: value is ±infinity, or 0 for an underflow
};

// Leading white space, then an optional sign, decimal digits with an optional
// "." fraction (at least one digit in all) and an optional exponent, always
// with "." as the decimal point (the C locale, never LC_NUMERIC). What follows
// the number is ignored. Hexadecimal numbers, "inf", "infinity" and "nan" are
// not numbers here (as on the platform, where they read as 0): "0x1A" gives 0
// with length 1. nullopt when the text does not start with a number.
std::optional<LeadingNumber> leadingDecimalNumber(std::string_view text);

}  // namespace platform
