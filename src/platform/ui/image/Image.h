// Image: an immutable picture in points. It holds one bitmap, or the frames
// of an animation with their delays, and the scale that maps its pixels to
// points (a 20 x 20 point image at scale 2 has 40 x 40 pixels). An image may
// carry cap insets (drawn nine-sliced, only the middle stretching or tiling)
// and a rendering mode (a template image draws as a mask in a tint colour).
// Images come from encoded data, files, a bundle's named resources or the
// image operations; they may be shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/image/ImageDecoder.h"

CARDSERVICES_API_BEGIN

namespace platform {
class Bundle;
}

namespace platform::ui {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

class Image : public platform::Object {
public:
    enum class RenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };
    enum class ResizingMode { Tile, Stretch };

    // A still image over `bitmap` (which must not be changed afterwards) at
    // `scale` pixels per point (0: the bitmap's own scale). Empty without a bitmap.
    static ImagePtr withBitmap(std::shared_ptr<const Bitmap> bitmap, double scale = 0);
    // An animation: frames of one pixel size with a delay in seconds each.
    // Empty without frames, with a delay list of another length, or frames
    // of different sizes.
    static ImagePtr animated(std::vector<std::shared_ptr<const Bitmap>> frames, std::vector<double> delays,
                             double scale = 0, int loopCount = 0);
    // Decodes PNG, JPEG, GIF (animated when it has several frames) or WebP.
    static ImagePtr withData(std::span<const std::uint8_t> data, double scale = 1, platform::ErrorPtr* error = nullptr,
                             const DecodeLimits& limits = {});
    // A file; its scale is read from an "@2x"/"@3x" suffix of the name.
    static ImagePtr withContentsOfFile(const std::filesystem::path& path, platform::ErrorPtr* error = nullptr);
    // The bundle's image resource of that name (the main bundle when none is
    // given; see Bundle::pathForImageResource). Images are kept once loaded,
    // per bundle folder and name. Empty when the bundle has no such image or
    // it cannot be decoded.
    static ImagePtr named(std::string_view name, const platform::Bundle* bundle = nullptr);
    // Forgets the images `named` has kept.
    static void clearNamedImageCache();

    Size size() const;  // in points
    double scale() const { return scale_; }
    int pixelWidth() const;
    int pixelHeight() const;
    // False for a bitmap without an alpha channel.
    bool hasAlpha() const;

    // The still image, or the first frame of an animation.
    const std::shared_ptr<const Bitmap>& bitmap() const { return frames_.front(); }
    const std::vector<std::shared_ptr<const Bitmap>>& frames() const { return frames_; }
    // Delays as the file states them; empty for a still image.
    const std::vector<double>& frameDelays() const { return delays_; }
    bool isAnimated() const { return frames_.size() > 1; }
    // Total play time of one loop; a delay below 0.02 s plays as 0.1 s, as
    // image viewers treat such frames.
    double duration() const;
    // Times the animation plays; 0 = forever.
    int loopCount() const { return loopCount_; }

    const EdgeInsets& capInsets() const { return capInsets_; }
    ResizingMode resizingMode() const { return resizingMode_; }
    bool isResizable() const;
    RenderingMode renderingMode() const { return renderingMode_; }

    // Copies sharing the pixels.
    ImagePtr resizableImageWithCapInsets(const EdgeInsets& capInsets, ResizingMode mode = ResizingMode::Tile) const;
    ImagePtr imageWithRenderingMode(RenderingMode mode) const;
    ImagePtr withScale(double scale) const;

    std::string className() const override { return "Image"; }
    std::string description() const override;

private:
    Image() = default;
    std::vector<std::shared_ptr<const Bitmap>> frames_;
    std::vector<double> delays_;
    double scale_ = 1;
    int loopCount_ = 0;
    EdgeInsets capInsets_;
    ResizingMode resizingMode_ = ResizingMode::Tile;
    RenderingMode renderingMode_ = RenderingMode::Automatic;
};

}  // namespace platform::ui

CARDSERVICES_API_END
