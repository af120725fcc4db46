// The first page of the themed UI: a navigation controller with the themed
// bar over a screen on the theme gradient, laid out with the constraint
// operations: a title, a white card holding wrapped text, a row of the
// theme's colour swatches and a caption. The example host shows it in the
// GTK window or renders it to a PNG; the tests render it too.
#pragma once

#include <memory>

#include "platform/ui/Window.h"

namespace theme_example {

// Points of the screen the tests look at (window coordinates).
inline constexpr double kScreenWidth = 360;
inline constexpr double kScreenHeight = 640;
inline constexpr double kSwatchSize = 48;
inline constexpr double kSwatchTop = 290;  // top of the swatch row
inline constexpr double kSwatchLeft = 20;  // left edge of the first swatch
inline constexpr double kSwatchSpacing = 12;

// Sets the screen size (360 × 640 points at `scale`, 24 points of status
// area), builds the window with the themed screen and makes it key. The
// theme manager, when set up, decides the theme; without it the default
// theme's colours stand in.
std::shared_ptr<platform::ui::Window> buildThemeScreenWindow(double scale = 1);

}  // namespace theme_example
