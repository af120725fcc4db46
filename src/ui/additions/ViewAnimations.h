// Expanding a view from the right and collapsing it to the right, by the
// width of a reference frame, with or without animation. Main thread.
#pragma once

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

// Unhides the view; then frame (x − reference width, y, reference width,
// height) and alpha 1, over `duration` seconds when animated.
void expandViewFromRightWithAnimation(platform::ui::View& view, bool animated, double duration,
                                      const platform::ui::Rect& initialViewFrame);
// Frame (x + reference width, y, 0, height) and alpha 0; animated, the view
// is hidden when the animation ends (finished or not); at once, it stays unhidden.
void collapseViewToRightWithAnimation(platform::ui::View& view, bool animated, double duration,
                                      const platform::ui::Rect& initialViewFrame);

CARDSERVICES_API_END
