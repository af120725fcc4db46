// libFuzzer target: vector animation data (Lottie JSON) as the app plays
// it: through the check that guards the player, and what the check lets
// through into the player, whose drawing process reads the document the
// check wrote: loaded, and its first, middle and last frames drawn. The
// renderer runs in that process, under its limits: a frame that takes too
// long or too much memory ends the process and the animation, which is
// what the app does with it, not a finding. A finding is a fault of the
// application's own side: the check, the player, or their memory and time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "vizlets/render/ORVOVizletMediaViews.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto player = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    if (!player->loadAnimationData(std::string(reinterpret_cast<const char*>(bytes), size), "fuzz")) return 0;
    constexpr double side = 32;
    const std::size_t frames = player->totalFrames();
    for (std::size_t frame : std::vector<std::size_t>{0, frames / 2, frames ? frames - 1 : 0}) {
        player->drawFrame(frame, {side, side});
    }
    return 0;
}
