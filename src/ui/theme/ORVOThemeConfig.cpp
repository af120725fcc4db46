/*
 * Turns the texts stored in a theme record into colours and fonts, and supplies the built-in
 * default theme. The getters share one path: find the key in an optional map, require a string,
 * then parse it, with an empty result at whichever step fails. Default maps, their reverse map and
 * the default record are built on first use and then shared. The reverse map leads from a default
 * colour text back to its key, which is how a colour written for the default theme is swapped for
 * the receiver's own.
 */
#include "ui/theme/ORVOThemeConfig.h"

#include <algorithm>
#include <cctype>

#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "ui/theme/ColorAdditions.h"

const char* const ORVOThemeColorBackgroundTop = "backgroundTop";
const char* const ORVOThemeColorBackgroundBottom = "backgroundBottom";
// Maps are searched by the text, not by the constant's name, and the two can differ as they do
// here.
const char* const ORVOThemeColorTabbar = "bottomToolbarColor";
const char* const ORVOThemeColorNavigationBar = "toolbarColor";
const char* const ORVOThemeColorPrimaryTop = "primaryTop";
const char* const ORVOThemeColorPrimaryBottom = "primaryBottom";
const char* const ORVOThemeColorAccent = "accentColor";
const char* const ORVOThemeColorSecondary = "secondaryColor";
const char* const ORVOThemeColorPostive = "positiveColor";
const char* const ORVOThemeColorNegative = "negativeColor";
const char* const ORVOThemeColorNeutral = "neutralColor";
const char* const ORVOThemeColorTextDark = "textColorDark";
const char* const ORVOThemeColorTextLight = "textColorLight";
// This key and the three complementary ones have no entry in buildDefaultColors, so the default
// record returns no colour for them and callers need a fallback.
const char* const ORVOThemeColorLink = "linkColor";
const char* const ORVOThemeColorComplementaryOne = "complementaryColor1";
const char* const ORVOThemeColorComplimentaryTwo = "complementaryColor2";
const char* const ORVOThemeColorComplimentaryThree = "complementaryColor3";
const char* const ORVOThemeColorTextOnPrimary = "textColorOnPrimary";
const char* const ORVOThemeColorTextOnBackground = "textColorOnBackground";
const char* const ORVOThemeColorTextOnSecondary = "textColorOnSecondary";
const char* const ORVOThemeColorTextOnToolbar = "textColorOnToolbar";

const char* const ORVOThemeFontNormal = "fontNormal";
const char* const ORVOThemeFontSemibold = "fontSemibold";
const char* const ORVOThemeFontBold = "fontBold";

const int ORVOThemedAlphaDenominator = 255;

ORVO_MODEL_PROPERTIES(ORVOThemeConfig, property("themeID", &ORVOThemeConfig::themeID),
                      property("themeName", &ORVOThemeConfig::themeName), property("colors", &ORVOThemeConfig::colors),
                      property("fonts", &ORVOThemeConfig::fonts))

namespace {

constexpr double kDefaultFontSize = 12;

// The default theme, in the order of the key constants; the keys without
// a default value are left out.
platform::Dictionary buildDefaultColors() {
    // The order of these calls affects the reverse map, where the first key met keeps a shared
    // value. With neutral placed before secondary, "#FFBC00" would lead to "neutralColor" instead
    // of "secondaryColor".
    platform::Dictionary d;
    d.set(ORVOThemeColorBackgroundTop, platform::Value("#633EA5"));
    d.set(ORVOThemeColorBackgroundBottom, platform::Value("#38235C"));
    d.set(ORVOThemeColorTabbar, platform::Value("#38235C"));
    d.set(ORVOThemeColorNavigationBar, platform::Value("#633EA5"));
    d.set(ORVOThemeColorPrimaryTop, platform::Value("#633EA5"));
    d.set(ORVOThemeColorPrimaryBottom, platform::Value("#38235C"));
    // Written in lower case, unlike the other values with letters; the reverse map holds it as
    // "#CFBEEF", and lookups match because they are upper-cased too.
    d.set(ORVOThemeColorAccent, platform::Value("#cfbeef"));
    d.set(ORVOThemeColorSecondary, platform::Value("#FFBC00"));
    d.set(ORVOThemeColorPostive, platform::Value("#00B898"));
    d.set(ORVOThemeColorNegative, platform::Value("#D94A49"));
    d.set(ORVOThemeColorNeutral, platform::Value("#FFBC00"));
    d.set(ORVOThemeColorTextDark, platform::Value("#000000"));
    d.set(ORVOThemeColorTextLight, platform::Value("#FFFFFF"));
    d.set(ORVOThemeColorTextOnPrimary, platform::Value("#FFFFFF"));
    d.set(ORVOThemeColorTextOnBackground, platform::Value("#FFFFFF"));
    d.set(ORVOThemeColorTextOnSecondary, platform::Value("#000000"));
    d.set(ORVOThemeColorTextOnToolbar, platform::Value("#FFFFFF"));
    return d;
}

platform::Dictionary buildDefaultFonts() {
    platform::Dictionary d;
    d.set(ORVOThemeFontNormal, platform::Value("ProximaNova-Regular"));
    d.set(ORVOThemeFontSemibold, platform::Value("ProximaNova-Semibold"));
    d.set(ORVOThemeFontBold, platform::Value("ProximaNova-Bold"));
    return d;
}

std::string upperCased(std::string_view text) {
    std::string s(text);
    // The lambda takes unsigned char because std::toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

platform::Dictionary buildReverseMap(const platform::Dictionary& colors) {
    platform::Dictionary reverse;
    for (const auto& [key, value] : colors) {
        if (!value.isString()) {
            WDXLogError("Invalid entry found in colors map");
            continue;
        }
        std::string upper = upperCased(value.stringRef());
        // The first key of a shared value keeps it.
        if (!reverse.contains(upper)) reverse.set(upper, platform::Value(key));
    }
    return reverse;
}

// Null stands both for a theme without the map and for a map without the key, so the getters need
// a single test.
const platform::Value* lookup(const std::optional<platform::Dictionary>& map, std::string_view key) {
    if (!map) return nullptr;
    return map->find(key);
}

}  // namespace

std::shared_ptr<ORVOThemeConfig> ORVOThemeConfig::fromJSONDictionary(const platform::Value& itemData) {
    return ::orvo_modelFromJSONDictionary<ORVOThemeConfig>(itemData);
}

const platform::Dictionary& ORVOThemeConfig::defaultThemeColors() {
    // A local static is initialised once even when several threads arrive together, and the const
    // reference lets them all read the same map.
    static const platform::Dictionary colors = buildDefaultColors();
    return colors;
}

const platform::Dictionary& ORVOThemeConfig::defaultThemeFonts() {
    static const platform::Dictionary fonts = buildDefaultFonts();
    return fonts;
}

const platform::Dictionary& ORVOThemeConfig::defaultThemeColorsReverseMap() {
    // Calling defaultThemeColors() in the initialiser makes the colours exist first, whichever of
    // the two functions is used first.
    static const platform::Dictionary reverse = buildReverseMap(defaultThemeColors());
    return reverse;
}

std::shared_ptr<const ORVOThemeConfig> ORVOThemeConfig::defaultConfig() {
    // The constructor takes its maps by value, so this record holds its own copies of the default
    // maps.
    static const std::shared_ptr<const ORVOThemeConfig> config = std::make_shared<const ORVOThemeConfig>(
        std::string("1"), std::string("Orvo Purple Theme"), defaultThemeColors(), defaultThemeFonts());
    return config;
}

std::optional<platform::ui::Color> ORVOThemeConfig::getColor(std::string_view key) const { return getColor(key, 255); }

std::optional<platform::ui::Color> ORVOThemeConfig::getColor(std::string_view key, int alphaDenominator) const {
    const platform::Value* text = lookup(colors, key);
    if (!text || !text->isString()) return std::nullopt;
    return colorFromHexString(text->stringRef(), alphaDenominator);
}

platform::ui::FontPtr ORVOThemeConfig::getFont(std::string_view key) const {
    const platform::Value* name = lookup(fonts, key);
    if (!name || !name->isString()) return nullptr;
    return platform::ui::Font::withName(name->stringRef(), kDefaultFontSize);
}

std::optional<platform::ui::Color> ORVOThemeConfig::getColorFromPattern(std::string_view pattern) const {
    // "#80{primaryTop}" captures "80", which gives 128 / 255, about 0.5. The brace must directly
    // follow two digits, so "{primaryTop}" and "#{primaryTop}" do not match and take "FF", an
    // alpha of 1.
    std::string alphaDigits = orvo_firstSubstringCapturedByRegexPattern(pattern, "#([0-9A-Fa-f]{2})\\{").value_or("FF");
    double alpha = static_cast<double>(integerFromHexString(alphaDigits)) / ORVOThemedAlphaDenominator;
    // The match is greedy and runs to the last closing brace, so a pattern should hold one pair of
    // braces only.
    auto key = orvo_firstSubstringCapturedByRegexPattern(pattern, "\\{(.*)\\}");
    if (!key) return std::nullopt;
    auto color = getColor(*key);
    if (!color) return std::nullopt;
    // The alpha replaces the one in the theme's text and is not multiplied with it; even a pattern
    // without digits sets it, to 1.
    return color->withAlpha(alpha);
}

std::optional<platform::ui::Color> ORVOThemeConfig::currentThemeColorForDefaultThemeColorHexCode(
    std::string_view hexCode, int alphaDenominator) const {
    // The reverse map's keys are upper case, so input such as "#633ea5" has to be raised before it
    // can match.
    std::string upper = upperCased(hexCode);
    auto rgb = hexStringByRemovingAlphaComponent(upper);
    if (!rgb) return std::nullopt;
    auto alpha = alphaComponentFromHexString(upper);
    // The search uses the colour without its alpha, so "#633EA5" finds "backgroundTop" whatever
    // alpha came with it. The colour then comes from this record's own map under that key.
    const platform::Value* key = defaultThemeColorsReverseMap().find(*rgb);
    if (!key || !key->isString()) return std::nullopt;
    auto color = getColor(key->stringRef());
    // Without alpha digits in the input the theme's colour keeps its own alpha, and the
    // denominator plays no part.
    if (!color || !alpha) return color;
    // Keeps the division below from a zero or negative denominator. With alpha digits "80" and a
    // denominator of 255 the result is about 0.5.
    if (alphaDenominator <= 0) return std::nullopt;
    return color->withAlpha(static_cast<double>(*alpha) / alphaDenominator);
}
