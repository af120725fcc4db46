// Operations on dates, calendars and time zones: milliseconds since 1970,
// whole seconds since the reference date, five-year offsets, comparisons,
// hours and days since a date, and a time zone's offset text.
//
// "Now" is the shared platform clock (platform::Clock::shared()), so tests
// move time with a ManualClock. Calendars and time zones are named by their
// IANA time-zone ID ("Europe/Paris", "GMT-03:30"); an empty ID means the
// process's default zone; an unknown ID reads as UTC. Every operation is pure
// and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// Seconds in five years of 365 days.
inline constexpr double ORVOFiveYearsInSeconds = 157680000.0;

// Seconds since 1970 × 1000, truncated toward zero (clamped to the int64 range; NaN gives 0).
std::int64_t orvo_timeIntervalSince1970InMs(platform::Date date);
// Whole seconds since 2001-01-01T00:00:00Z, truncated toward zero.
std::int64_t orvo_timeIntervalSinceReferenceDate(platform::Date date);
// The instant ms / 1000.0 seconds after 1970-01-01T00:00:00Z.
platform::Date orvo_dateWithMillisecondsSinceEpoch(std::int64_t milliseconds);
platform::Date orvo_dateAfter5YearsFromNow();
platform::Date orvo_dateAfter5Years(platform::Date date);
// floor(seconds since 1970 × 1000) (clamped to the int64 range; NaN gives 0).
std::int64_t wdx_millisecondsSinceEpoch(platform::Date date);

// Strictly before / before or at the other date. An absent date is the
// caller error "Invalid parameter not satisfying: date" reported to the
// assertion handler; the result is then false.
bool wdx_isEarlierThanDate(platform::Date date, std::optional<platform::Date> other);
bool wdx_isEarlierThanOrEqualToDate(platform::Date date, std::optional<platform::Date> other);

// Whole hours, and whole calendar days, from the date to now in a Gregorian
// calendar of the time zone (negative for a future date). An absent date is
// reported as above; the result is then 0.
std::int64_t wdx_hoursSinceDate(std::string_view timeZoneID, std::optional<platform::Date> date);
std::int64_t wdx_daysSinceDate(std::string_view timeZoneID, std::optional<platform::Date> date);

// The zone's offset from UTC now (or at the given instant) as sign, two-digit
// hours, ":" and two-digit minutes: "+05:30", "-03:30", "+00:00".
std::string wdx_timeNumoffset(std::string_view timeZoneID);
std::string wdx_timeNumoffset(std::string_view timeZoneID, platform::Date at);

CARDSERVICES_API_END
