// The colour and font operations of Vizlet element views: the default text
// and background colours, and the font chains of a style (theme font key,
// then the key as a font name, then the style's font name with the default
// font as fallback).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/text/Font.h"
#include "vizlets/data/ORVOVizletElementStyle.h"

CARDSERVICES_API_BEGIN

// RGB 34/255 each, opaque.
platform::ui::Color orvo_defaultTextColor();
// Clear.
platform::ui::Color orvo_defaultBackgroundColor();
// "#RRGGBB": the first character skipped whatever it is, the rest read as
// hexadecimal (0, black, when that fails), opaque.
platform::ui::Color orvo_colorFromHexValue(std::string_view text);

// The text font of a style: (themedFont, textSize, font).
platform::ui::FontPtr orvo_fontWithVizletStyle(const ORVOVizletElementStyle& style);
// The selected-segment font: (themedSelectedFont, textSize, selectedFont).
platform::ui::FontPtr orvo_selectedFontWithVizletStyle(const ORVOVizletElementStyle& style);
// Theme font key N at size S, else N as a font name at S, else the font
// named F (default font as fallback) at S.
platform::ui::FontPtr orvo_themedFontForVizletInput(const std::optional<std::string>& themeFontKey,
                                                    std::optional<double> textSize,
                                                    const std::optional<std::string>& defaultFontName);
// The font named F at 12 points, resized to S when given; when not installed,
// nothing, or with fallback the default font.
platform::ui::FontPtr orvo_fontWithName(const std::optional<std::string>& fontName, std::optional<double> size,
                                        bool allowFallbackFont);
// The default bold font at textSize (12 without one).
platform::ui::FontPtr orvo_boldFontWithVizletStyle(const ORVOVizletElementStyle& style);
// The italic face matching the style's font name (regular, semibold, bold) at textSize.
platform::ui::FontPtr orvo_italicFontWithVizletStyle(const ORVOVizletElementStyle& style);

CARDSERVICES_API_END
