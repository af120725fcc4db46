// Decorations of a view: circular corners, a dimming layer over the window
// with a hole where the view is, a stroke around the view, a touch-blocking
// view that lets only the view through, and a blur view over it. The layers
// and views returned are the caller's to remove. The window decorations need
// the view in a window; without one they are made but not added. Main thread.
#pragma once

#include <memory>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/controls/BlurView.h"

CARDSERVICES_API_BEGIN

class ORVOPartialBlockingView;

// Corner radius half the smaller side of the bounds; clipping unchanged.
void orvo_createCircularBoundary(platform::ui::View& view);
// A shape layer over the window's bounds filled with `fillColor`, even-odd,
// leaving the view's rectangle out.
std::shared_ptr<platform::ui::ShapeLayer> orvo_addDimmingLayerOutsideWithFillColor(
    platform::ui::View& view, const platform::ui::Color& fillColor);
// A shape layer in the window stroking the view's rectangle, clear fill.
std::shared_ptr<platform::ui::ShapeLayer> orvo_addStrokeLayer(platform::ui::View& view,
                                                              const platform::ui::Color& strokeColor, double width);
// A clear ORVOPartialBlockingView over the window's bounds passing touches
// only to the view, added to the window.
std::shared_ptr<ORVOPartialBlockingView> orvo_addBlockingView(platform::ui::View& view);
// A blur view of the style over the view's bounds (flexible width and
// height), added to the view and brought to the front.
std::shared_ptr<platform::ui::BlurView> orvo_addBlurView(platform::ui::View& view, platform::ui::BlurView::Style style);

CARDSERVICES_API_END
