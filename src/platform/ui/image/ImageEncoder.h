// Encoding images as PNG (libpng) and JPEG (libjpeg). Both write the image's
// first frame at its pixel size; JPEG has no alpha channel, so transparent
// pixels come out as their premultiplied colour over black.
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

std::optional<platform::Bytes> pngData(const Image& image, platform::ErrorPtr* error = nullptr);
// `quality` from 0 (smallest) to 1 (best); values outside are clamped.
std::optional<platform::Bytes> jpegData(const Image& image, double quality, platform::ErrorPtr* error = nullptr);

}  // namespace platform::ui

CARDSERVICES_API_END
