// Compares a drawn picture with a golden one on a grid of points: how many
// points differ by more than a tolerance per channel (text edges may differ
// by a shade between font builds, so callers allow a small share).
#pragma once

#include <cstdlib>

#include "platform/ui/Bitmap.h"

namespace controls_test {

struct GridComparison {
    int points = 0;
    int off = 0;
};

// Points `step` pixels apart starting at step / 2; sizes must be equal.
inline GridComparison compareOnGrid(const platform::ui::Bitmap& golden, const platform::ui::Bitmap& picture,
                                    int step = 8, int tolerance = 8) {
    GridComparison result;
    for (int y = step / 2; y < golden.pixelHeight(); y += step) {
        for (int x = step / 2; x < golden.pixelWidth(); x += step) {
            const auto a = golden.pixelAt(x, y), b = picture.pixelAt(x, y);
            ++result.points;
            result.off +=
                std::abs(a.r - b.r) > tolerance || std::abs(a.g - b.g) > tolerance || std::abs(a.b - b.b) > tolerance;
        }
    }
    return result;
}

}  // namespace controls_test
