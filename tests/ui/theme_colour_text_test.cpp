// Colour texts and the colour transformers, checked against Python's
// int(x, 16) and plain division (support/colour_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "foundation/ValueTransformer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ThemeValueTransformers.h"

namespace theme_colour_text_test {

using platform::Value;
using platform::ui::Color;

namespace {

// Two absent colours agree. A failed ASSERT returns from this helper only, so the caller's loop
// goes on to its other cases. The tolerance leaves room for rounding in the division and in the
// JSON text.
void expectSameColour(const std::optional<Color>& actual, const std::optional<Color>& expected,
                      const std::string& what) {
    ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
    if (!actual) return;
    EXPECT_NEAR(actual->red, expected->red, 1e-12) << what;
    EXPECT_NEAR(actual->green, expected->green, 1e-12) << what;
    EXPECT_NEAR(actual->blue, expected->blue, 1e-12) << what;
    EXPECT_NEAR(actual->alpha, expected->alpha, 1e-12) << what;
}

// A colour text and the number its alpha byte is divided by.
struct TextCase {
    std::string text;
    int denominator;
};

}  // namespace

// Every form a colour text takes, and every malformed one, read with both
// denominators; Python computes the expected colour on its own.
TEST(ColourTextTest, ReadingAgreesWithPython) {
    // The malformed texts include forms that common number parsers let through: a leading space, a
    // sign, a 0x prefix and an underscore. Several of them have a valid length, so a check of the
    // length alone would accept them. In ##FFBC00 one # is taken off and seven characters remain,
    // which is no valid length.
    const std::vector<std::string> texts = {
        "#FFBC00",     "FFBC00",           "ffbc00",      "#633EA5",
        "#cfbeef",     "000000",           "#FFFFFF",  // six digits
        "#80FFBC00",   "#32FFBC00",        "#64FF0000",   "#00000000",
        "#FF000000",   "7F00B898",         "#ff633ea5",    // eight
        "#123456789A", "123456789ABCDEF0", "#FFFFFFFFFF",  // longer: the first eight digits
        "#FFF",        "#12345",           "#1234567",    "",
        "#",           "##FFBC00",         "12",  // wrong lengths
        "#GGBC00",     "#FFBC0Z",          "#80FFBC0Z",   "# FBC00",
        "#-FBC00",     "#+FBC00",          "0x1234",       // not hexadecimal
        "#8_FFBC00",   "#ZZ123456",        "#12345678ZZ",  // a stray character in or after the eight digits
    };
    std::vector<TextCase> cases;
    // The 34 texts give 68 cases, each text with 255 and then with 100. Python answers in the
    // order of the file's lines, and the results are matched by index.
    for (const auto& t : texts)
        for (int d : {255, 100}) cases.push_back({t, d});
    cstest::TempDir dir;
    std::string path = (dir / "texts.tsv").string();
    {
        // The stream ends with this block, which writes its buffer out before Python opens the
        // file.
        std::ofstream out(path);
        // Tab and newline separate the fields, so no text may contain either; the empty text gives
        // a line that starts with the tab.
        for (const auto& c : cases) out << c.text << '\t' << c.denominator << '\n';
    }
    Value expected = ui_test::runPythonJSON("colour_reference.py", "texts " + path);
    // An ASSERT, because the loop below indexes the expected values by case.
    ASSERT_EQ(expected.count(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        expectSameColour(colorFromHexString(c.text, c.denominator),
                         ui_test::colourFromReference(expected.arrayRef()[i]),
                         "'" + c.text + "' / " + std::to_string(c.denominator));
    }
}

TEST(ColourTextTest, EdgeCasesOfTheAlphaForms) {
    // #80FFBC00: 128/255 with 255; 1.28 shown opaque with 100; #32 = 50 % with 100.
    EXPECT_DOUBLE_EQ(colorFromHexString("#80FFBC00", 255)->alpha, 128.0 / 255);
    EXPECT_DOUBLE_EQ(colorFromHexString("#80FFBC00", 100)->alpha, 1.0);
    EXPECT_DOUBLE_EQ(colorFromHexString("#32FFBC00", 100)->alpha, 0.5);
    // #123456789A: alpha 0x12, colour 0x345678.
    auto c = colorFromHexString("#123456789A", 255);
    ASSERT_TRUE(c);
    // The first eight digits count, alpha first: 12 is the alpha, 345678 the colour, and the
    // trailing 9A is dropped.
    EXPECT_EQ(hexStringFromColor(*c, 255), "12345678");
    // A denominator of zero gives no colour instead of a division by zero.
    EXPECT_FALSE(colorFromHexString("#80FFBC00", 0));
}

TEST(ColourTextTest, TextPieces) {
    struct Case {
        std::string text;
        std::uint32_t integer;
        std::optional<std::string> withoutAlpha;
        std::optional<std::uint32_t> alpha;
    };
    // The three readers are strict about different things. The integer takes whatever digits come
    // first, at any length. Removing the alpha goes by the length, so #GG00B898 still gives
    // #00B898, though its alpha does not read. The alpha needs eight digits that start with a
    // readable pair, so nine digits give none.
    const std::vector<Case> cases = {
        {"#FFBC00", 0xFFBC00, "#FFBC00", std::nullopt},
        {"7F00B898", 0x7F00B898, "#00B898", 0x7F},
        {"#cfbeef", 0xCFBEEF, "#cfbeef", std::nullopt},
        {"#12xy", 0x12, std::nullopt, std::nullopt},  // reading stops at the first non-digit
        {"zz", 0, std::nullopt, std::nullopt},
        {"#123456789", 0x23456789, std::nullopt, std::nullopt},  // 36 bits: the low 32 stay
        {"#GG00B898", 0, "#00B898", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integerFromHexString(c.text), c.integer) << c.text;
        EXPECT_EQ(hexStringByRemovingAlphaComponent(c.text), c.withoutAlpha) << c.text;
        EXPECT_EQ(alphaComponentFromHexString(c.text), c.alpha) << c.text;
    }
    // One # at most is removed, and a text without any comes back unchanged.
    EXPECT_EQ(stripHexStringWithHash("##12"), "#12");
    EXPECT_EQ(stripHexStringWithHash("12"), "12");
    auto c = wdx_colorWithIntegerValue(0xAB123456, 0.25);  // higher bits ignored
    // The alpha of 0.25 is 63.75 over 255, which rounds to 64, hex 40. AB, above the 24 colour
    // bits, does not become the alpha.
    EXPECT_EQ(hexStringFromColor(c, 255), "40123456");
}

// Every byte value in every position reads and writes back as itself.
TEST(ColourTextTest, EveryByteRoundTrips) {
    for (unsigned b = 0; b < 256; ++b) {
        char text[16];
        // The four bytes are alpha, red, green and blue. As b runs from 0 to 255, so do b and 255
        // - b, and b * 7 modulo 256 also takes each value once because 7 is odd: b = 37 gives 259,
        // which is 3. The digits are lower case, as the writer produces them.
        std::snprintf(text, sizeof text, "%02x%02x%02x%02x", b, b, 255 - b, (b * 7) & 0xff);
        auto c = colorFromHexString(text, 255);
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(hexStringFromColor(*c, 255), text);
    }
    // Over 100 the alpha byte stops at 100, hex 64. Larger ones read as opaque and would come back
    // as 64, so they cannot round-trip.
    for (unsigned a = 0; a <= 100; ++a) {
        char text[16];
        std::snprintf(text, sizeof text, "%02x0a0b0c", a);
        EXPECT_EQ(hexStringFromColor(*colorFromHexString(text, 100), 100), text);
    }
}

TEST(ColourTransformerTest, WritesAndReadsBothFormats) {
    // Registers the transformers, so that the lookups by name below find them.
    orvo_registerUIValueTransformers();
    auto oldT = ValueTransformer::valueTransformerForName(ORVOOldHexColorCodeTransformerName);
    auto newT = ValueTransformer::valueTransformerForName(ORVONewHexColorCodeTransformerName);
    ASSERT_TRUE(oldT && newT);
    ASSERT_TRUE(oldT->allowsReverseTransformation() && newT->allowsReverseTransformation());
    struct Case {
        Color colour;
        const char* oldText;
        const char* newText;
    };
    // Both formats put the alpha first. The old one writes it over 100, so 1 is 64 and 0.5 is 32
    // in hex; the new one writes it over 255, giving ff and 80.
    const Case cases[] = {
        {Color::rgba(1, 0, 0, 1), "64ff0000", "ffff0000"},
        {Color::rgba(1, 0, 0, 0.5), "32ff0000", "80ff0000"},  // 127.5 rounds to 128
        {Color::rgba(0, 0, 0, 0), "00000000", "00000000"},
    };
    for (const auto& c : cases) {
        // The reverse direction writes a colour as text; the forward one reads it.
        Value o = oldT->reverseTransformedValue(orvo_valueWithColor(c.colour));
        Value n = newT->reverseTransformedValue(orvo_valueWithColor(c.colour));
        EXPECT_EQ(o.stringRef(), c.oldText);
        EXPECT_EQ(n.stringRef(), c.newText);
        // Back with its own transformer: the colour again, up to the alpha's rounding.
        auto fromOld = orvo_colorFromValue(oldT->transformedValue(o));
        auto fromNew = orvo_colorFromValue(newT->transformedValue(n));
        ASSERT_TRUE(fromOld && fromNew);
        for (const auto& back : {*fromOld, *fromNew}) {
            EXPECT_EQ(back.red, c.colour.red);
            EXPECT_EQ(back.green, c.colour.green);
            EXPECT_EQ(back.blue, c.colour.blue);
            // Half a step of 1/255 is the most that rounding can move the alpha. The new format
            // reaches that limit: 0.5 is written as 128 and read as 128/255, off by exactly
            // 0.5/255, so the small extra is needed for floating-point error.
            EXPECT_NEAR(back.alpha, c.colour.alpha, 0.5 / 255 + 1e-12);
        }
    }
    // Texts with "#" read the same; a malformed text is no colour, without failure.
    bool ok = true;
    EXPECT_TRUE(orvo_colorFromValue(newT->transformedValue(Value("#80ff0000"), &ok, nullptr)));
    EXPECT_FALSE(newT->transformedValue(Value("#1234567"), &ok, nullptr).hasValue());
    EXPECT_TRUE(ok);
}

TEST(ColourTransformerTest, NilAndWrongTypes) {
    orvo_registerUIValueTransformers();
    // Begins before the first conversion, because the count at the end covers every error of this
    // test.
    cstest::LogCapture log;
    for (const char* name : {ORVOOldHexColorCodeTransformerName, ORVONewHexColorCodeTransformerName,
                             ORVOThemeHexColorCodeTransformerName}) {
        auto t = ValueTransformer::valueTransformerForName(name);
        ASSERT_TRUE(t) << name;
        // Fresh in each round, since the wrong type further down sets it to false. A nil input
        // must leave it true and set no error: nil in gives nil out and is no failure.
        bool ok = true;
        platform::ErrorPtr error;
        EXPECT_FALSE(t->transformedValue(Value(), &ok, &error).hasValue());
        EXPECT_TRUE(ok);
        EXPECT_FALSE(error);
        EXPECT_FALSE(t->transformedValue(Value(42), &ok, &error).hasValue()) << name;
        EXPECT_FALSE(ok) << name;
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->code(), ORVOValueTransformerErrorInvalidInput);
    }
    for (const char* name : {ORVOOldHexColorCodeTransformerName, ORVONewHexColorCodeTransformerName}) {
        auto t = ValueTransformer::valueTransformerForName(name);
        bool ok = true;
        EXPECT_FALSE(t->reverseTransformedValue(Value(), &ok, nullptr).hasValue());
        EXPECT_TRUE(ok);
        // The reverse direction takes a colour value, so even a text with six good digits is the
        // wrong type here.
        EXPECT_FALSE(t->reverseTransformedValue(Value("ff0000"), &ok, nullptr).hasValue());
        EXPECT_FALSE(ok) << name;
    }
    // The theme transformer's reverse gives nil without an error.
    auto theme = ValueTransformer::valueTransformerForName(ORVOThemeHexColorCodeTransformerName);
    bool ok = true;
    platform::ErrorPtr error;
    EXPECT_FALSE(theme->reverseTransformedValue(orvo_valueWithColor(Color::black()), &ok, &error).hasValue());
    EXPECT_TRUE(ok);
    EXPECT_FALSE(error);
    // Three errors come from the number 42, one for each transformer, and two from the text given
    // to the reverse direction. Nil inputs and the theme transformer's reverse log nothing.
    EXPECT_EQ(log.errors().size(), 5u);
}

}  // namespace theme_colour_text_test
