/*
 * Formats and parses dates with an ICU formatter set up once, in the constructor, from a pattern,
 * time zone and locale. Dates count seconds and ICU counts milliseconds, so both directions scale
 * by 1000. If ICU refuses the pattern, the formatter stays null and the other methods return empty
 * results.
 */
#include "platform/core/DateFormatter.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cmath>
#include <limits>

namespace platform {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(std::string dateFormat, std::string timeZone, std::string localeIdentifier)
    : dateFormat_(std::move(dateFormat)), localeIdentifier_(std::move(localeIdentifier)), impl_(new Impl) {
    UErrorCode status = U_ZERO_ERROR;
    // "en_US_POSIX" and its like: ICU reads the POSIX variant from the ID.
    icu::Locale locale = icu::Locale::createCanonical(localeIdentifier_.c_str());
    impl_->format = std::make_unique<icu::SimpleDateFormat>(fromUTF8(dateFormat_), locale, status);
    if (U_FAILURE(status)) {
        // A pattern ICU refuses gives a formatter that formats nothing.
        impl_->format.reset();
        return;
    }
    // Gregorian whatever the locale's own calendar.
    // Proleptic: no switch to the Julian calendar before 1582.
    UErrorCode calendarStatus = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(locale, calendarStatus);
    if (U_SUCCESS(calendarStatus)) calendar->setGregorianChange(std::numeric_limits<double>::lowest(), calendarStatus);
    // The calendar goes in before the zone and leniency are set, because ICU keeps both on the
    // calendar and a later swap would lose them. The adopt calls take ownership, hence release().
    if (U_SUCCESS(calendarStatus)) impl_->format->adoptCalendar(calendar.release());
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(fromUTF8(timeZone)));
    // ICU answers an unrecognized ID with its unknown zone, not null. Replacing it makes
    // timeZoneName report UTC.
    if (*zone == icu::TimeZone::getUnknown()) zone.reset(icu::TimeZone::createTimeZone("UTC"));
    impl_->format->adoptTimeZone(zone.release());
    // Strict parsing refuses impossible fields such as 30 February instead of rolling them into
    // March.
    impl_->format->setLenient(false);
}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::timeZoneName() const {
    if (!impl_->format) return {};
    icu::UnicodeString id;
    impl_->format->getTimeZone().getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::string DateFormatter::stringFromDate(Date date) const {
    // NaN and infinities have no calendar fields, so they give empty text.
    if (!impl_->format || !std::isfinite(date.secondsSince1970)) return {};
    icu::UnicodeString text;
    impl_->format->format(static_cast<UDate>(date.secondsSince1970 * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<Date> DateFormatter::dateFromString(std::string_view text) const {
    if (!impl_->format) return std::nullopt;
    icu::UnicodeString input = fromUTF8(text);
    icu::ParsePosition position(0);
    UDate millis = impl_->format->parse(input, position);
    // A failed parse returns 0, which is also the valid date 1970-01-01, so only the position
    // tells them apart. Requiring the index to reach the end also refuses text with anything left
    // after the date.
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
    return Date{millis / 1000.0};
}

}  // namespace platform
