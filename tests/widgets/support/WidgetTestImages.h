// Encoded test pictures made in memory: a plain-colour PNG or JPEG of any
// size (the toolkit's encoders) and a hand-written two-frame GIF89a.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/Value.h"

namespace widgets_test {

std::shared_ptr<const platform::Bytes> pngOfSize(int width, int height, std::uint32_t rgb = 0x3366CC);
std::shared_ptr<const platform::Bytes> jpegOfSize(int width, int height, std::uint32_t rgb = 0x3366CC);
// A width × height canvas with two 1 × 1 frames of 0.1 s each.
std::shared_ptr<const platform::Bytes> twoFrameGIF(int width, int height);

}  // namespace widgets_test
