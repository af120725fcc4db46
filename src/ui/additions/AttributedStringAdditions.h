// Attributed-text builders (font, colour, alignment, line height,
// underline, an image attachment, the logo prefix) and copies with one
// attribute added or removed. Each builder applies its attributes to the
// whole text; a paragraph style is a fresh one with only the named fields
// set. Any thread, though the results usually go to views.
#pragma once

#include <string_view>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

// The builders' line-height multiple: 1.4 as a single-precision value.
inline constexpr float DefaultLineHeight = 1.4f;
// The host's logo image, put before text by orvo_orvoLogoPrefixedAttributedString.
inline constexpr const char* ORVOLogoImageName = "orvo_logo";

// Font, colour and a paragraph style with the alignment and DefaultLineHeight.
platform::ui::AttributedString orvo_attributedStringWithString(std::string_view text, const platform::ui::FontPtr& font,
                                                               const platform::ui::Color& color,
                                                               platform::ui::TextAlignment align);
// The same, centred.
platform::ui::AttributedString orvo_attributedStringWithString(std::string_view text, const platform::ui::FontPtr& font,
                                                               const platform::ui::Color& color);
// Font, colour and the alignment alone (the font's own line height).
platform::ui::AttributedString orvo_attributedStringWithNoLineHeightForString(std::string_view text,
                                                                              const platform::ui::FontPtr& font,
                                                                              const platform::ui::Color& color,
                                                                              platform::ui::TextAlignment align);
platform::ui::AttributedString orvo_attributedStringWithStringLineHeightMultiple(std::string_view text,
                                                                                 const platform::ui::FontPtr& font,
                                                                                 const platform::ui::Color& color,
                                                                                 platform::ui::TextAlignment align,
                                                                                 double lineHeightMultiple);
// The multiple is `lineHeight` over the font's point size.
platform::ui::AttributedString orvo_attributedStringWithStringLineHeight(std::string_view text,
                                                                         const platform::ui::FontPtr& font,
                                                                         const platform::ui::Color& color,
                                                                         platform::ui::TextAlignment align,
                                                                         double lineHeight);
// The dictionary's attributes with font, foreground and background colour set over them.
platform::ui::AttributedString orvo_attributedStringWithStringBackgroundForeground(
    std::string_view text, const platform::ui::FontPtr& font, const platform::ui::Color& backgroundColor,
    const platform::ui::Color& foregroundColor, const platform::ui::Attributes& attributes);
// Single underline only.
platform::ui::AttributedString orvo_underlinedStringWithString(std::string_view text);
// Centred with DefaultLineHeight and a single underline.
platform::ui::AttributedString orvo_underlinedStringWithString(std::string_view text, const platform::ui::FontPtr& font,
                                                               const platform::ui::Color& color);
// One attachment character carrying the image.
platform::ui::AttributedString orvo_attributedStringWithImage(platform::ui::ImagePtr image);
// The text with every attribute that occurs anywhere in `source` over all of
// it (where a key occurs in several runs, the last run's value).
platform::ui::AttributedString orvo_attributedStringWithString(std::string_view text,
                                                               const platform::ui::AttributedString& source);
// The logo, one blank carrying the text's attributes, then the text.
platform::ui::AttributedString orvo_orvoLogoPrefixedAttributedString(const platform::ui::AttributedString& text);

// Copies of the receiver with one change.
platform::ui::AttributedString orvo_attributedStringByAddingAttribute(const platform::ui::AttributedString& receiver,
                                                                      std::string_view name,
                                                                      platform::ui::AttributeValue value,
                                                                      platform::ui::TextRange range);
platform::ui::AttributedString orvo_attributedStringByRemovingAttribute(const platform::ui::AttributedString& receiver,
                                                                        std::string_view name);

CARDSERVICES_API_END
