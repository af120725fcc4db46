// PNG through libpng's simplified reader (its own error recovery, no longjmp
// through our frames). The header is read and checked before any row.
#include <png.h>

#include <cstring>
#include <vector>

#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {

std::optional<DecodedImage> decodePNG(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                      platform::ErrorPtr* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        setImageError(error, ImageErrorCode::Corrupt, std::string("PNG header is unreadable: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    if (!checkDeclaredSize("PNG", image.width, image.height, limits, error)) {
        png_image_free(&image);
        return std::nullopt;
    }
    bool opaque = (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        setImageError(error, ImageErrorCode::Corrupt,
                      std::string("PNG data is truncated or corrupt: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    auto bitmap =
        bitmapFromRGBA(rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), scale, opaque);
    png_image_free(&image);
    if (!bitmap) {
        setImageError(error, ImageErrorCode::TooLarge, "PNG image is too large for a bitmap.");
        return std::nullopt;
    }
    DecodedImage out;
    out.format = ImageFormat::PNG;
    out.frames.push_back(std::move(bitmap));
    return out;
}

}  // namespace platform::ui::detail
