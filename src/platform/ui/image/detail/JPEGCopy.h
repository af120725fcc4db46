// A JPEG's DCT coefficients written again as a baseline JPEG: the same
// pixels to any reader, in one interleaved scan, with no marker but JFIF's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/core/Error.h"
#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {

// The copy of `data`, read under the same limits (size, scans) as
// decodeImage. Nothing, with `error` set, when the data does not read within
// them; nothing without an error when the image's colours are neither grey
// nor YCbCr (RGB, CMYK, YCCK), which readers take in different ways.
std::optional<std::vector<std::uint8_t>> baselineJPEGCopy(std::span<const std::uint8_t> data,
                                                          const DecodeLimits& limits, platform::ErrorPtr* error);

}  // namespace platform::ui::detail
