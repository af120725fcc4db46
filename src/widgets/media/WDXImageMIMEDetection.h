// Image type detection by the first bytes of encoded data, and the
// animated-image view's operation that shows such data: a GIF as an
// animation, anything else as a still image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/controls/AnimatedImageView.h"

CARDSERVICES_API_BEGIN

// Encoded image bytes shared between their owner and the pages showing
// them (nullptr: no data).
using WDXImageData = std::shared_ptr<const platform::Bytes>;

// FF D8 FF followed by an application marker (E0 to EF).
bool wdx_isJPEG(std::span<const std::uint8_t> data);
// 89 'P' 'N' 'G'.
bool wdx_isPNG(std::span<const std::uint8_t> data);
// "GIF89a" or "GIF87a".
bool wdx_isGIF(std::span<const std::uint8_t> data);
// "image/jpeg", "image/png" or "image/gif", tried in that order; empty when
// no test passes.
std::optional<std::string> wdx_MIMEType(std::span<const std::uint8_t> data);

// Clears the view's image, then shows the data: animated when it is a GIF,
// otherwise the still image decoded from it (nothing when undecodable).
void wdx_setImageWithData(platform::ui::AnimatedImageView& view, std::span<const std::uint8_t> data);

CARDSERVICES_API_END
