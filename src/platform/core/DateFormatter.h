// DateFormatter: the platform's date formatter, on ICU: a date pattern
// (ICU/Unicode syntax, "yyyy'-'MM'-'dd"), a time zone and a locale, turning
// dates into text and text into dates. Like the platform's, one formatter is
// not safe for use from several threads at once; make one per thread or
// guard it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class DateFormatter {
public:
    // A formatter with the pattern, the time zone (an IANA ID or an
    // abbreviation such as "UTC"; an unknown one reads as UTC) and the locale
    // identifier ("en_US_POSIX").
    DateFormatter(std::string dateFormat, std::string timeZone, std::string localeIdentifier);
    ~DateFormatter();
    DateFormatter(const DateFormatter&) = delete;
    DateFormatter& operator=(const DateFormatter&) = delete;

    const std::string& dateFormat() const { return dateFormat_; }
    // The time zone's ID as ICU names it ("UTC", "Europe/Paris").
    std::string timeZoneName() const;
    const std::string& localeIdentifier() const { return localeIdentifier_; }

    // The text of the date; empty when the date is not finite.
    std::string stringFromDate(Date date) const;
    // The date the whole text names, or nullopt when it does not match the pattern.
    std::optional<Date> dateFromString(std::string_view text) const;

private:
    struct Impl;
    std::string dateFormat_;
    std::string localeIdentifier_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform

CARDSERVICES_API_END
