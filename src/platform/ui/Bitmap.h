// A bitmap: pixels of an image in memory, with the scale that maps its
// pixels to points. Pixels are 32-bit premultiplied ARGB in native byte
// order (Cairo's ARGB32 layout), or the same layout with the alpha byte
// unused for opaque bitmaps. The drawing context renders into one; decoders
// fill one; the window host and the PNG writer read one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

typedef struct _cairo_surface cairo_surface_t;

namespace platform::ui {

// One pixel, straight (not premultiplied) 8-bit components.
struct Pixel {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

class Bitmap {
public:
    // Bitmaps larger than this many pixels on a side are refused.
    static constexpr int kMaxDimension = 16384;
    // The most pixels a drawing context renders into (256 MiB of ARGB).
    static constexpr std::int64_t kMaxPixels = std::int64_t{1} << 26;

    // A transparent (or, when opaque, black) bitmap; empty for a size that is
    // not positive or above kMaxDimension, or a scale that is not positive.
    static std::shared_ptr<Bitmap> make(int pixelWidth, int pixelHeight, double scale = 1, bool opaque = false);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    int pixelWidth() const { return width_; }
    int pixelHeight() const { return height_; }
    int stride() const;  // bytes per row
    double scale() const { return scale_; }
    bool opaque() const { return opaque_; }
    Size size() const { return {width_ / scale_, height_ / scale_}; }  // in points

    std::uint8_t* data();
    const std::uint8_t* data() const;
    // Call after writing pixels through data(), before drawing the bitmap.
    void markDirty();

    // Straight colour of one pixel; transparent black outside the bitmap.
    Pixel pixelAt(int x, int y) const;
    void setPixel(int x, int y, Pixel p);

    std::shared_ptr<Bitmap> copy() const;

    // PNG through Cairo's own writer.
    std::vector<std::uint8_t> pngData(platform::ErrorPtr* error = nullptr) const;
    bool writePNG(const std::string& path, platform::ErrorPtr* error = nullptr) const;
    // Reads a PNG written by a renderer (tests and tools); empty with an error otherwise.
    static std::shared_ptr<Bitmap> readPNG(const std::string& path, platform::ErrorPtr* error = nullptr);

    // The Cairo image surface over the pixels (owned by the bitmap).
    cairo_surface_t* surface() const { return surface_; }

private:
    Bitmap(cairo_surface_t* surface, double scale, bool opaque);
    cairo_surface_t* surface_;
    int width_;
    int height_;
    double scale_;
    bool opaque_;
};

// The error domain of the toolkit's failures (bad sizes, unreadable files).
extern const char* const kUIErrorDomain;

}  // namespace platform::ui

CARDSERVICES_API_END
