// The example's themed page in the default theme: rendered headless and
// checked at chosen points against the expected colours and the golden
// picture (golden/theme_screen.png, scale 2), and shown in the GTK window
// host under Xvfb, where it looks as it does headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ThemeScreen.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/PictureChecks.h"
#include "support/Skip.h"
#include "support/ThemeTestSupport.h"
#include "ui_toolkit/support/XvfbServer.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using platform::ui::Bitmap;
using platform::ui::Pixel;
using ui_test::near;
using ui_test::rgb;
using ui_test::show;

namespace {

constexpr double kScale = 2;

class ThemeScreenTest : public ui_test::ThemeTest {
protected:
    void SetUp() override {
        ThemeTest::SetUp();
        platform::ui::Application::shared().reset();
        setUpManager();  // the delegate does not answer: the default theme
    }
    void TearDown() override {
        platform::MainLoop::main()->runUntilIdle();
        platform::ui::Application::shared().reset();
        ThemeTest::TearDown();
    }
    static std::shared_ptr<Bitmap> render(platform::ui::Window& window) {
        platform::ui::RenderOptions options;
        options.scale = kScale;
        return platform::ui::Renderer::render(window, options);
    }
};

Pixel at(const Bitmap& b, double x, double y) {
    return b.pixelAt(static_cast<int>(x * kScale), static_cast<int>(y * kScale));
}

// The theme gradient (#633EA5 at the top of the 640-point screen, #38235C at
// the bottom) at the pixel row of y.
Pixel gradientAt(double y) {
    double t = (y * kScale + 0.5) / (640 * kScale);
    auto mix = [t](int a, int b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * t)); };
    return {mix(0x63, 0x38), mix(0x3E, 0x23), mix(0xA5, 0x5C), 255};
}

}  // namespace

TEST_F(ThemeScreenTest, GoldenPictureAtChosenPoints) {
    auto window = theme_example::buildThemeScreenWindow(kScale);
    auto picture = render(*window);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->pixelWidth(), 720);
    ASSERT_EQ(picture->pixelHeight(), 1280);
    // Kept for a look (and to renew the golden picture after a deliberate change).
    picture->writePNG(::testing::TempDir() + "theme_screen.png");

    using namespace theme_example;
    struct Point {
        const char* what;
        double x, y;
        Pixel expected;
        int tolerance;
    };
    const double swatchY = kSwatchTop + kSwatchSize / 2;
    auto swatchX = [](int i) { return kSwatchLeft + i * (kSwatchSize + kSwatchSpacing) + kSwatchSize / 2; };
    const Point points[] = {
        {"navigation bar (toolbarColor)", 8, 40, rgb(0x633EA5), 0},
        {"gradient under the bar", 8, 70, gradientAt(70), 1},
        {"gradient half way", 350, 320, gradientAt(320), 1},
        {"gradient at the bottom", 180, 639, gradientAt(639), 1},
        {"swatch primaryTop", swatchX(0), swatchY, rgb(0x633EA5), 0},
        {"swatch accentColor", swatchX(1), swatchY, rgb(0xCFBEEF), 0},
        {"swatch secondaryColor", swatchX(2), swatchY, rgb(0xFFBC00), 0},
        {"swatch positiveColor", swatchX(3), swatchY, rgb(0x00B898), 0},
        {"swatch fixed red", swatchX(4), swatchY, rgb(0xDB4436), 0},
        {"swatch border", kSwatchLeft + 0.5, swatchY, rgb(0xFFFFFF), 0},
        {"card", 24, 200, rgb(0xFFFFFF), 0},
    };
    for (const auto& p : points) {
        Pixel got = at(*picture, p.x, p.y);
        EXPECT_TRUE(near(got, p.expected, p.tolerance)) << p.what << ": " << show(got) << " for " << show(p.expected);
    }
    // Text: grey body text inside the card, white title over the gradient.
    int dark = 0, white = 0;
    for (int y = 160; y < 240; ++y)
        for (int x = 40; x < 320; ++x) dark += at(*picture, x, y).r < 0x80;
    for (int y = 100; y < 130; ++y)
        for (int x = 20; x < 200; ++x) white += at(*picture, x, y) == rgb(0xFFFFFF);
    EXPECT_GT(dark, 500);
    EXPECT_GT(white, 300);

    ui_test::expectMatchesGolden(*picture, "theme_screen.png");
}

TEST_F(ThemeScreenTest, WindowShowsTheSamePage) {
    std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = ui_test::programXvfb();
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    ui_test::useXvfbDisplay(server);

    auto window = theme_example::buildThemeScreenWindow(1);
    platform::ErrorPtr error;
    auto host = platform::ui::WindowHost::open(window, "theme screen test", &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.3);
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    ui_test::expectSamePicture(*shot, *platform::ui::Renderer::render(*window));
    using namespace theme_example;
    EXPECT_EQ(
        shot->pixelAt(static_cast<int>(kSwatchLeft + kSwatchSize / 2), static_cast<int>(kSwatchTop + kSwatchSize / 2)),
        rgb(0x633EA5));
}
