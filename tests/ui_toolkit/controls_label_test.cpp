// Label: wrapping and line limits, shrinking to fit, sizes on the pixel
// grid, vertical centring and the hard shadow, as rendered.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/ui/Application.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/text/Font.h"
#include "platform/ui/text/TextLayout.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace controls_label_test {

using namespace platform::ui;
using namespace controls_test;

class LabelTest : public UITest {
protected:
    std::shared_ptr<Label> label(const std::string& text, double size = 14) {
        auto l = makeView<Label>();
        l->setFont(Font::systemFont(size));
        l->setText(text);
        return l;
    }
    static constexpr const char* kLong =
        "The quick brown fox jumps over the lazy dog while the cat watches from the garden wall";
};

TEST_F(LabelTest, WrapsAtThePreferredWidthWithinTheLineLimit) {
    auto l = label(kLong);
    double oneLine = l->intrinsicContentSize().height;
    // One line by default: the width of the whole text, whatever the width offered.
    EXPECT_GT(l->intrinsicContentSize().width, 300);
    EXPECT_EQ(l->sizeThatFits({100, 0}), l->intrinsicContentSize());

    l->setNumberOfLines(0);
    l->setPreferredMaxLayoutWidth(120);
    Size wrapped = l->intrinsicContentSize();
    EXPECT_LE(wrapped.width, 120);
    EXPECT_GT(wrapped.height, 3 * oneLine);

    l->setNumberOfLines(2);
    EXPECT_NEAR(l->intrinsicContentSize().height, 2 * oneLine, 1);
    EXPECT_NEAR(l->sizeThatFits({120, 0}).height, 2 * oneLine, 1);

    // Without a preferred width a multi-line label keeps one line per paragraph.
    l->setNumberOfLines(0);
    l->setPreferredMaxLayoutWidth(0);
    EXPECT_NEAR(l->intrinsicContentSize().height, oneLine, 0.5);
    l->setText("first\nsecond");
    EXPECT_NEAR(l->intrinsicContentSize().height, 2 * oneLine, 1);
}

TEST_F(LabelTest, SizesAreRoundedUpToScreenPixels) {
    auto screen = Application::shared().screen();
    screen.scale = 3;
    Application::shared().setScreen(screen);
    auto l = label("Pixel grid 123", 13);
    Size s = l->intrinsicContentSize();
    EXPECT_NEAR(s.width * 3, std::round(s.width * 3), 1e-9);
    EXPECT_NEAR(s.height * 3, std::round(s.height * 3), 1e-9);
    Size exact = TextLayout(l->attributedText()).size();
    EXPECT_GE(s.width, exact.width);
    EXPECT_LT(s.width - exact.width, 1.0 / 3 + 1e-9);
}

TEST_F(LabelTest, ShrinksToFitDownToTheMinimumScale) {
    auto l = label("Shrinking text here", 20);
    double natural = l->intrinsicContentSize().width;
    l->setFrame(Rect(0, 0, natural * 0.6, 30));
    EXPECT_EQ(l->actualScaleFactor(), 1);  // not asked to shrink

    l->setAdjustsFontSizeToFitWidth(true);
    l->setMinimumScaleFactor(0.5);
    double scale = l->actualScaleFactor();
    EXPECT_GT(scale, 0.5);
    EXPECT_LT(scale, 0.62);
    // The text at that scale fits the width, as measured by the text engine itself.
    EXPECT_LE(sizeOfString("Shrinking text here", Font::systemFont(20 * scale)).width, natural * 0.6 + 1e-6);

    l->setMinimumScaleFactor(0.8);  // cannot fit: stops at the minimum and truncates
    EXPECT_DOUBLE_EQ(l->actualScaleFactor(), 0.8);

    // A two-line label shrinks until its lines fit the height.
    auto multi = label(kLong, 16);
    multi->setNumberOfLines(2);
    multi->setFrame(Rect(0, 0, 200, 60));
    multi->setAdjustsFontSizeToFitWidth(true);
    multi->setMinimumScaleFactor(0.3);
    double s2 = multi->actualScaleFactor();
    EXPECT_LT(s2, 1);
    TextContainer c;
    c.width = 200;
    auto scaled = label(kLong, 16 * s2);
    scaled->setNumberOfLines(0);
    EXPECT_LE(TextLayout(scaled->attributedText(), c).totalLineCount(), 2);
}

TEST_F(LabelTest, DrawsCentredVerticallyWithAHardShadow) {
    auto l = label("Hg", 20);
    l->setFrame(Rect(0, 0, 80, 60));
    l->setBackgroundColor(Color::white(1));
    auto plain = Renderer::render(*l);
    Box ink = inkBox(*plain, {255, 255, 255, 255});
    ASSERT_FALSE(ink.empty());
    // The line box is centred: ascender room above the ink, descender room
    // below, so the ink's centre sits within a few points of the middle.
    double lineHeight = l->intrinsicContentSize().height;
    double top = (60 - lineHeight) / 2;
    EXPECT_GE(ink.minY, top - 1);
    EXPECT_LE(ink.maxY, top + lineHeight + 1);
    EXPECT_NEAR((ink.minY + ink.maxY) / 2.0, 30, 6);
    EXPECT_EQ(countNear(*plain, {255, 0, 0, 255}), 0);

    l->setShadowColor(Color::rgba(1, 0, 0));
    l->setShadowOffset({3, 2});
    auto shadowed = Renderer::render(*l);
    EXPECT_GT(countNear(*shadowed, {255, 0, 0, 255}), 20);
    Box both = inkBox(*shadowed, {255, 255, 255, 255});
    EXPECT_EQ(both.maxX, ink.maxX + 3);
    EXPECT_EQ(both.maxY, ink.maxY + 2);
}

TEST_F(LabelTest, AttributedTextKeepsItsOwnAttributesOverTheLabels) {
    auto l = label("");
    l->setTextColor(Color::rgba(0, 0, 1));
    AttributedString text("red blue");
    text.addAttribute(attr::kForegroundColor, Color::rgba(1, 0, 0), {0, 3});
    l->setAttributedText(text);
    AttributedString shown = l->attributedText();
    EXPECT_EQ(shown.attributeAs<Color>(attr::kForegroundColor, 0), Color::rgba(1, 0, 0));
    EXPECT_EQ(shown.attributeAs<Color>(attr::kForegroundColor, 5), Color::rgba(0, 0, 1));
    EXPECT_EQ(shown.attributeAs<FontPtr>(attr::kFont, 5), l->font());
    EXPECT_EQ(l->text(), "red blue");
    l->setText("");
    EXPECT_EQ(l->intrinsicContentSize(), (Size{0, 0}));
}

TEST_F(LabelTest, AMultiLineLabelUnderConstraintsWrapsAtItsSolvedWidth) {
    auto root = View::make(Rect(0, 0, 150, 400));
    auto l = label(kLong);
    l->setNumberOfLines(0);
    l->setTranslatesAutoresizingMaskIntoConstraints(false);
    root->addSubview(l);
    LayoutConstraint::activate({l->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
                                l->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
                                l->topAnchor().constraintEqualTo(root->topAnchor())});
    root->layoutIfNeeded();
    EXPECT_EQ(l->frame().size.width, 150);
    EXPECT_TRUE(l->intrinsicHeightDependsOnWidth());
    EXPECT_EQ(l->frame().size.height, l->sizeThatFits({150, 0}).height);
    EXPECT_GT(l->frame().size.height, 3 * label("x")->intrinsicContentSize().height);
    // With a preferred width it wraps there instead, whatever its frame.
    l->setPreferredMaxLayoutWidth(300);
    EXPECT_FALSE(l->intrinsicHeightDependsOnWidth());
    root->setNeedsLayout();
    root->layoutIfNeeded();
    EXPECT_EQ(l->frame().size.height, l->sizeThatFits({300, 0}).height);
}

// Chinese and Japanese text and colour emoji are drawn from the Noto CJK and
// Noto Color Emoji faces, as glyphs rather than boxes: Pango finds a glyph
// for every character, the runs use those faces, and the emoji row is in colour.
TEST_F(LabelTest, CjkAndEmojiRowsDrawAsGlyphs) {
    struct Row {
        const char* text;
        const char* family;
        bool colour;
    } rows[] = {{"東京の天気 中文字", "Noto Sans CJK", false}, {"😀🎉👍", "Noto Color Emoji", true}};
    for (const auto& row : rows) {
        auto l = label(row.text, 20);
        l->setBackgroundColor(Color::white(1));
        l->setFrame(Rect(0, 0, 240, 40));
        {
            std::lock_guard lock(textEngineLock());
            PangoLayout* layout = pango_layout_new(sharedPangoContext());
            pango_layout_set_font_description(layout, l->font()->pangoDescription());
            pango_layout_set_text(layout, row.text, -1);
            EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0) << row.text;
            PangoLayoutIter* it = pango_layout_get_iter(layout);
            int runs = 0, fromFace = 0;
            do {
                PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
                if (!run) continue;
                PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
                std::string family = pango_font_description_get_family(d);
                pango_font_description_free(d);
                ++runs;
                if (family.rfind(row.family, 0) == 0) ++fromFace;
            } while (pango_layout_iter_next_run(it));
            pango_layout_iter_free(it);
            g_object_unref(layout);
            EXPECT_GE(runs, 1) << row.text;
            EXPECT_EQ(fromFace, runs) << row.text;
        }
        auto image = Renderer::render(*l);
        ASSERT_TRUE(image);
        Box ink = inkBox(*image, {255, 255, 255, 255});
        ASSERT_FALSE(ink.empty()) << row.text;
        EXPECT_GT(ink.maxX - ink.minX, 50) << row.text;
        int coloured = 0;
        for (int y = 0; y < image->pixelHeight(); ++y)
            for (int x = 0; x < image->pixelWidth(); ++x) {
                Pixel p = image->pixelAt(x, y);
                int hi = std::max({p.r, p.g, p.b}), lo = std::min({p.r, p.g, p.b});
                if (hi - lo > 80) ++coloured;
            }
        if (row.colour) {
            EXPECT_GT(coloured, 100) << row.text;
        } else {
            EXPECT_EQ(coloured, 0) << row.text;
        }
    }
}

// A one-line right-to-left label too narrow for its text shows it shortened,
// on the line it was measured by: its first words (at its right edge) are
// drawn where the whole line draws them, so the letters that reach below the
// baseline (ي ص ر) keep their bottoms inside the label's height, at scale 1
// and 2. Compared row by row with the whole line in a label wide enough.
TEST_F(LabelTest, AShortenedRightToLeftLineIsDrawnOnTheLineItWasMeasuredBy) {
    const std::string text = "صيرفي يصرف الريال في السوق الكبير صباحا ومساء كل يوم";
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto make = [&](double width) {
            auto l = label(text);
            l->setFont(Font::withName("ProximaNova-Regular", 18));
            l->setBackgroundColor(Color::white(1));
            l->setFrame(Rect(0, 0, width, l->intrinsicContentSize().height));
            return l;
        };
        auto whole = make(0);
        whole->setFrame(Rect({0, 0}, whole->intrinsicContentSize()));
        auto cut = make(160);
        ASSERT_GT(whole->bounds().size.width, 2 * cut->bounds().size.width);
        RenderOptions options;
        options.scale = scale;
        auto wholePicture = Renderer::render(*whole, options);
        auto cutPicture = Renderer::render(*cut, options);
        ASSERT_TRUE(wholePicture && cutPicture);
        ASSERT_EQ(cutPicture->pixelHeight(), wholePicture->pixelHeight());
        cutPicture->writePNG(::testing::TempDir() + "label_rtl_shortened_at_" + std::to_string(int(scale)) + "x.png");
        // Dark pixels of one row in the rightmost 60 points.
        auto dark = [&](const Bitmap& picture, int y) {
            int n = 0;
            for (int x = picture.pixelWidth() - int(60 * scale); x < picture.pixelWidth(); ++x)
                n += picture.pixelAt(x, y).r < 128;
            return n;
        };
        const int height = cutPicture->pixelHeight();
        int ink = 0, bottoms = 0;
        for (int y = 0; y < height; ++y) {
            const int expected = dark(*wholePicture, y);
            ink += expected;
            EXPECT_NEAR(dark(*cutPicture, y), expected, 2 + expected / 10) << "row " << y << " of " << height;
            if (y >= height - int(5 * scale)) bottoms += expected;
        }
        EXPECT_GT(ink, 100 * scale * scale);
        EXPECT_GT(bottoms, 10 * scale * scale) << bottoms;  // the rows checked last hold the letters' bottoms
    }
}

}  // namespace controls_label_test
