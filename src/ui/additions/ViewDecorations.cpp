/*
 * Turns a view's current geometry into decorations. The corner radius and the blur go on the view
 * itself; the shape layers and the blocking view go into its window. Sizes are read once, during
 * the call, so the radius and the layer paths do not follow a later move or resize.
 */
#include "ui/additions/ViewDecorations.h"

#include <algorithm>

#include "platform/ui/Path.h"
#include "platform/ui/Window.h"
#include "ui/navigation/ORVOPartialBlockingView.h"

using namespace platform::ui;

void orvo_createCircularBoundary(View& view) {
    const Rect b = view.bounds();
    view.layer().setCornerRadius(std::min(b.size.width, b.size.height) / 2);
}

std::shared_ptr<ShapeLayer> orvo_addDimmingLayerOutsideWithFillColor(View& view, const Color& fillColor) {
    auto window = view.window();
    const Rect windowBounds = window ? window->bounds() : Rect();
    Path path = Path::rect(windowBounds);
    // Where the view's rectangle lies within the window's, points are enclosed twice and the
    // even-odd rule leaves them unfilled; points enclosed once get the colour.
    path.addPath(Path::rect(view.convertRectTo(view.bounds(), window.get())));
    auto layer = ShapeLayer::make();
    layer->setFrame(windowBounds);
    layer->setPath(path);
    layer->setFillRule(FillRule::EvenOdd);
    layer->setFillColor(fillColor);
    if (window) window->layer().addSublayer(layer);
    return layer;
}

std::shared_ptr<ShapeLayer> orvo_addStrokeLayer(View& view, const Color& strokeColor, double width) {
    auto window = view.window();
    auto layer = ShapeLayer::make();
    layer->setFrame(view.bounds());
    // The path, not the frame, carries the view's place in the window. A stroke is centred on its
    // path: a width of 4 reaches 2 points outwards and 2 inwards.
    layer->setPath(Path::rect(view.convertRectTo(view.bounds(), window.get())));
    layer->setStrokeColor(strokeColor);
    layer->setLineWidth(width);
    layer->setFillColor(std::nullopt);
    if (window) window->layer().addSublayer(layer);
    return layer;
}

std::shared_ptr<ORVOPartialBlockingView> orvo_addBlockingView(View& view) {
    auto window = view.window();
    auto blocking = makeView<ORVOPartialBlockingView>(window ? window->bounds() : Rect(), view.shared_from_this());
    blocking->setBackgroundColor(Color::clear());
    if (window) window->addSubview(blocking);
    return blocking;
}

std::shared_ptr<BlurView> orvo_addBlurView(View& view, BlurView::Style style) {
    auto blur = makeView<BlurView>(style, view.bounds());
    blur->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    view.addSubview(blur);
    view.bringSubviewToFront(blur.get());
    return blur;
}
