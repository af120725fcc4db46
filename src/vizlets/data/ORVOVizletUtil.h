// ORVOVizletUtil: helpers of the Vizlet components. Texts with inline
// markup become attributed text (style attributes, then bold, italics,
// underline, links, inline images and relative times); dates become
// relative texts; video IDs are taken from video-service URLs; and the
// ordered-strings comparator puts template collections in lookup order.
// Main thread, but for youtubeVideoIDFromURL and the comparator (any thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

#include "platform/core/DateFormatter.h"
#include "platform/core/Value.h"
#include "platform/ui/text/AttributedString.h"
#include "vizlets/data/ORVOVizletElementStyle.h"
#include "vizlets/data/ORVOVizletTextDecorator.h"

// The date format of dates older than a week: "hh:mm a, d MMM".
extern const char* const ClientDateFormat;

class ORVOVizletUtil {
public:
    // The attributed text of `text` in `style` with its markup decorated;
    // empty (no attributes) for a nil or empty text. `now` is the reference
    // time of relative times (the current time when unset).
    static platform::ui::AttributedString processTemplateDataText(const std::optional<std::string>& text,
                                                                  const ORVOVizletElementStylePtr& style,
                                                                  const ORVOVizletUpdationBlock& updationBlock,
                                                                  std::optional<platform::Date> now = std::nullopt);
    // "Just now" ... "Last week" within 7 days of `now` (either way), else
    // the date in the client date format.
    static std::string humanReadableDateForDate(platform::Date date, platform::Date now = platform::Date::now());
    // The shared formatter of ClientDateFormat (AM/PM symbols "AM", "PM";
    // the process's time zone from TZ, else UTC).
    static const platform::DateFormatter& clientDateFormatter();
    // The run of letters, digits, "-" and "_" after "v=", "v/" or the short
    // link host "youtu.be/" (case-insensitive); nullopt without one.
    static std::optional<std::string> youtubeVideoIDFromURL(const std::optional<platform::Url>& url);
    // The pattern youtubeVideoIDFromURL uses (group 1 is the ID).
    static const char* const kVideoIDPattern;

    // Compares two strings by their positions in `order`: -1 (ascending) when
    // a comes first, else 1 (descending); never 0. A string missing from the
    // list counts as after every listed one.
    static std::function<int(const std::string& a, const std::string& b)>
    comparatorForSortingTemplateCollectionIDsUsingStringsInOrder(std::vector<std::string> order);
};

CARDSERVICES_API_END
