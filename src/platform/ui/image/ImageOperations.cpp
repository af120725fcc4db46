/*
 * Draws images into a context and builds new images by drawing or by working on pixels. Most
 * operations go through renderImage, which opens a fresh bitmap context, runs a drawing callback
 * and wraps the snapshot; the callbacks mostly call drawImage, which resolves template tinting
 * first and then either stretches the bitmap or slices it in nine. Desaturation and blur instead
 * read and write premultiplied pixels directly, and must keep each colour channel no larger than
 * its alpha. The one state shared between calls is the mutex-guarded cache of small colour fills.
 */
#include "platform/ui/image/ImageOperations.h"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/ThreadAnnotations.h"

namespace platform::ui {
namespace {

// Most tiles drawn for one of the nine pieces; a piece that would need more is stretched once
// instead.
constexpr int kMaxTiles = 4096;

// A bitmap of the template's shape filled with `tint`.
std::shared_ptr<const Bitmap> templateBitmap(const Bitmap& source, const Color& tint) {
    auto out = Bitmap::make(source.pixelWidth(), source.pixelHeight(), source.scale(), false);
    if (!out) return nullptr;
    cairo_t* cr = cairo_create(out->surface());
    cairo_set_source_rgba(cr, tint.red, tint.green, tint.blue, tint.alpha);
    // Only the source's alpha counts here: the tint is painted through it, and the source's own
    // colours are ignored.
    cairo_mask_surface(cr, source.surface(), 0, 0);
    cairo_destroy(cr);
    return out;
}

// The pixels of `src` (points) of the image as a bitmap of their own, so that
// stretching a piece never samples its neighbours.
std::shared_ptr<Bitmap> pieceBitmap(const Bitmap& bitmap, double scale, const Rect& src) {
    // The edges are rounded, not the widths, so neighbouring pieces meet without a gap or overlap:
    // at scale 2 an edge at 5.25 points is pixel 11 both as the end of one piece and as the start
    // of the next.
    int x0 = static_cast<int>(std::lround(src.origin.x * scale));
    int y0 = static_cast<int>(std::lround(src.origin.y * scale));
    int x1 = std::min(bitmap.pixelWidth(), static_cast<int>(std::lround((src.origin.x + src.size.width) * scale)));
    int y1 = std::min(bitmap.pixelHeight(), static_cast<int>(std::lround((src.origin.y + src.size.height) * scale)));
    // A piece thinner than a pixel can round to zero width or height here; the caller skips a
    // piece that could not be made.
    auto piece = Bitmap::make(x1 - x0, y1 - y0, scale, bitmap.opaque());
    if (!piece) return nullptr;
    const std::uint8_t* from = bitmap.data();
    std::uint8_t* to = piece->data();
    for (int y = y0; y < y1; ++y) {
        std::memcpy(to + static_cast<std::size_t>(y - y0) * piece->stride(),
                    from + static_cast<std::size_t>(y) * bitmap.stride() + static_cast<std::size_t>(x0) * 4,
                    static_cast<std::size_t>(x1 - x0) * 4);
    }
    // The pixels were written directly and not through cairo, so the surface has to be told before
    // it is drawn from.
    piece->markDirty();
    return piece;
}

// Cuts the image at its cap insets into a 3 by 3 grid and draws each piece into the matching cell
// of the destination. Source and destination edges are in points; pieceBitmap turns the source
// edges into pixels.
void drawNineSliced(DrawingContext& ctx, const Image& image, const Bitmap& bitmap, const Rect& rect) {
    Size size = image.size();
    EdgeInsets caps = image.capInsets();
    // The left and top caps take their share first and the opposite ones get what remains, so the
    // cut lines never cross: for a width of 20, caps of 15 and 10 become 15 and 5.
    caps.left = std::min(caps.left, size.width);
    caps.right = std::min(caps.right, size.width - caps.left);
    caps.top = std::min(caps.top, size.height);
    caps.bottom = std::min(caps.bottom, size.height - caps.top);
    // Caps wider than the destination shrink in proportion.
    double w = rect.size.width, h = rect.size.height;
    double capW = caps.left + caps.right, capH = caps.top + caps.bottom;
    // Each axis shrinks on its own. Caps of 12 and 8 in a destination 10 wide get the factor 0.5
    // and draw 6 and 4 wide, which leaves the middle column no width, so it is skipped below.
    double fx = capW > w && capW > 0 ? w / capW : 1, fy = capH > h && capH > 0 ? h / capH : 1;
    double srcX[4] = {0, caps.left, size.width - caps.right, size.width};
    double srcY[4] = {0, caps.top, size.height - caps.bottom, size.height};
    double x0 = rect.origin.x, y0 = rect.origin.y;
    double dstX[4] = {x0, x0 + caps.left * fx, x0 + w - caps.right * fx, x0 + w};
    double dstY[4] = {y0, y0 + caps.top * fy, y0 + h - caps.bottom * fy, y0 + h};
    bool tile = image.resizingMode() == Image::ResizingMode::Tile;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i) {
            Rect src(srcX[i], srcY[j], srcX[i + 1] - srcX[i], srcY[j + 1] - srcY[j]);
            Rect dst(dstX[i], dstY[j], dstX[i + 1] - dstX[i], dstY[j + 1] - dstY[j]);
            if (src.size.width <= 0 || src.size.height <= 0 || dst.size.width <= 0 || dst.size.height <= 0) continue;
            auto piece = pieceBitmap(bitmap, image.scale(), src);
            if (!piece) continue;
            // Corners keep their size; edges and the middle stretch, or tile
            // along the directions in which they grow.
            bool tileX = tile && i == 1, tileY = tile && j == 1;
            // A step is the size of one drawn copy: the piece's natural size in points where it
            // tiles, the whole cell where it stretches, so that the loops below then run once.
            double stepX = tileX ? src.size.width : dst.size.width;
            double stepY = tileY ? src.size.height : dst.size.height;
            // Tiles of 1 by 1 point in a 100 by 100 cell would take 10000 draws, so that cell is
            // drawn as one stretched copy; 64 by 64 of them is exactly 4096 and still tiles.
            if (std::ceil(dst.size.width / stepX) * std::ceil(dst.size.height / stepY) > kMaxTiles) {
                stepX = dst.size.width;
                stepY = dst.size.height;
            }
            bool clip = stepX < dst.size.width || stepY < dst.size.height;
            if (clip) {
                ctx.save();
                ctx.clipToRect(dst);
            }
            // The small tolerance keeps rounding errors in the summed steps from starting one more
            // tile at the far edge. A cell 100 wide with a step of 30 gets copies at 0, 30, 60 and
            // 90.
            for (double ty = dst.origin.y; ty < dst.origin.y + dst.size.height - 1e-9; ty += stepY) {
                for (double tx = dst.origin.x; tx < dst.origin.x + dst.size.width - 1e-9; tx += stepX) {
                    ctx.drawBitmap(*piece, Rect(tx, ty, stepX, stepY));
                }
            }
            if (clip) ctx.restore();
        }
    }
}

}  // namespace

void drawImage(DrawingContext& ctx, const Image& image, const Rect& rect, const std::optional<Color>& tint) {
    if (rect.size.width <= 0 || rect.size.height <= 0) return;
    std::shared_ptr<const Bitmap> bitmap = image.bitmap();
    // The tint is applied before slicing, so a resizable template is cut from the already coloured
    // bitmap. For other rendering modes the tint has no effect.
    if (image.renderingMode() == Image::RenderingMode::AlwaysTemplate) {
        bitmap = templateBitmap(*bitmap, tint.value_or(Color::black()));
        if (!bitmap) return;
    }
    if (image.isResizable()) {
        drawNineSliced(ctx, image, *bitmap, rect);
    } else {
        ctx.drawBitmap(*bitmap, rect);
    }
}

void drawImage(DrawingContext& ctx, const Image& image, const Rect& rect, BlendMode mode, double alpha) {
    ctx.save();
    ctx.setBlendMode(mode);
    ctx.setAlpha(alpha);
    // No tint is passed on, so a template image draws black here.
    drawImage(ctx, image, rect);
    ctx.restore();
}

// The callback runs before this returns, so callers may capture their locals by reference. It is
// not called when no context could be made.
ImagePtr renderImage(Size size, double scale, bool opaque, const std::function<void(DrawingContext&)>& draw) {
    auto ctx = DrawingContext::makeBitmap(size, scale, opaque);
    if (!ctx) return nullptr;
    draw(*ctx);
    return Image::withBitmap(ctx->makeBitmapSnapshot(), scale);
}

ImagePtr imageWithColor(const Color& color, Size size, double scale) {
    auto render = [&] {
        return renderImage(size, scale, false, [&](DrawingContext& ctx) {
            ctx.setFillColor(color);
            ctx.fillRect(Rect({0, 0}, size));
        });
    };
    // Small plain fills (button and bar backgrounds, made per control) are
    // shared: images never change, so one picture serves every asker.
    using Key = std::array<double, 7>;
    // Holds what the picture depends on; a further input to the drawing would have to join the
    // key, or askers would get each other's fills.
    Key key{color.red, color.green, color.blue, color.alpha, size.width, size.height, scale};
    // The area is counted in pixels: 8 by 8 points at scale 1 is 64 and is shared, 5 by 5 at scale
    // 2 is 100 and is not. The negated comparison also sends a NaN area to a plain render, and
    // non-finite values stay out of the key because NaN would break the map's ordering.
    if (color.isPattern() || !(size.width * size.height * scale * scale <= 64) ||
        !std::all_of(key.begin(), key.end(), [](double v) { return std::isfinite(v); }))
        return render();
    static platform::Mutex mutex;
    static auto* cache CS_PT_GUARDED_BY(mutex) = new std::map<Key, ImagePtr>;  // kept to the end of the process
    // Held while rendering too, so two threads asking for the same new fill get one picture. The
    // render must therefore not call back into this function.
    platform::MutexLock lock(mutex);
    if (auto it = cache->find(key); it != cache->end()) return it->second;
    ImagePtr image = render();
    // Dropping everything keeps the map at 64 entries or fewer without tracking use; a fill asked
    // for again is simply rendered again.
    if (cache->size() >= 64) cache->clear();
    cache->emplace(key, image);
    return image;
}

// Goes through drawImage, so a resizable image keeps its caps instead of scaling evenly, and a
// template comes out black.
ImagePtr resizedImage(const Image& image, Size size) {
    return renderImage(size, image.scale(), false, [&](DrawingContext& ctx) {
        drawImage(ctx, image, Rect({0, 0}, size));
    });
}

ImagePtr croppedImage(const Image& image, const Rect& rect) {
    Rect r = standardized(rect);
    return renderImage(r.size, image.scale(), false, [&](DrawingContext& ctx) {
        ctx.clipToRect(Rect({0, 0}, r.size));
        // The whole image is drawn shifted so that the wanted part lands at the origin: for a rect
        // at (10, 5) it is placed at (-10, -5). Where the rect reaches past the image, the result
        // stays transparent.
        drawImage(ctx, image, Rect({-r.origin.x, -r.origin.y}, image.size()));
    });
}

ImagePtr imageWithInsets(const Image& image, const EdgeInsets& insets) {
    Size s = image.size();
    // A 20 by 10 image with left 3, right 2, top 1 and bottom 4 gives 25 by 15, with the image at
    // (3, 1). Negative insets trim the image instead.
    Size out{s.width + insets.left + insets.right, s.height + insets.top + insets.bottom};
    auto result = renderImage(out, image.scale(), false, [&](DrawingContext& ctx) {
        // Drawn as an original because a template would be flattened to black here; the source's
        // rendering mode is put back on the result below.
        drawImage(ctx, image.imageWithRenderingMode(Image::RenderingMode::AlwaysOriginal).operator*(),
                  Rect({insets.left, insets.top}, s));
    });
    return result ? result->imageWithRenderingMode(image.renderingMode()) : nullptr;
}

Path roundedRectPath(const Rect& rect, double ow, double oh) {
    Path path;
    Rect r = standardized(rect);
    if (ow <= 0 || oh <= 0) {
        path.addRect(r);
        return path;
    }
    // Radii stop at half the side so that opposite corners meet at most: radii of 30 and 30 on a
    // 100 by 40 rectangle become 30 and 20.
    ow = std::min(ow, r.size.width / 2);
    oh = std::min(oh, r.size.height / 2);
    // Quarter ellipses drawn as cubic curves (kappa for a quarter circle).
    constexpr double k = 0.5522847498307936;
    double x0 = minX(r), y0 = minY(r), x1 = maxX(r), y1 = maxY(r);
    // Starts just past the corner at (x0, y0) and runs along each side in turn. A control point
    // lies k times the radius from where its curve begins or ends: for a radius of 10 that is
    // about 5.52, or 4.48 from the corner.
    path.moveTo({x0 + ow, y0});
    path.lineTo({x1 - ow, y0});
    path.curveTo({x1 - ow + ow * k, y0}, {x1, y0 + oh - oh * k}, {x1, y0 + oh});
    path.lineTo({x1, y1 - oh});
    path.curveTo({x1, y1 - oh + oh * k}, {x1 - ow + ow * k, y1}, {x1 - ow, y1});
    path.lineTo({x0 + ow, y1});
    path.curveTo({x0 + ow - ow * k, y1}, {x0, y1 - oh + oh * k}, {x0, y1 - oh});
    path.lineTo({x0, y0 + oh});
    path.curveTo({x0, y0 + oh - oh * k}, {x0 + ow - ow * k, y0}, {x0 + ow, y0});
    path.close();
    return path;
}

ImagePtr roundedImage(const Image& image, Size size, double scale, const Rect& clip, double cornerWidth,
                      double cornerHeight) {
    return renderImage(size, scale, false, [&](DrawingContext& ctx) {
        ctx.clipToPath(roundedRectPath(clip, cornerWidth, cornerHeight));
        // The image keeps its own size in points and is not stretched to the context's size; the
        // context's size only sets the canvas around it.
        drawImage(ctx, image, Rect({0, 0}, image.size()));
    });
}

ImagePtr imageWithAlpha(const Image& image, double alpha, double scale) {
    return renderImage(image.size(), scale, false, [&](DrawingContext& ctx) {
        // The context is fresh and used for this one drawing, so mode and alpha need no save and
        // restore.
        ctx.setBlendMode(BlendMode::Multiply);
        ctx.setAlpha(alpha);
        drawImage(ctx, image, Rect({0, 0}, image.size()));
    });
}

ImagePtr imageWithAlphaChannel(const ImagePtr& image) {
    if (!image || image->hasAlpha()) return image;
    // Pixel counts serve as points at scale 1, so no pixel is resampled: 20 by 10 points at scale
    // 2 becomes 40 by 20 at scale 1. Drawing the bitmap directly also bypasses template tinting
    // and slicing.
    return renderImage({static_cast<double>(image->pixelWidth()), static_cast<double>(image->pixelHeight())}, 1, false,
                       [&](DrawingContext& ctx) {
                           ctx.drawBitmap(*image->bitmap(), Rect(0, 0, image->pixelWidth(), image->pixelHeight()));
                       });
}

ImagePtr tintedImage(const Image& image, const Color& color, BlendMode mode) {
    Size s = image.size();
    return renderImage(s, image.scale(), false, [&](DrawingContext& ctx) {
        ctx.setFillColor(color);
        // The colour has to go down first, since the blend mode treats it as the destination and
        // the image as the source.
        ctx.fillRect(Rect({0, 0}, s));
        drawImage(ctx, image, Rect({0, 0}, s), mode, 1);
    });
}

namespace {

// Applies `fn(uint32_t& premultipliedArgb)` to every pixel of a copy.
template <class Fn>
std::shared_ptr<Bitmap> mapPixels(const Bitmap& source, double scale, Fn fn) {
    auto out = Bitmap::make(source.pixelWidth(), source.pixelHeight(), scale, source.opaque());
    if (!out) return nullptr;
    const std::uint8_t* src = source.data();
    std::uint8_t* dst = out->data();
    for (int y = 0; y < source.pixelHeight(); ++y) {
        // Copied row by row because the two bitmaps may have different strides. The callback then
        // changes the copy in place and must leave valid premultiplied pixels.
        std::memcpy(dst + static_cast<std::size_t>(y) * out->stride(),
                    src + static_cast<std::size_t>(y) * source.stride(),
                    static_cast<std::size_t>(source.pixelWidth()) * 4);
        auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * out->stride());
        for (int x = 0; x < source.pixelWidth(); ++x) fn(row[x]);
    }
    out->markDirty();
    return out;
}

// The weights add up to 1, so grey stays as it is, and premultiplied channels give a luma that is
// premultiplied by the same alpha.
inline double luma(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

// Moves each channel away from or towards the pixel's luma: factor 0 gives grey, 1 changes
// nothing, more than 1 strengthens the colour. With factor 0, an opaque (200, 100, 50) has luma
// 117.65 and becomes 118 in each channel. The clamp to alpha keeps the pixel validly
// premultiplied, and the alpha byte is left untouched.
void saturatePixel(std::uint32_t& px, double factor, bool opaque) {
    double a = opaque ? 255 : (px >> 24) & 0xff;
    double r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
    double l = luma(r, g, b);
    auto ch = [&](double c) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(l + factor * (c - l), 0.0, a)));
    };
    px = (px & 0xff000000u) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
}

// One box blur pass of `radius` pixels along rows (horizontal) or columns.
void boxBlur(std::vector<double>& ch, int w, int h, int radius, bool horizontal) {
    if (radius <= 0) return;
    int n = horizontal ? w : h, lines = horizontal ? h : w;
    std::vector<double> line(n), out(n);
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < n; ++i) line[i] = ch[horizontal ? l * w + i : i * w + l];
        double sum = 0;
        // Fills the window around the first pixel. Positions beyond either end repeat the border
        // pixel, so edges do not darken or fade.
        for (int i = -radius; i <= radius; ++i) sum += line[std::clamp(i, 0, n - 1)];
        for (int i = 0; i < n; ++i) {
            out[i] = sum / (2 * radius + 1);
            sum += line[std::clamp(i + radius + 1, 0, n - 1)] - line[std::clamp(i - radius, 0, n - 1)];
        }
        for (int i = 0; i < n; ++i) ch[horizontal ? l * w + i : i * w + l] = out[i];
    }
}

}  // namespace

ImagePtr desaturatedImage(const Image& image, double scale) {
    // A scale of zero, below zero or NaN falls back to 1; the scale only labels the result and
    // does not change its pixel count.
    auto bitmap = mapPixels(*image.bitmap(), scale > 0 ? scale : 1,
                            [opaque = !image.hasAlpha()](std::uint32_t& px) { saturatePixel(px, 0, opaque); });
    return bitmap ? Image::withBitmap(std::move(bitmap)) : nullptr;
}

ImagePtr blurredImage(const Image& image, double radius, const std::optional<Color>& tint, double saturation) {
    const Bitmap& src = *image.bitmap();
    int w = src.pixelWidth(), h = src.pixelHeight();
    // A blur wider than the image looks like one as wide as the image: the
    // radius is clamped to the image's size (NaN counts as no blur), so the
    // box widths below stay small integers whatever the caller asks.
    double sigma = radius * image.scale();
    sigma = std::isnan(sigma) ? 0.0 : std::clamp(sigma, 0.0, static_cast<double>(std::max(w, h)));
    // Three box widths whose passes approximate a Gaussian of `sigma`.
    int boxes[3] = {0, 0, 0};
    if (sigma > 0) {
        // The ideal box width for three passes is rarely an odd integer, so the passes mix the odd
        // widths wl and wu, odd so that a box centres on its pixel. Sigma 2 gives 4.12, hence
        // widths 3 and 5; mIdeal is 1.5 and m is 2, so the radii are 1, 1 and 2. A very small
        // sigma such as 0.3 gives three radii of 0 and no blur.
        double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
        int wl = static_cast<int>(std::floor(ideal));
        if (wl % 2 == 0) --wl;
        int wu = wl + 2;
        double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3.0 * 3) / (-4.0 * wl - 4);
        int m = static_cast<int>(std::lround(mIdeal));
        for (int i = 0; i < 3; ++i) boxes[i] = ((i < m ? wl : wu) - 1) / 2;
    }
    // Alpha, red, green and blue as doubles, so rounding happens once at the end and not after
    // each pass. They stay premultiplied, which keeps the colour of transparent pixels from
    // bleeding into their neighbours.
    std::vector<double> channels[4];
    for (auto& c : channels) c.assign(static_cast<std::size_t>(w) * h, 0);
    const std::uint8_t* data = src.data();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * src.stride());
        for (int x = 0; x < w; ++x) {
            std::uint32_t px = row[x];
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            channels[0][i] = src.opaque() ? 255 : (px >> 24) & 0xff;
            channels[1][i] = (px >> 16) & 0xff;
            channels[2][i] = (px >> 8) & 0xff;
            channels[3][i] = px & 0xff;
        }
    }
    for (auto& c : channels) {
        for (int pass = 0; pass < 3; ++pass) {
            // A box blur splits into a row pass and a column pass, which costs far less than
            // averaging a square around each pixel.
            boxBlur(c, w, h, boxes[pass], true);
            boxBlur(c, w, h, boxes[pass], false);
        }
    }
    auto out = Bitmap::make(w, h, image.scale(), false);
    if (!out) return nullptr;
    std::uint8_t* dst = out->data();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * out->stride());
        for (int x = 0; x < w; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * w + x;
            auto c = [&](int k) {
                return static_cast<std::uint32_t>(std::lround(std::clamp(channels[k][i], 0.0, 255.0)));
            };
            std::uint32_t a = c(0);
            // Colour is held to the rounded alpha, so small floating-point drift cannot leave a
            // channel above it.
            row[x] = (a << 24) | (std::min(c(1), a) << 16) | (std::min(c(2), a) << 8) | std::min(c(3), a);
            if (saturation != 1) saturatePixel(row[x], saturation, false);
        }
    }
    // Has to come before cairo draws the tint, as the pixels above were written behind its back.
    out->markDirty();
    if (tint && tint->alpha > 0) {
        cairo_t* cr = cairo_create(out->surface());
        // ATOP mixes the tint in by its alpha but keeps the alpha already there, so transparent
        // areas stay transparent.
        cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
        cairo_set_source_rgba(cr, tint->red, tint->green, tint->blue, tint->alpha);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return Image::withBitmap(std::move(out));
}

}  // namespace platform::ui
