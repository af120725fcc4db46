// The font registry and font metrics: names map to the documented faces,
// unknown names give no font, and metrics and measured widths agree with
// the font files' own tables, with hb-shape and with pango-view.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"
#include "platform/ui/text/TextLayout.h"
#include "support/DecimalCommaLocale.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/MediaTestTools.h"

namespace text_font_test {

using namespace platform::ui;
using namespace uimediatest;

namespace {

// pango-view's layout of the text, read from its serialised output: the
// width from its cairo backend with subpixel positions, the height and line
// count from its ft2 backend. (The cairo backend rounds the font's ascent and
// descent to whole pixels even without metric hinting; the ft2 backend
// rounds glyph positions; each gives the other dimension unrounded.)
struct PangoViewLayout {
    double width = 0, height = 0;
    int lines = 0;
};

PangoViewLayout pangoView(const cstest::TempDir& dir, const std::string& font, const std::string& text,
                          int wrapWidth = 0) {
    const char* program = R"(
import json, subprocess, sys
out, font, text, width = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def layout(backend, extra, image):
    args = ['/usr/bin/pango-view', '-q', '--backend=' + backend, '--dpi=72', '--hinting=none',
            '--hint-metrics=off', '--margin=0', '--font=' + font, '--text=' + text,
            '-o', out + image, '--serialize-to=' + out + '.json'] + extra
    if width: args += ['--width=%d' % width, '--wrap=word-char']
    subprocess.run(args, check=True)
    return json.load(open(out + '.json'))['output']
cairo = layout('cairo', ['--subpixel-positions'], '.png')
ft2 = layout('ft2', [], '.pgm')
print(cairo['width'] / 1024, ft2['height'] / 1024, len(ft2['lines']))
)";
    auto fields = lines(
        python(dir, program, (dir / "pv").string() + " '" + font + "' '" + text + "' " + std::to_string(wrapWidth)));
    PangoViewLayout out;
    if (fields.size() == 1) cstest::sscanfC(fields[0].c_str(), "%lf %lf %d", &out.width, &out.height, &out.lines);
    return out;
}

}  // namespace

TEST(FontRegistry, NamesMapToTheDocumentedFaces) {
    struct Case {
        const char* name;
        const char* postscriptName;
    };
    const Case cases[] = {
        {"ProximaNova-Regular", "NotoSans-Regular"},
        {"ProximaNova-Bold", "NotoSans-Bold"},
        {"ProximaNova-RegularIt", "NotoSans-Italic"},
        {"ProximaNova-SemiboldIt", "NotoSans-BoldItalic"},
        {"HelveticaNeue-Bold", "LiberationSans-Bold"},
        {"IBMPlexSans-Medium", "LiberationSans"},
        {"BanglaSangamMN-Bold", "NotoSansBengali-Bold"},
        {"ocraextended", "OCRA"},
        {"OCRAStd", "OCRA"},
        {"BrandonGrotesque-Bold", "DejaVuSans-Bold"},
        // Installed faces by PostScript name, full name and family.
        {"DejaVuSans-Bold", "DejaVuSans-Bold"},
        {"Liberation Serif Italic", "LiberationSerif-Italic"},
        {"Liberation Mono", "LiberationMono"},
    };
    for (const Case& c : cases) {
        auto face = FontRegistry::faceForName(c.name);
        ASSERT_TRUE(face) << c.name;
        EXPECT_EQ(face->postscriptName, c.postscriptName) << c.name;
        EXPECT_TRUE(std::filesystem::exists(face->file)) << c.name;
    }
    for (const char* missing : {"", "ProximaNova-Black", "NoSuchFont-Bold", "proximanova-regular"}) {
        EXPECT_FALSE(FontRegistry::faceForName(missing)) << missing;
        EXPECT_FALSE(Font::withName(missing, 12)) << missing;
    }
}

TEST(FontRegistry, FontsKeepTheirNameAndResize) {
    auto font = Font::withName("ProximaNova-Regular", 12);
    ASSERT_TRUE(font);
    EXPECT_EQ(font->fontName(), "ProximaNova-Regular");
    EXPECT_EQ(font->familyName(), "Noto Sans");
    EXPECT_EQ(font->pointSize(), 12);
    EXPECT_EQ(Font::withName("ProximaNova-Regular", 12), font);  // shared while in use
    auto bigger = font->withSize(18);
    EXPECT_EQ(bigger->fontName(), "ProximaNova-Regular");
    EXPECT_EQ(bigger->pointSize(), 18);
    EXPECT_NEAR(bigger->ascender(), font->ascender() * 1.5, 0.05);
    auto system = Font::systemFont(0);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->pointSize(), Font::kSystemFontSize);
    EXPECT_EQ(Font::boldSystemFont(10)->face().postscriptName, "NotoSans-Bold");
}

// Ascender, descender and line gap read from the font file's hhea and OS/2
// tables with Python, as HarfBuzz chooses between them.
TEST(FontMetrics, AgreeWithTheFontTables) {
    cstest::TempDir dir;
    const char* program = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
n = struct.unpack('>H', data[4:6])[0]
tables = {}
for i in range(n):
    tag, _, off, length = struct.unpack('>4sIII', data[12 + 16 * i:28 + 16 * i])
    tables[tag] = off
upem = struct.unpack('>H', data[tables[b'head'] + 18:tables[b'head'] + 20])[0]
asc, desc, gap = struct.unpack('>hhh', data[tables[b'hhea'] + 4:tables[b'hhea'] + 10])
if b'OS/2' in tables:
    o = tables[b'OS/2']
    sel = struct.unpack('>H', data[o + 62:o + 64])[0]
    tasc, tdesc, tgap = struct.unpack('>hhh', data[o + 68:o + 74])
    if sel & (1 << 7): asc, desc, gap = tasc, tdesc, tgap
    elif asc == 0 and desc == 0: asc, desc, gap = tasc, tdesc, tgap
print(upem, asc, desc, gap)
)";
    for (const char* name : {"ProximaNova-Regular", "HelveticaNeue", "ocraextended", "DejaVuSans-Bold"}) {
        auto font = Font::withName(name, 20);
        ASSERT_TRUE(font) << name;
        auto fields = lines(python(dir, program, font->face().file.string()));
        ASSERT_EQ(fields.size(), 1u);
        double upem, asc, desc, gap;
        ASSERT_EQ(cstest::sscanfC(fields[0].c_str(), "%lf %lf %lf %lf", &upem, &asc, &desc, &gap), 4);
        EXPECT_NEAR(font->ascender(), 20 * asc / upem, 0.05) << name;
        EXPECT_NEAR(font->descender(), 20 * desc / upem, 0.05) << name;
        EXPECT_NEAR(font->lineHeight(), 20 * (asc - desc + gap) / upem, 0.05) << name;
        EXPECT_GT(font->capHeight(), 0) << name;
        EXPECT_GT(font->xHeight(), 0) << name;
    }
}

// One line of text: our width against the sum of hb-shape's advances, and
// our size against pango-view's layout of the same text in the same face.
TEST(TextMeasurement, OneLineAgreesWithHbShapeAndPangoView) {
    cstest::TempDir dir;
    struct Case {
        const char* font;
        double size;
        const char* text;
    };
    const Case cases[] = {
        {"ProximaNova-Regular", 16, "Hello, World"}, {"ProximaNova-Bold", 12, "Total due: 1,234.56 EUR"},
        {"HelveticaNeue", 15, "Pay now & save"},     {"DejaVuSans-Bold", 24, "Ärger über Öl"},
        {"ocraextended", 14, "4111 1111 1111 1111"},
    };
    for (const Case& c : cases) {
        auto font = Font::withName(c.font, c.size);
        ASSERT_TRUE(font) << c.font;
        Size ours = sizeOfString(c.text, font);

        // hb-shape at 100x the size gives advances to 1/100 point.
        auto json = run("/usr/bin/hb-shape --output-format=json --no-glyph-names --font-size=" +
                        std::to_string(static_cast<int>(c.size * 100)) + " '" + font->face().file.string() + "' '" +
                        c.text + "'");
        double advance = 0;
        for (std::size_t pos = 0; (pos = json.find("\"ax\":", pos)) != std::string::npos;) {
            pos += 5;
            advance += std::stod(json.substr(pos)) / 100;
        }
        EXPECT_NEAR(ours.width, advance, 1.0) << c.font << " " << c.text;

        auto pv = pangoView(
            dir, font->familyName() + " " + font->face().style + " " + std::to_string(static_cast<int>(c.size)),
            c.text);
        EXPECT_EQ(pv.lines, 1);
        EXPECT_NEAR(ours.width, pv.width, 1.0) << c.font << " " << c.text;
        EXPECT_NEAR(ours.height, pv.height, 1.0) << c.font << " " << c.text;
    }
}

// Wrapped text: line count and size against pango-view at the same width.
TEST(TextMeasurement, WrappedTextAgreesWithPangoView) {
    cstest::TempDir dir;
    const char* text = "The quick brown fox jumps over the lazy dog and keeps running far away";
    auto font = Font::withName("ProximaNova-Regular", 14);
    ASSERT_TRUE(font);
    for (int width : {120, 200, 333}) {
        Attributes attrs{{std::string(attr::kFont), font}};
        TextContainer container;
        container.width = width;
        TextLayout ours(AttributedString(text, attrs), container);
        auto pv = pangoView(dir, "Noto Sans Regular 14", text, width);
        EXPECT_EQ(ours.lineCount(), pv.lines) << width;
        EXPECT_NEAR(ours.size().height, pv.height, 1.0) << width;
        EXPECT_NEAR(ours.size().width, pv.width, 1.0) << width;
        EXPECT_LE(ours.size().width, width);
    }
}

}  // namespace text_font_test
