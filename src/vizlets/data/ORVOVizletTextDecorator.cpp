#include "vizlets/data/ORVOVizletTextDecorator.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "foundation/NamedValueTransformers.h"
#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/URL.h"
#include "ui/additions/AttributedStringAdditions.h"
#include "ui/images/ORVOImageProvider.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"

using platform::ui::AttributedString;
using platform::ui::TextRange;
namespace attr = platform::ui::attr;

ORVO_MODEL_PROPERTIES(
    ORVOVizletTextDecoratorStyle,
    property("textSize", &ORVOVizletTextDecoratorStyle::textSize).transformer(ORVONumberValueTransformerName),
    property("textColor", &ORVOVizletTextDecoratorStyle::textColor).transformer(ORVOOldHexColorCodeTransformerName),
    property("font", &ORVOVizletTextDecoratorStyle::font),
    property("URL", &ORVOVizletTextDecoratorStyle::URL).key("href").transformer(ORVOURLJSONTransformerName))

namespace {

// The text every match of `pattern` starts with: its leading plain ASCII
// characters, less one that a quantifier makes optional; empty when the
// pattern has alternatives or opens with anything else.
std::u16string requiredPrefix(std::string_view pattern) {
    std::u16string prefix;
    if (pattern.find('|') != std::string_view::npos) return prefix;
    constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}#";
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(pattern[i]);
        if (c >= 0x80 || !std::isgraph(c) || kSpecial.find(static_cast<char>(c)) != std::string_view::npos) break;
        if (i + 1 < pattern.size() && std::string_view("?*{").find(pattern[i + 1]) != std::string_view::npos) break;
        prefix.push_back(c);
    }
    return prefix;
}

// A mark's pattern compiled, with the text its matches start with; a
// pattern that is that text alone matches exactly where the text is found.
struct Mark {
    platform::RegularExpressionPtr expression;
    std::u16string prefix;
    bool literal = false;
};

// Marks are fixed patterns: each is compiled once per process (entries are
// never removed, so references stay valid).
const Mark& markFor(const std::string& pattern) {
    static std::mutex mutex;
    static std::map<std::string, Mark, std::less<>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(pattern);
    if (it != cache.end()) return it->second;
    Mark mark{platform::RegularExpression::create(pattern), requiredPrefix(pattern)};
    mark.literal = !mark.prefix.empty() && mark.prefix.size() == pattern.size();
    return cache.emplace(pattern, std::move(mark)).first->second;
}

platform::RegularExpressionPtr compiled(const std::string& pattern) { return markFor(pattern).expression; }

std::optional<TextRange> firstMatch(const std::string& pattern, const AttributedString& text, std::size_t from) {
    if (from > text.length()) return std::nullopt;
    const Mark& mark = markFor(pattern);
    // Most texts hold no marks: a mark's plain beginning that is not in the
    // text rules a match out without running the expression.
    std::size_t found = mark.prefix.empty() ? 0 : text.utf16().find(mark.prefix, from);
    if (found == std::u16string::npos || !mark.expression) return std::nullopt;
    if (mark.literal) return TextRange{found, mark.prefix.size()};
    std::string tail = from == 0 ? text.string() : text.attributedSubstring({from, text.length() - from}).string();
    auto match = mark.expression->firstMatch(tail);
    if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
    return TextRange{from + match->groups[0]->location, match->groups[0]->length};
}

// Trims blanks and tabs only.
std::string trimBlanks(std::string_view text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string stripQuotes(std::string_view text) {
    std::size_t begin = text.find_first_not_of('"');
    if (begin == std::string_view::npos) return {};
    std::size_t end = text.find_last_not_of('"');
    return std::string(text.substr(begin, end - begin + 1));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

AttributedString withFont(const AttributedString& inner, const platform::ui::FontPtr& font) {
    AttributedString out = inner;
    if (font && !out.empty()) out.addAttribute(attr::kFont, font, {0, out.length()});
    return out;
}

}  // namespace

const ORVOVizletElementStyle& ORVOVizletTextDecorator::styleOrDefault() const {
    static const ORVOVizletElementStyle empty;
    return style_ ? *style_ : empty;
}

std::string ORVOVizletTextDecorator::openingMark() const {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    return {};
}

std::string ORVOVizletTextDecorator::closingMark() const {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    return {};
}

AttributedString ORVOVizletTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    PLATFORM_ASSERT_FAILURE("This method should not be called, the subclasses need to handle the implementation");
    return inner;
}

std::optional<TextRange> ORVOVizletTextDecorator::rangeOfStringWithinOpeningMark(const std::string& openingMark,
                                                                                 const std::string& closingMark,
                                                                                 const AttributedString& text) {
    auto opening = firstMatch(openingMark, text, 0);
    if (!opening || opening->length == 0) return std::nullopt;
    auto closing = firstMatch(closingMark, text, opening->end());
    if (!closing || closing->length == 0) return std::nullopt;
    return TextRange{opening->location, closing->end() - opening->location};
}

AttributedString ORVOVizletTextDecorator::stringWithinOpeningMark(const std::string& openingMark,
                                                                  const std::string& closingMark,
                                                                  const AttributedString& run) {
    auto opening = firstMatch(openingMark, run, 0);
    if (!opening) return run;
    auto closing = firstMatch(closingMark, run, opening->end());
    if (!closing) return run.attributedSubstring({opening->end(), run.length() - opening->end()});
    return run.attributedSubstring({opening->end(), closing->location - opening->end()});
}

ORVOVizletTextDecoratorStylePtr ORVOVizletTextDecorator::decoratorStyleFromString(const std::string& run) {
    auto expression = compiled(" [^>]+>");
    auto match = expression ? expression->firstMatch(run) : std::nullopt;
    if (!match || !match->groups[0]) return nullptr;
    const std::string& found = match->groups[0]->text;
    std::string attributes = trimBlanks(std::string_view(found).substr(0, found.size() - 1));
    platform::Dictionary values;
    for (const std::string& part : split(attributes, ',')) {
        auto pieces = split(trimBlanks(part), '=');
        if (pieces.size() != 2) continue;
        values.set(stripQuotes(pieces[0]), platform::Value(stripQuotes(pieces[1])));
    }
    // The colour transformer of the theming layer reads "textColor".
    orvo_registerUIValueTransformers();
    return orvo_modelFromJSONDictionary<ORVOVizletTextDecoratorStyle>(platform::Value(values));
}

AttributedString ORVOVizletTextDecorator::decorate(const AttributedString& text,
                                                   const ORVOVizletUpdationBlock& updationBlock) {
    AttributedString out = text;
    const std::string opening = openingMark(), closing = closingMark();
    // Each pass removes one pair of marks (both match at least one
    // character), so the text shrinks towards the end of the loop.
    while (auto run = rangeOfStringWithinOpeningMark(opening, closing, out)) {
        AttributedString marked = out.attributedSubstring(*run);
        auto decoratorStyle = decoratorStyleFromString(marked.string());
        AttributedString inner = stringWithinOpeningMark(opening, closing, marked);
        AttributedString replacement = decoratedAttributedStringFromMarkerString(inner, decoratorStyle, updationBlock);
        if (!out.replaceCharacters(*run, replacement)) break;
    }
    return out;
}

// ---- inline images

void ORVOVizletInlineImageTextDecorator::processTextAttachement(platform::ui::TextAttachment& attachment,
                                                                const ORVOVizletElementStylePtr& style) {
    static const ORVOVizletElementStyle empty;
    const ORVOVizletElementStyle& s = style ? *style : empty;
    double size = s.textSize.value_or(12);
    double height = s.inlineImageHeight.value_or(size);
    double width = height;
    if (s.inlineImageWidth) {
        width = *s.inlineImageWidth;
    } else if (auto image = attachment.image(); image && image->size().height > 0) {
        width = height * image->size().width / image->size().height;
    }
    auto font = orvo_fontWithVizletStyle(s);
    double descender = font ? font->descender() : 0;
    attachment.setBounds({0, descender / 2, width, height});
}

AttributedString ORVOVizletInlineImageTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&,
    const ORVOVizletUpdationBlock& updationBlock) {
    std::string text = inner.string();
    imageURLString_ = text;
    auto url = platform::urlWithString(text);
    if (!url || orvo_trimmedString(url->text).empty()) return AttributedString();
    auto attachment = std::make_shared<platform::ui::TextAttachment>();
    // Images come from the bundle ("file") or over https through the image
    // caches; any other scheme leaves the attachment empty.
    auto components = platform::parseURL(url->text);
    std::string scheme = components ? components->scheme : std::string();
    if (scheme == "file" || scheme == "https") {
        auto style = this->style();
        ORVOImageProvider::fetchImageFromURL(*url, [attachment, style, updationBlock](platform::ui::ImagePtr image) {
            attachment->setImage(image);
            processTextAttachement(*attachment, style);
            if (updationBlock) updationBlock(std::nullopt, std::nullopt);
        });
    }
    return AttributedString::withAttachment(attachment);
}

// ---- bold, italics, underline

AttributedString ORVOVizletBoldTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    return withFont(inner, orvo_boldFontWithVizletStyle(styleOrDefault()));
}

AttributedString ORVOVizletItalicsTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    return withFont(inner, orvo_italicFontWithVizletStyle(styleOrDefault()));
}

AttributedString ORVOVizletUnderlineTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    AttributedString out = inner;
    if (!out.empty()) {
        out.addAttribute(attr::kUnderlineStyle, platform::Value(static_cast<int>(platform::ui::UnderlineStyle::Single)),
                         {0, out.length()});
    }
    return out;
}

// ---- links

AttributedString ORVOVizletInlineLinkTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
    const ORVOVizletUpdationBlock& updationBlock) {
    std::string text = inner.string();
    AttributedString link = orvo_attributedStringWithString(text, inner);
    TextRange all{0, link.length()};
    const ORVOVizletTextDecoratorStyle* d = decoratorStyle.get();
    if (!link.empty()) {
        auto color = d ? orvo_colorFromValue(d->textColor) : std::nullopt;
        if (color) {
            link.addAttribute(attr::kForegroundColor, *color, all);
        } else if (d && d->URL) {
            link.addAttribute(attr::kLink, platform::Value(*d->URL), all);
        }
        if (d && (d->textSize || d->font)) {
            const ORVOVizletElementStyle& s = styleOrDefault();
            std::optional<std::string> name = d->font ? d->font : s.font;
            double size = d->textSize ? *d->textSize : s.textSize.value_or(0);
            if (name) {
                if (auto font = platform::ui::Font::withName(*name, size)) link.addAttribute(attr::kFont, font, all);
            }
        }
    }
    if (updationBlock) {
        updationBlock(text, d && d->URL ? std::optional<std::string>(d->URL->text) : std::nullopt);
    }
    return link;
}

// ---- relative time

AttributedString ORVOVizletRelativeTimeTextDecorator::decoratedAttributedStringFromMarkerString(
    const AttributedString& inner, const ORVOVizletTextDecoratorStylePtr&, const ORVOVizletUpdationBlock&) {
    std::string text = inner.string();
    double milliseconds = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(milliseconds)) milliseconds = 0;
    platform::Date date{milliseconds / 1000.0};
    std::string readable = ORVOVizletUtil::humanReadableDateForDate(date, now.value_or(platform::Date::now()));
    return orvo_attributedStringWithString(readable, inner);
}
