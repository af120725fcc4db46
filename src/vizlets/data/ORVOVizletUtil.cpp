/*
 * Turns template text and dates into what Vizlet views show. A text first gets its whole-string
 * attributes (font, colour, alignment, then line height and kerning when the style has them) and
 * then runs through a chain of decorators, where each works on the output of the one before. Dates
 * near the reference time become phrases, and the rest go through one formatter shared by all
 * callers. The video ID and ordering helpers stand apart from that path. The formatter and the
 * compiled pattern are built on first use and kept for the life of the process.
 */
#include "vizlets/data/ORVOVizletUtil.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/RegularExpression.h"
#include "ui/additions/AttributedStringAdditions.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"

const char* const ClientDateFormat = "hh:mm a, d MMM";
const char* const ORVOVizletUtil::kVideoIDPattern = "(?:v=|v/|youtu\\.be/)([A-Za-z0-9_-]+)";

namespace {

// TZ wins when it is set and not empty, with a leading colon dropped, so ":Europe/Paris" gives
// "Europe/Paris". Next comes the first line of /etc/timezone, then "UTC" when that file can't be
// read or its first line is empty.
std::string processTimeZone() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return *tz == ':' ? std::string(tz + 1) : std::string(tz);
    std::ifstream file("/etc/timezone");
    std::string name;
    if (file && std::getline(file, name) && !name.empty()) return name;
    return "UTC";
}

}  // namespace

// The time zone is read once, when the first call builds the static formatter; a later change of
// TZ has no effect.
const platform::DateFormatter& ORVOVizletUtil::clientDateFormatter() {
    // en_US_POSIX gives the symbols "AM" and "PM" and English month names.
    static const platform::DateFormatter formatter(ClientDateFormat, processTimeZone(), "en_US_POSIX");
    return formatter;
}

std::string ORVOVizletUtil::humanReadableDateForDate(platform::Date date, platform::Date now) {
    constexpr double kLimit = 604800;
    // The absolute difference treats past and future alike: a date 90 seconds ahead also reads "A
    // minute ago".
    double seconds = std::fabs(now.secondsSince1970 - date.secondsSince1970);
    // Written as a negated test so that a NaN difference also goes to the formatter and never
    // reaches the integer cast in whole().
    if (!(seconds <= kLimit)) return clientDateFormatter().stringFromDate(date);
    double minutes = seconds / 60;
    auto whole = [](double v) { return std::to_string(static_cast<long long>(std::floor(v))); };
    // The bounds rise from here on, so each test relies on the earlier ones having failed. Values
    // are floored: 3599 seconds is 59.98 minutes and gives "59 minutes ago", and 7300 seconds
    // gives "2 hours ago".
    if (seconds < 5) return "Just now";
    if (seconds < 60) return whole(seconds) + " seconds ago";
    if (seconds < 120) return "A minute ago";
    if (minutes < 60) return whole(minutes) + " minutes ago";
    if (minutes < 120) return "An hour ago";
    if (minutes < 1440) return whole(minutes / 60) + " hours ago";
    if (minutes < 2880) return "Yesterday";
    if (minutes < 10080) return whole(minutes / 1440) + " days ago";
    // Left for a difference of exactly 604800 seconds, which passes the limit above but is not
    // below 10080 minutes.
    return "Last week";
}

std::optional<std::string> ORVOVizletUtil::youtubeVideoIDFromURL(const std::optional<platform::Url>& url) {
    if (!url) return std::nullopt;
    platform::ErrorPtr error;
    static const auto expression =
        platform::RegularExpression::create(kVideoIDPattern, platform::RegularExpression::CaseInsensitive, &error);
    if (!expression) {
        // The error is filled during the one call that compiles the static pattern; later calls
        // after a failed compile still land here, but with "(null)" as the reason.
        std::string reason = error ? error->description() : std::string("(null)");
        PLATFORM_ASSERT_FAILURE("Could not construct regex for parsing YouTube URL. String = %@, Error = %@",
                                kVideoIDPattern, reason);
        WDXLogError("Could not construct regex for parsing YouTube URL. String = %@, Error = %@", kVideoIDPattern,
                    reason);
        return std::nullopt;
    }
    auto match = expression->firstMatch(url->text);
    // Group 1 ends at the first character outside its set, so "v=abc-1&t=3" gives "abc-1".
    if (!match || match->groups.size() < 2 || !match->groups[1]) return std::nullopt;
    return match->groups[1]->text;
}

platform::ui::AttributedString ORVOVizletUtil::processTemplateDataText(const std::optional<std::string>& text,
                                                                       const ORVOVizletElementStylePtr& style,
                                                                       const ORVOVizletUpdationBlock& updationBlock,
                                                                       std::optional<platform::Date> now) {
    if (!text || text->empty()) return {};
    static const ORVOVizletElementStyle empty;
    // A null style is read as an empty one, so the default font and colour apply. The decorators
    // still receive the caller's pointer, null included.
    const ORVOVizletElementStyle& s = style ? *style : empty;
    auto font = orvo_fontWithVizletStyle(s);
    platform::ui::Color color = s.fetchThemedTextColor().value_or(orvo_defaultTextColor());
    auto align = static_cast<platform::ui::TextAlignment>(style ? style->align : 0);
    platform::ui::AttributedString result;
    // The style's line height is in points and becomes a multiple of the text size: 18 over a size
    // of 12 gives 1.5. A size of 0 counts as unset, which keeps the division defined.
    if (s.lineHeight) {
        // Without a text size the line height is taken over the default 12.
        double size = s.textSize && *s.textSize != 0 ? *s.textSize : 12;
        result = orvo_attributedStringWithStringLineHeightMultiple(*text, font, color, align, *s.lineHeight / size);
    } else {
        result = orvo_attributedStringWithNoLineHeightForString(*text, font, color, align);
    }
    // letterSpacing is a fraction of the font size: 0.1 at 20 points gives a kern of 2. Without a
    // font there is no size to scale by, so the spacing is left out.
    if (s.letterSpacing && font && !result.empty()) {
        result.addAttribute(platform::ui::attr::kKern, platform::Value(*s.letterSpacing * font->pointSize()),
                            {0, result.length()});
    }
    // The decorators live for this call only (nothing they make refers back
    // to them); each is given the style when it has marks to decorate.
    ORVOVizletInlineImageTextDecorator inlineImage(nullptr);
    ORVOVizletBoldTextDecorator bold(nullptr);
    ORVOVizletItalicsTextDecorator italics(nullptr);
    ORVOVizletUnderlineTextDecorator underline(nullptr);
    ORVOVizletInlineLinkTextDecorator link(nullptr);
    ORVOVizletRelativeTimeTextDecorator relativeTime(nullptr);
    relativeTime.now = now;
    // The array order is the order of application, and a later decorator sees text already
    // rewritten by the earlier ones.
    ORVOVizletTextDecorator* decorators[] = {&inlineImage, &bold, &italics, &underline, &link, &relativeTime};
    for (ORVOVizletTextDecorator* decorator : decorators) {
        // Most texts hold no marks of most decorators: they are left as they are.
        if (!ORVOVizletTextDecorator::rangeOfStringWithinOpeningMark(decorator->openingMark(), decorator->closingMark(),
                                                                     result))
            continue;
        decorator->setStyle(style);
        result = decorator->decorate(result, updationBlock);
    }
    return result;
}

std::function<int(const std::string&, const std::string&)>
ORVOVizletUtil::comparatorForSortingTemplateCollectionIDsUsingStringsInOrder(std::vector<std::string> order) {
    // The lambda owns the list, so it may outlive the caller's vector. With the order {x, y},
    // comparing x with an unlisted z sets 0 against 2 and gives -1. A string listed twice counts
    // at its first position.
    return [order = std::move(order)](const std::string& a, const std::string& b) {
        const auto position = [&](const std::string& s) {
            return static_cast<std::size_t>(std::find(order.begin(), order.end(), s) - order.begin());
        };
        return position(a) < position(b) ? -1 : 1;
    };
}
