/*
 * Turns colours into pixels and text, and compares pictures by counting the points outside a
 * tolerance, so that a few may differ. The size checks come before any pixel is read; a failed one
 * leaves only the helper, and the calling test runs on. The display functions hand over to
 * controls_test.
 */
#include "support/PictureChecks.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

using platform::ui::Bitmap;
using platform::ui::Pixel;

namespace ui_test {

Pixel rgb(std::uint32_t v) {
    // Each cast keeps the low eight bits, so 0x633EA5 gives 63, 3E, A5; bits above the 24th drop
    // out.
    return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 255};
}

bool near(Pixel a, Pixel b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
           std::abs(a.a - b.a) <= tolerance;
}

std::string show(Pixel p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X/%d", p.r, p.g, p.b, p.a);
    return buf;
}

void expectMatchesGolden(const Bitmap& picture, const std::string& name) {
    platform::ErrorPtr error;
    auto golden = Bitmap::readPNG((std::filesystem::path(CS_TEST_DIR) / "golden" / name).string(), &error);
    ASSERT_TRUE(golden) << (error ? error->description() : "");
    ASSERT_EQ(golden->pixelWidth(), picture.pixelWidth());
    ASSERT_EQ(golden->pixelHeight(), picture.pixelHeight());
    int checked = 0, off = 0;
    // A 200 by 300 picture is read at 13 columns and 19 rows, 247 points.
    for (int y = 1; y < picture.pixelHeight(); y += 16)
        for (int x = 1; x < picture.pixelWidth(); x += 16) {
            ++checked;
            if (!near(picture.pixelAt(x, y), golden->pixelAt(x, y), 8)) ++off;
        }
    // Integer division: 247 points allow 2 misses, fewer than 100 allow none.
    EXPECT_LE(off, checked / 100) << off << " of " << checked << " points differ from " << name;
}

void expectSamePicture(const Bitmap& shot, const Bitmap& reference) {
    ASSERT_EQ(shot.pixelWidth(), reference.pixelWidth());
    ASSERT_EQ(shot.pixelHeight(), reference.pixelHeight());
    int off = 0;
    for (int y = 0; y < shot.pixelHeight(); ++y)
        for (int x = 0; x < shot.pixelWidth(); ++x)
            if (!near(shot.pixelAt(x, y), reference.pixelAt(x, y), 2)) ++off;
    // 200 by 300 pixels allow 300 misses; below 200 pixels none may differ.
    EXPECT_LE(off, shot.pixelWidth() * shot.pixelHeight() / 200) << off << " pixels differ";
}

void useXvfbDisplay(const controls_test::XvfbServer& server) { controls_test::useDisplayForGtk(server); }

controls_test::XvfbServer& programXvfb() { return controls_test::programXvfb(); }

}  // namespace ui_test
