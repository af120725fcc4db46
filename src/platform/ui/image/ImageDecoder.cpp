/*
 * Recognises an image format by its leading bytes and passes the data to that format's decoder,
 * along with the limits and error pointer. The detail functions are helpers for decoders:
 * checkDeclaredSize judges a size before pixels are allocated, checkOutput weighs the total canvas
 * output against what is drawn and the input length, and bitmapFromRGBA turns finished pixels into
 * a bitmap. A failed check sets the error itself, so its caller only has to return empty.
 */
#include "platform/ui/image/ImageDecoder.h"

#include <cstring>

namespace platform::ui {

const char* const kImageErrorDomain = "platform.ui.image";

// Each test checks the length before it reads, so short or empty data ends as Unknown. A match
// covers the signature alone; the rest of the data is left for the decoder to judge.
ImageFormat sniffImageFormat(std::span<const std::uint8_t> d) {
    static const std::uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), png, 8) == 0) return ImageFormat::PNG;
    if (d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff) return ImageFormat::JPEG;
    if (d.size() >= 6 && (std::memcmp(d.data(), "GIF87a", 6) == 0 || std::memcmp(d.data(), "GIF89a", 6) == 0)) {
        return ImageFormat::GIF;
    }
    // RIFF is a container shared with other formats, so the type at offset 8 must match too. Bytes
    // 4 to 7 hold a length and are not compared.
    if (d.size() >= 12 && std::memcmp(d.data(), "RIFF", 4) == 0 && std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
        return ImageFormat::WebP;
    }
    return ImageFormat::Unknown;
}

const char* imageFormatName(ImageFormat format) {
    switch (format) {
        case ImageFormat::PNG:
            return "PNG";
        case ImageFormat::JPEG:
            return "JPEG";
        case ImageFormat::GIF:
            return "GIF";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Unknown:
            break;
    }
    return "unknown";
}

std::optional<DecodedImage> decodeImage(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                        platform::ErrorPtr* error) {
    // Written as a negation so that NaN becomes 1 as well, along with zero and negative scales.
    if (!(scale > 0)) scale = 1;
    switch (sniffImageFormat(data)) {
        case ImageFormat::PNG:
            return detail::decodePNG(data, scale, limits, error);
        case ImageFormat::JPEG:
            return detail::decodeJPEG(data, scale, limits, error);
        case ImageFormat::GIF:
            return detail::decodeGIF(data, scale, limits, error);
        case ImageFormat::WebP:
            return detail::decodeWebP(data, scale, limits, error);
        case ImageFormat::Unknown:
            break;
    }
    detail::setImageError(
        error, ImageErrorCode::UnknownFormat,
        data.empty() ? "The image data is empty." : "The data is not a PNG, JPEG, GIF or WebP image.");
    return std::nullopt;
}

namespace detail {

void setImageError(platform::ErrorPtr* error, ImageErrorCode code, const std::string& text) {
    // Callers may pass no error pointer when they need only the empty result.
    if (error) *error = platform::Error::withDescription(kImageErrorDomain, static_cast<long>(code), text);
}

bool checkDeclaredSize(const char* format, std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                       platform::ErrorPtr* error) {
    if (width == 0 || height == 0) {
        setImageError(error, ImageErrorCode::Corrupt, std::string(format) + " image declares an empty size.");
        return false;
    }
    auto maxSide = static_cast<std::uint64_t>(std::min(limits.maxDimension, Bitmap::kMaxDimension));
    // The sides are tested first: once both are within an int's range, their product cannot
    // overflow 64 bits.
    if (width > maxSide || height > maxSide || width * height > limits.maxPixels) {
        setImageError(error, ImageErrorCode::TooLarge,
                      std::string(format) + " image declares " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels, more than the decoder accepts.");
        return false;
    }
    return true;
}

bool checkOutput(const char* format, std::uint64_t output, std::uint64_t drawn, std::size_t inputBytes,
                 const DecodeLimits& limits, platform::ErrorPtr* error) {
    // Small outputs pass without the ratio tests, so a tiny file with a modest canvas is not
    // refused. Past this line output is at least 1, which keeps output - 1 below from wrapping.
    if (output <= limits.outputPixelsFloor) return true;
    // output <= per * count, without the product.
    auto within = [output](std::uint64_t per, std::uint64_t count) { return per != 0 && (output - 1) / per < count; };
    if (!within(limits.outputPerDrawnPixel, drawn)) {
        setImageError(error, ImageErrorCode::TooLarge,
                      std::string(format) + " frames draw " + std::to_string(drawn) + " pixels but would fill " +
                          std::to_string(output) + " canvas pixels, more than the decoder accepts.");
        return false;
    }
    if (!within(limits.outputPerInputByte, inputBytes)) {
        setImageError(error, ImageErrorCode::TooLarge,
                      std::string(format) + " data of " + std::to_string(inputBytes) + " bytes would fill " +
                          std::to_string(output) + " canvas pixels, more than the decoder accepts.");
        return false;
    }
    return true;
}

// Converts tightly packed straight RGBA, width * 4 bytes a row, to premultiplied pixels with alpha
// in the top byte, then red, green and blue. With opaque set the source alpha is ignored and 255
// written.
std::shared_ptr<Bitmap> bitmapFromRGBA(const std::uint8_t* rgba, int width, int height, double scale, bool opaque) {
    auto bitmap = Bitmap::make(width, height, scale, opaque);
    if (!bitmap) return nullptr;
    std::uint8_t* out = bitmap->data();
    int stride = bitmap->stride();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgba + static_cast<std::size_t>(y) * width * 4;
        auto* dst = reinterpret_cast<std::uint32_t*>(out + static_cast<std::size_t>(y) * stride);
        for (int x = 0; x < width; ++x, src += 4) {
            std::uint32_t a = opaque ? 255 : src[3];
            std::uint32_t r = src[0], g = src[1], b = src[2];
            if (a != 255) {
                // Adding 127 rounds to nearest: 255 at alpha 128 gives 32767 / 255 = 128. Alpha 0
                // gives 0 for each colour, whatever the source held.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    // Needed after writing through data(), so that the bitmap knows its pixels have changed.
    bitmap->markDirty();
    return bitmap;
}

}  // namespace detail
}  // namespace platform::ui
