/*
 * Paints a blurred, tinted copy of what the drawing surface already holds under the view. Drawing
 * maps the bounds to device pixels, copies that region with a margin into a snapshot, blurs it and
 * paints it back in points, clipped to the bounds. The style decides radius and tint, both looked
 * up at draw time.
 */
#include "platform/ui/controls/BlurView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/image/ImageOperations.h"

namespace platform::ui {

BlurView::BlurView(Style style, const Rect& frame) : View(frame), style_(style) {}

void BlurView::setStyle(Style style) {
    style_ = style;
    setNeedsDisplay();
}

double BlurView::blurRadius() const { return style_ == Style::Light ? 30 : 20; }

Color BlurView::tintColor() const {
    switch (style_) {
        case Style::ExtraLight:
            return Color::white(0.97, 0.82);
        case Style::Dark:
            return Color::white(0.11, 0.73);
        case Style::Light:
            break;
    }
    return Color::white(1, 0.3);
}

void BlurView::draw(DrawingContext& context, const Rect&) {
    Rect b = bounds();
    if (b.size.width <= 0 || b.size.height <= 0) return;
    cairo_t* cr = context.cairo();
    cairo_surface_t* target = cairo_get_group_target(cr);
    bool readable = target && cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE &&
                    cairo_image_surface_get_format(target) == CAIRO_FORMAT_ARGB32;
    if (!readable) {
        // Nothing to read back: the tint alone.
        context.setFillColor(tintColor());
        context.fillRect(b);
        return;
    }
    // Cairo may still hold pending drawing; it must reach the image's memory before the pixels are
    // read directly below.
    cairo_surface_flush(target);
    // The bounds in the target's pixels, widened by three deviations so that
    // the edges blur with their surroundings rather than with nothing.
    double x0 = minX(b), y0 = minY(b), x1 = maxX(b), y1 = maxY(b);
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(target, &ox, &oy);
    // A view 100 points wide covering 200 pixels gives 2; the light style's radius of 30 then
    // needs a margin of 3 * 30 * 2 = 180 pixels.
    double pxPerPoint = std::abs(x1 - x0) / b.size.width;
    if (pxPerPoint <= 0) return;
    double margin = std::ceil(3 * blurRadius() * pxPerPoint);
    int sw = cairo_image_surface_get_width(target), sh = cairo_image_surface_get_height(target);
    // Adding the surface's offset turns device coordinates into positions in its memory. Clamping
    // keeps the copy inside the image; a view farther off it than the margin gets an empty range
    // and draws nothing.
    int left = std::clamp(static_cast<int>(std::floor(std::min(x0, x1) + ox - margin)), 0, sw);
    int top = std::clamp(static_cast<int>(std::floor(std::min(y0, y1) + oy - margin)), 0, sh);
    int right = std::clamp(static_cast<int>(std::ceil(std::max(x0, x1) + ox + margin)), 0, sw);
    int bottom = std::clamp(static_cast<int>(std::ceil(std::max(y0, y1) + oy + margin)), 0, sh);
    if (right <= left || bottom <= top) return;
    auto snapshot = Bitmap::make(right - left, bottom - top, pxPerPoint);
    if (!snapshot) return;
    const unsigned char* src = cairo_image_surface_get_data(target);
    int srcStride = cairo_image_surface_get_stride(target);
    // Rows are copied one by one because the two strides can differ; an ARGB32 pixel takes 4
    // bytes.
    for (int y = top; y < bottom; ++y)
        std::memcpy(snapshot->data() + (y - top) * snapshot->stride(), src + y * srcStride + left * 4,
                    static_cast<std::size_t>(right - left) * 4);
    snapshot->markDirty();
    ImagePtr blurred = blurredImage(*Image::withBitmap(snapshot, pxPerPoint), blurRadius(), tintColor(), saturation());
    if (!blurred) return;
    // Back to points: where the snapshot's top-left lies in bounds space.
    double dx = left - ox, dy = top - oy;
    cairo_device_to_user(cr, &dx, &dy);
    context.save();
    // The margin only feeds the blur and must not show outside the view.
    context.clipToRect(b);
    drawImage(context, *blurred, Rect(dx, dy, blurred->size().width, blurred->size().height));
    context.restore();
}

}  // namespace platform::ui
