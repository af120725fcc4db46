// Image forms the older buttons use: a named image stretched from its
// middle as a button background, and an image at a lower opacity.
#pragma once

#include <string_view>

#include "platform/ui/image/Image.h"

namespace ui::detail {
// The main bundle's image, stretchable from its middle point; empty when missing.
platform::ui::ImagePtr buttonImageWithImageName(std::string_view name);
// A copy with every pixel's alpha multiplied by `alpha`; empty for an empty image.
platform::ui::ImagePtr imageWithAlpha(const platform::ui::ImagePtr& image, double alpha);
}  // namespace ui::detail
