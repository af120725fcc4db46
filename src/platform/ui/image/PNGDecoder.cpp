// PNG through libpng's simplified reader (its own error recovery, no longjmp
// through our frames). The header is read and checked before any row.
#include <png.h>

#include <cstring>

#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {

std::optional<DecodedImage> decodePNG(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                      platform::ErrorPtr* error) {
    // Every chunk must fit in the input: libpng allocates a chunk's declared
    // length before reading it, whatever the input holds.
    for (std::size_t at = 8; at + 8 <= data.size();) {
        const std::uint64_t length = std::uint64_t(data[at]) << 24 | std::uint64_t(data[at + 1]) << 16 |
                                     std::uint64_t(data[at + 2]) << 8 | data[at + 3];
        if (length + 12 > data.size() - at) {
            setImageError(error, ImageErrorCode::Corrupt, "PNG chunk runs past the end of the data.");
            return std::nullopt;
        }
        if (std::memcmp(&data[at + 4], "IEND", 4) == 0) break;
        at += static_cast<std::size_t>(length) + 12;
    }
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
    // Rows go straight into the bitmap: Cairo's 32-bit pixels in memory are
    // B, G, R, A on a little-endian machine (A, R, G, B on a big-endian one).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    image.format = PNG_FORMAT_BGRA;
#else
    image.format = PNG_FORMAT_ARGB;
#endif
    auto bitmap = Bitmap::make(static_cast<int>(image.width), static_cast<int>(image.height), scale, opaque);
    if (!bitmap) {
        png_image_free(&image);
        setImageError(error, ImageErrorCode::TooLarge, "PNG image is too large for a bitmap.");
        return std::nullopt;
    }
    if (!png_image_finish_read(&image, nullptr, bitmap->data(), bitmap->stride(), nullptr)) {
        setImageError(error, ImageErrorCode::Corrupt,
                      std::string("PNG data is truncated or corrupt: ") + image.message);
        png_image_free(&image);
        return std::nullopt;
    }
    png_image_free(&image);
    if (!opaque) {
        // Straight alpha to premultiplied, in place.
        for (int y = 0; y < bitmap->pixelHeight(); ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(bitmap->data() + static_cast<std::size_t>(y) * bitmap->stride());
            for (int x = 0; x < bitmap->pixelWidth(); ++x) {
                std::uint32_t p = row[x], a = p >> 24;
                if (a == 255) continue;
                std::uint32_t r = (((p >> 16) & 255) * a + 127) / 255, g = (((p >> 8) & 255) * a + 127) / 255,
                              b = ((p & 255) * a + 127) / 255;
                row[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
    }
    bitmap->markDirty();
    DecodedImage out;
    out.format = ImageFormat::PNG;
    out.frames.push_back(std::move(bitmap));
    return out;
}

}  // namespace platform::ui::detail
