/*
 * Places one image in a view according to a content mode and draws it there. The geometry is a
 * free function that needs only a mode, a size and the bounds. Drawing feeds it the image's size,
 * then paints either the image with its tint or a separate frame supplied by an overriding
 * currentFrame.
 */
#include "platform/ui/controls/ImageView.h"

#include <algorithm>

#include "platform/ui/image/ImageOperations.h"

namespace platform::ui {

Rect contentRect(ContentMode mode, Size c, const Rect& b) {
    double bw = b.size.width, bh = b.size.height;
    double x = b.origin.x, y = b.origin.y;
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw:
            return b;
        case ContentMode::ScaleAspectFit:
        case ContentMode::ScaleAspectFill: {
            // A size without width or height has no ratio and would divide by zero below.
            if (c.width <= 0 || c.height <= 0) return b;
            double sx = bw / c.width, sy = bh / c.height;
            // For 100 by 50 content in 200 by 200 bounds the factors are 2 and 4: fit takes 2,
            // giving 200 by 100 at y 50; fill takes 4, giving 400 by 200 at x -100, past both
            // sides.
            double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
            double w = c.width * s, h = c.height * s;
            return Rect(x + (bw - w) / 2, y + (bh - h) / 2, w, h);
        }
        default:
            break;
    }
    double cx = x + (bw - c.width) / 2, cy = y + (bh - c.height) / 2;
    double left = x, right = x + bw - c.width, top = y, bottom = y + bh - c.height;
    switch (mode) {
        case ContentMode::Top:
            return Rect(cx, top, c.width, c.height);
        case ContentMode::Bottom:
            return Rect(cx, bottom, c.width, c.height);
        case ContentMode::Left:
            return Rect(left, cy, c.width, c.height);
        case ContentMode::Right:
            return Rect(right, cy, c.width, c.height);
        case ContentMode::TopLeft:
            return Rect(left, top, c.width, c.height);
        case ContentMode::TopRight:
            return Rect(right, top, c.width, c.height);
        case ContentMode::BottomLeft:
            return Rect(left, bottom, c.width, c.height);
        case ContentMode::BottomRight:
            return Rect(right, bottom, c.width, c.height);
        default:
            return Rect(cx, cy, c.width, c.height);
    }
}

ImageView::ImageView(const Rect& frame, ImagePtr image) : View(frame), image_(std::move(image)) {
    setUserInteractionEnabled(false);
    if (image_ && frame == Rect()) setFrame(Rect({0, 0}, image_->size()));
}

void ImageView::setImage(ImagePtr image) {
    // Button passes its image again on each layout pass; returning here keeps that from causing
    // another redraw or size change.
    if (image == image_) return;
    // Swapping images of equal size needs a redraw but leaves the intrinsic size as it was.
    bool sizeChanged = !image || !image_ || image->size() != image_->size();
    image_ = std::move(image);
    if (sizeChanged) invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
    contentMode_ = mode;
    setNeedsDisplay();
}

void ImageView::setTintColor(std::optional<Color> color) {
    tint_ = std::move(color);
    setNeedsDisplay();
}

Size ImageView::intrinsicContentSize() const {
    if (!image_) return {kNoIntrinsicMetric, kNoIntrinsicMetric};
    return image_->size();
}

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size{0, 0}; }

std::shared_ptr<const Bitmap> ImageView::currentFrame() const { return image_ ? image_->bitmap() : nullptr; }

void ImageView::draw(DrawingContext& context, const Rect&) {
    if (!image_) return;
    Rect dest = contentRect(contentMode_, image_->size(), bounds());
    auto frame = currentFrame();
    // The base currentFrame returns the image's own bitmap, so this branch serves overrides; their
    // frames are drawn without the tint.
    if (frame && frame != image_->bitmap()) {
        context.drawBitmap(*frame, dest);
        return;
    }
    drawImage(context, *image_, dest, tint_);
}

}  // namespace platform::ui
