// The older image operations: the launch image for the device and
// orientation, resizing, cropping, a transparent image, rounded corners, a
// stretchable button background, and adding an alpha channel or fading.
// No state; main thread with the rest of the drawing work.
#pragma once

#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

// The platform's interface orientations; 3 and 4 are the landscape ones.
enum WDXInterfaceOrientation : int {
    WDXInterfaceOrientationUnknown = 0,
    WDXInterfaceOrientationPortrait = 1,
    WDXInterfaceOrientationPortraitUpsideDown = 2,
    WDXInterfaceOrientationLandscapeLeft = 3,
    WDXInterfaceOrientationLandscapeRight = 4,
};

// The launch image's name for the current device and the orientation.
std::string wdx_launchImageNameForOrientation(int orientation);
// The main bundle's image of that name; null when the app has none.
platform::ui::ImagePtr wdx_launchImageForOrientation(int orientation);

// The image drawn into (0, 0, size) at its own scale, aspect ratio not kept.
// A null image is a caller error ("image") and gives null.
platform::ui::ImagePtr wdx_resizeImage(const platform::ui::ImagePtr& image, platform::ui::Size size);
// The part under the rectangle (points), at the image's scale. A null image
// is a caller error ("image") and gives null.
platform::ui::ImagePtr wdx_cropImage(const platform::ui::ImagePtr& image, const platform::ui::Rect& cropRect);
// A transparent image of that size at the main screen's scale.
platform::ui::ImagePtr wdx_clearImageOfSize(platform::ui::Size size);

// A copy clipped to the rounded rectangle inset by `borderSize` points with
// corners of `cornerSize` points; outside is transparent. The copy keeps
// the receiver's size and scale (its pixels) and is premultiplied.
platform::ui::ImagePtr wdx_roundedCornerImage(const platform::ui::ImagePtr& image, int cornerSize, int borderSize);
// Adds a rectangle with elliptical corners of radii (ovalWidth, ovalHeight)
// to the path; a plain rectangle when either is 0.
void wdx_addRoundedRectToPath(const platform::ui::Rect& rect, platform::ui::Path& path, double ovalWidth,
                              double ovalHeight);

// The named image made resizable around its middle point: cap insets top =
// height / 2 and left = width / 2 (rounded half away from zero), bottom and
// right the rest less one point, never below 0.
platform::ui::ImagePtr wdx_buttonImageWithImageName(const std::string& name);
platform::ui::ImagePtr wdx_buttonImageWithImage(const platform::ui::ImagePtr& image);

// True when the bitmap carries an alpha channel.
bool wdx_hasAlpha(const platform::ui::Image& image);
// The receiver when it has alpha, else a copy with an alpha channel (scale 1).
platform::ui::ImagePtr wdx_imageWithAlpha(const platform::ui::ImagePtr& image);
// A copy drawn at that opacity, at the main screen's scale.
platform::ui::ImagePtr wdx_imageWithAlpha(const platform::ui::ImagePtr& image, double alpha);

CARDSERVICES_API_END
