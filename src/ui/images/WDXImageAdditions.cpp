/*
 * Helpers that pick launch images and derive new images from existing ones, leaving the drawing to
 * the platform's image operations. What they add is the geometry, the scale and the treatment of a
 * null image. Resizing and cropping treat null as a caller error and raise an assertion failure,
 * while the rounded corner, button and alpha level helpers quietly return null.
 */
#include "ui/images/WDXImageAdditions.h"

#include <algorithm>
#include <cmath>

#include "platform/core/AssertionHandler.h"
#include "platform/device/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/image/ImageOperations.h"
#include "ui/additions/DeviceHelpers.h"

using platform::ui::ImagePtr;

// The pad check comes first, then phone sizes from largest to smallest, with a plain name as the
// last resort. Orientation matters only for pads and the 5.5 inch phone; any value other than the
// two landscape ones counts as portrait there.
std::string wdx_launchImageNameForOrientation(int orientation) {
    const bool landscape =
        orientation == WDXInterfaceOrientationLandscapeLeft || orientation == WDXInterfaceOrientationLandscapeRight;
    const auto& screen = platform::ui::Application::shared().screen();
    if (platform::Device::current().userInterfaceIdiom() == platform::Device::Idiom::Pad) {
        return landscape ? "LaunchImage-700-Landscape" : "LaunchImage-700-Portrait";
    }
    if (wdx_is5_5InchIPhone(screen))
        return landscape ? "LaunchImage-800-Landscape-736h" : "LaunchImage-800-Portrait-736h";
    if (wdx_is4_7InchIPhone(screen)) return "LaunchImage-800-667h";
    if (wdx_is4InchIPhone(screen)) return "LaunchImage-700-568h";
    return "LaunchImage-700";
}

ImagePtr wdx_launchImageForOrientation(int orientation) {
    return platform::ui::Image::named(wdx_launchImageNameForOrientation(orientation));
}

ImagePtr wdx_resizeImage(const ImagePtr& image, platform::ui::Size size) {
    if (!image) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "image");
        return nullptr;
    }
    return platform::ui::resizedImage(*image, size);
}

ImagePtr wdx_cropImage(const ImagePtr& image, const platform::ui::Rect& cropRect) {
    if (!image) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "image");
        return nullptr;
    }
    return platform::ui::croppedImage(*image, cropRect);
}

// The drawing callback is empty, so nothing is painted; the pixel size follows the screen scale.
ImagePtr wdx_clearImageOfSize(platform::ui::Size size) {
    return platform::ui::renderImage(size, platform::ui::Application::shared().screen().scale, false,
                                     [](platform::ui::DrawingContext&) {});
}

ImagePtr wdx_roundedCornerImage(const ImagePtr& image, int cornerSize, int borderSize) {
    if (!image) return nullptr;
    // Sizes in points at the receiver's scale: the copy has the receiver's
    // pixels, whatever its scale.
    const platform::ui::Size size = image->size();
    const double b = borderSize, c = cornerSize;
    // The border is taken off on both sides, hence the factor 2: a 100 by 60 image with border 5
    // is clipped to a 90 by 50 area at (5, 5), while the result stays 100 by 60.
    const platform::ui::Rect clip(b, b, size.width - 2 * b, size.height - 2 * b);
    return platform::ui::roundedImage(*image, size, image->scale(), clip, c, c);
}

void wdx_addRoundedRectToPath(const platform::ui::Rect& rect, platform::ui::Path& path, double ovalWidth,
                              double ovalHeight) {
    path.addPath(platform::ui::roundedRectPath(rect, ovalWidth, ovalHeight));
}

ImagePtr wdx_buttonImageWithImage(const ImagePtr& image) {
    if (!image) return nullptr;
    const platform::ui::Size size = image->size();
    // The caps meet around a one point strip that stretches. A height of 20 gives top 10 and
    // bottom 20 - 10 - 1 = 9; a height of 21 rounds 10.5 up to 11 and again leaves 9.
    const double top = std::round(static_cast<float>(size.height / 2));
    const double left = std::round(static_cast<float>(size.width / 2));
    // For very small images the subtraction goes below zero, and the clamp keeps the inset valid:
    // height 1 gives top 1 and 1 - 1 - 1 = -1, which becomes 0.
    const double bottom = std::max(0.0, size.height - top - 1);
    const double right = std::max(0.0, size.width - left - 1);
    return image->resizableImageWithCapInsets(platform::ui::EdgeInsets{top, left, bottom, right});
}

ImagePtr wdx_buttonImageWithImageName(const std::string& name) {
    return wdx_buttonImageWithImage(platform::ui::Image::named(name));
}

bool wdx_hasAlpha(const platform::ui::Image& image) { return image.hasAlpha(); }

ImagePtr wdx_imageWithAlpha(const ImagePtr& image) { return platform::ui::imageWithAlphaChannel(image); }

ImagePtr wdx_imageWithAlpha(const ImagePtr& image, double alpha) {
    if (!image) return nullptr;
    // Rendered at the screen's scale, not the image's own, so the pixel size can differ from the
    // source when the two scales differ.
    return platform::ui::imageWithAlpha(*image, alpha, platform::ui::Application::shared().screen().scale);
}
