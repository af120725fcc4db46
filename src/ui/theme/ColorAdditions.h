// Colour operations of the theming layer: colours from 0xRRGGBB integers and
// from hexadecimal colour texts, the text written back from a colour, and a
// one-pixel image of a colour. Pure functions, any thread.
//
// A colour text is hexadecimal digits (either case) with an optional leading
// "#": six digits RRGGBB (opaque) or eight digits AARRGGBB whose alpha byte is
// divided by an alpha denominator the reader chooses (255 for theme colours
// and the new format, 100 for the old format, where the byte is a
// percentage). A longer text is read from its first eight digits; seven
// digits, fewer than six, or a non-hexadecimal character among the digits
// read give no colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

// A colour whose red, green and blue are bits 16-23, 8-15 and 0-7 of
// `rrggbb` over 255 (higher bits ignored), with `alpha` (clamped to 0...1).
platform::ui::Color wdx_colorWithIntegerValue(std::uint32_t rrggbb, double alpha);

// The unsigned 32-bit value of the hexadecimal digits at the start of the
// text, after an optional "#"; reading stops at the first character that is
// no hexadecimal digit (0 when there is none; digits beyond 32 bits keep
// the low 32 bits).
std::uint32_t integerFromHexString(std::string_view text);

// The text without one leading "#" (unchanged when it has none).
std::string_view stripHexStringWithHash(std::string_view text);

// The colour of a colour text with the alpha byte over `alphaDenominator`,
// or nothing (see above). A denominator of 0 or below reads no eight-digit
// colour.
std::optional<platform::ui::Color> colorFromHexString(std::string_view text, int alphaDenominator);

// "#" and the six colour digits of a six- or eight-digit text (the last six
// of eight), upper or lower case as given; nothing for any other digit count.
std::optional<std::string> hexStringByRemovingAlphaComponent(std::string_view text);

// The value of the two alpha digits of an eight-digit text; nothing for any
// other digit count or when they are not hexadecimal.
std::optional<std::uint32_t> alphaComponentFromHexString(std::string_view text);

// Eight lower-case digits AARRGGBB without "#": alpha × `alphaDenominator`
// rounded to the nearest integer, red, green and blue × 255 truncated. The
// default writes the alpha as a percentage (the old format). A pattern
// colour is written from its alpha over black.
std::string hexStringFromColor(const platform::ui::Color& color, int alphaDenominator = 100);

// A 1 × 1 point image at scale 1 filled with the colour.
platform::ui::ImagePtr wdx_imageWithColor(const platform::ui::Color& color);

CARDSERVICES_API_END
