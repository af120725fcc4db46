// The check a vector animation (Lottie JSON) passes before the player
// decodes it. The player builds one object for every layer, mask and shape
// item, repeats a repeater's content once per copy and a precomposition
// once per layer that shows it, so a few hundred bytes can ask it for
// billions of objects; it also reads image files named by the animation and
// trusts counts the file states. The check reads the text once (the
// platform JSON reader, depth bounded) and refuses what passes the bounds
// below, naming the first bound passed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::detail {

// The bounds, with the worst case each allows measured on the player.
struct VectorAnimationLimits {
    // Bytes of the JSON text.
    std::size_t maxBytes = 4u << 20;
    // Nesting of JSON arrays and objects (about 40 levels of shape groups).
    std::size_t maxDepth = 100;
    // Layers in the file, those of precompositions included, each counted once.
    std::size_t maxLayers = 1000;
    // Shape items in the file, each counted once.
    std::size_t maxShapes = 10000;
    // Copies of one repeater.
    double maxRepeaterCopies = 1000;
    // Copies of repeaters multiplied through nesting (groups and
    // precompositions included): the times the deepest content is built.
    double maxRepeaterProduct = 10000;
    // Layers, masks and shape items the player builds: every repeater copy
    // and every use of a precomposition counted.
    double maxBuiltItems = 20000;
    // The numbers those built items hold, counted the same way (path
    // vertices, keyframes, colours): what the copies cost in memory.
    double maxBuiltValues = 2'000'000;
    // Precompositions shown inside precompositions.
    std::size_t maxPrecompDepth = 16;
    // Frames from the in point to the out point ("op" − "ip"), at least one;
    // both points lie within ±maxFrameNumber.
    double maxFrames = 36000;
    double maxFrameNumber = 1'000'000;
    // Frames a second ("fr").
    double minFrameRate = 1;
    double maxFrameRate = 120;
    // Canvas width and height ("w", "h"), of the animation and of
    // precomposition layers: 1 to maxSide points each.
    double maxSide = 4096;
    // Points of one star or polygon shape (each point is a path of its own
    // to draw at every frame).
    double maxStarPoints = 100;
    // Colour stops of one gradient.
    double maxGradientStops = 256;
    // Images embedded in the file (PNG or JPEG as data URLs that our own
    // decoders read whole; images named by file are refused): the side of
    // each and their pixels together.
    std::size_t maxImageSide = 2048;
    std::size_t maxImagePixels = 8u << 20;
    // Any number of the file, by magnitude (keeps the player's conversions
    // to integers defined).
    double maxMagnitude = 1e9;
};

// Nothing when the animation keeps the bounds; otherwise why it does not.
std::optional<std::string> vectorAnimationRefusal(std::string_view json, const VectorAnimationLimits& limits = {});

}  // namespace orvo::detail
