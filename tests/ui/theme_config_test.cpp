// The theme record: the default theme, colours, fonts, patterns and the
// default-colour counterparts, and records read from item data.
#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOThemeConfig.h"

namespace theme_config_test {

using platform::Value;
using platform::ui::Color;

namespace {
// Writes a missing colour as "nil", so that one table column can hold both outcomes. The alpha
// leads, and a colour stored with six digits shows as ff.
std::string hexOf(const std::optional<Color>& c) { return c ? hexStringFromColor(*c, 255) : "nil"; }
}  // namespace

TEST(ThemeConfigTest, DefaultTheme) {
    auto d = ORVOThemeConfig::defaultConfig();
    ASSERT_TRUE(d);
    // Compares pointers: each call hands out the same record.
    EXPECT_EQ(d, ORVOThemeConfig::defaultConfig());  // shared
    EXPECT_EQ(d->themeID, "1");
    EXPECT_EQ(d->themeName, "Orvo Purple Theme");
    EXPECT_EQ(d->colors->size(), 17u);
    EXPECT_EQ(d->fonts->size(), 3u);
    EXPECT_EQ(ORVOThemedAlphaDenominator, 255);
    struct Case {
        const char* key;
        const char* hex;
    };
    // The link and complementary keys are known names without a colour in the default theme, so
    // they answer like a key that does not exist.
    const Case cases[] = {
        {ORVOThemeColorBackgroundTop, "ff633ea5"},
        {ORVOThemeColorTabbar, "ff38235c"},
        {ORVOThemeColorAccent, "ffcfbeef"},
        {ORVOThemeColorPostive, "ff00b898"},
        {ORVOThemeColorNegative, "ffd94a49"},
        {ORVOThemeColorTextOnSecondary, "ff000000"},
        {ORVOThemeColorLink, "nil"},
        {ORVOThemeColorComplementaryOne, "nil"},
        {ORVOThemeColorComplimentaryTwo, "nil"},
        {ORVOThemeColorComplimentaryThree, "nil"},
        {"noSuchKey", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(d->getColor(c.key)), c.hex) << c.key;
    // These strings are the keys looked up in a theme's colours, and they differ from the
    // constants' names. Changing one would stop existing theme data from being found.
    EXPECT_STREQ(ORVOThemeColorTabbar, "bottomToolbarColor");
    EXPECT_STREQ(ORVOThemeColorPostive, "positiveColor");
    // Eight distinct values, five shared; each maps back to one of its keys.
    const auto& reverse = ORVOThemeConfig::defaultThemeColorsReverseMap();
    EXPECT_EQ(reverse.size(), 8u);
    // The map's keys are upper-case texts with #, though the lookups by colour further down take
    // either case. Where several keys share a value one is kept: 633EA5 belongs to primaryTop as
    // well but maps to backgroundTop.
    EXPECT_EQ(reverse.get("#CFBEEF").stringRef(), "accentColor");
    EXPECT_EQ(reverse.get("#633EA5").stringRef(), "backgroundTop");
    auto font = d->getFont(ORVOThemeFontBold);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), "ProximaNova-Bold");
    EXPECT_EQ(font->pointSize(), 12);
    EXPECT_FALSE(d->getFont("fontItalic"));
}

TEST(ThemeConfigTest, PatternsOnTheDefaultTheme) {
    auto d = ORVOThemeConfig::defaultConfig();
    struct Case {
        const char* pattern;
        const char* hex;
    };
    // A pattern is a colour key in braces, with an optional two-digit alpha before it.
    // #80{primaryTop} keeps the colour 633ea5 and takes 80 as its alpha. Without the braces, or
    // with a key the theme has no colour for, there is no result.
    const Case cases[] = {
        {"#80{primaryTop}", "80633ea5"},
        {"{primaryTop}", "ff633ea5"},
        {"#{primaryTop}", "ff633ea5"},
        {"#7f{accentColor}", "7fcfbeef"},
        {"#00{textColorLight}", "00ffffff"},
        {"primaryTop", "nil"},
        {"#80{linkColor}", "nil"},
        {"#80{}", "nil"},
        {"#8{primaryTop}", "ff633ea5"},  // one digit is no alpha
        {"", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(hexOf(d->getColorFromPattern(c.pattern)), c.hex) << c.pattern;
}

TEST(ThemeConfigTest, DefaultColourCounterparts) {
    // Holds counterparts for only three of the default theme's keys, so that the table can also
    // reach a default colour this theme lacks.
    ORVOThemeConfig theme(std::string("7"), std::string("Green"),
                          platform::Dictionary{{"accentColor", Value("#112233")},
                                               {"positiveColor", Value("#445566")},
                                               {"backgroundTop", Value("#778899")}},
                          std::nullopt);
    struct Case {
        const char* text;
        int denominator;
        const char* hex;
    };
    // The text's colour is looked up among the default theme's values, and the key found is read
    // from this theme with the text's alpha. #3200B898 over 100: 00B898 belongs to positiveColor,
    // here 445566, and 50/100 written over 255 is 127.5, rounded to 80 in hex. 38235C is a default
    // colour, but its key is missing here and the answer is nil, not the default colour.
    const Case cases[] = {
        {"#cfbeef", 255, "ff112233"},   {"#CFBEEF", 255, "ff112233"},   {"cfbeef", 255, "ff112233"},
        {"#7F00B898", 255, "7f445566"}, {"#3200B898", 100, "80445566"},  // 50 % written over 255
        {"#633EA5", 255, "ff778899"},   {"#123456", 255, "nil"},        {"#38235C", 255, "nil"},  // key not in theme
        {"#12345", 255, "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hexOf(theme.currentThemeColorForDefaultThemeColorHexCode(c.text, c.denominator)), c.hex) << c.text;
}

TEST(ThemeConfigTest, RecordsFromItemData) {
    auto good = ORVOThemeConfig::fromJSONDictionary(
        ui_test::themeItem("5", {{"primaryTop", Value("#010203")}}, {{"fontBold", Value("NoSuchFont-Bold")}}).itemData);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->themeID, "5");
    EXPECT_EQ(hexOf(good->getColor("primaryTop")), "ff010203");
    // A font that cannot be made costs only that font; the record itself is still read.
    EXPECT_FALSE(good->getFont("fontBold"));  // not installed
    cstest::LogCapture log;
    platform::Dictionary bad;
    bad.set("themeID", Value("6"));
    bad.set("colors", Value("#FFFFFF"));  // not a dictionary
    EXPECT_FALSE(ORVOThemeConfig::fromJSONDictionary(Value(bad)));
    // The item data itself has to be a dictionary too.
    EXPECT_FALSE(ORVOThemeConfig::fromJSONDictionary(Value("text")));
    // Checks that the refusals leave an error in the log, without fixing how many.
    EXPECT_FALSE(log.errors().empty());
    // A colour entry that is no text reads as no colour.
    ORVOThemeConfig odd(std::string("8"), std::nullopt, platform::Dictionary{{"accentColor", Value(12)}}, std::nullopt);
    // The record accepts the entry when it is built; the type matters only when the colour is
    // asked for.
    EXPECT_FALSE(odd.getColor("accentColor"));
}

}  // namespace theme_config_test
