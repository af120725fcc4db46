/*
 * Converts colours between 0xRRGGBB integers, hexadecimal texts and Color values. Reading a text
 * strips the optional "#", checks the digit count, then checks that the digits are hexadecimal,
 * and only then parses them, because the parser itself stops quietly at a bad character. An
 * eight-digit text is split into an alpha byte and six colour digits, and both six- and
 * eight-digit texts end in wdx_colorWithIntegerValue. Writing goes the other way through
 * componentByte. The functions share no state; what ties them together is that reader and writer
 * must use the same alpha denominator for a text to come back unchanged.
 */
#include "ui/theme/ColorAdditions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/ui/image/ImageOperations.h"

namespace {

// Gives 0 to 15 for a hexadecimal digit of either case ('7' is 7, 'b' and 'B' are 11) and -1 for
// anything else. Callers must test for the negative value before using the result as unsigned.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True for an empty view as well, so callers check the number of digits first.
bool allHex(std::string_view digits) {
    return std::all_of(digits.begin(), digits.end(), [](char c) { return hexValue(c) >= 0; });
}

// A component in 0...1 as the byte it was made from: × 255, truncated, with
// a margin for the rounding of the division that made it, so that every
// byte read from a text writes back as itself.
unsigned componentByte(double v) {
    // The clamp keeps components outside 0...1 within one byte. A byte divided by 255 and
    // multiplied back can land just below the whole number, such as 28.999999999999996, which
    // floor alone would turn into 28; the added 1e-9 brings it back to 29. True fractions are
    // still cut off: 0.5 gives 127.5 and so 127.
    double scaled = std::clamp(v, 0.0, 1.0) * 255.0;
    return static_cast<unsigned>(std::min(255.0, std::floor(scaled + 1e-9)));
}

}  // namespace

// For 0xF89C4D the shifts and masks give 0xF8 = 248, 0x9C = 156 and 0x4D = 77. The divisor has to
// be 255.0: dividing by an integer would turn every byte below 255 into 0.
platform::ui::Color wdx_colorWithIntegerValue(std::uint32_t rrggbb, double alpha) {
    return platform::ui::Color::rgba(((rrggbb >> 16) & 0xff) / 255.0, ((rrggbb >> 8) & 0xff) / 255.0,
                                     (rrggbb & 0xff) / 255.0, alpha);
}

// Each digit shifts the value four bits left and fills the low four, so "#1F" goes from 1 to 16 +
// 15 = 31. With a ninth digit the first one is shifted out of the 32 bits.
std::uint32_t integerFromHexString(std::string_view text) {
    text = stripHexStringWithHash(text);
    std::uint32_t value = 0;
    for (char c : text) {
        int d = hexValue(c);
        // The digits read so far are kept: "12x4" gives 0x12 = 18. The result can't tell a cut-off
        // text from a complete one, nor "0" from an empty text, so callers that need to know run
        // allHex beforehand.
        if (d < 0) break;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// Returns a view into the caller's characters, not a copy, so it is valid only as long as they
// are. Just one "#" goes: "##12" becomes "#12".
std::string_view stripHexStringWithHash(std::string_view text) {
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    return text;
}

// Six digits are read as opaque, and the denominator then plays no part, even when it is 0. With
// eight digits the same alpha byte means different things: "32FF0000" has alpha byte 0x32 = 50,
// which is 0.5 over 100 but about 0.196 over 255.
std::optional<platform::ui::Color> colorFromHexString(std::string_view text, int alphaDenominator) {
    std::string_view digits = stripHexStringWithHash(text);
    if (digits.size() == 6) {
        if (!allHex(digits)) return std::nullopt;
        return wdx_colorWithIntegerValue(integerFromHexString(digits), 1.0);
    }
    if (digits.size() < 8) return std::nullopt;
    // Cutting to eight comes before the digit check, so whatever follows the eighth character is
    // ignored, hexadecimal or not.
    digits = digits.substr(0, 8);
    // Every digit read must be a digit: a stray character would otherwise cut
    // the value short and give an unrelated colour.
    if (!allHex(digits) || alphaDenominator <= 0) return std::nullopt;
    // The cast makes this a floating-point division; between integers nearly every alpha would
    // become 0. The quotient can exceed 1, as 0xFF over 100 is 2.55, and is handed on as it is.
    double alpha = static_cast<double>(integerFromHexString(digits.substr(0, 2))) / alphaDenominator;
    return wdx_colorWithIntegerValue(integerFromHexString(digits.substr(2, 6)), alpha);
}

// Works on the text alone: "#80FF0000" becomes "#FF0000", and a six-digit text without "#" gains
// one. Only the length is checked; the characters are copied as given.
std::optional<std::string> hexStringByRemovingAlphaComponent(std::string_view text) {
    std::string_view digits = stripHexStringWithHash(text);
    if (digits.size() == 6) return "#" + std::string(digits);
    if (digits.size() == 8) return "#" + std::string(digits.substr(2));
    return std::nullopt;
}

// Stricter on length than colorFromHexString, which accepts longer texts: here exactly eight
// characters must remain after the "#". Only the first two are checked and read, and the raw byte
// is returned, not divided by a denominator: "80FF0000" gives 128.
std::optional<std::uint32_t> alphaComponentFromHexString(std::string_view text) {
    std::string_view digits = stripHexStringWithHash(text);
    if (digits.size() != 8 || !allHex(digits.substr(0, 2))) return std::nullopt;
    return integerFromHexString(digits.substr(0, 2));
}

// Alpha 0.5 with the default denominator of 100 gives 50, written as "32"; opaque red gives
// "64ff0000". Reading the text back with 255 instead would make that red about 39% opaque.
std::string hexStringFromColor(const platform::ui::Color& color, int alphaDenominator) {
    long alpha = std::lround(std::clamp(color.alpha, 0.0, 1.0) * alphaDenominator);
    // Keeps the alpha within two digits even with a denominator above 255.
    unsigned a = static_cast<unsigned>(std::clamp(alpha, 0L, 255L));
    // A pattern colour has its components replaced by 0 here, while its alpha is still written
    // above.
    unsigned r = color.isPattern() ? 0 : componentByte(color.red);
    unsigned g = color.isPattern() ? 0 : componentByte(color.green);
    unsigned b = color.isPattern() ? 0 : componentByte(color.blue);
    // Each of the four values is at most 255 and so takes exactly two digits: eight characters and
    // the terminator fit.
    char buf[12];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", a, r, g, b);
    return buf;
}

platform::ui::ImagePtr wdx_imageWithColor(const platform::ui::Color& color) {
    return platform::ui::imageWithColor(color, {1, 1}, 1);
}
