/*
 * Answers questions about the main screen by reading it anew on each call; a scale other than 1, 2
 * or 3 fails all three scale tests.
 */
#include "ui/additions/ScreenAdditions.h"

#include <cmath>
#include <limits>

#include "platform/ui/Application.h"

namespace {
const platform::ui::Screen& screen() { return platform::ui::Application::shared().screen(); }
}  // namespace

bool orvo_isNonRetina() { return screen().scale == 1.0; }
bool orvo_isRetina() { return screen().scale == 2.0; }
bool orvo_isRetinaHD() { return screen().scale == 3.0; }
bool orvo_is3_5InchIPhone() {
    // Doubles near 480 lie farther apart than this epsilon, so only exactly 480 passes.
    return std::fabs(screen().bounds().size.height - 480) < std::numeric_limits<double>::epsilon();
}
double orvo_screenHeight() { return screen().bounds().size.height; }
