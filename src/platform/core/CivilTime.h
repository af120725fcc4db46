// CivilTime: UTC calendar fields of a point in time and back, in the
// proleptic Gregorian calendar with astronomical years (year 0 is 1 BC), for
// every whole second a signed 64-bit count since 1970 can hold. Used where a
// date is written or read as text (property lists, descriptions) without the
// C library's time_t range or locale.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform {

struct CivilTime {
    std::int64_t year = 1970;
    int month = 1;  // 1…12
    int day = 1;    // 1…31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

namespace civil {

// Days since 1970-01-01 of a calendar day (month 1…12, any day count).
constexpr std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The calendar day of a count of days since 1970-01-01.
constexpr void civilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace civil

// The UTC fields of the whole second at or before `secondsSince1970`; nullopt
// when the value is not finite or its whole seconds do not fit 64 bits.
inline std::optional<CivilTime> civilTimeOf(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970)) return std::nullopt;
    const double whole = std::floor(secondsSince1970);
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
    const auto s = static_cast<std::int64_t>(whole);
    std::int64_t days = s / 86400, rest = s % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    CivilTime t;
    civil::civilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

// Seconds since 1970 of the fields (month 1…12; day, hour, minute and second
// may run over and carry); nullopt when the result does not fit 64 bits.
inline std::optional<std::int64_t> secondsSince1970Of(const CivilTime& t) {
    // Beyond ±2^40 years the day count alone would overflow.
    if (t.year > (std::int64_t{1} << 40) || t.year < -(std::int64_t{1} << 40)) return std::nullopt;
    const __int128 seconds = static_cast<__int128>(civil::daysFromCivil(t.year, t.month, t.day)) * 86400 +
                             t.hour * 3600 + t.minute * 60 + t.second;
    if (seconds < INT64_MIN || seconds > INT64_MAX) return std::nullopt;
    return static_cast<std::int64_t>(seconds);
}

// The year as a calendar text: at least four digits, a "-" before years
// before year 0 ("0956", "10000", "-0001").
inline std::string yearText(std::int64_t year) {
    // Years from 64-bit second counts stay far from INT64_MIN, so the negation is safe.
    std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return year < 0 ? "-" + digits : digits;
}

}  // namespace platform

CARDSERVICES_API_END
