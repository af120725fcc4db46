// Vector animation files (Lottie JSON) made to measure: small pieces to
// build animations at and past the player's bounds, for the tests and the
// benchmark.
#pragma once

#include <string>

namespace animtest {

inline std::string repeat(const std::string& item, std::size_t count, const std::string& separator = ",") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += (i ? separator : "") + item;
    return out;
}

// An animation of `layers` (a JSON list's inside) and `assets`, on a 64 x 64
// canvas with 30 frames at 30 a second unless `fields` says otherwise
// (librlottie reads no animation without a version "v").
inline std::string animation(const std::string& layers, const std::string& assets = "",
                             const std::string& fields = R"("v":"5.5.2","w":64,"h":64,"ip":0,"op":30,"fr":30)") {
    return "{" + fields + R"(,"assets":[)" + assets + R"(],"layers":[)" + layers + "]}";
}

// Layers shown from frame 0 on, at full opacity (librlottie draws a layer
// without a transform "ks" fully transparent). Each holds kLayerNumbers
// numbers of its own, and `extra`.
inline const std::string kTransform =
    R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[0,0,0]},"a":{"a":0,"k":[0,0,0]},)"
    R"("s":{"a":0,"k":[100,100,100]}})";
inline constexpr int kLayerNumbers = 20;
inline std::string shapeLayer(const std::string& shapes) {
    return R"({"ty":4,"ip":0,"op":100000,"st":0,)" + kTransform + R"(,"shapes":[)" + shapes + "]}";
}
inline std::string precompLayer(const std::string& id, const std::string& extra = "") {
    return R"({"ty":0,"ip":0,"op":100000,"st":0,)" + kTransform + R"(,"w":64,"h":64,"refId":")" + id + "\"" + extra +
           "}";
}
inline std::string precomp(const std::string& id, const std::string& layers) {
    return R"({"id":")" + id + R"(","layers":[)" + layers + "]}";
}
inline std::string group(const std::string& items) { return R"({"ty":"gr","it":[)" + items + "]}"; }
inline std::string repeater(const std::string& copies) { return R"({"ty":"rp","c":{"a":0,"k":)" + copies + "}}"; }
// A fill without numbers (a shape item that costs one built item).
inline std::string bareFill() { return R"({"ty":"fl"})"; }
// A 20 x 20 red square at the canvas's centre.
inline std::string redSquare() {
    return R"({"ty":"rc","d":1,"p":{"a":0,"k":[32,32]},"s":{"a":0,"k":[20,20]},"r":{"a":0,"k":0}},)"
           R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100},"r":1})";
}

// The hostile file of the report: a repeater of a billion copies.
inline std::string billionCopies() {
    return animation(shapeLayer(group(redSquare() + "," + repeater("1e9"))), "",
                     R"("v":"5.7.4","fr":30,"ip":0,"op":60,"w":200,"h":200,"nm":"rp")");
}

// Files whose frames cost the renderer more than any model of it said, each
// within the check's bounds. A square of 90 points on a 100-point canvas,
// stroked with dashes and gaps of `dash` points (1e-6: billions of dashes).
inline std::string dashedSquare(const std::string& dash = "1e-6") {
    return animation(
        shapeLayer(R"({"ty":"rc","d":1,"p":{"a":0,"k":[50,50]},"s":{"a":0,"k":[90,90]},"r":{"a":0,"k":0}},)"
                   R"({"ty":"st","c":{"a":0,"k":[0,0,1,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":2},"lc":1,"lj":1,)"
                   R"("d":[{"n":"d","v":{"a":0,"k":)" +
                   dash + R"(}},{"n":"g","v":{"a":0,"k":)" + dash + "}}]}"),
        "", R"("v":"5.5.2","w":100,"h":100,"ip":0,"op":30,"fr":30)");
}

// A square stroked `width` points wide (50000: one frame spins the
// rasteriser for minutes).
inline std::string wideStroke(const std::string& width = "50000") {
    return animation(
        shapeLayer(R"({"ty":"rc","d":1,"p":{"a":0,"k":[50,50]},"s":{"a":0,"k":[60,60]},"r":{"a":0,"k":0}},)"
                   R"({"ty":"st","c":{"a":0,"k":[0,0,1,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":)" +
                   width + R"(},"lc":1,"lj":1})"),
        "", R"("v":"5.5.2","w":100,"h":100,"ip":0,"op":30,"fr":30)");
}

// `pairs` full-canvas track mattes, each over a full-canvas layer, on a
// canvas of 2048 points: every pair draws two frames of its own.
inline std::string mattes(int pairs) {
    const std::string square =
        R"({"ty":"rc","d":1,"p":{"a":0,"k":[1024,1024]},"s":{"a":0,"k":[2048,2048]},"r":{"a":0,"k":0}},)"
        R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100},"r":1})";
    std::string layers;
    for (int i = 0; i < pairs; ++i) {
        std::string layer = shapeLayer(square);
        layers += (i ? "," : "") + layer.substr(0, layer.size() - 1) + R"(,"td":1},)" +
                  layer.substr(0, layer.size() - 1) + R"(,"tt":1})";
    }
    return animation(layers, "", R"("v":"5.5.2","w":2048,"h":2048,"ip":0,"op":30,"fr":30)");
}

// A zigzag path of `vertices` points across a 100-point canvas, stroked
// with dashes and gaps of `dash` points.
inline std::string dashedZigzag(int vertices, const std::string& dash = "1") {
    std::string points, tangents;
    for (int i = 0; i < vertices; ++i) {
        points += std::string(i ? "," : "") + "[" + std::to_string(i % 100) + "," + (i % 2 ? "90" : "10") + "]";
        tangents += std::string(i ? "," : "") + "[0,0]";
    }
    return animation(shapeLayer(R"({"ty":"sh","ks":{"a":0,"k":{"c":false,"i":[)" + tangents + R"(],"o":[)" + tangents +
                                R"(],"v":[)" + points + "]}}}," +
                                R"({"ty":"st","c":{"a":0,"k":[0,0,1,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":1},)"
                                R"("lc":1,"lj":1,"d":[{"n":"d","v":{"a":0,"k":)" +
                                dash + R"(}},{"n":"g","v":{"a":0,"k":)" + dash + "}}]}"),
                     "", R"("v":"5.5.2","w":100,"h":100,"ip":0,"op":30,"fr":30)");
}

}  // namespace animtest
