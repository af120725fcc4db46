// Drawing images into a DrawingContext, and the operations that make new
// images from old ones: rendering into an image context, resizing, cropping,
// margins, rounded corners, colour and alpha, tinting with a blend mode,
// desaturation and blur. Every operation returns a new image (the source is
// never changed) or nothing when the size it is asked for has no pixels.
#pragma once

#include <functional>
#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

// Draws `image` (its first frame) into `rect` with the context's current
// alpha and blend mode. A resizable image draws nine-sliced: its cap insets
// keep their size and only the middle stretches or tiles. A template image
// draws as a mask filled with `tint` (black without one).
void drawImage(DrawingContext& context, const Image& image, const Rect& rect,
               const std::optional<Color>& tint = std::nullopt);
// The same at a blend mode and alpha of its own, restored afterwards.
void drawImage(DrawingContext& context, const Image& image, const Rect& rect, BlendMode mode, double alpha);

// An image context: `draw` paints into a fresh context of `size` points at
// `scale` (opaque contexts start black, others transparent) and the result
// is its picture. Empty when the size has no pixels.
ImagePtr renderImage(Size size, double scale, bool opaque, const std::function<void(DrawingContext&)>& draw);

// An image of `size` filled with `color` (not opaque). Small fills of a
// plain colour are made once and given again to later askers.
ImagePtr imageWithColor(const Color& color, Size size, double scale);
// The image drawn into (0, 0, size) at its own scale; the aspect ratio is not kept.
ImagePtr resizedImage(const Image& image, Size size);
// The part of the image under `rect` (in points), at the image's scale.
ImagePtr croppedImage(const Image& image, const Rect& rect);
// The image with transparent margins; same scale and rendering mode.
ImagePtr imageWithInsets(const Image& image, const EdgeInsets& insets);
// The image clipped to the rounded rectangle `clip` whose corners are
// ellipses of radii (cornerWidth, cornerHeight), drawn into a context of
// `size` at `scale`; outside the clip is transparent.
ImagePtr roundedImage(const Image& image, Size size, double scale, const Rect& clip, double cornerWidth,
                      double cornerHeight);
// The rounded-rectangle path with elliptical corners of radii (ow, oh); a
// plain rectangle when either is 0.
Path roundedRectPath(const Rect& rect, double ow, double oh);
// A copy drawn at `alpha` opacity (blend mode multiply over transparent, as
// fading does), at `scale`.
ImagePtr imageWithAlpha(const Image& image, double alpha, double scale);
// A copy with an alpha channel (the receiver itself when it has one), scale 1.
ImagePtr imageWithAlphaChannel(const ImagePtr& image);
// `color` filled into the image's rectangle, then the image drawn over it with
// `mode` at alpha 1: with DestinationIn the image's shape cuts the colour out.
ImagePtr tintedImage(const Image& image, const Color& color, BlendMode mode);
// A grey copy: each pixel's luma (Rec. 709 weights) in all three channels,
// alpha kept; same pixels, at `scale` (1 unless given).
ImagePtr desaturatedImage(const Image& image, double scale = 1);
// A blurred copy: a Gaussian of standard deviation `radius` points
// (approximated by three box blurs), the saturation multiplied by
// `saturation`, then `tint` laid over the result inside the image's shape.
ImagePtr blurredImage(const Image& image, double radius, const std::optional<Color>& tint = std::nullopt,
                      double saturation = 1);

}  // namespace platform::ui

CARDSERVICES_API_END
