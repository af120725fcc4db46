/*
 * Converts between dates and integer counts, compares dates and asks ICU for calendar differences
 * and zone offsets. Functions that depend on the present read it through now(), and the five-year
 * and offset functions pass it on to variants that take an explicit date. Conversions to int64 go
 * through toInt64, which keeps extreme values defined. ICU failures do not reach the caller: they
 * turn into 0 or "+00:00".
 */
#include "foundation/DateAdditions.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/Clock.h"

using platform::Date;

namespace {

// A double as int64, with out-of-range values clamped and NaN as 0.
std::int64_t toInt64(double v) {
    // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases
    // are settled first. The literal 9223372036854775807.0 rounds to 2^63, one above the int64
    // maximum, which is why the test is >=.
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

Date now() { return platform::Clock::shared()->date(); }

std::unique_ptr<icu::TimeZone> timeZone(std::string_view id) {
    if (id.empty()) return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))));
}

// Whole units of the field from the date to now in a Gregorian calendar of the zone.
std::int64_t unitsSince(std::string_view timeZoneID, Date date, UCalendarDateFields field) {
    // ICU counts time in milliseconds, hence the factor of 1000.
    const double from = date.secondsSince1970 * 1000.0;
    const double to = now().secondsSince1970 * 1000.0;
    if (!std::isfinite(from) || !std::isfinite(to)) return 0;
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the zone, so release() hands it over and avoids a double
    // delete.
    icu::GregorianCalendar calendar(timeZone(timeZoneID).release(), status);
    if (U_FAILURE(status)) return 0;
    calendar.setTime(from, status);
    // Counts completed units by stepping the calendar. Across a spring clock change, noon to noon
    // is 23 hours by UCAL_HOUR_OF_DAY but still 1 day by UCAL_DATE.
    const int32_t difference = calendar.fieldDifference(to, field, status);
    return U_FAILURE(status) ? 0 : difference;
}

}  // namespace

std::int64_t orvo_timeIntervalSince1970InMs(Date date) { return toInt64(std::trunc(date.secondsSince1970 * 1000.0)); }

std::int64_t orvo_timeIntervalSinceReferenceDate(Date date) {
    return toInt64(std::trunc(date.secondsSinceReferenceDate()));
}

// Doubles hold integers exactly up to 2^53, so a count beyond that may be rounded.
Date orvo_dateWithMillisecondsSinceEpoch(std::int64_t milliseconds) {
    return Date{static_cast<double>(milliseconds) / 1000.0};
}

Date orvo_dateAfter5YearsFromNow() { return orvo_dateAfter5Years(now()); }

// Leap days are not added: 2024-01-01 gives 2028-12-30, 1825 days later.
Date orvo_dateAfter5Years(Date date) { return Date{date.secondsSince1970 + ORVOFiveYearsInSeconds}; }

// Differs from orvo_timeIntervalSince1970InMs for fractions before 1970: -1.5 ms gives -2 here and
// -1 there.
std::int64_t wdx_millisecondsSinceEpoch(Date date) { return toInt64(std::floor(date.secondsSince1970 * 1000.0)); }

bool wdx_isEarlierThanDate(Date date, std::optional<Date> other) {
    if (!other) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %@", "date");
        return false;
    }
    return date.secondsSince1970 < other->secondsSince1970;
}

bool wdx_isEarlierThanOrEqualToDate(Date date, std::optional<Date> other) {
    if (!other) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %@", "date");
        return false;
    }
    return date.secondsSince1970 <= other->secondsSince1970;
}

std::int64_t wdx_hoursSinceDate(std::string_view timeZoneID, std::optional<Date> date) {
    if (!date) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "date");
        return 0;
    }
    return unitsSince(timeZoneID, *date, UCAL_HOUR_OF_DAY);
}

std::int64_t wdx_daysSinceDate(std::string_view timeZoneID, std::optional<Date> date) {
    if (!date) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "date");
        return 0;
    }
    return unitsSince(timeZoneID, *date, UCAL_DATE);
}

std::string wdx_timeNumoffset(std::string_view timeZoneID) { return wdx_timeNumoffset(timeZoneID, now()); }

std::string wdx_timeNumoffset(std::string_view timeZoneID, Date at) {
    int32_t rawOffset = 0, dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    const double ms = at.secondsSince1970 * 1000.0;
    // A non-finite instant is replaced by the 1970 epoch. The false says that the instant is in
    // UTC, not local time.
    timeZone(timeZoneID)->getOffset(std::isfinite(ms) ? ms : 0.0, false, rawOffset, dstOffset, status);
    const int s = U_FAILURE(status) ? 0 : (rawOffset + dstOffset) / 1000;
    // Splitting the absolute value keeps the sign out of both parts. For -03:30, s is -12600 and a
    // is 12600, so hours is 3 and minutes is 210 - 180 = 30.
    const int a = std::abs(s);
    const int hours = a / 3600;
    const int minutes = a / 60 - hours * 60;
    char text[16];
    std::snprintf(text, sizeof text, "%s%02d:%02d", s < 0 ? "-" : "+", hours, minutes);
    return text;
}
