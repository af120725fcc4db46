/*
 * Builds new images with the toolkit's rendering, filter and encoding calls and hands them back as
 * pointers that are empty on failure. Solid colours and image-over-title composites are rendered
 * at the main screen's scale, so that they come out sharp there, while the JPEG fallback redraws
 * at scale 1. QR codes are the one asynchronous path: the input is copied, the work goes to a
 * background block, and the result arrives through a closure.
 */
#include "ui/additions/ImageAdditions.h"

#include <algorithm>
#include <vector>

#include "foundation/WDXBlockRunners.h"
#include "platform/ui/Application.h"
#include "platform/ui/image/CodeImages.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/ImageOperations.h"
#include "platform/ui/text/TextLayout.h"

using namespace platform::ui;

namespace {
double screenScale() { return Application::shared().screen().scale; }
}  // namespace

ImagePtr orvo_imageWithColor(const Color& color, Size size) { return imageWithColor(color, size, screenScale()); }

ImagePtr orvo_blurWithRadius(const Image& image, double radius) {
    const Color tint = Color::white(static_cast<float>(0.1), static_cast<float>(0.2));
    return blurredImage(image, radius, tint, 1.5);
}

ImagePtr orvo_desaturateImage(const Image& image) { return desaturatedImage(image, 1); }

std::optional<platform::Bytes> orvo_JPEGDataWithCompression(const Image& image, double quality) {
    // The direct encoding is tried first because the redraw changes the pixel count: a 100 x 50
    // point image at scale 2 has 200 x 100 pixels, its redrawn copy only 100 x 50.
    if (auto data = jpegData(image, quality)) return data;
    auto redrawn = renderImage(image.size(), 1, false, [&](DrawingContext& context) {
        drawImage(context, image, Rect({0, 0}, image.size()));
    });
    if (!redrawn) return std::nullopt;
    return jpegData(*redrawn, quality);
}

ImagePtr orvo_imageWithImage(const Image& image, const Color& imageColor, BlendMode blendMode, const std::string& title,
                             const Attributes& titleAttributes, double imageBottomMargin) {
    const AttributedString text(title, titleAttributes);
    const Size titleSize = boundingRectWithSize(text, {0, 0}).size;
    const Size imageSize = image.size();
    // The wider of the two sets the canvas width and the other is centred in it. An image of 20 x
    // 20 over a title of 60 x 14 with margin 6 gives a 60 x 40 canvas, the image at x 20, the
    // title at y 26.
    const double width = std::max(imageSize.width, titleSize.width);
    const double height = titleSize.height + imageSize.height + imageBottomMargin;
    const Rect imageRect((width - imageSize.width) / 2, 0, imageSize.width, imageSize.height);
    const Rect titleRect((width - titleSize.width) / 2, imageSize.height + imageBottomMargin, titleSize.width,
                         titleSize.height);
    return renderImage({width, height}, screenScale(), false, [&](DrawingContext& context) {
        context.setFillColor(imageColor);
        context.setStrokeColor(imageColor);
        // The fill must come before the image, since the blend mode combines the image with the
        // colour already lying there.
        context.fillRect(imageRect);
        drawImage(context, image, imageRect, blendMode, 1);
        drawAttributedString(context, text, titleRect);
    });
}

void orvo_imageFromQRCodeData(std::span<const std::uint8_t> data, double width,
                              std::function<void(ImagePtr)> completion) {
    // The span does not own its bytes and the caller may release them once this function returns,
    // so the background block gets its own copy.
    std::vector<std::uint8_t> message(data.begin(), data.end());
    WDXRunInBackground([message = std::move(message), width, completion = std::move(completion)] {
        auto image = qrCodeImage(message, width, QRCorrectionLevel::M);
        if (image && completion) completion(image);
    });
}
