// WebP through libwebp: still images with the plain decoder, animations
// with the demuxing animation decoder, which composes each frame onto the
// canvas. Canvas size, frame count and what the frames' canvases cost
// against the pixels they draw are checked from the headers first.
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <vector>

#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {

namespace {

// A still image, with the plain decoder.
std::optional<DecodedImage> decodeStill(std::span<const std::uint8_t> data, const WebPBitstreamFeatures& features,
                                        double scale, platform::ErrorPtr* error) {
    DecodedImage out;
    out.format = ImageFormat::WebP;
    // The buffer is tightly packed RGBA, four bytes a pixel with no padding between rows: 3 x 2
    // pixels take 24 bytes at a stride of 12. The cast comes first so that the products are made
    // in size_t and not in int.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(features.width) * features.height * 4);
    if (!WebPDecodeRGBAInto(data.data(), data.size(), rgba.data(), rgba.size(), features.width * 4)) {
        setImageError(error, ImageErrorCode::Corrupt, "WebP data is truncated or corrupt.");
        return std::nullopt;
    }
    auto bitmap = bitmapFromRGBA(rgba.data(), features.width, features.height, scale, !features.has_alpha);
    if (!bitmap) {
        setImageError(error, ImageErrorCode::TooLarge, "WebP image is too large for a bitmap.");
        return std::nullopt;
    }
    out.frames.push_back(std::move(bitmap));
    return out;
}

// Checks the frames' rectangles from the container, before the animation
// decoder makes its canvas: what their canvases cost against the pixels they
// draw and the file's size.
bool checkAnimationFrames(std::span<const std::uint8_t> data, const WebPData& webpData,
                          const WebPBitstreamFeatures& features, const DecodeLimits& limits,
                          platform::ErrorPtr* error) {
    WebPDemuxer* demux = WebPDemux(&webpData);
    if (!demux) {
        setImageError(error, ImageErrorCode::Corrupt, "WebP animation is truncated or corrupt.");
        return false;
    }
    // For an animation the features give the canvas, and decodeAnimation turns each frame into a
    // bitmap of that whole size, however small the frame's own rectangle is.
    const std::uint64_t canvasPixels = static_cast<std::uint64_t>(features.width) * features.height;
    std::uint64_t frames = 0, drawn = 0;
    WebPIterator it;
    // Frames are numbered from 1. When there is no first frame both sums stay 0.
    if (WebPDemuxGetFrame(demux, 1, &it)) {
        do {
            // Stops at the first frame past the limit, so a file with a huge frame list is not
            // walked to its end. With a limit of 100, `frames` ends at 101.
            if (++frames > static_cast<std::uint64_t>(std::max(limits.maxFrames, 0))) break;
            // Counts only the frame's own rectangle. Ten frames of 50 x 50 on a 1000 x 1000 canvas
            // draw 25,000 pixels but cost 10,000,000.
            drawn += static_cast<std::uint64_t>(it.width) * it.height;
        } while (WebPDemuxNextFrame(&it));
        // The iterator refers to the demuxer, so it has to be released before the demuxer is
        // deleted.
        WebPDemuxReleaseIterator(&it);
    }
    WebPDemuxDelete(demux);
    // When the walk stopped early the sums are incomplete and are not judged here; decodeAnimation
    // then refuses the file by its frame count, with the error made for that case.
    if (frames <= static_cast<std::uint64_t>(std::max(limits.maxFrames, 0)) &&
        !checkOutput("WebP", frames * canvasPixels, drawn, data.size(), limits, error))
        return false;
    return true;
}

// An animation, with the demuxing animation decoder, which composes each
// frame onto the canvas.
std::optional<DecodedImage> decodeAnimation(const WebPData& webpData, double scale, const DecodeLimits& limits,
                                            platform::ErrorPtr* error) {
    DecodedImage out;
    out.format = ImageFormat::WebP;
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    // Same byte order as the still path, so both can hand their pixels to bitmapFromRGBA.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&webpData, &options);
    if (!decoder) {
        setImageError(error, ImageErrorCode::Corrupt, "WebP animation is truncated or corrupt.");
        return std::nullopt;
    }
    // Deletes the decoder on every return below. The pixels that WebPAnimDecoderGetNext gives
    // belong to the decoder, so they must not be used after this scope.
    struct Closer {
        WebPAnimDecoder* d;
        ~Closer() { WebPAnimDecoderDelete(d); }
    } closer{decoder};
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder, &info)) {
        setImageError(error, ImageErrorCode::Corrupt, "WebP animation header is unreadable.");
        return std::nullopt;
    }
    if (!checkDeclaredSize("WebP", info.canvas_width, info.canvas_height, limits, error)) return std::nullopt;
    if (info.frame_count == 0) {
        setImageError(error, ImageErrorCode::NoFrames, "WebP animation holds no frame.");
        return std::nullopt;
    }
    // A negative limit is raised to 0 before the cast; cast as it is, it would turn into a huge
    // unsigned number and let every file through.
    if (info.frame_count > static_cast<std::uint32_t>(std::max(limits.maxFrames, 0))) {
        setImageError(error, ImageErrorCode::TooManyFrames,
                      "WebP animation holds more than " + std::to_string(limits.maxFrames) + " frames.");
        return std::nullopt;
    }
    // The first factor is widened so that the product is made in 64 bits: 5,000 frames of 1000 x
    // 1000 are 5,000,000,000 pixels, which 32 bits cannot hold.
    if (static_cast<std::uint64_t>(info.frame_count) * info.canvas_width * info.canvas_height > limits.maxTotalPixels) {
        setImageError(error, ImageErrorCode::TooLarge, "WebP frames together exceed the decoder's pixel limit.");
        return std::nullopt;
    }
    out.loopCount = static_cast<int>(info.loop_count);
    int lastTimestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) {
            setImageError(error, ImageErrorCode::Corrupt, "WebP animation frame is truncated or corrupt.");
            return std::nullopt;
        }
        // `pixels` is the composed canvas and holds only until the next WebPAnimDecoderGetNext
        // call. Parts that no frame has covered can be transparent, so the bitmap is not marked
        // opaque.
        auto bitmap = bitmapFromRGBA(pixels, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height),
                                     scale, false);
        if (!bitmap) {
            setImageError(error, ImageErrorCode::TooLarge, "WebP canvas is too large for a bitmap.");
            return std::nullopt;
        }
        out.frames.push_back(std::move(bitmap));
        // A timestamp is the time in milliseconds at which its frame ends, counted from the start
        // of the animation. Timestamps of 100 and 250 give delays of 0.1 and 0.15 seconds.
        out.delays.push_back((timestamp - lastTimestamp) / 1000.0);
        lastTimestamp = timestamp;
    }
    if (out.frames.empty()) {
        setImageError(error, ImageErrorCode::NoFrames, "WebP animation holds no frame.");
        return std::nullopt;
    }
    // A single frame has nothing to wait for, so the result looks like that of a still image.
    if (out.frames.size() == 1) out.delays.clear();
    return out;
}

}  // namespace

// Reads the features once, checks the declared size, and only then picks the still or the animated
// path, so neither path allocates for a size outside the limits.
std::optional<DecodedImage> decodeWebP(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                       platform::ErrorPtr* error) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        setImageError(error, ImageErrorCode::Corrupt, "WebP header is unreadable.");
        return std::nullopt;
    }
    // A negative size becomes 0 and not a huge unsigned number.
    if (!checkDeclaredSize("WebP", static_cast<std::uint64_t>(std::max(features.width, 0)),
                           static_cast<std::uint64_t>(std::max(features.height, 0)), limits, error)) {
        return std::nullopt;
    }
    if (!features.has_animation) return decodeStill(data, features, scale, error);
    WebPData webpData{data.data(), data.size()};
    // Has to come before decodeAnimation, which creates the decoder and its canvas.
    if (!checkAnimationFrames(data, webpData, features, limits, error)) return std::nullopt;
    return decodeAnimation(webpData, scale, limits, error);
}

}  // namespace platform::ui::detail
