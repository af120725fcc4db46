// The GTK window host under Xvfb: the window shows the same picture as the
// headless renderer and redraws on change. Skips when Xvfb is not installed.
#include <cstdlib>
#include <filesystem>

#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"
#include "support/LeakSuppressions.h"
#include "support/UITestFixture.h"
#include "support/XvfbServer.h"

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

using namespace platform::ui;

namespace {
using controls_test::findXvfb;
using Xvfb = controls_test::XvfbServer;

class Card : public View {
public:
    using View::View;
    void draw(DrawingContext& context, const Rect&) override {
        context.setFillColor(Color::rgba(1, 1, 1));
        context.fillEllipse(Rect(10, 10, 30, 30));
    }
};
}  // namespace

class WindowHostTest : public UITest {};

TEST_F(WindowHostTest, WindowShowsTheHeadlessPictureAndRedrawsOnChange) {
    std::string xvfb = findXvfb();
    if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_TRUE(server.start(xvfb));
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GDK_SCALE", "1", 1);

    auto window = Window::make(Rect(0, 0, 240, 200));
    window->setBackgroundColor(Color::rgba(0.95, 0.95, 0.95));
    auto card = makeView<Card>(Rect(20, 20, 200, 100));
    card->setBackgroundColor(Color::fromHex("#633EA5"));
    card->layer().setCornerRadius(16);
    card->layer().setBorderWidth(3);
    card->layer().setBorderColor(Color::rgba(1, 0.74, 0));
    window->addSubview(card);
    auto strip = View::make(Rect(20, 140, 200, 40));
    strip->setBackgroundColor(Color::rgba(0, 0.72, 0.6));
    window->addSubview(strip);
    window->makeKeyAndVisible();

    platform::ErrorPtr error;
    auto host = WindowHost::open(window, "window host test", &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.3);
    auto shot = host->screenshot(&error);
    ASSERT_TRUE(shot) << (error ? error->description() : "");
    auto reference = Renderer::render(*window);
    ASSERT_EQ(shot->pixelWidth(), reference->pixelWidth());
    ASSERT_EQ(shot->pixelHeight(), reference->pixelHeight());
    int off = 0;
    for (int y = 0; y < shot->pixelHeight(); ++y)
        for (int x = 0; x < shot->pixelWidth(); ++x) {
            Pixel a = shot->pixelAt(x, y), b = reference->pixelAt(x, y);
            if (std::abs(a.r - b.r) > 2 || std::abs(a.g - b.g) > 2 || std::abs(a.b - b.b) > 2) ++off;
        }
    // The same renderer draws both: only edge pixels may differ.
    EXPECT_LE(off, shot->pixelWidth() * shot->pixelHeight() / 200) << off << " pixels differ";
    EXPECT_EQ(shot->pixelAt(100, 70), reference->pixelAt(100, 70));

    // A change redraws the window.
    strip->setBackgroundColor(Color::rgba(1, 0, 0));
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));
    host->runUntil(nullptr, 0.2);
    shot = host->screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelAt(100, 160), (Pixel{255, 0, 0, 255}));
}
