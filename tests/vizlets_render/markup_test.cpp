// Inline markup: runs and attributes for a table of texts, the marks'
// matches against Python's re, relative times against Python's datetime
// with a fixed now, links reported to the callback, inline images from the
// bundle, and video IDs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/RegularExpression.h"
#include "platform/core/URL.h"
#include "support/RenderTestSupport.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"
#include "vizlets/data/detail/RunAttributes.h"

namespace markup_test {

using platform::ui::AttributedString;
namespace attr = platform::ui::attr;

namespace {

// Parses a style from JSON, so each case below can spell out just the fields it is about, and "{}"
// stands for a style with no field given.
ORVOVizletElementStylePtr style(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletElementStyle>(platform::json::parse(json));
}

// One "[text|attributes]" per run: the font by role (R regular, B bold, I
// italic, else name@size), "u" underlined, "link=<url>", "#rrggbb" colour
// other than the default text colour.
std::string describe(const AttributedString& text, const ORVOVizletElementStyle& s) {
    // Fonts count as equal by name and point size, not by pointer, because the processed text and
    // this function may hold separate objects for one font. A null font on either side matches
    // nothing.
    auto same = [](const platform::ui::FontPtr& a, const platform::ui::FontPtr& b) {
        return a && b && a->fontName() == b->fontName() && a->pointSize() == b->pointSize();
    };
    auto regular = orvo_fontWithVizletStyle(s), bold = orvo_boldFontWithVizletStyle(s),
         italic = orvo_italicFontWithVizletStyle(s);
    std::string out;
    text.enumerateAttributes([&](const platform::ui::Attributes& attributes, platform::ui::TextRange range, bool&) {
        out += "[" + text.attributedSubstring(range).string() + "|";
        if (auto it = attributes.find(attr::kFont); it != attributes.end()) {
            auto font = std::get<platform::ui::FontPtr>(it->second);
            if (same(font, regular)) {
                out += "R";
            } else if (same(font, bold)) {
                out += "B";
            } else if (same(font, italic)) {
                out += "I";
            } else {
                // The size is cut to a whole number here, so a font of 14.5 points would read as
                // name@14.
                out += font->fontName() + "@" + std::to_string(static_cast<int>(font->pointSize()));
            }
        }
        if (attributes.count(attr::kUnderlineStyle)) out += ",u";
        if (auto it = attributes.find(attr::kLink); it != attributes.end()) {
            const auto& value = std::get<platform::Value>(it->second);
            // A link stored as something other than a URL prints "?", so a wrong value type shows
            // up in the compared string instead of passing as a missing link.
            out += ",link=" + (value.isUrl() ? value.asUrl()->text : std::string("?"));
        }
        if (auto it = attributes.find(attr::kForegroundColor); it != attributes.end()) {
            auto c = std::get<platform::ui::Color>(it->second);
            // The default text colour is left out, so expected strings name a colour only when the
            // markup set one.
            if (!(c == orvo_defaultTextColor())) {
                // Eight bytes hold "#", six hex digits and the closing null, which is enough as
                // long as each component lies between 0 and 1. Rounding rather than cutting keeps
                // a component that falls just under a whole step from printing one too low.
                char hex[8];
                std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<int>(std::lround(c.red * 255)),
                              static_cast<int>(std::lround(c.green * 255)),
                              static_cast<int>(std::lround(c.blue * 255)));
                out += std::string(",") + hex;
            }
        }
        out += "]";
    });
    return out;
}

using Calls = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

}  // namespace

// One style goes to both the processing and describe(), and each text is checked twice: for its
// runs and for what the callback was told. The two can differ: a quoted href expects the URL in
// the callback but no link attribute on the run.
TEST(Markup, RunsAndAttributesForATableOfTexts) {
    auto s = style(R"({"font":"ProximaNova-Regular","textSize":14})");
    // The calls are pairs of link text and URL in the order reported. A link without a usable href
    // is still reported, with nullopt as its URL.
    struct Case {
        std::string text;
        std::string runs;
        Calls calls;
    };
    // Italics win in both nestings: "<b>a <i>b</i> c</b>" expects three runs with "b" in I, while
    // "<i>x <b>y</b></i>" expects the single run "[x y|I]", since the bold inside leaves no trace.
    const std::vector<Case> cases = {
        {"Hello <b>World</b>", "[Hello |R][World|B]", {}},
        {"<b>a <i>b</i> c</b>", "[a |B][b|I][ c|B]", {}},
        {"<i>x <b>y</b></i>", "[x y|I]", {}},
        {"<u>under</u>line", "[under|R,u][line|R]", {}},
        {"<b>1</b>-<b>2</b>", "[1|B][-|R][2|B]", {}},
        {R"(Go <a href="orvo://next",textColor="#FF0000">Next</a>)",
         "[Go |R][Next|R,#ff0000]",
         {{"Next", "orvo://next"}}},
        {R"(<a href=orvo://next>Next</a>)", "[Next|R,link=orvo://next]", {{"Next", "orvo://next"}}},
        // A value holding "=" splits into three pieces: the pair is dropped.
        {R"(<a href=https://x.test/?a=b>Q</a>)", "[Q|R]", {{"Q", std::nullopt}}},
        // A colour that is not hexadecimal gives no colour; without href no link.
        {R"(<a textColor=#GGHHII>x</a>)", "[x|R]", {{"x", std::nullopt}}},
        // A font that is not installed leaves the run's font as it was.
        {R"(<a href=orvo://y,font=NoSuchFont-Regular,textSize=9>n</a>)", "[n|R,link=orvo://y]", {{"n", "orvo://y"}}},
        // Unbalanced marks stay as text.
        {"<b>unclosed", "[<b>unclosed|R]", {}},
        {"a</b>b", "[a</b>b|R]", {}},
        // A stray closing mark before the run: the run pairs with the closing
        // mark after its opening mark.
        {"</b>stray <b>bold</b>", "[</b>stray |R][bold|B]", {}},
        {"<b>é<i>ü</i></b>✓", "[é|B][ü|I][✓|R]", {}},
    };
    for (const auto& c : cases) {
        // The list starts empty for each text, so links reported for an earlier case cannot
        // satisfy a later one.
        Calls calls;
        auto out = ORVOVizletUtil::processTemplateDataText(
            c.text, s, [&](const auto& text, const auto& url) { calls.emplace_back(text, url); });
        EXPECT_EQ(describe(out, *s), c.runs) << c.text;
        EXPECT_EQ(calls, c.calls) << c.text;
    }
}

// The link's textSize of 20 replaces the style's 14, while the font name, which the link does not
// give, stays the style's.
TEST(Markup, LinkFontTakesTheRunsSizeAndTheStylesFont) {
    auto s = style(R"({"font":"ProximaNova-Bold","textSize":14})");
    auto out = ORVOVizletUtil::processTemplateDataText("<a href=orvo://x,textSize=20>Big</a>", s, nullptr);
    auto font = out.attributeAs<platform::ui::FontPtr>(attr::kFont, 0);
    // Two checks in one: the attribute has to be present, and the pointer it holds has to be
    // non-null. Both are needed before the double dereference below.
    ASSERT_TRUE(font && *font);
    EXPECT_EQ((*font)->fontName(), "ProximaNova-Bold");
    EXPECT_EQ((*font)->pointSize(), 20);
}

// A missing text and an empty one both have to give an empty result without any callback. The
// second half looks at the attributes laid under the whole text by the style, before any mark
// plays a part.
TEST(Markup, EmptyTextsAndBaseAttributes) {
    int calls = 0;
    auto count = [&](const auto&, const auto&) { ++calls; };
    for (const std::optional<std::string>& text : {std::optional<std::string>(), std::optional<std::string>("")}) {
        auto out = ORVOVizletUtil::processTemplateDataText(text, style("{}"), count);
        EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(calls, 0);

    struct Case {
        std::string style;
        double lineHeightMultiple;
        // nullopt means that no kern attribute is expected at all, which is different from a kern
        // of 0. A lineHeightMultiple of 0, by contrast, is expected inside a paragraph style that
        // is present.
        std::optional<double> kern;
        platform::ui::TextAlignment align;
    };
    // Line height becomes a multiple of the text size, 30 / 20 = 1.5, and letter spacing is a
    // fraction of it, 0.1 * 20 = 2.0. With no text size, 18 / 12 gives 1.5 again.
    const std::vector<Case> cases = {
        {R"({"textSize":20,"lineHeight":30,"letterSpacing":0.1,"align":"CENTER"})", 1.5, 2.0,
         platform::ui::TextAlignment::Center},
        // Without a text size the line height is taken over the default 12.
        {R"({"lineHeight":18})", 1.5, std::nullopt, platform::ui::TextAlignment::Natural},
        {R"({"textSize":20})", 0, std::nullopt, platform::ui::TextAlignment::Natural},
    };
    for (const auto& c : cases) {
        auto out = ORVOVizletUtil::processTemplateDataText("text", style(c.style), nullptr);
        auto paragraph = out.attributeAs<platform::ui::ParagraphStyle>(attr::kParagraphStyle, 0);
        ASSERT_TRUE(paragraph) << c.style;
        EXPECT_DOUBLE_EQ(paragraph->lineHeightMultiple, c.lineHeightMultiple) << c.style;
        EXPECT_EQ(paragraph->alignment, c.align) << c.style;
        auto kern = out.attributeAs<platform::Value>(attr::kKern, 0);
        // Presence is compared first and the value only when both sides have one, so a missing
        // kern is reported as a failure and not dereferenced.
        EXPECT_EQ(kern.has_value(), c.kern.has_value()) << c.style;
        if (kern && c.kern) {
            EXPECT_DOUBLE_EQ(kern->doubleValue(), *c.kern);
        }
    }
    // A nil style aligns left.
    auto out = ORVOVizletUtil::processTemplateDataText("text", nullptr, nullptr);
    // This differs from a style that merely has no "align", which gives Natural in the table
    // above.
    EXPECT_EQ(out.attributeAs<platform::ui::ParagraphStyle>(attr::kParagraphStyle, 0)->alignment,
              platform::ui::TextAlignment::Left);
}

// Works in two phases. The loops run the C++ side and queue a request for Python together with a
// check for its answer; at the end Python answers all requests in one run and each check gets the
// answer at its own index. Every request therefore needs exactly one check, pushed in the same
// order.
TEST(Markup, MarkMatchesAgreeWithPythonsRe) {
    // The marks of every decorator, the run-attribute pattern and the video
    // pattern, over texts with marks in odd places (UTF-16 positions equal
    // Python's for these BMP texts).
    const std::vector<std::string> marks = {"<b>",
                                            "</b>",
                                            "<i>",
                                            "</i>",
                                            "<u>",
                                            "</u>",
                                            "<a[^>]+>",
                                            "</a>",
                                            "<inlineImage>",
                                            "</inlineImage>",
                                            "<relativeTime>",
                                            "</relativeTime>"};
    const std::vector<std::string> texts = {"plain",
                                            "</b>x<b>y</b>",
                                            "<a>no attrs</a><a href=1>yes</a>",
                                            "é<i>ü</i>",
                                            "<b><b>x</b></b>",
                                            "<inlineImage>file://box</inlineImage>",
                                            "<relativeTime>1</relativeTime>",
                                            "<a href=x,textSize=2>t</a>",
                                            "<a >b c>",
                                            "<a  href=1>x</a>",
                                            "<a href=1"};
    platform::Array requests;
    // The checks run after the loops have ended, so they capture by value; a captured reference to
    // a loop variable would dangle by then.
    std::vector<std::function<void(const platform::Value&)>> checks;
    for (const auto& text : texts) {
        AttributedString attributed(text);
        // Marks come in pairs, the opening one at an even index and its closing one right after
        // it, so a new decorator has to add both.
        for (std::size_t i = 0; i + 1 < marks.size(); i += 2) {
            const std::string &open = marks[i], close = marks[i + 1];
            // Python: the opening mark, then the closing mark from its end.
            auto found = ORVOVizletTextDecorator::rangeOfStringWithinOpeningMark(open, close, attributed);
            // The opening mark is also matched alone, because its end is where Python has to begin
            // looking for the closing mark. Its own position is checked against Python too, so the
            // second request does not rest on an unchecked number.
            auto openMatch = platform::RegularExpression::create(open)->firstMatch(text);
            requests.push_back(platform::Dictionary{{"search", open}, {"text", text}});
            checks.push_back([=](const platform::Value& answer) {
                EXPECT_EQ(answer.isNull(), !openMatch.has_value()) << open << " in " << text;
                // A null answer has no elements to index. The mismatch, if there is one, has been
                // recorded by the line above.
                if (answer.isNull() || !openMatch) return;
                EXPECT_EQ(answer[0].int64Value(), static_cast<long long>(openMatch->groups[0]->location)) << text;
                EXPECT_EQ(answer[1].int64Value(),
                          static_cast<long long>(openMatch->groups[0]->location + openMatch->groups[0]->length))
                    << text;
            });
            // Without an opening mark there is no position to search from, so neither a request
            // nor a check is queued and the two lists stay in step.
            if (!openMatch) continue;
            std::size_t openEnd = openMatch->groups[0]->location + openMatch->groups[0]->length;
            // In "</b>x<b>y</b>" the opening mark spans 5 to 8. Searching from 8 finds the closing
            // mark at 9 to 13, where a search from 0 would find the stray one at 0 to 4. The range
            // expected from the decorator is then 5 to 13.
            requests.push_back(
                platform::Dictionary{{"search", close}, {"text", text}, {"pos", static_cast<long long>(openEnd)}});
            std::size_t openStart = openMatch->groups[0]->location;
            checks.push_back([=](const platform::Value& answer) {
                EXPECT_EQ(answer.isNull(), !found.has_value()) << close << " in " << text;
                if (answer.isNull() || !found) return;
                // The range covers both marks and what lies between them: it starts where the
                // opening mark starts and ends where Python's closing match ends.
                EXPECT_EQ(found->location, openStart) << text;
                EXPECT_EQ(static_cast<long long>(found->end()), answer[1].int64Value()) << text;
            });
        }
        // The run attributes: " [^>]+>" over the whole run.
        std::optional<std::string> runMatch;
        // The match is copied into a string of its own, which the check can keep until Python has
        // answered.
        if (auto found = detail::runAttributesText(text)) runMatch = std::string(*found);
        // At least one character other than ">" has to follow the space. In "<a >b c>" the space
        // at 2 is followed directly by ">", so the match is " c>" at 5 to 8, although the opening
        // mark itself ends at 4.
        requests.push_back(platform::Dictionary{{"search", " [^>]+>"}, {"text", text}});
        checks.push_back([=](const platform::Value& answer) {
            EXPECT_EQ(answer.isNull(), !runMatch.has_value()) << text;
            if (!answer.isNull() && runMatch) {
                // Python's positions count characters, not UTF-8 bytes, and "é" takes two bytes.
                // The slice is therefore cut from the UTF-16 units and turned back into UTF-8
                // before it is compared.
                const std::u16string units = attributed.utf16();
                const auto start = static_cast<std::size_t>(answer[0].int64Value());
                const auto end = static_cast<std::size_t>(answer[1].int64Value());
                EXPECT_EQ(*runMatch, platform::ui::toUTF8(std::u16string_view(units).substr(start, end - start)))
                    << text;
            }
        });
    }
    const std::vector<std::string> videos = {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1",
                                             "https://YOUTU.BE/abc-DEF_1?x=2",
                                             "https://www.youtube.com/v/Zz9?version=3",
                                             "https://example.com/watch?list=1",
                                             "https://example.com/?V=upper",
                                             "https://youtu.be/"};
    for (const auto& video : videos) {
        // The URLs cover an ID followed by "&" or "?", a host or parameter in capitals, a URL with
        // no ID parameter, and a short link that ends before its ID.
        auto id = ORVOVizletUtil::youtubeVideoIDFromURL(platform::Url{video});
        requests.push_back(
            platform::Dictionary{{"search", ORVOVizletUtil::kVideoIDPattern}, {"text", video}, {"ignorecase", true}});
        checks.push_back([=](const platform::Value& answer) {
            // This assertion leaves only the current check, so the others still run. Once it
            // holds, an ID on the C++ side means that the answer is not null and can be indexed.
            ASSERT_EQ(answer.isNull(), !id.has_value()) << video;
            if (id) {
                // Elements 2 and 3 are the start and end of the pattern's first group, which is
                // the ID without the text around it. They serve directly as byte offsets because
                // these URLs are plain ASCII.
                EXPECT_EQ(video.substr(answer[2].int64Value(), answer[3].int64Value() - answer[2].int64Value()), *id);
            }
        });
    }
    auto answers = rendertest::runPythonJSON("markup_reference.py", platform::Value(requests));
    // A short answer list would pair checks with the wrong answers or run past the end, so the
    // test stops here if the counts differ.
    ASSERT_EQ(answers.count(), checks.size());
    for (std::size_t i = 0; i < checks.size(); ++i) checks[i](answers[i]);
    EXPECT_FALSE(ORVOVizletUtil::youtubeVideoIDFromURL(std::nullopt));
}

// Python is asked twice: first for the fixed now in milliseconds, then for the client date of
// every moment derived from it. The wording of recent times comes from the table; only the
// formatted dates come from Python.
TEST(Markup, RelativeTimesAgreeWithPythonsDatetimeForAFixedNow) {
    // Set before either side formats a date, so that the day and hour do not depend on the time
    // zone of the machine running the test.
    setenv("TZ", "UTC", 1);
    auto refs = rendertest::runPythonJSON(
        "markup_reference.py", platform::Value(platform::Array{platform::Dictionary{{"ms", "2026-03-10T12:00:00"}}}));
    const long long now = refs[0].int64Value();
    // The date takes seconds while Python and the markup use milliseconds. Dividing by 1000.0
    // keeps any fraction that an integer division would drop.
    const platform::Date nowDate{now / 1000.0};
    struct Case {
        long long offsetMs;  // before now (negative: after)
        std::string text;    // empty: the client date format
    };
    // Units are cut down, not rounded: 150000 ms is two and a half minutes and reads "2 minutes
    // ago". A time ahead of now reads like one equally far behind. Exactly seven days is still
    // "Last week", and one second more switches to the date.
    const std::vector<Case> cases = {
        {0, "Just now"},
        {4999, "Just now"},
        {30000, "30 seconds ago"},
        {-30000, "30 seconds ago"},
        {90000, "A minute ago"},
        {150000, "2 minutes ago"},
        {3660000, "An hour ago"},
        {3LL * 3600000 + 10000, "3 hours ago"},
        {30LL * 3600000, "Yesterday"},
        {3LL * 86400000 + 5000, "3 days ago"},
        {7LL * 86400000, "Last week"},
        {7LL * 86400000 + 1000, ""},
        {8LL * 86400000 + 3723000, ""},
        {-9LL * 86400000, ""},
    };
    platform::Array requests;
    // A date is requested for every case, even those with a wording of their own, so that one
    // index serves both lists. The extra request for 0 comes last, at index cases.size().
    for (const auto& c : cases) requests.push_back(platform::Dictionary{{"clientDate", now - c.offsetMs}});
    requests.push_back(platform::Dictionary{{"clientDate", 0}});
    auto dates = rendertest::runPythonJSON("markup_reference.py", platform::Value(requests));
    ASSERT_EQ(dates.count(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::string expected = cases[i].text.empty() ? dates[i].stringRef() : cases[i].text;
        // The mark holds an absolute time, so the offset is subtracted from now: a negative offset
        // gives a moment in the future.
        std::string text = "<relativeTime>" + std::to_string(now - cases[i].offsetMs) + "</relativeTime>";
        auto out = ORVOVizletUtil::processTemplateDataText(text, style("{}"), nullptr, nowDate);
        EXPECT_EQ(out.string(), expected) << cases[i].offsetMs;
    }
    // Not a number: 1 January 1970, in the client date format.
    auto out = ORVOVizletUtil::processTemplateDataText("<b><relativeTime>soon</relativeTime></b>", style("{}"), nullptr,
                                                       nowDate);
    // The bold marks around the time also have to be gone, so this shows that a relative time is
    // replaced inside another run.
    EXPECT_EQ(out.string(), dates[cases.size()].stringRef());
}

// The callback count runs through the whole test and is compared after each stage: 0 after the
// blank URLs, 1 after the image found, 2 after the missing one, and no third for http.
TEST(Markup, InlineImagesFromTheBundleAreSizedAndReported) {
    rendertest::TestBundle bundle;
    auto s = style(R"({"textSize":14})");
    int calls = 0;
    // An inline image uses the same callback as links but passes neither text nor URL; the call
    // only tells that an image has been dealt with.
    auto count = [&](const auto& text, const auto& url) {
        EXPECT_FALSE(text);
        EXPECT_FALSE(url);
        ++calls;
    };
    // A blank or unreadable URL vanishes with its marks.
    for (const char* blank : {"", " ", "not a url"}) {
        auto out = ORVOVizletUtil::processTemplateDataText(std::string("a<inlineImage>") + blank + "</inlineImage>b", s,
                                                           count);
        EXPECT_EQ(out.string(), "ab") << blank;
    }
    EXPECT_EQ(calls, 0);

    auto out = ORVOVizletUtil::processTemplateDataText("x<inlineImage>file://box</inlineImage>", s, count);
    // The whole mark, URL included, shrinks to one attachment character after "x", which is why
    // the attachment is read at index 1.
    ASSERT_EQ(out.length(), 2u);
    auto attachment = out.attributeAs<platform::ui::TextAttachmentPtr>(attr::kAttachment, 1);
    ASSERT_TRUE(attachment && *attachment);
    EXPECT_EQ(calls, 1);
    // The height follows the text size and the width keeps the picture's proportions: a 40 by 20
    // box at height 14 becomes 14 * 40 / 20 = 28 wide.
    auto bounds = (*attachment)->bounds();
    EXPECT_DOUBLE_EQ(bounds.size.width, 28);
    EXPECT_DOUBLE_EQ(bounds.size.height, 14);
    EXPECT_DOUBLE_EQ(bounds.origin.y, orvo_fontWithVizletStyle(*s)->descender() / 2);

    // A missing bundle image: an empty square attachment, reported all the same.
    out = ORVOVizletUtil::processTemplateDataText("<inlineImage>file://missing</inlineImage>", s, count);
    attachment = out.attributeAs<platform::ui::TextAttachmentPtr>(attr::kAttachment, 0);
    ASSERT_TRUE(attachment && *attachment);
    EXPECT_FALSE((*attachment)->image());
    // With no picture to take proportions from, the width equals the text size of 14.
    EXPECT_DOUBLE_EQ((*attachment)->bounds().size.width, 14);
    EXPECT_EQ(calls, 2);

    // Only https and bundle images are fetched: a plain http URL stays empty.
    out = ORVOVizletUtil::processTemplateDataText("<inlineImage>http://127.0.0.1:9/x.png</inlineImage>", s, count);
    attachment = out.attributeAs<platform::ui::TextAttachmentPtr>(attr::kAttachment, 0);
    ASSERT_TRUE(attachment && *attachment);
    // Timing out is the passing result here: for half a second no third callback may arrive. The
    // attachment itself is already in the text, as asserted above.
    EXPECT_FALSE(rendertest::waitFor([&] { return calls > 2; }, 0.5));
}

}  // namespace markup_test
