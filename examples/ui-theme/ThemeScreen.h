// The first page of the themed UI: a navigation controller with the themed
// bar over a screen on the theme gradient, laid out with the constraint
// operations: a title, a white card holding wrapped text, a row of the
// theme's colour swatches and a caption. The example host shows it in the
// GTK window or renders it to a PNG; the tests render it too.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"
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

// Shared by the example's pages.
// A theme colour, or the default theme's when no theme gives one (before the
// host sets the theme manager up, or for a theme without the key): callers
// of the named colours choose their own fallback.
platform::ui::Color themedOrDefault(std::optional<platform::ui::Color> colour, const char* key);
// The themed bar with the default theme's colours standing in.
void configureExampleNavigationBar(platform::ui::NavigationController& nav);
// Sets the screen (360 × 640 points at `scale`, 24 points of status area)
// and makes a window of its size.
std::shared_ptr<platform::ui::Window> makeExampleWindow(double scale);

}  // namespace theme_example
