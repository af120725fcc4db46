// libFuzzer target: vector animation data (Lottie JSON) through the check
// that guards the player, and whatever the check lets through into
// librlottie, which reads the document the check wrote out again: loaded,
// and its first, middle and last frames built, then drawn by the player as
// the app draws them (a frame whose paths cost too much is not drawn).
// librlottie must build no more than the check counted: layers (with every
// use of a precomposition), masks, the things a frame draws (with every
// repeater copy) and images, each image at a size the check decoded. Any
// difference past those counts aborts. The check's bounds must keep every
// accepted input within the run's time and memory limits.
#include <rlottie.h>
#include <rlottiecommon.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/View.h"
#include "vizlets/render/ORVOVizletMediaViews.h"
#include "vizlets/render/detail/VectorAnimationCheck.h"

namespace {

struct Built {
    double layers = 0, masks = 0, nodes = 0, images = 0;
    std::vector<std::pair<std::size_t, std::size_t>> imageSizes;
};

void walk(const LOTLayerNode& layer, Built& built) {
    built.masks += static_cast<double>(layer.mMaskList.size);
    for (std::size_t i = 0; i < layer.mNodeList.size; ++i) {
        const LOTNode& node = *layer.mNodeList.ptr[i];
        built.nodes += 1;
        if (!node.mImageInfo.data) continue;
        built.images += 1;
        built.imageSizes.emplace_back(node.mImageInfo.width, node.mImageInfo.height);
    }
    for (std::size_t i = 0; i < layer.mLayerList.size; ++i) {
        built.layers += 1;
        walk(*layer.mLayerList.ptr[i], built);
    }
}

[[noreturn]] void differ(const char* what, double built, double counted, std::size_t frame) {
    std::fprintf(stderr, "vector_animation_fuzz: at frame %zu the player built %g %s, the check counted %g\n", frame,
                 built, what, counted);
    std::abort();
}

void compare(const Built& built, const orvo::detail::VectorAnimationCounts& counts, std::size_t frame) {
    if (built.layers > counts.layers) differ("layers", built.layers, counts.layers, frame);
    if (built.masks > counts.masks) differ("masks", built.masks, counts.masks, frame);
    double drawables = counts.paints + counts.imageLayers;
    if (built.nodes > drawables) differ("drawn things", built.nodes, drawables, frame);
    if (built.images > counts.imageLayers) differ("images", built.images, counts.imageLayers, frame);
    for (const auto& [w, h] : built.imageSizes) {
        bool checked = std::any_of(counts.images.begin(), counts.images.end(),
                                   [&, w = w, h = h](const auto& size) { return size.first == w && size.second == h; });
        if (!checked) {
            std::fprintf(stderr, "vector_animation_fuzz: the player built an image of %zu x %zu the check never read\n",
                         w, h);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    auto checked = orvo::detail::checkVectorAnimation(std::string_view(reinterpret_cast<const char*>(bytes), size));
    if (checked.refusal) return 0;
    auto animation = rlottie::Animation::loadFromData(std::move(checked.document), "fuzz", "", false);
    if (!animation) return 0;
    constexpr std::size_t side = 32;
    const std::size_t frames = animation->totalFrame();
    // The tree of a frame points into paths librlottie's rasteriser takes
    // over when it draws: every tree is read before any frame is drawn.
    std::vector<std::size_t> drawn{0, frames / 2, frames ? frames - 1 : 0};
    for (std::size_t frame : drawn) {
        Built built;
        if (const LOTLayerNode* tree = animation->renderTree(frame, side, side)) walk(*tree, built);
        compare(built, checked.counts, frame);
    }
    auto player = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    if (!player->loadAnimationData(std::string(reinterpret_cast<const char*>(bytes), size), "fuzz")) return 0;
    for (std::size_t frame : drawn) player->drawFrame(frame, {double(side), double(side)});
    return 0;
}
