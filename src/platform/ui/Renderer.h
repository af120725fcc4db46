// Draws a layer tree (a view's layer and everything under it) through a
// DrawingContext: backgrounds, rounded corners, borders, contents bitmaps,
// own drawing, sublayers, clipping, mask layers, opacity groups and
// shadows. The headless PNG output and the window host use the same
// renderer, so a picture in a test is the picture in the window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Layer.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class LayerContentCache;

struct RenderOptions {
    double scale = 1;
    // Show animations as they stand at this clock time instead of the model.
    std::optional<platform::Clock::TimePoint> presentationTime;
    // Painted under the tree (transparent when empty).
    std::optional<Color> background;
    // Lay the view tree out (layoutIfNeeded) before drawing.
    bool layoutFirst = true;
    // Skip a layer's own drawing where the context's clip misses it (a
    // window host redrawing a damaged area). Drawing a view does past its
    // bounds is then only redrawn where the bounds meet the clip.
    bool cullOutsideClip = false;
    // Keeps each layer's own drawing (drawInContext) as a bitmap and draws
    // that again while the layer's revision and bounds stay the same and it
    // lands on whole device pixels unscaled (a window host's frames).
    LayerContentCache* contentCache = nullptr;
    // Draw only what lies above these layers (a window host's drawing over
    // the native widgets shown in their views' places): nothing is drawn
    // until the first of them is reached in drawing order, and they are left
    // out with their sublayers.
    std::vector<const Layer*> onlyAbove;
};

// The layers' own drawing kept between frames (see RenderOptions). What a
// layer draws more than a few points past its bounds is cut when drawn from
// the cache. Main thread only.
class LayerContentCache {
public:
    explicit LayerContentCache(std::size_t maxBytes = std::size_t{64} << 20) : maxBytes_(maxBytes) {}
    // Drops the drawings of layers that are gone.
    void prune();
    void clear();
    std::size_t bytes() const { return bytes_; }
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }
    // Draws `layer`'s own content (its bounds `bounds` as drawn now) from the
    // cache, made first when needed; false, drawing nothing, when the
    // context's transform does not allow it (the renderer then draws it).
    bool draw(const Layer& layer, const Rect& bounds, DrawingContext& context);

private:
    struct Entry {
        std::weak_ptr<const Layer> layer;
        std::uint64_t revision = 0;
        Rect bounds;
        double scale = 0;
        Rect area;                       // in the layer's bounds space
        std::shared_ptr<Bitmap> bitmap;  // empty when the layer draws nothing
    };
    std::unordered_map<const Layer*, Entry> entries_;
    std::size_t maxBytes_;
    std::size_t bytes_ = 0;
    std::uint64_t hits_ = 0, misses_ = 0;
};

class Renderer {
public:
    // Draws `layer` in its superlayer's coordinate space (its frame) into `context`.
    static void drawLayer(const Layer& layer, DrawingContext& context, const RenderOptions& options = {});
    // Draws `layer`'s bounds space, without its own position and transform
    // (how a root is drawn at the context's origin).
    static void drawLayerContent(const Layer& layer, DrawingContext& context, const RenderOptions& options = {});
    // The view and its subviews in a bitmap the size of its bounds.
    static std::shared_ptr<Bitmap> render(View& view, const RenderOptions& options = {},
                                          platform::ErrorPtr* error = nullptr);
    // The values `layer` is drawn with under `options` (its presentation at
    // the options' time, or its model).
    static LayerPresentation look(const Layer& layer, const RenderOptions& options = {});
    // Maps `layer`'s bounds space into its superlayer's for those values.
    static AffineTransform toSuperlayer(const Layer& layer, const LayerPresentation& look);
    // The area `layer`'s own drawing covers in its bounds space: its drawing
    // extent and its shadow.
    static Rect drawnArea(const Layer& layer, const Rect& bounds);
    static bool renderToPNG(View& view, const std::string& path, const RenderOptions& options = {},
                            platform::ErrorPtr* error = nullptr);
};

}  // namespace platform::ui

CARDSERVICES_API_END
