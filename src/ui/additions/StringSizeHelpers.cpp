/*
 * Measures text through the toolkit's layout and rounds the result outwards, so that a view given
 * this size does not cut the text off by a fraction of a point.
 */
#include "ui/additions/StringSizeHelpers.h"

#include <cmath>

#include "platform/ui/text/TextLayout.h"

using platform::ui::Size;

Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font) {
    Size s = platform::ui::sizeOfString(text, font);
    // A measured 40.2 x 17 becomes 41 x 17.
    return {std::ceil(s.width), std::ceil(s.height)};
}

Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font, Size size,
                                platform::ui::LineBreakMode lineBreakMode) {
    platform::ui::ParagraphStyle style;
    style.lineBreakMode = lineBreakMode;
    platform::ui::Attributes attributes;
    // A null font is left out of the attributes rather than stored as an empty value.
    if (font) attributes[std::string(platform::ui::attr::kFont)] = font;
    attributes[std::string(platform::ui::attr::kParagraphStyle)] = style;
    platform::ui::AttributedString string(text, attributes);
    // Rounding the edges rather than the lengths can add more: from x 0.5 with width 10.2 the
    // edges become 0 and 11, so the width is 11.
    return platform::ui::integral(platform::ui::boundingRectWithSize(string, size)).size;
}

Size wdx_supersededSizeWithFont(std::string_view text, const platform::ui::FontPtr& font, Size size) {
    return wdx_supersededSizeWithFont(text, font, size, platform::ui::LineBreakMode::WordWrapping);
}
