#include "widgets/media/WDXImageMIMEDetection.h"

#include "platform/ui/image/Image.h"

bool wdx_isJPEG(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF && (data[3] & 0xF0) == 0xE0;
}

bool wdx_isPNG(std::span<const std::uint8_t> data) {
    return data.size() >= 4 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G';
}

bool wdx_isGIF(std::span<const std::uint8_t> data) {
    return data.size() >= 6 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F' && data[3] == '8' &&
           (data[4] == '9' || data[4] == '7') && data[5] == 'a';
}

std::optional<std::string> wdx_MIMEType(std::span<const std::uint8_t> data) {
    if (wdx_isJPEG(data)) return "image/jpeg";
    if (wdx_isPNG(data)) return "image/png";
    if (wdx_isGIF(data)) return "image/gif";
    return std::nullopt;
}

void wdx_setImageWithData(platform::ui::AnimatedImageView& view, std::span<const std::uint8_t> data) {
    view.setImage(nullptr);
    // The toolkit's decoder reads every frame of a GIF into an animated
    // image and gives other formats one bitmap, so one call serves both
    // branches; a still image never builds frames.
    auto image = platform::ui::Image::withData(data);
    if (image && image->isAnimated() && !wdx_isGIF(data)) {
        // Only GIF data plays: an animated WebP shows its first frame.
        image = platform::ui::Image::withBitmap(image->bitmap(), image->scale());
    }
    view.setImage(std::move(image));
}
