// The themed pieces built from the named colours: gradient layers (the
// theme's gradient runs from "primaryTop" at the top to "primaryBottom" at
// the bottom), the themed navigation bar, and the gradient background
// behind a view controller's view. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {
class NavigationController;
class View;
class ViewController;
}  // namespace platform::ui

// ---- gradient layers
// A new gradient layer with that frame and those colours, top to bottom,
// stops spread evenly.
std::shared_ptr<platform::ui::GradientLayer> orvo_gradientLayerWithColors(std::vector<platform::ui::Color> colors,
                                                                          const platform::ui::Rect& frame);
// The same with the theme's primary colours (orvo_P1 over orvo_P2). A colour
// the current theme lacks (or no theme manager) is taken from the default
// theme, so the layer always has its two colours.
std::shared_ptr<platform::ui::GradientLayer> orvo_gradientLayerWithThemeColorsWithFrame(
    const platform::ui::Rect& frame);

// ---- the navigation bar of a navigation controller
// Bar tint clear, button tint white, background a 1 × 1 image of the theme's
// "toolbarColor" stretched over the bar (a clear one when the theme lacks
// it), and no hairline under the bar.
void orvo_configureNavigationBarAppearance(platform::ui::NavigationController& controller);
// Background a 1 × 1 clear image; the other settings are left as they are.
void orvo_setTransparentNavigationBar(platform::ui::NavigationController& controller);

// ---- the gradient background of a view controller
// The controller's background gradient layer (null until the first set-up);
// it lives as long as the controller (and is let go at the next use of these
// operations after the controller has gone).
std::shared_ptr<platform::ui::GradientLayer> gradientLayer(const platform::ui::ViewController& controller);
void setGradientLayer(const platform::ui::ViewController& controller,
                      std::shared_ptr<platform::ui::GradientLayer> layer);

// Each puts the theme gradient behind the content (below every other
// sublayer and subview of the content view), sized to the controller's view
// bounds less the insets. Calls with an unchanged size keep the layer (and
// its colours); a size change, or the forced variant, rebuilds it with the
// theme colours in force now. Screens call it from viewDidLayoutSubviews.
void orvo_setThemeGradientBackground(platform::ui::ViewController& controller);
void orvo_setThemeGradientBackgroundWithInsets(platform::ui::ViewController& controller,
                                               const platform::ui::EdgeInsets& insets);
void orvo_setThemeGradientBackgroundWithOpacity(platform::ui::ViewController& controller, double opacity);
// The layer goes into `contentView` but is still sized from the
// controller's view.
void orvo_setThemeGradientBackgroundWithOpacity(platform::ui::ViewController& controller, double opacity,
                                                const std::shared_ptr<platform::ui::View>& contentView);
void orvo_setThemeGradientBackgroundForcefullyWithOpacity(platform::ui::ViewController& controller, double opacity);
// The step all of them end in.
void setupBackgroundViewWithInsets(platform::ui::ViewController& controller, const platform::ui::EdgeInsets& insets,
                                   double opacity, const std::shared_ptr<platform::ui::View>& contentView,
                                   bool forceUpdate);

CARDSERVICES_API_END
