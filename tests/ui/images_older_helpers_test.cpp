// The older image operations: launch image names, cropping, stretching,
// rounding and resizing checked against PIL, and the alpha operations.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/image/ImageOperations.h"
#include "support/TempDir.h"
#include "ui/images/WDXImageAdditions.h"

namespace images_older_helpers_test {

using platform::ui::ImagePtr;

namespace {

// A test here has the Python script make a source picture, runs one image operation on it, writes
// the result as PNG and has the script measure the difference, which comes back as JSON. The
// fixture remembers only the latest source file, so source must be called before compare, and a
// further call changes what compare measures against.
class OlderImageHelpersTest : public ::testing::Test {
protected:
    // A PIL-made opaque picture of w x h pixels, loaded at `scale`.
    ImagePtr source(int w, int h, double scale = 1, const std::string& kind = "rgba") {
        // The name holds the size and kind but not the scale: 100 x 80 at scale 1 and at scale 2
        // both use src-100x80rgba.png. Scale affects only how the file is loaded.
        sourcePath = (dir / ("src-" + std::to_string(w) + "x" + std::to_string(h) + kind + ".png")).string();
        reference("make " + sourcePath + " " + std::to_string(w) + " " + std::to_string(h) + " " + kind);
        std::ifstream in(sourcePath, std::ios::binary);
        platform::Bytes bytes{std::istreambuf_iterator<char>(in), {}};
        return platform::ui::Image::withData(bytes, scale);
    }
    // Writes `image` and asks the reference script to compare it.
    platform::Value compare(const std::string& kind, const ImagePtr& image, const std::string& arguments) {
        const std::string out = (dir / ("out-" + kind + ".png")).string();
        EXPECT_TRUE(image->bitmap()->writePNG(out));
        return platform::json::parse(reference(kind + " " + sourcePath + " " + out + " " + arguments));
    }
    // The arguments are one string whose words are separated by spaces, so a path passed here must
    // not contain one. A failed script fails the test but still returns its output.
    std::string reference(const std::string& arguments) {
        int status = 0;
        auto out = cstest::runCommand(
            "/usr/bin/python3 " + std::string(CS_TEST_DIR) + "/support/older_image_reference.py " + arguments, &status);
        EXPECT_EQ(status, 0) << arguments;
        return out;
    }

    cstest::TempDir dir;
    std::string sourcePath;
};

}  // namespace

TEST(OlderImageNamesTest, LaunchImageNamesFollowDeviceAndOrientation) {
    auto& app = platform::ui::Application::shared();
    auto& device = platform::Device::current();
    // Screen and idiom belong to shared objects that other tests in the process also see, so they
    // are saved here and put back at the end. The loop uses only non-fatal checks, because a fatal
    // one would return before the restore.
    const auto savedScreen = app.screen();
    const auto savedIdiom = device.userInterfaceIdiom();
    // Screen sizes are given upright even for landscape cases. In the Pad and 736-point rows the
    // name follows the orientation, 1 and 2 for portrait, 3 and 4 for landscape; the 667-point
    // rows give one name for both.
    struct Case {
        platform::Device::Idiom idiom;
        platform::ui::Size screen;
        int orientation;
        const char* name;
    } cases[] = {
        {platform::Device::Idiom::Pad, {768, 1024}, 3, "LaunchImage-700-Landscape"},
        {platform::Device::Idiom::Pad, {768, 1024}, 1, "LaunchImage-700-Portrait"},
        {platform::Device::Idiom::Phone, {414, 736}, 4, "LaunchImage-800-Landscape-736h"},
        {platform::Device::Idiom::Phone, {414, 736}, 2, "LaunchImage-800-Portrait-736h"},
        {platform::Device::Idiom::Phone, {375, 667}, 1, "LaunchImage-800-667h"},
        {platform::Device::Idiom::Phone, {375, 667}, 3, "LaunchImage-800-667h"},
        {platform::Device::Idiom::Phone, {320, 568}, 3, "LaunchImage-700-568h"},
        {platform::Device::Idiom::Phone, {320, 480}, 4, "LaunchImage-700"},
    };
    for (const auto& c : cases) {
        device.setUserInterfaceIdiom(c.idiom);
        // Starting from the saved screen changes the size alone and keeps its other values, such
        // as the scale.
        auto screen = savedScreen;
        screen.size = c.screen;
        app.setScreen(screen);
        EXPECT_EQ(wdx_launchImageNameForOrientation(c.orientation), c.name) << c.screen.width << " " << c.orientation;
    }
    device.setUserInterfaceIdiom(savedIdiom);
    app.setScreen(savedScreen);
}

TEST_F(OlderImageHelpersTest, CropIsExactAgainstPIL) {
    auto image = source(100, 80);
    auto cropped = wdx_cropImage(image, {10, 20, 30, 40});
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->pixelWidth(), 30);
    EXPECT_EQ(cropped->pixelHeight(), 40);
    auto result = compare("crop", cropped, "10 20 30 40");
    EXPECT_EQ(result["max"], platform::Value(0)) << platform::json::write(result).value_or("");

    // At scale 2 the rectangle is in points: the same region, twice the pixels.
    auto retina = source(100, 80, 2);
    // Doubling {5, 10, 15, 20} gives {10, 20, 30, 40} in pixels, which is why the script gets the
    // same numbers as before.
    auto half = wdx_cropImage(retina, {5, 10, 15, 20});
    EXPECT_EQ(half->scale(), 2);
    EXPECT_EQ(compare("crop", half, "10 20 30 40")["max"], platform::Value(0));
}

TEST_F(OlderImageHelpersTest, ButtonImagesStretchOnlyTheMiddleAgainstPIL) {
    std::filesystem::create_directories(dir / "bundle");
    auto image = source(31, 20);
    std::filesystem::copy_file(sourcePath, dir / "bundle" / "button.png");
    auto previous = platform::Bundle::mainBundle();
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir / "bundle"));
    // Without this, an image named "button" cached by an earlier lookup could be returned instead
    // of the file just copied.
    platform::ui::Image::clearNamedImageCache();
    auto button = wdx_buttonImageWithImageName("button");
    // The old bundle comes back before the fatal check below, so a failure there cannot leave the
    // test's bundle installed.
    platform::Bundle::setMainBundle(previous);
    ASSERT_TRUE(button);
    // The caps leave a middle of exactly one pixel each way: 10 + 1 + 9 = 20 rows and 16 + 1 + 14
    // = 31 columns. The top and left caps are half the size, rounded up, so 15.5 becomes 16.
    const auto& insets = button->capInsets();
    EXPECT_EQ(insets.top, 10);
    EXPECT_EQ(insets.left, 16);
    EXPECT_EQ(insets.bottom, 9);
    EXPECT_EQ(insets.right, 14);

    auto stretched = platform::ui::renderImage({80, 50}, 1, false, [&](platform::ui::DrawingContext& ctx) {
        platform::ui::drawImage(ctx, *button, {0, 0, 80, 50});
    });
    auto result = compare("stretch", stretched, "80 50 10 16 9 14");
    EXPECT_LE(result["max"].int64Value(99), 0) << platform::json::write(result).value_or("");

    // A one-pixel image cannot have caps below 0.
    auto dot = wdx_buttonImageWithImage(platform::ui::imageWithColor(platform::ui::Color::black(), {1, 1}, 1));
    // The sums that fit the 31 x 20 image would give 1 - 1 - 1 = -1 here, so the far caps have to
    // be held at zero.
    EXPECT_GE(dot->capInsets().bottom, 0);
    EXPECT_GE(dot->capInsets().right, 0);
    EXPECT_EQ(wdx_buttonImageWithImageName("no-such-image"), nullptr);
}

TEST_F(OlderImageHelpersTest, RoundedCornersKeepPixelsAndScaleAgainstPIL) {
    // The cases cover a corner alone, corner and border together, a border alone, and both at
    // scale 2.
    struct Case {
        double scale;
        int corner, border;
    } cases[] = {{1, 12, 0}, {1, 10, 4}, {1, 0, 5}, {2, 5, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + " " + std::to_string(c.corner) + " " + std::to_string(c.border));
        auto image = source(60, 40, c.scale);
        auto rounded = wdx_roundedCornerImage(image, c.corner, c.border);
        ASSERT_TRUE(rounded);
        EXPECT_EQ(rounded->scale(), c.scale);
        EXPECT_EQ(rounded->pixelWidth(), 60);
        EXPECT_EQ(rounded->pixelHeight(), 40);
        // Corner and border are in points but the script measures pixels, so the last case, 5 and
        // 3 at scale 2, is sent as 10 and 6.
        const int s = static_cast<int>(c.scale);
        auto result = compare("round", rounded, std::to_string(c.corner * s) + " " + std::to_string(c.border * s));
        // Inside the shape the pixels are the source's (within 3 where the
        // edge's antialiasing reaches a pixel PIL's samples count as fully
        // covered); outside transparent; along the edge the coverage is
        // within 10% of PIL's 16 x 16 sampled one.
        EXPECT_LE(result["inner"].int64Value(999), 3) << platform::json::write(result).value_or("");
        EXPECT_EQ(result["outside"], platform::Value(0)) << platform::json::write(result).value_or("");
        // Ten per cent of the alpha range is 25.5, rounded up to 26.
        EXPECT_LE(result["alpha"].int64Value(999), 26) << platform::json::write(result).value_or("");
    }
}

TEST_F(OlderImageHelpersTest, ResizeIsWithinToleranceOfPILsBilinear) {
    auto image = source(64, 48, 1, "smooth");
    auto resized = wdx_resizeImage(image, {32, 24});
    ASSERT_TRUE(resized);
    auto result = compare("resize", resized, "32 24");
    // Resampling: our filter and PIL's differ at the edges; the mean stays small.
    EXPECT_LE(result["mean"].doubleValue(), 12.0) << platform::json::write(result).value_or("");
    // A missing image is the caller's fault: reported, and nothing made.
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(wdx_resizeImage(nullptr, {1, 1}), nullptr);
    EXPECT_EQ(wdx_cropImage(nullptr, {0, 0, 1, 1}), nullptr);
    EXPECT_FALSE(assertions.records().empty());
}

TEST_F(OlderImageHelpersTest, AlphaChannelAndFading) {
    auto opaque = source(20, 10, 2, "rgb");
    EXPECT_FALSE(wdx_hasAlpha(*opaque));
    auto withAlpha = wdx_imageWithAlpha(opaque);
    EXPECT_TRUE(wdx_hasAlpha(*withAlpha));
    // The 20 x 10 pixel source at scale 2 measures 10 x 5 points. The copy keeps the pixels but
    // has scale 1, so its width becomes 20 points.
    EXPECT_EQ(withAlpha->scale(), 1);
    EXPECT_EQ(withAlpha->size().width, 20);  // twice the point size of the source
    EXPECT_EQ(withAlpha->bitmap()->pixelAt(7, 3), opaque->bitmap()->pixelAt(7, 3));
    // An image that already has alpha is returned as the same object, not copied.
    EXPECT_EQ(wdx_imageWithAlpha(withAlpha), withAlpha);

    auto faded = wdx_imageWithAlpha(withAlpha, 0.5);
    auto px = faded->bitmap()->pixelAt(faded->pixelWidth() / 2, faded->pixelHeight() / 2);
    // Half of 255 is 127.5, so the tolerance of 1 accepts rounding either way.
    EXPECT_NEAR(px.a, 128, 1);
    auto same = wdx_imageWithAlpha(withAlpha, 1);
    EXPECT_EQ(same->bitmap()->pixelAt(0, 0).a, 255);

    auto clear = wdx_clearImageOfSize({4, 3});
    // The size passed in is in points, and the clear image takes its scale from the shared screen,
    // not from a fixed value.
    EXPECT_EQ(clear->scale(), platform::ui::Application::shared().screen().scale);
    EXPECT_EQ(clear->bitmap()->pixelAt(1, 1).a, 0);
}

}  // namespace images_older_helpers_test
