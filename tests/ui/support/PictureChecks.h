// Pixel checks of the example pages' tests: colours from 0xRRGGBB, closeness
// within a tolerance, a readable form for failure messages, the golden
// picture compared at a grid of points, and a window picture compared with
// the headless render, and GTK pointed at a private Xvfb (or a whole test
// run on one).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Bitmap.h"
#include "support/Skip.h"
#include "ui_toolkit/support/XvfbServer.h"

namespace ui_test {

platform::ui::Pixel rgb(std::uint32_t rrggbb);
bool near(platform::ui::Pixel a, platform::ui::Pixel b, int tolerance);
std::string show(platform::ui::Pixel p);
// The picture agrees with tests/ui/golden/<name> (same size) at a grid of
// points 16 pixels apart, each channel within 8, at all but 1 in 100 of
// them (text edges may differ by a shade between font builds).
void expectMatchesGolden(const platform::ui::Bitmap& picture, const std::string& name);
// The window's screenshot agrees with the headless render pixel by pixel
// within 2 per channel, at all but 1 in 200 pixels.
void expectSamePicture(const platform::ui::Bitmap& shot, const platform::ui::Bitmap& reference);

// Points GTK at the server's display (X11, scale 1) once it has started.
void useXvfbDisplay(const controls_test::XvfbServer& server);

// The test program's one private Xvfb for the window tests, started on
// first use and ended with the program. One for all of them: GTK opens its
// display once per process, so a second server would never be reached and
// GTK would end the process when the first one went away.
controls_test::XvfbServer& programXvfb();

// A test with real windows on the program's private Xvfb, which GTK is
// pointed at, and a fresh application; skipped where Xvfb is not installed.
// Real clock.
class XvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xvfb = controls_test::findXvfb();
        if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
        if (server.display().empty()) {
            ASSERT_TRUE(server.start(xvfb));
        }
        useXvfbDisplay(server);
        platform::ui::Application::shared().reset();
    }

    controls_test::XvfbServer& server = programXvfb();
};

}  // namespace ui_test
