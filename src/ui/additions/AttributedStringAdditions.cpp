/*
 * Builds attributed strings from text, fonts, colours and images. The font-and-colour builders
 * form a chain: the short overloads fill in centring and DefaultLineHeight, and the calls end in
 * styled, which makes one attribute dictionary for the whole text. The adding and removing
 * functions change a copy, so the receiver stays as it was.
 */
#include "ui/additions/AttributedStringAdditions.h"

#include <vector>

#include "foundation/AttributedStringJoining.h"

using namespace platform::ui;

namespace {

// Without a paragraph the paragraph-style key is left out altogether, not stored with default
// values.
AttributedString styled(std::string_view text, const FontPtr& font, const Color& color,
                        std::optional<ParagraphStyle> paragraph) {
    Attributes attributes;
    attributes.emplace(attr::kFont, font);
    attributes.emplace(attr::kForegroundColor, color);
    if (paragraph) attributes.emplace(attr::kParagraphStyle, *paragraph);
    return AttributedString(text, std::move(attributes));
}

ParagraphStyle paragraph(TextAlignment align, double multiple) {
    ParagraphStyle style;
    style.alignment = align;
    style.lineHeightMultiple = multiple;
    return style;
}

}  // namespace

// DefaultLineHeight is a float widened to double on this call, so the stored multiple is about
// 1.39999998 and does not compare equal to the double 1.4.
AttributedString orvo_attributedStringWithString(std::string_view text, const FontPtr& font, const Color& color,
                                                 TextAlignment align) {
    return orvo_attributedStringWithStringLineHeightMultiple(text, font, color, align, DefaultLineHeight);
}

AttributedString orvo_attributedStringWithString(std::string_view text, const FontPtr& font, const Color& color) {
    return orvo_attributedStringWithString(text, font, color, TextAlignment::Center);
}

AttributedString orvo_attributedStringWithNoLineHeightForString(std::string_view text, const FontPtr& font,
                                                                const Color& color, TextAlignment align) {
    // A multiple of 0 means that no multiple applies, which leaves the font's own line height in
    // force.
    return styled(text, font, color, paragraph(align, 0));
}

AttributedString orvo_attributedStringWithStringLineHeightMultiple(std::string_view text, const FontPtr& font,
                                                                   const Color& color, TextAlignment align,
                                                                   double lineHeightMultiple) {
    return styled(text, font, color, paragraph(align, lineHeightMultiple));
}

AttributedString orvo_attributedStringWithStringLineHeight(std::string_view text, const FontPtr& font,
                                                           const Color& color, TextAlignment align, double lineHeight) {
    // A line height of 24 with a 16-point font gives a multiple of 1.5. A null font counts as size
    // 0, and any size that is not positive falls back to DefaultLineHeight, which also avoids
    // dividing by zero.
    const double size = font ? font->pointSize() : 0;
    return orvo_attributedStringWithStringLineHeightMultiple(text, font, color, align,
                                                             size > 0 ? lineHeight / size : DefaultLineHeight);
}

AttributedString orvo_attributedStringWithStringBackgroundForeground(std::string_view text, const FontPtr& font,
                                                                     const Color& backgroundColor,
                                                                     const Color& foregroundColor,
                                                                     const Attributes& attributes) {
    // Assignment through the index operator replaces existing entries, so the three arguments win
    // over the same keys in the caller's dictionary. With emplace the caller's values would stay.
    Attributes all = attributes;
    all[std::string(attr::kFont)] = font;
    all[std::string(attr::kForegroundColor)] = foregroundColor;
    all[std::string(attr::kBackgroundColor)] = backgroundColor;
    return AttributedString(text, std::move(all));
}

AttributedString orvo_underlinedStringWithString(std::string_view text) {
    return AttributedString(text, {{std::string(attr::kUnderlineStyle),
                                    platform::Value(static_cast<std::int64_t>(UnderlineStyle::Single))}});
}

AttributedString orvo_underlinedStringWithString(std::string_view text, const FontPtr& font, const Color& color) {
    auto result = orvo_attributedStringWithString(text, font, color, TextAlignment::Center);
    // The underline goes on after the build because styled sets only font, colour and paragraph.
    // The range uses the length of the built string, not the size of the text argument.
    result.addAttribute(attr::kUnderlineStyle, platform::Value(static_cast<std::int64_t>(UnderlineStyle::Single)),
                        {0, result.length()});
    return result;
}

AttributedString orvo_attributedStringWithImage(ImagePtr image) {
    return AttributedString::withAttachment(std::make_shared<TextAttachment>(std::move(image)));
}

// Each run of the source lays its attributes over the whole result, and later runs overwrite
// earlier ones. If the first run has a font and red, and the second has only blue, the text ends
// up with that font and blue.
AttributedString orvo_attributedStringWithString(std::string_view text, const AttributedString& source) {
    AttributedString result(text);
    // Computed once, since adding attributes does not change the length.
    const TextRange all{0, result.length()};
    source.enumerateAttributes([&](const Attributes& attributes, TextRange, bool&) {
        // For empty text no attribute is added, so the result carries none of the source's
        // styling.
        if (all.length > 0) result.addAttributes(attributes, all);
    });
    return result;
}

AttributedString orvo_orvoLogoPrefixedAttributedString(const AttributedString& text) {
    AttributedString prefix = orvo_attributedStringWithImage(Image::named(ORVOLogoImageName));
    // This picks the overload that takes a source string, so the blank gets the merged attributes
    // of all the text's runs.
    AttributedString separator = orvo_attributedStringWithString(" ", text);
    // With two pieces the separator appears once, between them. The text itself is joined
    // unchanged and keeps its separate runs.
    return orvo_attributedStringComponentsJoinedByString(std::vector<AttributedString>{prefix, text}, separator);
}

// The range is handed on as given, so the caller must keep it within the receiver's length.
AttributedString orvo_attributedStringByAddingAttribute(const AttributedString& receiver, std::string_view name,
                                                        AttributeValue value, TextRange range) {
    AttributedString copy = receiver;
    copy.addAttribute(name, std::move(value), range);
    return copy;
}

// Removal has no range argument: the attribute goes from every run of the copy.
AttributedString orvo_attributedStringByRemovingAttribute(const AttributedString& receiver, std::string_view name) {
    AttributedString copy = receiver;
    copy.removeAttribute(name, {0, copy.length()});
    return copy;
}
