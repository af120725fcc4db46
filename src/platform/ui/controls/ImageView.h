// An image view: shows one image placed by a content mode (scaled to fill,
// to fit or to fill keeping the aspect ratio, or unscaled at the centre, an
// edge or a corner). Its natural size is the image's size. An animated
// image shows its first frame here; AnimatedImageView plays the frames.
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// How content is placed in a view's bounds. The numbers are those of the
// wire formats that name content modes.
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,  // drawn like ScaleToFill
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12,
};

// The rectangle content of `contentSize` takes in `bounds` under `mode`.
Rect contentRect(ContentMode mode, Size contentSize, const Rect& bounds);

class ImageView : public View {
public:
    explicit ImageView(const Rect& frame = {}, ImagePtr image = nullptr);

    const ImagePtr& image() const { return image_; }
    virtual void setImage(ImagePtr image);
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode);
    // The colour template images are drawn in (black when empty).
    const std::optional<Color>& tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> color);

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "ImageView"; }

protected:
    // The image frame to draw now (the first frame here).
    virtual std::shared_ptr<const Bitmap> currentFrame() const;

private:
    ImagePtr image_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    std::optional<Color> tint_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
