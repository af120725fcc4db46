#include "platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>

#include <cairo.h>

#include "platform/ui/View.h"

namespace platform::ui {

LayerPresentation Renderer::look(const Layer& layer, const RenderOptions& options) {
    if (options.presentationTime && layer.hasAnimations()) return layer.presentation(*options.presentationTime);
    return layer.model();
}

AffineTransform Renderer::toSuperlayer(const Layer& layer, const LayerPresentation& p) {
    Point a = layer.anchorPoint();
    double ax = p.bounds.origin.x + a.x * p.bounds.size.width;
    double ay = p.bounds.origin.y + a.y * p.bounds.size.height;
    AffineTransform t = AffineTransform::translation(-ax, -ay);
    t = concat(t, p.transform);
    return concat(t, AffineTransform::translation(p.position.x, p.position.y));
}

Rect Renderer::drawnArea(const Layer& layer, const Rect& bounds) {
    Rect area = unionRect(bounds, layer.drawingExtent());
    if (layer.shadowOpacity() > 0 && layer.shadowColor().alpha > 0) {
        Point o = layer.shadowOffset();
        double reach = std::abs(o.x) + std::abs(o.y) + 2 * std::max(0.0, layer.shadowRadius());
        area = inset(area, -reach, -reach);
    }
    return inset(area, -1, -1);
}

namespace {
LayerPresentation look(const Layer& layer, const RenderOptions& options) { return Renderer::look(layer, options); }
AffineTransform toSuperlayer(const Layer& layer, const LayerPresentation& p) {
    return Renderer::toSuperlayer(layer, p);
}

Rect gravityRect(ContentsGravity g, const Rect& bounds, Size content) {
    double bw = bounds.size.width, bh = bounds.size.height;
    if (content.width <= 0 || content.height <= 0) return bounds;
    switch (g) {
        case ContentsGravity::Resize:
            return bounds;
        case ContentsGravity::ResizeAspect:
        case ContentsGravity::ResizeAspectFill: {
            double sx = bw / content.width, sy = bh / content.height;
            double s = g == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            Size z{content.width * s, content.height * s};
            return Rect(bounds.origin.x + (bw - z.width) / 2, bounds.origin.y + (bh - z.height) / 2, z.width, z.height);
        }
        case ContentsGravity::Center:
            return Rect(bounds.origin.x + (bw - content.width) / 2, bounds.origin.y + (bh - content.height) / 2,
                        content.width, content.height);
        case ContentsGravity::Top:
            return Rect(bounds.origin.x + (bw - content.width) / 2, bounds.origin.y, content.width, content.height);
        case ContentsGravity::Bottom:
            return Rect(bounds.origin.x + (bw - content.width) / 2, bounds.origin.y + bh - content.height,
                        content.width, content.height);
        case ContentsGravity::Left:
            return Rect(bounds.origin.x, bounds.origin.y + (bh - content.height) / 2, content.width, content.height);
        case ContentsGravity::Right:
            return Rect(bounds.origin.x + bw - content.width, bounds.origin.y + (bh - content.height) / 2,
                        content.width, content.height);
    }
    return bounds;
}

// How far a drawing of only what lies above some layers has come (see
// RenderOptions::onlyAbove); null when everything is drawn.
struct AbovePass {
    const std::vector<const Layer*>& layers;
    bool reached = false;
    bool leftOut(const Layer& layer) const { return std::find(layers.begin(), layers.end(), &layer) != layers.end(); }
    bool drawing() const { return reached; }
};

void drawContent(const Layer& layer, const LayerPresentation& p, DrawingContext& ctx, const RenderOptions& options,
                 AbovePass* above);

// A transform that flattens the layer to a line or a point (scale 0) draws
// nothing; handing it to Cairo would put the whole context in an error
// state and blank everything drawn after it.
bool invertible(const AffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    return det != 0 && std::isfinite(det) && std::isfinite(t.tx) && std::isfinite(t.ty);
}

void drawTransformed(const Layer& layer, DrawingContext& ctx, const RenderOptions& options, AbovePass* above) {
    if (above && above->leftOut(layer)) {
        above->reached = true;
        return;
    }
    LayerPresentation p = look(layer, options);
    if (layer.isHidden() || p.opacity <= 0) return;
    AffineTransform t = toSuperlayer(layer, p);
    if (!invertible(t)) return;
    ctx.save();
    ctx.concat(t);
    drawContent(layer, p, ctx, options, above);
    ctx.restore();
}

void drawContent(const Layer& layer, const LayerPresentation& p, DrawingContext& ctx, const RenderOptions& options,
                 AbovePass* above) {
    const Rect& b = p.bounds;
    Path outline = Path::roundedRect(b, p.cornerRadius);
    bool shadow = layer.shadowOpacity() > 0 && layer.shadowColor().alpha > 0;
    bool group = p.opacity < 1 || shadow;
    bool masked = layer.mask() != nullptr;

    if (shadow && layer.shadowPath()) {
        // An explicit shadow shape: the shadow alone, then the layer.
        ctx.save();
        ctx.setShadow(layer.shadowOffset(), layer.shadowRadius(),
                      layer.shadowColor().withAlpha(layer.shadowColor().alpha * layer.shadowOpacity()));
        ctx.drawShadowOnly(*layer.shadowPath());
        ctx.restore();
        shadow = false;
        group = p.opacity < 1;
    }
    if (group) ctx.beginGroup();
    if (masked) ctx.beginMaskedGroup();

    // Own drawing (background, contents, drawInContext, border) stays in the
    // bounds: skipped when the clip (a window host's damaged area) misses
    // them, which draws the same pixels and saves laying out text.
    const bool inClip = !options.cullOutsideClip || intersects(Renderer::drawnArea(layer, b), ctx.clipBounds());
    // Drawing only above some layers, what comes before them is not drawn.
    bool visible = inClip && (!above || above->drawing());
    if (visible && p.backgroundColor && p.backgroundColor->alpha > 0) {
        ctx.setFillColor(*p.backgroundColor);
        ctx.fillPath(outline);
    }
    bool clip = layer.masksToBounds();
    if (visible && layer.contents()) {
        ctx.save();
        if (clip) ctx.clipToPath(outline);
        ctx.drawBitmap(*layer.contents(), gravityRect(layer.contentsGravity(), b, layer.contents()->size()));
        ctx.restore();
    }
    if (visible) {
        ctx.save();
        if (clip) ctx.clipToPath(outline);
        if (!options.contentCache || !options.contentCache->draw(layer, b, ctx))
            const_cast<Layer&>(layer).drawInContext(ctx);
        ctx.restore();
    }
    if (!layer.sublayers().empty()) {
        ctx.save();
        if (clip) ctx.clipToPath(outline);
        for (const Layer* sub : layer.sublayersInDrawingOrder()) drawTransformed(*sub, ctx, options, above);
        ctx.restore();
    }
    // The border comes after the sublayers.
    visible = inClip && (!above || above->drawing());
    if (visible && p.borderWidth > 0 && p.borderColor.alpha > 0) {
        // The border lies inside the bounds, above the content.
        // A border at least half as wide as the smaller side covers the
        // whole view: fill the outline rather than stroke a collapsed rect.
        double w = p.borderWidth;
        if (2 * w >= std::min(b.size.width, b.size.height)) {
            if (b.size.width > 0 && b.size.height > 0) {
                ctx.save();
                ctx.setFillColor(p.borderColor);
                ctx.fillPath(outline);
                ctx.restore();
            }
        } else {
            Rect inner = inset(b, w / 2, w / 2);
            ctx.save();
            ctx.setStrokeColor(p.borderColor);
            ctx.setLineWidth(w);
            ctx.strokePath(Path::roundedRect(inner, std::max(0.0, p.cornerRadius - w / 2)));
            ctx.restore();
        }
    }
    if (masked) {
        ctx.beginMask();
        // The mask shapes whatever of the layer was drawn: all of it.
        drawTransformed(*layer.mask(), ctx, options, nullptr);
        ctx.endMaskedGroup();
    }
    if (group) {
        if (shadow) {
            ctx.endGroupWithShadow(p.opacity, layer.shadowOffset(), layer.shadowRadius(),
                                   layer.shadowColor().withAlpha(layer.shadowColor().alpha * layer.shadowOpacity()));
        } else {
            ctx.endGroup(p.opacity);
        }
    }
}
}  // namespace

void LayerContentCache::prune() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.layer.expired()) {
            if (it->second.bitmap)
                bytes_ -= static_cast<std::size_t>(it->second.bitmap->stride()) * it->second.bitmap->pixelHeight();
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
}

void LayerContentCache::clear() {
    entries_.clear();
    bytes_ = 0;
}

bool LayerContentCache::draw(const Layer& layer, const Rect& bounds, DrawingContext& context) {
    // Only unrotated, unscaled drawing at whole device pixels: the kept
    // pixels are then the pixels the layer would draw.
    cairo_t* cr = context.cairo();
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    const double scale = m.xx;
    if (!(scale > 0) || m.yy != scale || m.xy != 0 || m.yx != 0) return false;
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    // The layer's own drawing, with room for what spills past its bounds.
    constexpr double kSpill = 4;
    Rect area = integral(inset(unionRect(bounds, layer.drawingExtent()), -kSpill, -kSpill));
    double dx = m.x0 + area.origin.x * scale, dy = m.y0 + area.origin.y * scale;
    if (!whole(dx) || !whole(dy) || !whole(area.size.width * scale) || !whole(area.size.height * scale)) return false;
    if (isEmpty(area)) return true;

    Entry& e = entries_[&layer];
    if (e.layer.expired() || e.revision != layer.revision() || !(e.bounds == bounds) || e.scale != scale ||
        !(e.area == area)) {
        ++misses_;
        if (e.bitmap) bytes_ -= static_cast<std::size_t>(e.bitmap->stride()) * e.bitmap->pixelHeight();
        e = Entry{layer.weak_from_this(), layer.revision(), bounds, scale, area, nullptr};
        auto made = DrawingContext::makeBitmap(area.size, scale);
        if (!made) {
            entries_.erase(&layer);
            return false;
        }
        made->translate(-area.origin.x, -area.origin.y);
        const_cast<Layer&>(layer).drawInContext(*made);
        if (!made->ok()) {
            entries_.erase(&layer);
            return false;
        }
        auto bitmap = made->bitmap();
        cairo_surface_flush(bitmap->surface());
        bool empty = true;
        const std::uint8_t* data = bitmap->data();
        for (int y = 0; y < bitmap->pixelHeight() && empty; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * bitmap->stride());
            for (int x = 0; x < bitmap->pixelWidth(); ++x)
                if (row[x] >> 24) {
                    empty = false;
                    break;
                }
        }
        if (!empty) {
            std::size_t size = static_cast<std::size_t>(bitmap->stride()) * bitmap->pixelHeight();
            if (bytes_ + size > maxBytes_) {
                // Full: start again with what the current frames draw.
                Entry keep = e;
                clear();
                entries_[&layer] = keep;
            }
            entries_[&layer].bitmap = bitmap;
            bytes_ += size;
        }
    } else {
        ++hits_;
    }
    const Entry& kept = entries_[&layer];
    if (!kept.bitmap) return true;
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, kept.bitmap->surface(), std::round(dx), std::round(dy));
    cairo_rectangle(cr, std::round(dx), std::round(dy), kept.bitmap->pixelWidth(), kept.bitmap->pixelHeight());
    cairo_fill(cr);
    cairo_restore(cr);
    return true;
}

void Renderer::drawLayer(const Layer& layer, DrawingContext& context, const RenderOptions& options) {
    AbovePass above{options.onlyAbove};
    drawTransformed(layer, context, options, options.onlyAbove.empty() ? nullptr : &above);
}

void Renderer::drawLayerContent(const Layer& layer, DrawingContext& context, const RenderOptions& options) {
    AbovePass above{options.onlyAbove};
    if (above.leftOut(layer)) return;
    LayerPresentation p = look(layer, options);
    if (layer.isHidden() || p.opacity <= 0) return;
    context.save();
    context.translate(-p.bounds.origin.x, -p.bounds.origin.y);
    drawContent(layer, p, context, options, options.onlyAbove.empty() ? nullptr : &above);
    context.restore();
}

std::shared_ptr<Bitmap> Renderer::render(View& view, const RenderOptions& options, platform::ErrorPtr* error) {
    if (options.layoutFirst) view.layoutIfNeeded();
    auto ctx = DrawingContext::makeBitmap(view.bounds().size, options.scale, false, error);
    if (!ctx) return nullptr;
    if (options.background) {
        ctx->setFillColor(*options.background);
        ctx->fillRect(Rect({0, 0}, view.bounds().size));
    }
    drawLayerContent(view.layer(), *ctx, options);
    // A context in an error state has stopped drawing part-way: the picture
    // is blank or partial, so the render failed.
    if (!ctx->ok(error)) return nullptr;
    return ctx->bitmap();
}

bool Renderer::renderToPNG(View& view, const std::string& path, const RenderOptions& options,
                           platform::ErrorPtr* error) {
    auto bitmap = render(view, options, error);
    return bitmap && bitmap->writePNG(path, error);
}

}  // namespace platform::ui
