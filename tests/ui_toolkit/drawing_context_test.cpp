/*
 * Draws into small bitmap contexts and reads single pixels back to check fills, clips, masks,
 * shadows, patterns, PNG files and text. The usual path is makeBitmap with a size and a scale,
 * then state calls and a drawing call, then pixelAt on the context's bitmap. Drawing calls take
 * points but pixelAt takes pixels, so sampled coordinates must be multiplied by the scale whenever
 * a test changes it.
 */
#include "platform/ui/DrawingContext.h"

namespace drawing_context_test {

using namespace platform::ui;

namespace {
Pixel px(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a}; }
}  // namespace

TEST(DrawingContext, RefusesBadSizes) {
    for (Size s : {Size{0, 10}, Size{10, -1}, Size{20000, 1}}) {
        platform::ErrorPtr error;
        EXPECT_FALSE(DrawingContext::makeBitmap(s, 1, false, &error)) << toString(s);
        EXPECT_TRUE(error);
    }
    EXPECT_FALSE(DrawingContext::makeBitmap({10, 10}, 0));
    // A fractional point size is accepted when scaled: 10.5 x 2 gives 21 pixels and 3 x 2 gives 6.
    auto ctx = DrawingContext::makeBitmap({10.5, 3}, 2);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->bitmap()->pixelWidth(), 21);
    EXPECT_EQ(ctx->bitmap()->pixelHeight(), 6);
}

TEST(DrawingContext, FillsInPointsAtScale) {
    auto ctx = DrawingContext::makeBitmap({10, 10}, 3);
    ctx->setFillColor(Color::rgba(1, 0, 0));
    // At scale 3 this covers pixel columns 0 to 14 and rows 0 to 29, so (14, 29) below is its last
    // pixel.
    ctx->fillRect(Rect(0, 0, 5, 10));
    ctx->save();
    ctx->setAlpha(0.5);
    ctx->setFillColor(Color::rgba(0, 0, 1));
    ctx->fillRect(Rect(5, 0, 5, 5));
    // Drops the 0.5 alpha again. Without it the green fill would be half transparent and the
    // checks for px(0, 255, 0) would fail.
    ctx->restore();
    ctx->setFillColor(Color::rgba(0, 1, 0));
    ctx->clipToRect(Rect(5, 5, 5, 5));
    ctx->fillRect(Rect(0, 0, 10, 10));  // only the clipped quarter
    auto bmp = ctx->bitmap();
    EXPECT_EQ(bmp->pixelAt(1, 1), px(255, 0, 0));
    EXPECT_EQ(bmp->pixelAt(14, 29), px(255, 0, 0));
    EXPECT_EQ(bmp->pixelAt(20, 5), px(0, 0, 255, 128));
    EXPECT_EQ(bmp->pixelAt(20, 20), px(0, 255, 0));
    EXPECT_EQ(bmp->pixelAt(29, 29), px(0, 255, 0));
}

TEST(DrawingContext, EvenOddPathLeavesTheHoleAndMasksCut) {
    auto ctx = DrawingContext::makeBitmap({20, 20}, 1);
    Path p;
    p.addRect(Rect(0, 0, 20, 20));
    p.addRect(Rect(5, 5, 10, 10));
    ctx->setFillColor(Color::black());
    ctx->fillPath(p, FillRule::EvenOdd);
    // The centre lies inside both rectangles, an even count, so it stays empty.
    EXPECT_EQ(ctx->bitmap()->pixelAt(10, 10).a, 0);
    EXPECT_EQ(ctx->bitmap()->pixelAt(2, 2), px(0, 0, 0));

    auto m = DrawingContext::makeBitmap({20, 20}, 1);
    m->beginMaskedGroup();
    m->setFillColor(Color::rgba(1, 1, 0));
    m->fillRect(Rect(0, 0, 20, 20));
    // Order matters: what is drawn before beginMask is the content, what is drawn after it is the
    // mask that cuts the content at endMaskedGroup.
    m->beginMask();
    m->fillEllipse(Rect(0, 0, 20, 20));
    m->endMaskedGroup();
    EXPECT_EQ(m->bitmap()->pixelAt(10, 10), px(255, 255, 0));
    EXPECT_EQ(m->bitmap()->pixelAt(0, 0).a, 0);
}

TEST(DrawingContext, ShadowFallsAtItsOffset) {
    auto ctx = DrawingContext::makeBitmap({40, 40}, 2);
    ctx->setShadow({10, 10}, 0, Color::rgba(0, 0, 0, 1));
    ctx->setFillColor(Color::rgba(1, 1, 1));
    ctx->fillRect(Rect(0, 0, 20, 20));
    auto bmp = ctx->bitmap();
    EXPECT_EQ(bmp->pixelAt(10, 10), px(255, 255, 255));
    // The offset is in points: 10 points are 20 pixels here, so the shadow spans pixels 20 to 59.
    // An offset taken as pixels would end at 49 and leave this one empty.
    EXPECT_EQ(bmp->pixelAt(50, 50), px(0, 0, 0));  // shadow, beyond the square
    EXPECT_EQ(bmp->pixelAt(70, 70).a, 0);          // beyond the shadow
    auto blurred = DrawingContext::makeBitmap({40, 40}, 1);
    blurred->setShadow({0, 0}, 6, Color::rgba(0, 0, 0, 1));
    blurred->setFillColor(Color::rgba(1, 1, 1));
    blurred->fillRect(Rect(10, 10, 20, 20));
    Pixel edge = blurred->bitmap()->pixelAt(8, 20);  // soft shadow outside the square
    EXPECT_GT(edge.a, 0);
    EXPECT_LT(edge.a, 255);
}

TEST(DrawingContext, PatternColourTilesItsBitmap) {
    auto tile = Bitmap::make(2, 2, 1);
    tile->setPixel(0, 0, px(255, 0, 0));
    tile->setPixel(1, 1, px(255, 0, 0));
    auto ctx = DrawingContext::makeBitmap({8, 8}, 1);
    ctx->setFillColor(Color::patternColor(tile));
    ctx->fillRect(Rect(0, 0, 8, 8));
    EXPECT_EQ(ctx->bitmap()->pixelAt(4, 4), px(255, 0, 0));
    // The tile repeats every 2 pixels, so (5, 4) reads tile pixel (1, 0), which was never set.
    EXPECT_EQ(ctx->bitmap()->pixelAt(5, 4).a, 0);
}

TEST(DrawingContext, BitmapsRoundTripThroughPNG) {
    auto ctx = DrawingContext::makeBitmap({4, 4}, 1);
    ctx->setFillColor(Color::rgba(0, 0.5, 1, 0.5));
    ctx->fillRect(Rect(0, 0, 2, 2));
    auto bytes = ctx->bitmap()->pngData();
    // Makes sure there is more than the 8-byte PNG signature before bytes[1] is read.
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(bytes[1], 'P');
    std::string path = testing::TempDir() + "/roundtrip.png";
    ASSERT_TRUE(ctx->bitmap()->writePNG(path));
    auto back = Bitmap::readPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelAt(0, 0), ctx->bitmap()->pixelAt(0, 0));
    platform::ErrorPtr error;
    EXPECT_FALSE(Bitmap::readPNG(testing::TempDir() + "/missing.png", &error));
    EXPECT_TRUE(error);
}

TEST(DrawingContext, TextHookDrawsAndMeasures) {
    TextStyle style;
    style.font = "DejaVu Sans 20px";
    Size s = DrawingContext::measureText("Hello", style);
    EXPECT_GT(s.width, 30);
    EXPECT_GT(s.height, 18);
    auto ctx = DrawingContext::makeBitmap({100, 40}, 1);
    Size drawn = ctx->drawText("Hello", {0, 0}, style);
    // Drawing must report the size that measuring gave, as layout done from measureText would
    // otherwise not match the drawn text.
    EXPECT_EQ(drawn, s);
    int inked = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) inked += ctx->bitmap()->pixelAt(x, y).a > 128;
    EXPECT_GT(inked, 50);
}

}  // namespace drawing_context_test
