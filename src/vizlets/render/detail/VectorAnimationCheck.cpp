/*
 * Decides whether a vector animation's JSON may be played and produces the document for the
 * player. checkVectorAnimation parses the text and has Rewriter write the tree out again with its
 * embedded images re-encoded, then parses that output and has Checker add up what it would make
 * the player build. Both stages fill the same counts: Rewriter the images, Checker the layers,
 * masks and paints. The first refusal ends the work and clears the document and counts. Since
 * Checker sees the rewritten text, a change in how Rewriter writes also changes what is checked.
 */
#include "vizlets/render/detail/VectorAnimationCheck.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageDecoder.h"
#include "platform/ui/image/ImageEncoder.h"
#include "platform/ui/image/detail/JPEGCopy.h"

namespace orvo::detail {
namespace {

using platform::json::Element;

bool isNumber(const Element& e) {
    // A boolean is not a number here, so `"w": true` is treated like a missing width.
    return e.kind() == Element::Kind::Int || e.kind() == Element::Kind::UInt || e.kind() == Element::Kind::Double;
}

// Whole numbers beyond 2^53 may be rounded here. Rewriter writes the rounded value, so Checker and
// the player get the same one.
double numberOf(const Element& e) { return e.toValue().doubleValue(); }

std::string text(double n) {
    // The bound keeps the cast within long long. In messages 30.0 reads "30" and 0.5 reads "0.5".
    if (std::abs(n) < 1e15 && n == std::floor(n)) return std::to_string(static_cast<long long>(n));
    // The shortest form that reads back, with a point whatever the locale.
    char buffer[32];
    // A double in its shortest form takes at most 24 characters, so the buffer suffices and the
    // error code can be ignored.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
    return std::string(buffer, end);
}

// What a list of layers or shape items makes the player build.
struct Cost {
    // Doubles, because nested repeaters multiply these: a huge count stays comparable with its
    // limit where an integer could wrap round. Checker fills the first three members by position,
    // so their order matters.
    double items = 0;
    double values = 0;
    double product = 1;  // the largest repeater product inside
    // Of the items: layers, masks, what draws, image layers.
    double layers = 0, masks = 0, paints = 0, images = 0;

    // The items built `copies` times over.
    void repeat(double copies) {
        // `product` is left alone here; the repeater case in shapesCost multiplies it separately.
        items *= copies;
        values *= copies;
        layers *= copies;
        masks *= copies;
        paints *= copies;
        images *= copies;
    }
};

// The first member of an object with that key.
std::optional<Element> member(const Element& object, std::string_view key) {
    // A non-object yields nothing, so callers can look a key up without testing the kind first.
    // Returning false from the callback ends the walk at the first match.
    std::optional<Element> found;
    if (!object.isObject()) return found;
    object.forEachMember([&](std::string_view k, const Element& e) {
        if (k != key) return true;
        found = e;
        return false;
    });
    return found;
}

// Width and height of a PNG or JPEG from its header; nothing for other data.
std::optional<std::pair<std::uint32_t, std::uint32_t>> imageSize(std::span<const std::uint8_t> d) {
    // Neither reader checks bounds; each use below comes after a size test that covers its last
    // byte. The bytes 00 00 01 00 read by be32 give 256.
    auto be16 = [&](std::size_t i) { return static_cast<std::uint32_t>(d[i] << 8 | d[i + 1]); };
    auto be32 = [&](std::size_t i) { return be16(i) << 16 | be16(i + 2); };
    static const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The width stands at bytes 16 to 19 and the height at 20 to 23, so 24 bytes are enough to
    // answer.
    if (d.size() >= 24 && std::equal(std::begin(png), std::end(png), d.begin()) &&
        std::string_view(reinterpret_cast<const char*>(d.data() + 12), 4) == "IHDR") {
        return std::make_pair(be32(16), be32(20));
    }
    if (d.size() < 4 || d[0] != 0xff || d[1] != 0xd8) return std::nullopt;
    std::size_t i = 2;
    // Steps from marker to marker until a frame header gives the size. Running out of bytes, or
    // meeting something that is not a marker, gives no size.
    while (i + 1 < d.size()) {
        if (d[i] != 0xff) return std::nullopt;
        std::uint8_t marker = d[i + 1];
        if (marker == 0xff) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length
            i += 2;
            continue;
        }
        if (marker == 0xd9 || marker == 0xda || i + 4 > d.size()) return std::nullopt;  // no frame header before data
        std::size_t length = be16(i + 2);
        // C4, C8 and CC lie within the range of frame markers but do not start a frame, so their
        // segments are skipped like other ones.
        bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame) {
            // The last byte read is i + 8. The file stores the height first, at i + 5, while the
            // pair returned is width, then height.
            if (i + 9 > d.size()) return std::nullopt;
            return std::make_pair(be16(i + 7), be16(i + 5));
        }
        // The length includes its own two bytes, so a smaller value is malformed.
        if (length < 2) return std::nullopt;
        // The two marker bytes are not part of the length: a segment at 2 with length 16 puts the
        // next marker at 2 + 2 + 16 = 20.
        i += 2 + length;
    }
    return std::nullopt;
}

// Writes the animation out again from the tree the platform reader made,
// for the player to read instead of the text that came.
class Rewriter {
public:
    // Keeps references, so the three arguments must outlive the rewriter. After a refusal `out`
    // and `counts` still hold what was written so far, and the caller has to clear them.
    Rewriter(const VectorAnimationLimits& limits, std::string& out, VectorAnimationCounts& counts)
        : limits_(limits), out_(out), counts_(counts) {}

    bool write(const Element& root) { return value(root, Place::Root); }
    const std::string& refusal() const { return refusal_; }

private:
    // Where a value stands: the images of the animation are the "p" of the
    // objects in its "assets" list, which the player reads as image sources.
    enum class Place { Root, Assets, Asset, Other };

    bool refuse(std::string why) {
        // The first reason is kept. The false result lets a caller refuse and return in one
        // statement.
        if (refusal_.empty()) refusal_ = std::move(why);
        return false;
    }

    // Appends one value and recurses into lists and objects, as deep as the parser's maxDepth let
    // the tree be. `place` follows the path Root, "assets", list entry; a "p" elsewhere, such as a
    // gradient's stop count, is written as an ordinary value.
    bool value(const Element& e, Place place) {
        switch (e.kind()) {
            case Element::Kind::Null:
                out_ += "null";
                return true;
            case Element::Kind::Bool:
                out_ += e.toValue().boolValue() ? "true" : "false";
                return true;
            case Element::Kind::Int:
            case Element::Kind::UInt:
            case Element::Kind::Double:
                number(numberOf(e));
                return true;
            case Element::Kind::String:
                return string(e.string());
            case Element::Kind::Array: {
                out_ += '[';
                // The assignments to `ok` in the callback do two jobs: they keep the outcome for
                // after the walk, and as the callback's result they stop it at the first failure.
                bool ok = true, first = true;
                e.forEachElement([&](const Element& x) {
                    if (!first) out_ += ',';
                    first = false;
                    return ok = value(x, place == Place::Assets ? Place::Asset : Place::Other);
                });
                out_ += ']';
                return ok;
            }
            case Element::Kind::Object: {
                out_ += '{';
                bool ok = true, first = true;
                e.forEachMember([&](std::string_view key, const Element& x) {
                    if (!first) out_ += ',';
                    first = false;
                    // Keys pass the same NUL test as texts, since a key cut short could become a
                    // different key for the player.
                    if (!string(key)) return ok = false;
                    out_ += ':';
                    // Applies to every asset with a "p", whether or not a layer shows it, so an
                    // unused linked image also refuses the animation.
                    if (place == Place::Asset && key == "p") return ok = image(e, x);
                    return ok = value(x, place == Place::Root && key == "assets" ? Place::Assets : Place::Other);
                });
                out_ += '}';
                return ok;
            }
        }
        return refuse("a JSON value of no known kind");
    }

    // Integers as integers, other numbers in the shortest form that reads
    // back (both readers round such a form to the same double).
    void number(double n) {
        char buffer[32];
        // Below 2^53 in magnitude a whole double converts to long long exactly: 30.0 is written as
        // 30, while 0.1 takes the other branch and stays 0.1.
        char* end = std::abs(n) < 9007199254740992.0 && n == std::floor(n)
                        ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(n)).ptr
                        : std::to_chars(buffer, buffer + sizeof buffer, n).ptr;
        out_.append(buffer, end);
    }

    // The player's reader ends a text at its first NUL, so that text would
    // be another one to it.
    bool string(std::string_view text) {
        if (text.find('\0') != std::string_view::npos) {
            std::string shown(text.substr(0, std::min<std::size_t>(text.find('\0'), 40)));
            return refuse("a text holding NUL (\"" + shown + "\\u0000...\")");
        }
        out_ += '"';
        for (char c : text) {
            // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the
            // control character test below without this cast.
            auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_ += '\\';
                out_ += c;
            } else if (u < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_ += hex[u >> 4];
                out_ += hex[u & 15];
            } else {
                out_ += c;
            }
        }
        out_ += '"';
        return true;
    }

    // An embedded image: decoded whole by our own bounded decoders from the
    // data URL's base64 payload. A grey or YCbCr JPEG is handed on as a
    // baseline copy of its coefficients, which is what is decoded here: the
    // player reads the same coefficients (in the one kind of scan every
    // reader takes), and the document grows by no more than the copy. Any
    // other image is handed on as a PNG of the pixels decoded.
    bool image(const Element& asset, const Element& path) {
        auto embedded = member(asset, "e");
        std::string_view p = path.string();
        auto comma = p.find(',');
        constexpr std::string_view base64 = ";base64";
        // The test that the comma lies at least seven characters in keeps the subtraction below
        // from wrapping. In "data:image/png;base64," the comma is at 21 and the characters 14 to
        // 20 are ";base64". The media type is not compared, because the format is told from the
        // bytes.
        if (!embedded || !isNumber(*embedded) || numberOf(*embedded) != 1 || !path.isString() ||
            p.substr(0, 5) != "data:" || comma == std::string_view::npos || comma < base64.size() ||
            p.substr(comma - base64.size(), base64.size()) != base64) {
            return refuse("an image that is not embedded as a base64 data URL");
        }
        auto data = platform::base64Decode(p.substr(comma + 1));
        auto size = data ? imageSize(*data) : std::nullopt;
        if (!size) return refuse("an embedded image that is neither PNG nor JPEG");
        // Refuses by the size in the header, before memory is spent on decoding.
        if (!withinSides(size->first, size->second)) return false;
        platform::ui::DecodeLimits decodeLimits;
        decodeLimits.maxDimension = static_cast<int>(limits_.maxImageSide);
        // One image may use the whole pixel allowance; the sum over all images is held to the same
        // limit through pixels_ further down.
        decodeLimits.maxPixels = decodeLimits.maxTotalPixels = limits_.maxImagePixels;
        decodeLimits.maxFrames = 1;
        platform::ErrorPtr error;
        // Captures `error` by reference, so the message is the one present when the lambda is
        // called, from either the copy or the decoding step.
        auto notDecoded = [&] {
            return refuse("an embedded image that does not decode: " +
                          (error ? error->localizedDescription() : std::string("?")));
        };
        std::optional<std::vector<std::uint8_t>> copy;
        if (platform::ui::sniffImageFormat(*data) == platform::ui::ImageFormat::JPEG) {
            copy = platform::ui::detail::baselineJPEGCopy(*data, decodeLimits, &error);
            // No copy and no error is not a failure: the original bytes are then decoded and
            // handed on as a PNG.
            if (!copy && error) return notDecoded();
        }
        auto decoded = platform::ui::decodeImage(copy ? *copy : *data, 1, decodeLimits, &error);
        // Frees the original bytes before the encoding below. It has to come after decodeImage,
        // which may read them.
        data.reset();
        if (!decoded || decoded->frames.size() != 1 || !decoded->frames[0]) return notDecoded();
        auto bitmap = decoded->frames[0];
        auto w = static_cast<std::uint32_t>(bitmap->pixelWidth()),
             h = static_cast<std::uint32_t>(bitmap->pixelHeight());
        // Measured again on the bitmap, because the pixel total and the counts use the decoded
        // size rather than the header's.
        if (!withinSides(w, h)) return false;
        // Widened before multiplying: 70000 x 70000 is 4.9 billion, more than 32 bits hold.
        pixels_ += std::uint64_t(w) * h;
        if (pixels_ > limits_.maxImagePixels) {
            return refuse("embedded images of more than " + std::to_string(limits_.maxImagePixels) + " pixels");
        }
        // Must be read before `copy` is reused for the PNG, or each image would be labelled a
        // JPEG.
        const bool jpeg = copy.has_value();
        if (!jpeg) {
            copy = platform::ui::pngData(*platform::ui::Image::withBitmap(bitmap), &error);
            if (!copy) return refuse("an embedded image that does not encode again");
        }
        // `images` and `imageTexts` gain one entry per image in the same order, so an index means
        // the same image in both.
        counts_.images.emplace_back(w, h);
        out_ += '"';
        // Recorded after the quote, so the range covers the data URL without its quotes. It is an
        // offset because appending may move the string's storage.
        std::size_t start = out_.size();
        out_ += jpeg ? "data:image/jpeg;base64," : "data:image/png;base64,";
        out_ += platform::base64Encode(*copy);
        counts_.imageTexts.emplace_back(start, out_.size() - start);
        out_ += '"';
        return true;
    }

    bool withinSides(std::uint32_t w, std::uint32_t h) {
        if (w == 0 || h == 0 || w > limits_.maxImageSide || h > limits_.maxImageSide) {
            return refuse("an embedded image of " + std::to_string(w) + " x " + std::to_string(h) +
                          " pixels (sides 1 to " + std::to_string(limits_.maxImageSide) + ")");
        }
        return true;
    }

    const VectorAnimationLimits& limits_;
    std::string& out_;
    VectorAnimationCounts& counts_;
    std::string refusal_;
    // Sum of the pixels of the images decoded so far, across the whole document.
    std::uint64_t pixels_ = 0;
};

// Adds up what the player would build and holds it against the limits. layersCost walks a list of
// layers and calls precompCost for precomposition layers and shapesCost for shape layers;
// precompCost calls back into layersCost for the layers inside. Each returns false once a refusal
// is recorded, and that false travels up unchanged. The tallies and cached costs are never reset,
// so one Checker serves one document.
class Checker {
public:
    explicit Checker(const VectorAnimationLimits& limits) : limits_(limits) {}

    // Returns the reason for a refusal, or nothing when the animation passes; `counts` is written
    // only in the latter case.
    std::optional<std::string> check(const Element& root, VectorAnimationCounts& counts) {
        if (!root.isObject()) return "the animation is not a JSON object";
        // Comes first because the later lookups take the first member of a name and so rely on
        // keys being unique.
        if (!checkValues(root)) return refusal_;
        auto number = [&](std::string_view key) -> std::optional<double> {
            auto e = member(root, key);
            if (!e || !isNumber(*e)) return std::nullopt;
            return numberOf(*e);
        };
        auto w = number("w"), h = number("h"), ip = number("ip"), op = number("op"), fr = number("fr");
        if (!w || !h || !ip || !op || !fr) return "the animation lacks one of \"w\", \"h\", \"ip\", \"op\" or \"fr\"";
        if (!checkCanvas(*w, *h, "the animation's")) return refusal_;
        if (*fr < limits_.minFrameRate || *fr > limits_.maxFrameRate) {
            return "frame rate " + text(*fr) + " outside " + text(limits_.minFrameRate) + " to " +
                   text(limits_.maxFrameRate);
        }
        if (std::abs(*ip) > limits_.maxFrameNumber || std::abs(*op) > limits_.maxFrameNumber) {
            return "frame numbers beyond " + text(limits_.maxFrameNumber);
        }
        // The start may be negative: from -10 to 20 makes 30 frames.
        if (*op - *ip < 1 || *op - *ip > limits_.maxFrames) {
            return text(*op - *ip) + " frames, not 1 to " + text(limits_.maxFrames);
        }
        auto layers = member(root, "layers");
        if (!layers || !layers->isArray()) return "the animation has no \"layers\" list";
        // Fills precomps_ and images_, where the cost functions look up each "refId", so it must
        // come before them.
        if (!readAssets(root)) return refusal_;
        // Every precomposition costs the player once when it is read, and
        // again at every use.
        for (const auto& [id, asset] : precomps_) {
            // Precompositions that no layer shows are measured too, so a cycle or a missing
            // reference inside one refuses the animation. The results are cached for the walk over
            // the main layers below.
            if (!precompCost(id, 1)) return refusal_;
        }
        Cost total;
        std::size_t height = 0;
        if (!layersCost(*layers, 0, total, height)) return refusal_;
        counts.layers = total.layers;
        counts.masks = total.masks;
        counts.paints = total.paints;
        counts.imageLayers = total.images;
        return std::nullopt;
    }

private:
    bool refuse(std::string why) {
        if (refusal_.empty()) refusal_ = std::move(why);
        return false;
    }

    // Every number within maxMagnitude, every key once in its object.
    bool checkValues(const Element& e) {
        bool ok = true;
        if (isNumber(e)) {
            // The magnitude is tested, so the limit holds for negative numbers as well.
            if (std::abs(numberOf(e)) > limits_.maxMagnitude) {
                return refuse("a number beyond " + text(limits_.maxMagnitude) + " (" + text(numberOf(e)) + ")");
            }
        } else if (e.isArray()) {
            e.forEachElement([&](const Element& x) { return ok = checkValues(x); });
        } else if (e.isObject()) {
            // The check reads a key's first value and the player its last:
            // an object says each key once.
            std::vector<std::string_view> keys;
            e.forEachMember([&](std::string_view key, const Element& x) {
                keys.push_back(key);
                return ok = checkValues(x);
            });
            if (!ok) return false;
            std::sort(keys.begin(), keys.end());
            auto twice = std::adjacent_find(keys.begin(), keys.end());
            if (twice != keys.end()) return refuse("the key \"" + std::string(*twice) + "\" given twice in one object");
        }
        return ok;
    }

    bool checkCanvas(double w, double h, const std::string& what) {
        if (w < 1 || h < 1 || w > limits_.maxSide || h > limits_.maxSide) {
            return refuse(what + " canvas " + text(w) + " x " + text(h) + " is outside 1 to " + text(limits_.maxSide));
        }
        return true;
    }

    // The numbers inside, the members under `skip` left out.
    static double numbersIn(const Element& e, std::string_view skip = {}) {
        // `skip` applies to the object passed in and not to those below it. {"a": [1, 2], "b":
        // {"c": 3}} counts 3, or 1 when "a" is skipped. Callers skip the members whose contents
        // they count on their own.
        if (isNumber(e)) return 1;
        double n = 0;
        if (e.isArray()) {
            e.forEachElement([&](const Element& x) {
                n += numbersIn(x);
                return true;
            });
        } else if (e.isObject()) {
            e.forEachMember([&](std::string_view k, const Element& x) {
                if (skip.empty() || k != skip) n += numbersIn(x);
                return true;
            });
        }
        return n;
    }

    // The largest magnitude of the numbers inside (0 when none).
    static double largestIn(const Element& e) {
        if (isNumber(e)) return std::abs(numberOf(e));
        double m = 0;
        if (e.isArray()) {
            e.forEachElement([&](const Element& x) {
                m = std::max(m, largestIn(x));
                return true;
            });
        } else if (e.isObject()) {
            e.forEachMember([&](std::string_view, const Element& x) {
                m = std::max(m, largestIn(x));
                return true;
            });
        }
        return m;
    }

    // The largest magnitude an animatable property takes: its value, or the
    // start and end values of its keyframes (their times left out).
    static double largestValue(const Element& property) {
        // Three forms are read: no "k", where everything inside counts; a single value; and a list
        // of plain numbers or keyframes. A keyframe {"t": 90, "s": [3], "e": [5]} gives 5, as its
        // time 90 is not a value.
        auto k = member(property, "k");
        if (!k) return largestIn(property);
        if (!k->isArray()) return largestIn(*k);
        double m = 0;
        k->forEachElement([&](const Element& e) {
            if (!e.isObject()) {
                m = std::max(m, largestIn(e));
                return true;
            }
            for (const char* key : {"s", "e"}) {
                if (auto v = member(e, key)) m = std::max(m, largestIn(*v));
            }
            return true;
        });
        return m;
    }

    bool readAssets(const Element& root) {
        auto assets = member(root, "assets");
        if (!assets) return true;
        if (!assets->isArray()) return refuse("\"assets\" is not a list");
        bool ok = true;
        assets->forEachElement([&](const Element& asset) {
            auto id = member(asset, "id");
            auto layers = member(asset, "layers");
            auto path = member(asset, "p");
            if (layers && path) return ok = refuse("an asset that is both a precomposition and an image");
            if (layers) {
                if (!layers->isArray()) return ok = refuse("a precomposition's \"layers\" is not a list");
                if (!id || !id->isString()) return ok = refuse("a precomposition without a text \"id\"");
                // emplace leaves an existing entry alone and reports false, which is how a second
                // precomposition of the same name is noticed.
                if (!precomps_.emplace(std::string(id->string()), *layers).second) {
                    return ok = refuse("two precompositions named \"" + std::string(id->string()) + "\"");
                }
            } else if (path) {
                if (!id || !id->isString()) return ok = refuse("an image without a text \"id\"");
                // Two images may share a name: Rewriter has already turned away any "p" that is
                // not an embedded image, so either one will do for a layer.
                images_.emplace(id->string());
            } else {
                return true;  // nothing is built of it
            }
            // The player keeps the last asset of a name.
            if (precomps_.count(std::string(id->string())) && images_.count(std::string(id->string()))) {
                return ok = refuse("two assets named \"" + std::string(id->string()) + "\"");
            }
            return true;
        });
        return ok;
    }

    // The cost of showing precomposition `id` at nesting `depth` (1 for a
    // layer of the animation itself), computed once.
    bool precompCost(const std::string& id, std::size_t depth, Cost* out = nullptr) {
        // Without `out` the precomposition is merely measured and cached; with it the cost of one
        // use is handed back. `depth` matters for the nesting limit, not for the cost, which is
        // why one cached cost serves all uses.
        auto tooDeep = [&] {
            return refuse("precompositions nested deeper than " + std::to_string(limits_.maxPrecompDepth));
        };
        // Tested before the walk, so that it also bounds the recursion between this method and
        // layersCost.
        if (depth > limits_.maxPrecompDepth) return tooDeep();
        auto found = precomps_.find(id);
        if (found == precomps_.end()) return refuse("a layer shows the missing precomposition \"" + id + "\"");
        auto& state = states_[id];  // map entries stay where they are
        // If A shows B and B shows A, the second call for A finds it still being visited. Without
        // this the cycle would run on until the depth limit and be reported as that.
        if (state.visiting) return refuse("precomposition \"" + id + "\" shows itself");
        if (!state.done) {
            state.visiting = true;
            Cost cost;
            std::size_t below = 0;
            bool ok = layersCost(found->second, depth, cost, below);
            state.visiting = false;
            if (!ok) return false;
            state.cost = cost;
            // A precomposition that shows no other has height 1, and one that shows it has height
            // 2.
            state.height = below + 1;
            state.done = true;
        }
        // A cached result may have been worked out at a smaller depth, so the limit is tested
        // again for this use. With a limit of 4 and a height of 3, depth 2 passes (2 - 1 + 3 = 4)
        // and depth 3 does not (5).
        if (depth - 1 + state.height > limits_.maxPrecompDepth) return tooDeep();
        if (out) *out = state.cost;
        return true;
    }

    bool add(Cost& total, const Cost& part) {
        total.items += part.items;
        total.values += part.values;
        total.layers += part.layers;
        total.masks += part.masks;
        total.paints += part.paints;
        total.images += part.images;
        // The parts stand side by side, so their repeaters do not multiply one another and the
        // largest product is enough.
        total.product = std::max(total.product, part.product);
        // Testing after each addition stops the walk as soon as a limit is passed.
        return within(total);
    }

    bool within(const Cost& cost) {
        if (cost.product > limits_.maxRepeaterProduct) {
            return refuse("repeaters that multiply to " + text(cost.product) + " copies (at most " +
                          text(limits_.maxRepeaterProduct) + ")");
        }
        if (cost.items > limits_.maxBuiltItems) {
            return refuse("more than " + text(limits_.maxBuiltItems) + " layers, masks and shapes to build");
        }
        if (cost.values > limits_.maxBuiltValues) {
            return refuse("more than " + text(limits_.maxBuiltValues) + " values to build");
        }
        return true;
    }

    // `height` becomes the deepest nesting of precompositions the layers show.
    bool layersCost(const Element& layers, std::size_t depth, Cost& total, std::size_t& height) {
        bool ok = true;
        layers.forEachElement([&](const Element& layer) {
            if (!layer.isObject()) return ok = refuse("a layer that is not an object");
            // Counts layers as they are written, since a precomposition is walked once.
            // `total.layers` counts them per use: three layers that show a precomposition of five
            // plain layers add 3 + 5 here but 3 + 15 there.
            if (++layerCount_ > limits_.maxLayers) {
                return ok = refuse("more than " + std::to_string(limits_.maxLayers) + " layers");
            }
            auto masks = member(layer, "masksProperties");
            auto type = member(layer, "ty");
            // A missing or non-numeric type becomes -1, which matches none of the cases below, so
            // such a layer costs just its own items and values.
            double ty = type && isNumber(*type) ? numberOf(*type) : -1;
            double maskCount = masks && masks->isArray() ? static_cast<double>(masks->count()) : 0;
            // The layer and its masks are the items: a layer with 2 masks makes 3. "shapes" is
            // left out of the values because shapesCost counts it for shape layers.
            Cost own{1 + maskCount, numbersIn(layer, "shapes"), 1};
            own.layers = 1;
            own.masks = maskCount;
            own.paints = ty == 1 ? 1 : 0;  // a solid layer draws its rectangle
            own.images = ty == 2 ? 1 : 0;
            if (!add(total, own)) return ok = false;
            if (ty == 0) {
                auto w = member(layer, "w"), h = member(layer, "h");
                if (w && h && isNumber(*w) && isNumber(*h) &&
                    !checkCanvas(numberOf(*w), numberOf(*h), "a precomposition layer's")) {
                    return ok = false;
                }
                auto ref = member(layer, "refId");
                if (!ref || !ref->isString()) return ok = refuse("a precomposition layer without a text \"refId\"");
                Cost inner;
                std::string id(ref->string());
                // The animation's own layers are walked at depth 0, so what they show is at depth
                // 1.
                if (!precompCost(id, depth + 1, &inner)) return ok = false;
                // The entry exists and is complete, because precompCost has just succeeded for
                // this id.
                height = std::max(height, states_[id].height);
                return ok = add(total, inner);
            }
            if (ty == 2) {
                // The player cannot draw an image layer without its image.
                auto ref = member(layer, "refId");
                // images_ holds no precomposition names, so a reference to a precomposition is
                // refused here as well.
                if (!ref || !ref->isString() || !images_.count(std::string(ref->string()))) {
                    return ok = refuse("an image layer without an embedded image");
                }
            }
            if (ty == 4) {
                auto shapes = member(layer, "shapes");
                if (!shapes) return true;
                Cost inner;
                if (!shapesCost(*shapes, inner)) return ok = false;
                return ok = add(total, inner);
            }
            return true;
        });
        return ok;
    }

    bool checkGradient(const Element& item) {
        auto g = member(item, "g");
        auto stops = g ? member(*g, "p") : std::nullopt;
        if (!stops) return true;
        // A stop count that is not a number becomes -1 and is refused by the range test.
        double p = isNumber(*stops) ? numberOf(*stops) : -1;
        if (p < 0 || p > limits_.maxGradientStops || p != std::floor(p)) {
            return refuse("a gradient of " + text(p) + " colour stops (0 to " + text(limits_.maxGradientStops) + ")");
        }
        // Each list of stop values holds the colour stops (four numbers each)
        // and then pairs of opacity stops.
        auto k = member(*g, "k");
        auto value = k ? member(*k, "k") : std::nullopt;
        bool ok = true;
        auto checkList = [&](const Element& list) {
            std::size_t n = list.isArray() ? list.count() : 0;
            // With 2 colour stops, 8 values pass and so do 12 (two opacity pairs), while 7 are too
            // few and 9 leave half a pair. The first test keeps the subtraction from wrapping.
            // Something other than a list counts as 0 values, which passes only for 0 stops.
            if (n < 4 * p || (n - static_cast<std::size_t>(4 * p)) % 2 != 0) {
                return ok = refuse("a gradient of " + text(p) + " colour stops given " + std::to_string(n) + " values");
            }
            return true;
        };
        if (!value || !value->isArray()) return refuse("a gradient without stop values");
        bool keyframed = false;
        // The first entry alone tells keyframes from plain numbers; the false result ends the walk
        // there. An empty list counts as plain.
        value->forEachElement([&](const Element& e) {
            keyframed = e.isObject();
            return false;
        });
        if (!keyframed) return checkList(*value);
        value->forEachElement([&](const Element& keyframe) {
            for (const char* key : {"s", "e"}) {
                auto list = member(keyframe, key);
                // A keyframe may lack either list; those present must each fit the stop count.
                if (list && !checkList(*list)) return false;
            }
            return true;
        });
        return ok;
    }

    // Adds the cost of a list of shape items to `total`, going in order, because a repeater
    // multiplies what `total` has gathered before it. The caller passes a fresh Cost for each
    // list, so a repeater never reaches items outside its own list.
    bool shapesCost(const Element& items, Cost& total) {
        if (!items.isArray()) return refuse("shapes that are not a list");
        bool ok = true;
        items.forEachElement([&](const Element& item) {
            if (!item.isObject()) return ok = refuse("a shape that is not an object");
            // Counts items as written, groups and repeaters included, over the whole document;
            // copies are not counted here.
            if (++shapeCount_ > limits_.maxShapes) {
                return ok = refuse("more than " + std::to_string(limits_.maxShapes) + " shapes");
            }
            auto type = member(item, "ty");
            std::string_view ty = type ? type->string() : std::string_view();
            if (ty == "gr") {
                Cost inner;
                auto it = member(item, "it");
                if (it && !shapesCost(*it, inner)) return ok = false;
                // The group is an item itself, added after its contents so that a repeater inside
                // does not multiply it.
                inner.items += 1;
                inner.values += numbersIn(item, "it");
                return ok = add(total, inner);
            }
            double own = numbersIn(item);
            if (ty == "rp") {
                // The copies repeat every item before the repeater in its list.
                auto c = member(item, "c");
                // For keyframed copies the largest value counts, as the limit must hold at every
                // frame.
                double copies = c ? largestValue(*c) : 0;
                if (copies > limits_.maxRepeaterCopies) {
                    return ok = refuse("a repeater of " + text(copies) + " copies (at most " +
                                       text(limits_.maxRepeaterCopies) + ")");
                }
                // A part of a copy counts as a whole one, so 2.5 becomes 3. No copies still count
                // as 1, since the items before the repeater are read either way.
                copies = std::max(1.0, std::ceil(copies));
                // Multiplies first and then adds the repeater itself. A group of one shape and a
                // repeater of 10 costs 1 x 10 + 1 + 1 = 12 items; a repeater of 5 after that group
                // makes it 12 x 5 + 1 = 61, with a product of 10 x 5 = 50.
                total.repeat(copies);
                total.items += 1;
                total.values += own;
                total.product *= copies;
                return ok = within(total);
            }
            if (ty == "sr") {
                auto pt = member(item, "pt");
                double points = pt ? largestValue(*pt) : 0;
                if (points > limits_.maxStarPoints) {
                    return ok = refuse("a star of " + text(points) + " points (at most " + text(limits_.maxStarPoints) +
                                       ")");
                }
                // Eight values are charged per point on top of the item's own numbers, so a star
                // of 5 points adds 40.
                own += 8 * std::ceil(points);  // the path the star makes
            }
            if ((ty == "gf" || ty == "gs") && !checkGradient(item)) return ok = false;
            Cost built{1, own, 1};
            // These four types count as paints; the others, a plain path for instance, cost an
            // item and its values but no paint.
            built.paints = ty == "fl" || ty == "st" || ty == "gf" || ty == "gs" ? 1 : 0;
            return ok = add(total, built);
        });
        return ok;
    }

    struct PrecompState {
        // True while the walk is inside this precomposition; meeting it again at that time means a
        // cycle.
        bool visiting = false;
        // `cost` and `height` hold a result only once this is set.
        bool done = false;
        Cost cost;
        std::size_t height = 0;  // 1 + the deepest nesting below
    };

    const VectorAnimationLimits& limits_;
    std::string refusal_;
    std::map<std::string, Element> precomps_;
    std::set<std::string> images_;
    std::map<std::string, PrecompState> states_;
    std::size_t layerCount_ = 0, shapeCount_ = 0;
};

}  // namespace

CheckedVectorAnimation checkVectorAnimation(std::string_view json, const VectorAnimationLimits& limits) {
    CheckedVectorAnimation result;
    // Drops the partly written document and its counts, so a refused result carries the reason
    // alone. `result` is moved from here, so the caller must return at once.
    auto refuse = [&](std::string why) {
        result.refusal = std::move(why);
        result.document.clear();
        result.counts = {};
        return std::move(result);
    };
    // Comes before parsing, so an oversized text costs no more than this comparison.
    if (json.size() > limits.maxBytes) {
        return refuse(std::to_string(json.size()) + " bytes (at most " + std::to_string(limits.maxBytes) + ")");
    }
    platform::json::ParseOptions options;
    options.maxDepth = limits.maxDepth;
    auto notJSON = [&](const platform::ErrorPtr& error) {
        return refuse("not JSON within " + std::to_string(limits.maxDepth) +
                      " levels: " + (error ? error->localizedDescription() : std::string("?")));
    };
    // The text as the platform reads it, written out again.
    platform::ErrorPtr error;
    std::string refusal;
    // Rewriting happens inside the callback, while the tree is at hand; what leaves it is the new
    // text, the image counts and a possible refusal.
    bool read = platform::json::read(json, options, &error, [&](const Element& root) {
        if (!root.isObject()) {
            refusal = "the animation is not a JSON object";
            return;
        }
        Rewriter rewriter(limits, result.document, result.counts);
        if (!rewriter.write(root)) refusal = rewriter.refusal();
    });
    // A parse failure is reported ahead of a refusal, which is meaningful only when the read
    // succeeded.
    if (!read) return notJSON(error);
    if (!refusal.empty()) return refuse(std::move(refusal));
    // The check reads what the player will.
    std::optional<std::string> checked;
    // Reads the new text under the same options, so its nesting is held to the same depth as the
    // text that came.
    read = platform::json::read(result.document, options, &error,
                                [&](const Element& root) { checked = Checker(limits).check(root, result.counts); });
    if (!read) return notJSON(error);
    if (checked) return refuse(std::move(*checked));
    return result;
}

std::optional<std::string> vectorAnimationRefusal(std::string_view json, const VectorAnimationLimits& limits) {
    // Does the full work, image decoding included, and throws the document away; a caller that
    // will also play the animation should call checkVectorAnimation once instead.
    return checkVectorAnimation(json, limits).refusal;
}

}  // namespace orvo::detail
