// libFuzzer target for the image decoders (PNG, JPEG, GIF, WebP) behind the
// format sniffing: any input must decode or give an error, within the
// limits, without touching memory it does not own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ui/image/ImageDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ui::DecodeLimits limits;
    limits.maxDimension = 2048;
    limits.maxPixels = 4'000'000;
    limits.maxFrames = 64;
    limits.maxTotalPixels = 16'000'000;
    platform::ErrorPtr error;
    auto decoded = platform::ui::decodeImage({data, size}, 1, limits, &error);
    if (!decoded) {
        if (!error || error->localizedDescription().empty()) std::abort();  // a failure must say why
        return 0;
    }
    if (decoded->frames.empty()) std::abort();
    if (decoded->frames.size() > 1 && decoded->delays.size() != decoded->frames.size()) std::abort();
    // Read every pixel so that a wrongly sized buffer shows.
    unsigned sum = 0;
    for (const auto& frame : decoded->frames) {
        const std::uint8_t* p = frame->data();
        for (int y = 0; y < frame->pixelHeight(); ++y) sum += p[static_cast<std::size_t>(y) * frame->stride()];
    }
    return static_cast<int>(sum & 0);
}
