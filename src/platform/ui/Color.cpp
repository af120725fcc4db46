/*
 * Builds colour values from component numbers, packed integers and hexadecimal text, and turns
 * them back into text or a pixel. The factories go through rgba, which clamps, so their components
 * lie in 0..1. The fields are public, though, so argb32 clamps once more before it packs them.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/Bitmap.h"

namespace platform::ui {

namespace {
// std::clamp would hand a NaN back unchanged, and it would then reach the integer conversions, so
// it becomes 0 here.
double clamp01(double v) { return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0); }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

Color Color::rgba(double r, double g, double b, double a) {
    Color c;
    c.red = clamp01(r);
    c.green = clamp01(g);
    c.blue = clamp01(b);
    c.alpha = clamp01(a);
    return c;
}

Color Color::fromRGB(std::uint32_t v, double alpha) {
    return rgba(((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0, alpha);
}

std::optional<Color> Color::fromHex(std::string_view text, int alphaDenominator) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6 && text.size() < 8) return std::nullopt;
    if (text.size() > 8) text = text.substr(0, 8);
    std::uint32_t v = 0;
    for (char ch : text) {
        int d = hexDigit(ch);
        if (d < 0) return std::nullopt;
        // Eight digits fill the 32 bits exactly: "80ff0000" gives alpha 0x80, 128 / 255 or about
        // 0.5, and full red.
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    if (text.size() == 6) return fromRGB(v, 1);
    if (alphaDenominator <= 0) return std::nullopt;
    return fromRGB(v & 0xffffff, static_cast<double>(v >> 24) / alphaDenominator);
}

Color Color::patternColor(std::shared_ptr<const Bitmap> bitmap, double alpha) {
    Color c = rgba(0, 0, 0, alpha);
    c.pattern = std::move(bitmap);
    return c;
}

Color Color::withAlpha(double a) const {
    Color c = *this;
    c.alpha = clamp01(a);
    return c;
}

std::string Color::hexString(int alphaDenominator) const {
    // Truncates where argb32 rounds: 0.5 * 255 = 127.5 gives 7f here and 80 there.
    auto byte = [](double v) { return static_cast<unsigned>(std::clamp(v * 255.0, 0.0, 255.0)); };
    unsigned a = static_cast<unsigned>(std::lround(alpha * alphaDenominator)) & 0xff;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", a, byte(red), byte(green), byte(blue));
    return buf;
}

std::uint32_t Color::argb32() const {
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(clamp01(v) * 255)); };
    return (byte(alpha) << 24) | (byte(red) << 16) | (byte(green) << 8) | byte(blue);
}

}  // namespace platform::ui
