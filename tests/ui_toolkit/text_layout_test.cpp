// Text layout: wrapping, line limits and truncation, paragraph styles, the
// character at a point, attachments, and drawing into a bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/ui/text/TextLayout.h"

namespace text_layout_test {

using namespace platform::ui;

namespace {

// Lays out text in containers of varying width, height, line limit and break mode, then checks
// sizes, line counts, truncation, hit testing and drawn pixels. Small helpers build the text and
// containers, so that a case usually differs from its neighbour in one argument. Expected values
// come mainly from the font's line height or from a second layout, not from fixed glyph widths.
// Drawing tests render into a bitmap context and read pixels back, so coordinates there must be
// multiplied or divided by the context's scale.
AttributedString text(std::string_view s, double size = 14, Attributes extra = {}) {
    extra.emplace(std::string(attr::kFont), Font::withName("ProximaNova-Regular", size));
    return AttributedString(s, std::move(extra));
}

// Zero means no limit for width, lines and height alike: box(0) is the unbounded case further
// down, and box(120) wraps freely.
TextContainer box(double width, int lines = 0, std::optional<LineBreakMode> mode = std::nullopt, double height = 0) {
    TextContainer c;
    c.width = width;
    c.maximumNumberOfLines = lines;
    c.lineBreakMode = mode;
    c.height = height;
    return c;
}

Attributes paragraph(ParagraphStyle style) { return {{std::string(attr::kParagraphStyle), style}}; }

const char* const kLong = "The quick brown fox jumps over the lazy dog and keeps on running far away from here";

}  // namespace

TEST(TextLayout, EmptyTextTakesNoSpace) {
    TextLayout layout(AttributedString(""));
    EXPECT_EQ(layout.size(), (Size{0, 0}));
    EXPECT_EQ(layout.lineCount(), 0);
    // Empty text has no nearest character to fall back on, so the result is empty, unlike points
    // outside real text.
    EXPECT_FALSE(layout.characterIndexAtPoint({1, 1}));
}

TEST(TextLayout, WrapsAtTheWidthAndHonoursLineLimits) {
    auto font = Font::withName("ProximaNova-Regular", 14);
    TextLayout one(text(kLong));
    EXPECT_EQ(one.lineCount(), 1);
    EXPECT_NEAR(one.size().height, font->lineHeight(), 0.5);

    TextLayout wrapped(text(kLong), box(120));
    EXPECT_GT(wrapped.lineCount(), 3);
    EXPECT_LE(wrapped.size().width, 120);
    EXPECT_NEAR(wrapped.size().height, wrapped.lineCount() * font->lineHeight(), 1);
    EXPECT_FALSE(wrapped.isTruncated());

    // The wrapping modes are in the list too: text dropped by the line limit counts as truncation
    // even where no truncating mode is asked for.
    for (auto mode : {LineBreakMode::WordWrapping, LineBreakMode::TruncatingTail, LineBreakMode::TruncatingHead,
                      LineBreakMode::TruncatingMiddle, LineBreakMode::CharWrapping}) {
        TextLayout limited(text(kLong), box(120, 2, mode));
        EXPECT_EQ(limited.lineCount(), 2) << int(mode);
        EXPECT_TRUE(limited.isTruncated()) << int(mode);
        EXPECT_NEAR(limited.size().height, 2 * font->lineHeight(), 1) << int(mode);
    }
    // A height limit keeps the lines that fit.
    TextLayout cut(text(kLong), box(120, 0, std::nullopt, font->lineHeight() * 3 + 1));
    // The limit is three line heights plus one point, which absorbs rounding but leaves no room
    // for a fourth line.
    EXPECT_EQ(cut.lineCount(), 3);
    EXPECT_TRUE(cut.isTruncated());
    // A truncating one-line layout ends in an ellipsis within the width.
    TextLayout tail(text(kLong), box(100, 1, LineBreakMode::TruncatingTail));
    EXPECT_EQ(tail.lineCount(), 1);
    EXPECT_LE(tail.size().width, 100);
}

TEST(TextLayout, ParagraphStyleAndKernChangeTheLayout) {
    TextLayout plain(text(kLong), box(150));
    ParagraphStyle tall;
    tall.lineHeightMultiple = 2;
    TextLayout doubled(text(kLong, 14, paragraph(tall)), box(150));
    // Line height must not move the line breaks. With equal counts, the ratio of heights below
    // reflects the multiple alone.
    EXPECT_EQ(doubled.lineCount(), plain.lineCount());
    EXPECT_NEAR(doubled.size().height / plain.size().height, 2, 0.25);

    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    TextLayout centre(text("short", 14, paragraph(centred)), box(200));
    TextLayout left(text("short"), box(200));
    // The free width is shared equally between both sides: text 40 points wide in a box of 200
    // would start at 80.
    EXPECT_NEAR(centre.usedRect().origin.x, (200 - left.size().width) / 2, 0.5);
    EXPECT_EQ(left.usedRect().origin.x, 0);

    Attributes kern{{std::string(attr::kKern), platform::Value::real(5)}};
    TextLayout kerned(text("abcd", 14, kern));
    TextLayout normal(text("abcd"));
    // Four letters at 5 points each would add 20 if the kern after the last letter counted; 15
    // shows that it does not.
    EXPECT_NEAR(kerned.size().width - normal.size().width, 15, 1);  // three gaps
}

TEST(TextLayout, CharacterAtPointCountsUTF16Units) {
    AttributedString s = text("ab😀cd Next");
    TextLayout layout(s);
    // Index 3 is left out because it is the second half of the emoji, which starts at 2 and takes
    // two units. The letter c therefore sits at 4 and N at 7.
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 7u, 10u}) {
        Rect box = layout.boundingRectForRange({i, 1});
        ASSERT_FALSE(isNull(box)) << i;
        auto index = layout.characterIndexAtPoint(center(box));
        ASSERT_TRUE(index);
        EXPECT_EQ(*index, i);
    }
    // Outside the text: the nearest character.
    EXPECT_EQ(layout.characterIndexAtPoint({-20, 5}), 0u);
    EXPECT_EQ(layout.characterIndexAtPoint({layout.size().width + 50, 5}), s.length() - 1);
    // Far below the text the only line is still used, and x = 2 falls on its first character.
    EXPECT_EQ(layout.characterIndexAtPoint({2, 400}), 0u);
}

TEST(TextLayout, AttachmentsTakeTheirBoundsAndDraw) {
    // At scale 1 the bitmap's 20 by 10 pixels are also 20 by 10 points, matching the attachment's
    // bounds.
    auto bitmap = Bitmap::make(20, 10, 1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) bitmap->setPixel(x, y, Pixel{0, 0, 255, 255});
    }
    auto attachment = std::make_shared<TextAttachment>(Image::withBitmap(bitmap), Rect(0, 0, 20, 10));
    AttributedString s = text("ab");
    s.append(AttributedString::withAttachment(attachment));
    s.append(text("cd"));
    TextLayout with(s);
    TextLayout without(text("abcd"));
    EXPECT_NEAR(with.size().width - without.size().width, 20, 0.5);

    // The attachment is a single unit at index 2, straight after "ab".
    Rect box = with.boundingRectForRange({2, 1});
    auto ctx = DrawingContext::makeBitmap({100, 40}, 2);
    with.draw(*ctx, {0, 0});
    auto out = ctx->makeBitmapSnapshot();
    // The image stands on the baseline, 10 points tall.
    double baseline = with.firstBaseline();
    // Samples the middle of the image: 10 points in from its left edge and 5 above the baseline,
    // with y growing downwards. Both are doubled because the context has scale 2.
    Pixel p = out->pixelAt(static_cast<int>((box.origin.x + 10) * 2), static_cast<int>((baseline - 5) * 2));
    EXPECT_EQ(p, (Pixel{0, 0, 255, 255}));
}

TEST(TextLayout, DrawsInItsColourInsideTheUsedRect) {
    Attributes red{{std::string(attr::kForegroundColor), Color::rgba(1, 0, 0)}};
    AttributedString s = text("HHHH", 20, red);
    TextLayout layout(s);
    auto ctx = DrawingContext::makeBitmap({100, 40}, 3);
    layout.draw(*ctx, {10, 5});
    auto out = ctx->makeBitmapSnapshot();
    int inside = 0, outside = 0;
    // Moved by the same (10, 5) as the drawing, so that the rectangle and the pixels share one
    // coordinate space.
    Rect used = offset(layout.usedRect(), 10, 5);
    for (int y = 0; y < out->pixelHeight(); ++y) {
        for (int x = 0; x < out->pixelWidth(); ++x) {
            Pixel p = out->pixelAt(x, y);
            if (p.a == 0) continue;
            // This applies to any pixel with some alpha, however faint, so red must stay high even
            // at partly covered glyph edges.
            EXPECT_GT(p.r, 200);
            // Dividing by the scale of 3 turns pixels into points: column 30 is x = 10, where the
            // layout was placed.
            EXPECT_EQ(p.g, 0);
            (contains(used, Point{x / 3.0, y / 3.0}) ? inside : outside)++;
        }
    }
    // Without this lower bound a blank bitmap would pass, since it has no ink outside either.
    EXPECT_GT(inside, 200);
    EXPECT_EQ(outside, 0);

    // A line limit draws only the lines kept.
    auto ctx2 = DrawingContext::makeBitmap({120, 200}, 1);
    TextLayout two(text(kLong, 14, red), box(120, 2));
    two.draw(*ctx2, {0, 0});
    auto out2 = ctx2->makeBitmapSnapshot();
    // Starts a row below the rounded-up height, so soft edges of the second line are not taken for
    // a third. At scale 1 a row is one point.
    for (int y = static_cast<int>(std::ceil(two.size().height)) + 1; y < 200; ++y) {
        for (int x = 0; x < 120; ++x) ASSERT_EQ(out2->pixelAt(x, y).a, 0) << x << "," << y;
    }
}

// Measurements are remembered: each variant below differs from the first in
// one thing that moves glyphs, and whether measured fresh or again (with its
// neighbours remembered) it gives exactly what its own layout gives.
TEST(TextLayout, RememberedMeasurementsMatchTheirOwnLayout) {
    auto attachment = std::make_shared<TextAttachment>(nullptr, Rect(0, 0, 20, 10));
    // Each call builds a new string around the same attachment object, so a later change to its
    // bounds reaches every string made here.
    auto withAttachment = [&] {
        AttributedString s = text("ab");
        s.append(AttributedString::withAttachment(attachment));
        return s;
    };
    ParagraphStyle spaced;
    spaced.lineSpacing = 6;
    ParagraphStyle centred;
    centred.alignment = TextAlignment::Center;
    struct Case {
        const char* name;
        AttributedString text;
        TextContainer container;
    };
    std::vector<Case> cases = {
        {"base", text(kLong), box(150)},
        {"other text", text("THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG AND KEEPS ON RUNNING FAR AWAY FROM HERE"),
         box(150)},
        {"font size", text(kLong, 15), box(150)},
        {"font face", AttributedString(kLong, {{std::string(attr::kFont), Font::withName("HelveticaNeue", 14)}}),
         box(150)},
        {"width", text(kLong), box(200)},
        {"unbounded", text(kLong), box(0)},
        {"lines", text(kLong), box(150, 2)},
        {"height", text(kLong), box(150, 0, LineBreakMode::TruncatingTail, 40)},
        {"break mode", text(kLong), box(150, 0, LineBreakMode::CharWrapping)},
        {"kern", text(kLong, 14, {{std::string(attr::kKern), platform::Value::real(1)}}), box(150)},
        {"line spacing", text(kLong, 14, paragraph(spaced)), box(150)},
        {"alignment", text(kLong, 14, paragraph(centred)), box(150)},
        {"attachment", withAttachment(), box(0)},
    };
    const Rect base = TextLayout(cases[0].text, cases[0].container).usedRect();
    // The second pass asks again once every case has been measured. If a remembered result ignored
    // kerning, say, the kern case would be given the base rectangle and fail against its own
    // layout.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            TextLayout layout(c.text, c.container);
            TextMeasurement m = measureText(c.text, c.container);
            EXPECT_EQ(m.usedRect, layout.usedRect()) << c.name << " pass " << pass;
            EXPECT_EQ(m.lineCount, layout.lineCount()) << c.name << " pass " << pass;
            // Checks that a variant really moves the layout, since otherwise a mixed-up result
            // would go unnoticed. The base is recognised by its address, which works because the
            // loop takes references into the vector. The attachment case is left out because it
            // uses different text.
            if (pass == 0 && &c != &cases[0] && std::string_view(c.name) != "attachment") {
                EXPECT_NE(layout.usedRect(), base) << c.name << " does not change the layout";
            }
        }
    }
    // An attachment's bounds changed after it was measured.
    Size before = measureText(withAttachment()).usedRect.size;
    // Changes the shared object in place from 20 to 40 points wide. A result remembered by the
    // attachment's identity alone would still give the old width.
    attachment->setBounds(Rect(0, 0, 40, 10));
    Size after = measureText(withAttachment()).usedRect.size;
    EXPECT_NEAR(after.width - before.width, 20, 0.5);
    EXPECT_EQ(after, TextLayout(withAttachment()).size());
}

// The lines measured are the lines drawn. A text laid out without a limit
// and then in a container of the height it measured, truncating its tail
// (as a label draws it), keeps every line: also right-to-left text, whose
// fallback fonts have shorter lines than the system font. With one line
// fewer, the last line shown is shortened in the text's own direction, and
// an earlier paragraph keeps all its lines.
TEST(TextLayout, TheLinesMeasuredAreTheLinesDrawn) {
    const struct {
        const char* name;
        const char* text;
        // The mixed sample counts as right-to-left because it opens with Hebrew, even though it
        // contains Latin words.
        bool rightToLeft;
    } samples[] = {
        {"arabic", "مرحبا بك في التطبيق الجديد، يمكنك الآن الدفع بسهولة من هاتفك", true},
        {"hebrew", "ברוכים הבאים לאפליקציה החדשה, עכשיו אפשר לשלם בקלות מהטלפון", true},
        {"latin", kLong, false},
        {"mixed", "שלום לכולם Pay 4.20 at Coffee Corner مرحبا بك and more", true},
        {"paragraphs", "One\nTwo lines of text here that wrap at the width", false},
    };
    // Opaque text on a clear bitmap lets the alpha value alone tell ink from background.
    Attributes black{{std::string(attr::kForegroundColor), Color::rgba(0, 0, 0)}};
    for (const auto& sample : samples) {
        for (double width : {140.0, 200.0, 280.0}) {
            SCOPED_TRACE(std::string(sample.name) + " at " + std::to_string(int(width)));
            AttributedString t = text(sample.text, 16, black);
            TextLayout all(t, box(width, 0, LineBreakMode::WordWrapping));
            const int lines = all.lineCount();
            // The height is rounded up, so 65.4 becomes 66; rounding down would leave the last
            // line slightly too tall to fit.
            TextLayout drawn(t, box(width, 0, LineBreakMode::TruncatingTail, std::ceil(all.size().height)));
            EXPECT_EQ(drawn.lineCount(), lines);
            EXPECT_FALSE(drawn.isTruncated());
            EXPECT_EQ(drawn.usedRect(), all.usedRect());
            // With a single line, lines - 1 would be 0, which box() takes as no limit rather than
            // as no lines.
            if (lines < 2) continue;
            TextLayout cut(t, box(width, lines - 1, LineBreakMode::TruncatingTail));
            EXPECT_EQ(cut.lineCount(), lines - 1);
            EXPECT_TRUE(cut.isTruncated());
            EXPECT_LE(cut.size().width, width + 0.01);
            // The last line shown has ink at the side its text starts from.
            auto ctx = DrawingContext::makeBitmap({width, cut.size().height}, 1);
            cut.draw(*ctx, {0, 0});
            auto out = ctx->makeBitmapSnapshot();
            // Finds the top of the last line by treating all lines as equally tall. If five lines
            // are cut to four and measure 88 points, it starts at 88 * 3 / 4 = 66. The extra 2
            // rows skip ink hanging down from the line above.
            const int top = static_cast<int>(cut.size().height * (lines - 2) / (lines - 1)) + 2;
            int start = 0;
            // Counts pixels more than half opaque in a strip 20 columns wide, measured from the
            // right edge for right-to-left text and from the left edge otherwise.
            for (int y = top; y < out->pixelHeight(); ++y)
                for (int x = 0; x < 20; ++x)
                    start += out->pixelAt(sample.rightToLeft ? out->pixelWidth() - 1 - x : x, y).a > 128;
            EXPECT_GT(start, 5);
        }
    }
}

// Numbers outside what Pango's int coordinates hold (kerning, underline
// styles, attachment bounds, spacings, colours, container sizes, points)
// are taken in range: the layout measures finite sizes, finds characters
// and draws.
TEST(TextLayout, NumbersOutOfRangeAreTakenInRange) {
    const double inf = std::numeric_limits<double>::infinity();
    // Pango counts 1024 units to a point, so even 1e9 points overflow a 32-bit int. NaN needs its
    // own entry because it fails every ordered comparison and can slip past a plain range check.
    for (double v : {1e308, -1e308, 1e18, -1e18, 1e9, inf, -inf, std::nan(""), -0.0}) {
        SCOPED_TRACE(v);
        ParagraphStyle style;
        style.lineSpacing = v;
        style.lineHeightMultiple = v;
        Attributes attrs{{std::string(attr::kKern), platform::Value::real(v)},
                         {std::string(attr::kUnderlineStyle), platform::Value::real(v)},
                         {std::string(attr::kForegroundColor), Color::rgba(v, v, v, v)},
                         {std::string(attr::kBackgroundColor), Color::rgba(v, 0, 0, 1)},
                         {std::string(attr::kParagraphStyle), style}};
        AttributedString s = text("Hello world", 14, attrs);
        s.append(AttributedString::withAttachment(std::make_shared<TextAttachment>(nullptr, Rect(v, v, v, v))));
        // The containers put the value in width and height together, in width alone with one line,
        // and in height alone beside an ordinary width.
        for (const TextContainer& c : {box(v, 0, LineBreakMode::TruncatingTail, v), box(v, 1), box(100, 0, {}, v)}) {
            TextLayout layout(s, c);
            EXPECT_TRUE(std::isfinite(layout.size().width) && std::isfinite(layout.size().height));
            // The text is not empty, so some character must be found even when the point is
            // infinite or NaN.
            EXPECT_TRUE(layout.characterIndexAtPoint({v, v}));
            // The rectangle is not checked; the call only has to return for such input, as does
            // the drawing below.
            layout.boundingRectForRange({0, s.length()});
            auto ctx = DrawingContext::makeBitmap({40, 20}, 1);
            layout.draw(*ctx, {0, 0});
        }
    }
}

}  // namespace text_layout_test
