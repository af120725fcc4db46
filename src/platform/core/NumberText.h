// NumberText: numbers written and read as texts that peers and parsers
// see (signable strings, headers, stored files, layout formats), always with
// "." as the decimal point and no grouping, whatever the process's locale: a
// host (or GTK) that calls setlocale(LC_ALL, "") under a decimal-comma
// language changes nothing here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string_view>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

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

// std::strtod in the C locale: the same forms and *end, never LC_NUMERIC's
// decimal point.
double strtodC(const char* text, char** end);

// std::snprintf / std::vsnprintf in the C locale, for the floating-point
// conversions (%f, %g, %e) whose decimal point LC_NUMERIC would otherwise set.
int snprintfC(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintfC(char* buffer, std::size_t size, const char* format, va_list arguments);

}  // namespace platform

CARDSERVICES_API_END
