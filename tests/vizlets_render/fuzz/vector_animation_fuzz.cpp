// libFuzzer target: vector animation data (Lottie JSON) through the check
// that guards the player, and whatever the check lets through into
// librlottie: loaded, and its first, middle and last frames rendered on a
// small surface. The check's bounds must keep every accepted input within
// the run's time and memory limits.
#include <rlottie.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vizlets/render/detail/VectorAnimationCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string json(reinterpret_cast<const char*>(bytes), size);
    if (orvo::detail::vectorAnimationRefusal(json)) return 0;
    auto animation = rlottie::Animation::loadFromData(json, "fuzz", "", false);
    if (!animation) return 0;
    constexpr std::size_t side = 32;
    std::vector<std::uint32_t> pixels(side * side);
    rlottie::Surface surface(pixels.data(), side, side, side * sizeof(std::uint32_t));
    const std::size_t frames = animation->totalFrame();
    for (std::size_t frame : {std::size_t(0), frames / 2, frames ? frames - 1 : 0})
        animation->renderSync(frame, surface);
    return 0;
}
