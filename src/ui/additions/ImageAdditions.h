// Images made from images: a colour image, a blurred
// and tinted copy, a grey copy (Rec. 709 luma), JPEG data with a redrawn
// fallback, an image above a title, and QR codes (libqrencode, level M),
// made on a background thread. Any thread except where noted.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/AttributedString.h"

CARDSERVICES_API_BEGIN

// Transparent margins: the toolkit's platform::ui::imageWithInsets (size
// grown by the insets, the image at (left, top), same scale and rendering mode).
// Filled with the colour, not opaque, at the main screen's scale.
platform::ui::ImagePtr orvo_imageWithColor(const platform::ui::Color& color, platform::ui::Size size);
// Blurred by `radius` points (a Gaussian's standard deviation), saturation
// times 1.5, white 0.1 at alpha 0.2 laid over it.
platform::ui::ImagePtr orvo_blurWithRadius(const platform::ui::Image& image, double radius);
// Each pixel's Rec. 709 luma in its three channels, alpha kept; scale 1,
// so the size in points is the pixel size.
platform::ui::ImagePtr orvo_desaturateImage(const platform::ui::Image& image);
// JPEG at quality 0 ... 1; when the image cannot be encoded as it is, a copy
// redrawn at scale 1 is; nullopt when both fail.
std::optional<platform::Bytes> orvo_JPEGDataWithCompression(const platform::ui::Image& image, double quality);
// The image, filled with `imageColor` and drawn over it with `blendMode`,
// centred above the title, `imageBottomMargin` between them; at the main
// screen's scale.
platform::ui::ImagePtr orvo_imageWithImage(const platform::ui::Image& image, const platform::ui::Color& imageColor,
                                           platform::ui::BlendMode blendMode, const std::string& title,
                                           const platform::ui::Attributes& titleAttributes, double imageBottomMargin);
// A QR code of the bytes (level M) `width` points wide, scale 1; the
// closure gets it on a background thread (it moves view work to the main
// queue itself). When no image results, the closure is not called.
void orvo_imageFromQRCodeData(std::span<const std::uint8_t> data, double width,
                              std::function<void(platform::ui::ImagePtr)> completion);

CARDSERVICES_API_END
