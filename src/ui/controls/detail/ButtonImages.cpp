/*
 * Derives button images from existing ones, through cap insets or a pixel-by-pixel copy, and
 * passes a missing source on as null.
 */
#include "ui/controls/detail/ButtonImages.h"

#include <cmath>

#include "platform/ui/Bitmap.h"

using namespace platform::ui;

namespace ui::detail {

ImagePtr buttonImageWithImageName(std::string_view name) {
    auto image = Image::named(name);
    if (!image) return nullptr;
    Size s = image->size();
    // Rounding down keeps the caps whole: a 21 by 43 image gets 10 at the sides and 21 above and
    // below, leaving one point each way to stretch.
    double h = std::floor(s.width / 2), v = std::floor(s.height / 2);
    return image->resizableImageWithCapInsets(EdgeInsets{v, h, v, h}, Image::ResizingMode::Stretch);
}

ImagePtr imageWithAlpha(const ImagePtr& image, double alpha) {
    if (!image) return nullptr;
    const auto& source = image->bitmap();
    auto copy = Bitmap::make(source->pixelWidth(), source->pixelHeight(), image->scale());
    if (!copy) return nullptr;
    for (int y = 0; y < source->pixelHeight(); ++y) {
        for (int x = 0; x < source->pixelWidth(); ++x) {
            Pixel p = source->pixelAt(x, y);
            // Rounds to nearest, so 255 at 0.5 becomes 128. Alpha must lie within 0 to 1, as a
            // product above 255 does not fit the byte.
            p.a = static_cast<std::uint8_t>(std::lround(p.a * alpha));
            copy->setPixel(x, y, p);
        }
    }
    return Image::withBitmap(std::move(copy), image->scale());
}

}  // namespace ui::detail
