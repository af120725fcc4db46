// Image operations, drawing of resizable and template images, named images
// from a bundle, and PNG/JPEG encoding read back by ImageMagick.
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "platform/storage/Bundle.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/ImageOperations.h"
#include "support/TempDir.h"
#include "ui_toolkit/support/MediaTestTools.h"

namespace image_operations_test {

using namespace platform::ui;
using namespace uimediatest;

namespace {

// The tests compare these exactly, all four channels, so they sample pixels well inside a colour
// or on a whole-pixel edge. An expected kClear needs the colour channels to be 0 as well as the
// alpha.
const Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255};
const Pixel kClear{0, 0, 0, 0};

// An image of w x h pixels at `scale` whose pixel colour is `colour(x, y)`.
template <class F>
ImagePtr makeImage(int w, int h, double scale, F colour) {
    // Width and height are pixels, not points: a 20 x 20 call at scale 2 gives an image of 10 x 10
    // points.
    auto bitmap = Bitmap::make(w, h, scale, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) bitmap->setPixel(x, y, colour(x, y));
    }
    return Image::withBitmap(bitmap, scale);
}

// A gradient whose pixel (x, y) is (x, y, 100).
ImagePtr gradient(int w, int h, double scale = 1) {
    // The cast to a byte keeps coordinates distinct up to 255, so within that size a pixel's red
    // and green tell which source pixel it came from.
    return makeImage(w, h, scale, [](int x, int y) {
        return Pixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 100, 255};
    });
}

// The coordinates are pixels of the bitmap whatever the image's scale, so at scale 2 the point (2,
// 1) is read at (4, 2).
Pixel at(const ImagePtr& image, int x, int y) { return image->bitmap()->pixelAt(x, y); }

}  // namespace

// The gradient makes the origin readable from the colour: the last pixel of the 30 x 40 crop, (29,
// 39), must show source pixel (10 + 29, 20 + 39) = (39, 59).
TEST(ImageOperations, CropKeepsScaleAndShowsTheRectangle) {
    auto source = gradient(100, 80);
    auto cropped = croppedImage(*source, Rect(10, 20, 30, 40));
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->size(), (Size{30, 40}));
    EXPECT_EQ(at(cropped, 0, 0), (Pixel{10, 20, 100, 255}));
    EXPECT_EQ(at(cropped, 29, 39), (Pixel{39, 59, 100, 255}));

    // The rectangle is in points. At scale 2 the crop from (5, 10) starts at pixel (10, 20) and 15
    // points become 30 pixels; a crop that took the rectangle as pixels would start with colour
    // (5, 10).
    auto retina = croppedImage(*gradient(100, 80, 2), Rect(5, 10, 15, 20));
    ASSERT_TRUE(retina);
    EXPECT_EQ(retina->scale(), 2);
    EXPECT_EQ(retina->pixelWidth(), 30);
    EXPECT_EQ(at(retina, 0, 0), (Pixel{10, 20, 100, 255}));
}

TEST(ImageOperations, InsetsAddTransparentMarginsAtTheSameScale) {
    // 20 x 20 pixels at scale 2 are 10 x 10 points. With insets in the order top, left, bottom,
    // right, the result is 10 + 2 + 4 = 16 wide and 10 + 1 + 3 = 14 high.
    auto source = makeImage(20, 20, 2, [](int, int) {
                      return kRed;
                  })->imageWithRenderingMode(Image::RenderingMode::AlwaysTemplate);
    auto out = imageWithInsets(*source, EdgeInsets{1, 2, 3, 4});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), (Size{16, 14}));
    EXPECT_EQ(out->scale(), 2);
    // The margins are made by drawing into a new image, so the template mode has to be carried
    // over to it.
    EXPECT_EQ(out->renderingMode(), Image::RenderingMode::AlwaysTemplate);
    // The source covers pixels 4 to 23 across and 2 to 21 down, so (3, 1) and (24, 22) are the
    // margin pixels diagonally next to its corners.
    EXPECT_EQ(at(out, 3, 1), kClear);
    EXPECT_EQ(at(out, 4, 2), kRed);    // the source's top-left at (2, 1) points
    EXPECT_EQ(at(out, 23, 21), kRed);  // and its bottom-right at (11.5, 10.5)
    EXPECT_EQ(at(out, 24, 22), kClear);
}

TEST(ImageOperations, ResizeRoundAlphaColourAndTint) {
    // The colours are read at the two ends, x = 0 and x = 7, because interpolation may mix red and
    // blue around the middle, where the source edge lands at x = 4.
    auto resized = resizedImage(*makeImage(4, 4, 1, [](int x, int) { return x < 2 ? kRed : kBlue; }), {8, 2});
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->size(), (Size{8, 2}));
    EXPECT_EQ(at(resized, 0, 1), kRed);
    EXPECT_EQ(at(resized, 7, 1), kBlue);

    auto square = makeImage(20, 20, 1, [](int, int) { return kGreen; });
    // With corners of 8 the centre of pixel (0, 0) lies about 10.6 from the arc's centre at (8,
    // 8), so it is wholly outside. Pixel (10, 0) is on the straight part of the top edge, between
    // x = 8 and x = 12, and stays fully green.
    auto rounded = roundedImage(*square, {20, 20}, 1, Rect(0, 0, 20, 20), 8, 8);
    EXPECT_EQ(at(rounded, 0, 0).a, 0);
    EXPECT_EQ(at(rounded, 10, 10), kGreen);
    EXPECT_EQ(at(rounded, 10, 0), kGreen);
    // Corner size 0 clips to the plain inset rectangle.
    auto inset = roundedImage(*square, {20, 20}, 1, Rect(3, 3, 14, 14), 0, 0);
    // Column 2 is the last one before the rectangle starts at 3. An edge on a whole pixel must not
    // leave a partly covered column.
    EXPECT_EQ(at(inset, 2, 10), kClear);
    EXPECT_EQ(at(inset, 3, 3), kGreen);

    // The last argument is the result's scale, so 20 points become 40 pixels. Half of 255 is
    // 127.5, and the tolerance of 1 accepts rounding either way.
    auto faded = imageWithAlpha(*square, 0.5, 2);
    EXPECT_EQ(faded->pixelWidth(), 40);
    EXPECT_NEAR(at(faded, 5, 5).a, 128, 1);

    // 3 x 2 points at scale 3 are 9 x 6 pixels, and (8, 5) is the last of them. The image reports
    // alpha even though its colour is opaque.
    auto filled = imageWithColor(Color::rgba(0, 0, 1, 1), {3, 2}, 3);
    EXPECT_EQ(filled->pixelWidth(), 9);
    EXPECT_EQ(filled->pixelHeight(), 6);
    EXPECT_TRUE(filled->hasAlpha());
    EXPECT_EQ(at(filled, 8, 5), kBlue);

    // Destination-in: the image's shape cuts the colour out.
    auto shape = makeImage(10, 10, 1, [](int x, int) { return x < 5 ? kWhite : kClear; });
    auto tinted = tintedImage(*shape, Color::rgba(1, 0, 0, 1), BlendMode::DestinationIn);
    // Red rather than white shows that the colour comes from the tint and just the alpha from the
    // shape.
    EXPECT_EQ(at(tinted, 2, 2), kRed);
    EXPECT_EQ(at(tinted, 7, 2).a, 0);
}

TEST(ImageOperations, DesaturateGivesLumaAtScaleOne) {
    // The source is 100 x 100 points. The result keeps its 200 x 200 pixels but at scale 1, so its
    // size in points doubles.
    auto source = makeImage(200, 200, 2, [](int x, int) { return x < 100 ? kRed : Pixel{0, 0, 255, 128}; });
    auto grey = desaturatedImage(*source);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->scale(), 1);
    EXPECT_EQ(grey->size(), (Size{200, 200}));
    Pixel p = at(grey, 10, 10);
    // Full red has luma 0.2126 * 255, about 54, and the same value goes to all three channels.
    EXPECT_NEAR(p.r, 0.2126 * 255, 1);
    EXPECT_EQ(p.r, p.g);
    EXPECT_EQ(p.g, p.b);
    Pixel q = at(grey, 150, 10);
    // Alpha passes through unchanged and the grey is not weighted by it: blue gives about 18,
    // where a value multiplied by the alpha would be about 9.
    EXPECT_EQ(q.a, 128);
    EXPECT_NEAR(q.r, 0.0722 * 255, 2);
}

TEST(ImageOperations, BlurSpreadsAnEdgeAndKeepsFarPixels) {
    auto source = makeImage(60, 20, 1, [](int x, int) { return x < 30 ? Pixel{0, 0, 0, 255} : kWhite; });
    auto blurred = blurredImage(*source, 3);
    ASSERT_TRUE(blurred);
    // Columns 2 and 57 are far from the edge at x = 30 but within the radius of the image's
    // border, so they also show that the blur does not mix in darkness or light from beyond the
    // border.
    EXPECT_NEAR(at(blurred, 2, 10).r, 0, 1);
    EXPECT_NEAR(at(blurred, 57, 10).r, 255, 1);
    // Unblurred, these columns are 0 and 255. The limits of 40 and 215 need a real spread to both
    // sides, and left < right keeps the direction of the edge.
    int left = at(blurred, 28, 10).r, right = at(blurred, 31, 10).r;
    EXPECT_GT(left, 40);
    EXPECT_LT(right, 215);
    EXPECT_LT(left, right);
    // A tint lies over the result.
    auto tinted = blurredImage(*source, 3, Color::white(1, 0.5));
    // White at half alpha over black gives 127.5.
    EXPECT_NEAR(at(tinted, 2, 10).r, 128, 2);
}

// A radius beyond the image's size blurs as one of its size (a radius of
// 1e9 once made box widths that overflowed and never finished); NaN and
// negative radii do not blur.
TEST(ImageOperations, BlurRadiusIsClampedToTheImage) {
    auto source = makeImage(60, 20, 1, [](int x, int) { return x < 30 ? Pixel{0, 0, 0, 255} : kWhite; });
    // 60 is the image's longer side and serves as the reference: 61 tests just past it, infinity
    // the extreme.
    auto widest = blurredImage(*source, 60);
    ASSERT_TRUE(widest);
    for (double radius : {61.0, 1e9, std::numeric_limits<double>::infinity()}) {
        auto blurred = blurredImage(*source, radius);
        ASSERT_TRUE(blurred) << radius;
        // The columns are both ends and both sides of the edge.
        for (int x : {0, 29, 30, 59}) EXPECT_EQ(at(blurred, x, 10).r, at(widest, x, 10).r) << radius << " at " << x;
    }
    // NaN fails every ordered comparison, so a test such as radius <= 0 does not catch it; it
    // needs a case of its own beside the negative radius.
    for (double radius : {std::numeric_limits<double>::quiet_NaN(), -5.0}) {
        auto same = blurredImage(*source, radius);
        ASSERT_TRUE(same) << radius;
        // Columns 29 and 30 touch the edge, so even the slightest blur would change them.
        EXPECT_EQ(at(same, 29, 10).r, 0) << radius;
        EXPECT_EQ(at(same, 30, 10).r, 255) << radius;
    }
}

// A 31 x 20 image with caps (10, 16, 9, 14): only the one-point middle row
// and column stretch, so the corners keep their colours at the corners.
TEST(ImageOperations, ResizableImagesDrawNineSliced) {
    // The caps are top, left, bottom, right: 31 - 16 - 14 leaves column 16 and 20 - 10 - 9 leaves
    // row 10, the green cross. Each corner has one flat colour.
    auto source = makeImage(31, 20, 1, [](int x, int y) {
        if (x == 16 || y == 10) return kGreen;
        if (x < 16 && y < 10) return kRed;
        if (x > 16 && y > 10) return kBlue;
        return kWhite;
    });
    // A strip one pixel thick looks the same stretched or repeated, so both modes share one set of
    // expectations.
    for (auto mode : {Image::ResizingMode::Stretch, Image::ResizingMode::Tile}) {
        auto resizable = source->resizableImageWithCapInsets({10, 16, 9, 14}, mode);
        EXPECT_TRUE(resizable->isResizable());
        auto ctx = DrawingContext::makeBitmap({100, 60}, 1);
        drawImage(*ctx, *resizable, Rect(0, 0, 100, 60));
        auto out = ctx->makeBitmapSnapshot();
        // In the 100 x 60 target the right cap starts at 100 - 14 = 86 and the bottom cap at 60 -
        // 9 = 51. (15, 9) is therefore the last pixel of the top-left corner and (86, 51) the
        // first of the bottom-right one.
        EXPECT_EQ(out->pixelAt(0, 0), kRed);
        EXPECT_EQ(out->pixelAt(15, 9), kRed);
        EXPECT_EQ(out->pixelAt(50, 30), kGreen);  // the middle, grown from one pixel
        EXPECT_EQ(out->pixelAt(20, 5), kGreen);
        EXPECT_EQ(out->pixelAt(99, 59), kBlue);
        EXPECT_EQ(out->pixelAt(86, 51), kBlue);
        EXPECT_EQ(out->pixelAt(99, 0), kWhite);
    }
}

TEST(ImageOperations, TemplateImagesDrawInTheTint) {
    // The shape's own colour is unlike the tint, so any of it left in the output would fail the
    // exact match with blue.
    auto shape = makeImage(4, 4, 1, [](int x, int) {
                     return x < 2 ? Pixel{10, 20, 30, 255} : kClear;
                 })->imageWithRenderingMode(Image::RenderingMode::AlwaysTemplate);
    auto ctx = DrawingContext::makeBitmap({4, 4}, 1);
    drawImage(*ctx, *shape, Rect(0, 0, 4, 4), Color::rgba(0, 0, 1, 1));
    auto out = ctx->makeBitmapSnapshot();
    EXPECT_EQ(out->pixelAt(0, 1), kBlue);
    EXPECT_EQ(out->pixelAt(3, 1).a, 0);
}

TEST(ImageOperations, NamedImagesComeFromTheBundleAtTheirScale) {
    cstest::TempDir dir;
    // The image is encoded at scale 1; the scale of 2 expected below comes from the @2x in the
    // file name, which makes 8 x 6 pixels 4 x 3 points.
    auto png = pngData(*makeImage(8, 6, 1, [](int, int) { return kBlue; }));
    ASSERT_TRUE(png);
    writeFile(dir / "badge@2x.png", *png);
    // Three bytes cannot be a PNG, so the file is found but does not decode, and the lookup must
    // give no image.
    writeFile(dir / "broken.png", {1, 2, 3});
    auto bundle = platform::Bundle::bundleWithPath(dir.path());
    ASSERT_TRUE(bundle);
    auto image = Image::named("badge", bundle.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), (Size{4, 3}));
    EXPECT_EQ(Image::named("badge", bundle.get()), image);  // kept once loaded
    EXPECT_FALSE(Image::named("missing", bundle.get()));
    EXPECT_FALSE(Image::named("broken", bundle.get()));
    EXPECT_FALSE(Image::named("../badge", bundle.get()));
    // The cache belongs to the class and outlasts the test, while the bundle's directory is
    // temporary, so it is emptied here.
    Image::clearNamedImageCache();
}

TEST(ImageOperations, EncodedPNGAndJPEGReadBackWithImageMagick) {
    cstest::TempDir dir;
    auto image = makeImage(6, 4, 1, [](int x, int y) {
        // The products stay within a byte: at most 200 for red, 180 for green, and alpha runs from
        // 255 down to 135. Column 5 is fully transparent.
        return Pixel{static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(y * 60), 77,
                     static_cast<std::uint8_t>(x == 5 ? 0 : 255 - y * 40)};
    });
    platform::ErrorPtr error;
    auto png = pngData(*image, &error);
    ASSERT_TRUE(png) << (error ? error->localizedDescription() : "");
    writeFile(dir / "a.png", *png);
    // The RGBA: output is raw bytes without a header, four per pixel and row by row, hence the
    // exact size checked next.
    run(std::string(kConvert) + " " + (dir / "a.png").string() + " -depth 8 RGBA:" + (dir / "a.rgba").string());
    auto raw = readFile(dir / "a.rgba");
    ASSERT_EQ(raw.size(), 6u * 4u * 4u);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // Pixel (2, 1), for example, starts at byte (1 * 6 + 2) * 4 = 32.
            const std::uint8_t* q = raw.data() + (y * 6 + x) * 4;
            Pixel p = at(image, x, y);
            EXPECT_EQ(q[3], p.a);
            // A fully transparent pixel has no visible colour to preserve, so just its alpha is
            // compared.
            if (p.a == 0) continue;
            EXPECT_EQ((Pixel{q[0], q[1], q[2], q[3]}), p) << x << "," << y;
        }
    }

    // One flat colour keeps the loss of JPEG coding within the tolerance of 3 used below.
    auto photo = makeImage(32, 16, 2, [](int, int) { return Pixel{200, 100, 50, 255}; });
    auto jpeg = jpegData(*photo, 0.8, &error);
    ASSERT_TRUE(jpeg);
    writeFile(dir / "a.jpg", *jpeg);
    // The doubled backslash leaves \n for identify to expand. The expected line counts pixels, not
    // points, and the quality of 0.8 is read back as 80.
    auto info = lines(run(std::string(kIdentify) + " -format '%m %w %h %Q\\n' " + (dir / "a.jpg").string()));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "JPEG 32 16 80");
    auto back = Image::withData(*jpeg);
    ASSERT_TRUE(back);
    Pixel p = at(back, 10, 10);
    EXPECT_NEAR(p.r, 200, 3);
    EXPECT_NEAR(p.g, 100, 3);
    EXPECT_NEAR(p.b, 50, 3);
}

}  // namespace image_operations_test
