// Decoding of encoded images (PNG, JPEG, GIF with its frames, WebP still and
// animated) into bitmaps, with Debian's libpng, libjpeg, giflib and libwebp.
//
// Every input is bounded before a pixel is decoded: the declared size of the
// canvas and of each frame, the number of frames, the pixels of all frames
// together and what the canvases handed out may cost against the pixels
// drawn and the input's size are checked against DecodeLimits as soon as the
// headers that state them are read, and a JPEG's scans as each begins. A
// truncated or corrupt input, a size beyond the limits or an animation
// without frames gives an error in kImageErrorDomain, never a partial image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/Bitmap.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

extern const char* const kImageErrorDomain;

enum class ImageErrorCode : long {
    UnknownFormat = 1,  // not a format the decoders read
    Corrupt = 2,        // truncated or malformed data
    TooLarge = 3,       // a declared size beyond the limits
    TooManyFrames = 4,  // more frames than the limits allow
    NoFrames = 5,       // an animation format holding no image
    EncodeFailed = 6,   // an encoder refused the image
};

enum class ImageFormat { Unknown, PNG, JPEG, GIF, WebP };

// The format an encoded image announces in its first bytes.
ImageFormat sniffImageFormat(std::span<const std::uint8_t> data);
const char* imageFormatName(ImageFormat format);

struct DecodeLimits {
    int maxDimension = 8192;                     // pixels on either side of the canvas or a frame
    std::uint64_t maxPixels = 40'000'000;        // pixels of the canvas
    int maxFrames = 1000;                        // frames of an animation
    std::uint64_t maxTotalPixels = 100'000'000;  // pixels of all decoded frames together
    // What an animation (or a canvas larger than its frames) hands out, the
    // canvas pixels of every frame, may pass outputPixelsFloor only up to
    // outputPerDrawnPixel times the pixels its frames draw and
    // outputPerInputByte times the size of the input: a few bytes of tiny
    // frames never stand for hundreds of full-canvas bitmaps.
    std::uint64_t outputPixelsFloor = 4'000'000;
    std::uint64_t outputPerDrawnPixel = 32;
    std::uint64_t outputPerInputByte = 1024;
    // Scans of a JPEG. A progressive JPEG's scans each read every block of
    // the components they hold, however few bytes they have, so a small
    // file of many scans asks for minutes of work. Encoders write about ten
    // (libjpeg's progression 10 for colour and 6 for grey, a sequential
    // file at most one a component); 100 leaves room for any of them. The
    // pixels read over all scans (each scan's components, at their own
    // sampling) are bounded too: 1e9 is about a second of reading, and a
    // 40-megapixel photo's ten scans read about a third of it.
    int maxScans = 100;
    std::uint64_t maxScanPixels = 1'000'000'000;
};

// One decoded image: a single bitmap, or the composed canvas of each frame of
// an animation with its delay in seconds as the file states it.
struct DecodedImage {
    ImageFormat format = ImageFormat::Unknown;
    std::vector<std::shared_ptr<Bitmap>> frames;
    std::vector<double> delays;  // one per frame; empty for a still image
    int loopCount = 0;           // animations: times played, 0 = forever
};

// Decodes `data`; the bitmaps get `scale` (pixels per point).
std::optional<DecodedImage> decodeImage(std::span<const std::uint8_t> data, double scale = 1,
                                        const DecodeLimits& limits = {}, platform::ErrorPtr* error = nullptr);

CARDSERVICES_DETAIL_BEGIN
namespace detail {
// Each format's decoder; `data` has that format's signature.
std::optional<DecodedImage> decodePNG(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                      platform::ErrorPtr* error);
std::optional<DecodedImage> decodeJPEG(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                       platform::ErrorPtr* error);
std::optional<DecodedImage> decodeGIF(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                      platform::ErrorPtr* error);
std::optional<DecodedImage> decodeWebP(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                       platform::ErrorPtr* error);

void setImageError(platform::ErrorPtr* error, ImageErrorCode code, const std::string& text);
// Checks the canvas pixels an animation hands out (`output`) against what its
// frames draw and the input's size (see DecodeLimits); sets the error when over.
bool checkOutput(const char* format, std::uint64_t output, std::uint64_t drawn, std::size_t inputBytes,
                 const DecodeLimits& limits, platform::ErrorPtr* error);
// Checks a declared canvas size against the limits; sets the error when over.
bool checkDeclaredSize(const char* format, std::uint64_t width, std::uint64_t height, const DecodeLimits& limits,
                       platform::ErrorPtr* error);
// A bitmap of straight RGBA rows (tightly packed) turned into premultiplied
// pixels; opaque when `opaque`. Empty when the bitmap cannot be made.
std::shared_ptr<Bitmap> bitmapFromRGBA(const std::uint8_t* rgba, int width, int height, double scale, bool opaque);
}  // namespace detail
CARDSERVICES_DETAIL_END

}  // namespace platform::ui

CARDSERVICES_API_END
