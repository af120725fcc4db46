// Colours of the view toolkit: straight RGBA components from 0 to 1 in
// sRGB, or a pattern colour that tiles a bitmap. Small value type; an empty
// optional stands for "no colour" wherever a colour may be absent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Bitmap;

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    // When set, the colour paints this bitmap tiled from the origin of the
    // drawing, its pixels mapped to points by the bitmap's scale, multiplied
    // by `alpha`; red, green and blue are then unused.
    std::shared_ptr<const Bitmap> pattern;

    // Components outside 0..1 are clamped.
    static Color rgba(double r, double g, double b, double a = 1);
    static Color white(double w, double a = 1) { return rgba(w, w, w, a); }
    // 0xRRGGBB (higher bits ignored) and an alpha.
    static Color fromRGB(std::uint32_t rrggbb, double alpha = 1);
    // Hexadecimal colour text with an optional leading "#": six digits
    // RRGGBB (opaque), or eight digits AARRGGBB whose alpha byte is divided by
    // `alphaDenominator` (255, or 100 for alpha written as a percentage);
    // longer texts are read from their first eight digits. Seven or fewer
    // than six digits, or any character that is no hexadecimal digit, give
    // no colour.
    static std::optional<Color> fromHex(std::string_view text, int alphaDenominator = 255);
    static Color patternColor(std::shared_ptr<const Bitmap> bitmap, double alpha = 1);

    static Color clear() { return {}; }
    static Color black() { return rgba(0, 0, 0); }

    bool isPattern() const { return pattern != nullptr; }
    bool isOpaque() const { return alpha >= 1; }
    Color withAlpha(double a) const;
    // Eight lower-case digits AARRGGBB without "#": the alpha times
    // `alphaDenominator` rounded, the colour bytes truncated.
    std::string hexString(int alphaDenominator = 255) const;
    // 8-bit components, rounded (the pixel a colour fills).
    std::uint32_t argb32() const;

    friend bool operator==(const Color& a, const Color& b) {
        return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha && a.pattern == b.pattern;
    }
};

}  // namespace platform::ui

CARDSERVICES_API_END
