// The check a vector animation (Lottie JSON) passes before the player
// decodes it. The player builds one object for every layer, mask and shape
// item, repeats a repeater's content once per copy and a precomposition
// once per layer that shows it, so a few hundred bytes can ask it for
// billions of objects; it also reads image files named by the animation and
// trusts counts the file states.
//
// The player (librlottie) has a JSON reader of its own that reads texts
// differently from ours: keys and strings end at a NUL, numbers may round
// otherwise, an image's data URL is cut at its first comma. So the player
// never reads the text it was sent. The platform reader (depth bounded)
// reads it once, and the animation is written out again from that tree:
// every key and string as read, NUL refused; numbers in plain forms both
// readers take alike; embedded images decoded by our own bounded decoders
// and handed on as what they decoded: a grey or YCbCr JPEG as a lossless
// baseline copy of its coefficients (the player's reader takes those alike,
// and the document stays near the size it came in), any other image as a
// PNG of its pixels. The check then reads that document, which is the one
// the player gets, and refuses what passes the bounds below, naming the
// first bound passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo::detail {

// The bounds, with the worst case each allows measured on the player.
struct VectorAnimationLimits {
    // Bytes of the JSON text.
    std::size_t maxBytes = 2u << 20;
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
    std::size_t maxImagePixels = 4u << 20;
    // Any number of the file, by magnitude. Real animations keep their
    // coordinates, sizes and frame numbers well within it; the player's
    // rasteriser walks a path's whole length, so a path a million times the
    // canvas costs it seconds a frame.
    double maxMagnitude = 1e6;
};

// What the player builds of an accepted animation, as the check counts it
// (every repeater copy and every use of a precomposition counted). The
// player builds no more: it may build less where it drops what it cannot
// use (a layer without a transform) or draws nothing (a fill that is
// transparent at a frame).
struct VectorAnimationCounts {
    double layers = 0;       // layers, those shown by precompositions at each use
    double masks = 0;        // masks of those layers
    double paints = 0;       // fills, strokes and solid layers: what a frame draws
    double imageLayers = 0;  // image layers
    // Width and height in pixels of each embedded image, in file order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> images;
    // Where each image's data URL lies in the document (offset and length
    // of the text between its quotes), in file order.
    std::vector<std::pair<std::size_t, std::size_t>> imageTexts;
};

struct CheckedVectorAnimation {
    // Why the animation is refused; nothing when it is accepted.
    std::optional<std::string> refusal;
    // The document the player is to read (empty when refused).
    std::string document;
    VectorAnimationCounts counts;
};

// Reads, writes out again and checks the animation.
CheckedVectorAnimation checkVectorAnimation(std::string_view json, const VectorAnimationLimits& limits = {});

// Nothing when the animation keeps the bounds; otherwise why it does not.
std::optional<std::string> vectorAnimationRefusal(std::string_view json, const VectorAnimationLimits& limits = {});

}  // namespace orvo::detail
