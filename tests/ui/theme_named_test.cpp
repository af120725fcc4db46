// The named colours and the fonts: the whole colour table against Python
// under the default theme, theme colours before set-up, themed fonts and
// their fallback, and the type scale.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/LogCapture.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"

namespace theme_named_test {

using platform::Value;
using platform::ui::Color;

namespace {

constexpr double kArgumentAlpha = 0.6;  // the alpha colour_reference.py gives the alpha-argument rows

// Every named colour by name, called as the reference expects.
std::map<std::string, std::function<std::optional<Color>()>> namedColours() {
    std::map<std::string, std::function<std::optional<Color>()>> m;
#define FIXED(name, rgb) m[#name] = [] { return std::optional<Color>(name()); };
#define FIXED_ALPHA(name, rgb, a) m[#name] = [] { return std::optional<Color>(name()); };
#define GREY(name, level) m[#name] = [] { return std::optional<Color>(name(kArgumentAlpha)); };
#define THEMED(name, key) m[#name] = [] { return name(); };
#define THEMED_ALPHA(name, key) m[#name] = [] { return name(kArgumentAlpha); };
    ORVO_NAMED_COLORS(FIXED, FIXED_ALPHA, GREY, THEMED, THEMED_ALPHA)
#undef FIXED
#undef FIXED_ALPHA
#undef GREY
#undef THEMED
#undef THEMED_ALPHA
    return m;
}

class NamedColourTest : public ui_test::ThemeTest {};

}  // namespace

TEST_F(NamedColourTest, EveryColourAgreesWithPythonUnderTheDefaultTheme) {
    setUpManager();  // the delegate does not answer: the default theme
    Value expected = ui_test::runPythonJSON("colour_reference.py", "named");
    auto colours = namedColours();
    ASSERT_EQ(colours.size(), 78u);
    ASSERT_EQ(expected.count(), 78u);
    for (const auto& [name, components] : expected.dictionaryRef()) {
        ASSERT_TRUE(colours.count(name)) << name;
        auto actual = colours[name]();
        auto want = ui_test::colourFromReference(components);
        ASSERT_TRUE(actual && want) << name;
        EXPECT_NEAR(actual->red, want->red, 1e-12) << name;
        EXPECT_NEAR(actual->green, want->green, 1e-12) << name;
        EXPECT_NEAR(actual->blue, want->blue, 1e-12) << name;
        EXPECT_NEAR(actual->alpha, want->alpha, 1e-12) << name;
    }
}

TEST_F(NamedColourTest, ThemeColoursFollowTheThemeInForce) {
    cstest::LogCapture log;
    // Before set-up: no theme colour, fixed ones as always, themed fonts
    // through the default theme.
    EXPECT_FALSE(orvo_P1());
    EXPECT_FALSE(orvo_textDarkWithOpacity(0.6));
    EXPECT_EQ(orvo_G2(), Color::fromRGB(0xA5A5A5));
    EXPECT_TRUE(log.hasMessage("INFO", "Attempting to access shared instance before setting it up."));
    ASSERT_TRUE(orvo_H2Bold());
    EXPECT_EQ(orvo_H2Bold()->fontName(), "ProximaNova-Bold");

    auto manager = setUpManager();
    auto custom = std::make_shared<ORVOThemeConfig>(
        std::string("9"), std::string("Custom"),
        platform::Dictionary{{"primaryTop", Value("#80102030")}, {"secondaryColor", Value("#ABCDEF")}},
        platform::Dictionary{{"fontBold", Value("NotInstalled-Bold")}, {"fontNormal", Value("DejaVu Sans")}});
    manager->setCurrentThemeConfig(custom);
    EXPECT_EQ(orvo_P1(), Color::fromRGB(0x102030, 128.0 / 255));  // the stored alpha over 255
    EXPECT_EQ(orvo_yellow(), orvo_KYCYellow());
    EXPECT_FALSE(orvo_purple12());  // the theme lacks "accentColor"
    // A font the theme names but that is not installed: the default theme's.
    ASSERT_TRUE(orvo_H2Bold());
    EXPECT_EQ(orvo_H2Bold()->fontName(), "ProximaNova-Bold");
    EXPECT_EQ(orvo_H2Bold()->pointSize(), 16);
    ASSERT_TRUE(orvo_H1());
    EXPECT_EQ(orvo_H1()->fontName(), "DejaVu Sans");
    EXPECT_EQ(orvo_H1()->pointSize(), 14);
}

TEST(FontTest, DefaultFamilyAndTypeScale) {
    EXPECT_EQ(orvo_defaultFontSize(), 12);
    struct Face {
        platform::ui::FontPtr font;
        const char* name;
    };
    const Face faces[] = {
        {orvo_defaultFont(), "ProximaNova-Regular"},         {orvo_defaultBoldFont(), "ProximaNova-Bold"},
        {orvo_defaultItalicFont(), "ProximaNova-RegularIt"}, {orvo_semiBoldItalicFont(), "ProximaNova-SemiboldIt"},
        {orvo_boldItalicFont(), "ProximaNova-BoldIt"},
    };
    for (const auto& f : faces) {
        ASSERT_TRUE(f.font) << f.name;
        EXPECT_EQ(f.font->fontName(), f.name);
        EXPECT_EQ(f.font->pointSize(), 12);
    }
    EXPECT_FALSE(orvo_fontWithDefaultSizeAndName("NoSuchFace"));
    // Every entry of the scale exists at its size, with its face.
    int entries = 0;
#define CHECK_THEMED(name, size)  \
    ++entries;                    \
    ASSERT_TRUE(name()) << #name; \
    EXPECT_EQ(name()->pointSize(), size) << #name;
#define CHECK_FACE(name, face, size)              \
    ++entries;                                    \
    ASSERT_TRUE(name()) << #name;                 \
    EXPECT_EQ(name()->fontName(), face) << #name; \
    EXPECT_EQ(name()->pointSize(), size) << #name;
    ORVO_TYPE_SCALE(CHECK_THEMED, CHECK_THEMED, CHECK_THEMED, CHECK_FACE)
#undef CHECK_THEMED
#undef CHECK_FACE
    EXPECT_EQ(entries, 60);
    EXPECT_EQ(orvo_H7Semibold()->pointSize(), 36);
    EXPECT_EQ(orvo_H9_5IBMPlexSansBold()->pointSize(), 46);
    EXPECT_EQ(orvo_themedSemiboldFontWithSize(13)->fontName(), "ProximaNova-Semibold");
    EXPECT_EQ(orvo_themedSemiboldFontWithSize(13)->pointSize(), 13);
}

}  // namespace theme_named_test
