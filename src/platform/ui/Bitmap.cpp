/*
 * Creates, reads, edits and saves pixel buffers held in Cairo image surfaces. A buffer of 4 MiB or
 * more gets a memory mapping of its own, tied to the surface so that destroying the surface unmaps
 * it; smaller ones, and big ones whose mapping fails, use Cairo's allocation. Each Bitmap owns one
 * surface. Direct access to the bytes goes through data(), which flushes pending drawing first,
 * and writers call markDirty() afterwards so that Cairo drops what it cached.
 */
#include "platform/ui/Bitmap.h"

#include <cairo.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace platform::ui {

const char* const kUIErrorDomain = "platform.ui";

namespace {

// Pixel buffers of this size and more are mapped on their own, 2 MiB
// aligned and offered to transparent huge pages: a 12-megapixel picture
// then takes two dozen page faults instead of twelve thousand.
constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// What munmap needs: the address and length of the whole mapping, not the aligned start that the
// pixels use.
struct MappedPixels {
    void* base;
    std::size_t length;
};
// Cairo tells user data apart by the address of the key, so its contents don't matter.
const cairo_user_data_key_t kMappedPixelsKey{};

void unmapPixels(void* p) {
    auto* m = static_cast<MappedPixels*>(p);
    munmap(m->base, m->length);
    delete m;
}

// A zeroed image surface over a mapping of its own; null when the mapping
// fails (the caller falls back to cairo's allocation).
cairo_surface_t* largeSurface(cairo_format_t format, int w, int h) {
    int stride = cairo_format_stride_for_width(format, w);
    if (stride <= 0) return nullptr;
    std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(h);
    if (bytes < kLargeBuffer) return nullptr;
    // The spare 2 MiB leave room to move the start up to a boundary, a shift of less than 2 MiB. A
    // base 0x1000 past a boundary moves up by 0x1FF000, and the pixel bytes still fit.
    std::size_t length = bytes + kHugePage;
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    auto start = (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~(kHugePage - 1);
    auto* pixels = reinterpret_cast<unsigned char*>(start);
#ifdef MADV_HUGEPAGE
    madvise(pixels, (bytes + kHugePage - 1) & ~(kHugePage - 1), MADV_HUGEPAGE);
#endif
    // Cairo doesn't free pixels handed in this way, so the mapping needs a release of its own.
    // Anonymous mappings start zeroed, which makes the surface transparent without clearing it.
    cairo_surface_t* s = cairo_image_surface_create_for_data(pixels, format, w, h, stride);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        munmap(base, length);
        return nullptr;
    }
    auto* owner = new MappedPixels{base, length};
    // Once attached, the owner is released when the surface is destroyed. If attaching fails,
    // Cairo hasn't taken it, so it is released by hand, after the surface that still points at the
    // pixels.
    if (cairo_surface_set_user_data(s, &kMappedPixelsKey, owner, unmapPixels) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        unmapPixels(owner);
        return nullptr;
    }
    return s;
}

void fail(platform::ErrorPtr* error, long code, const std::string& text) {
    if (error) *error = platform::Error::withDescription(kUIErrorDomain, code, text);
}
}  // namespace

// Takes over the caller's reference to the surface; the destructor gives it up.
Bitmap::Bitmap(cairo_surface_t* surface, double scale, bool opaque)
    : surface_(surface),
      width_(cairo_image_surface_get_width(surface)),
      height_(cairo_image_surface_get_height(surface)),
      scale_(scale),
      opaque_(opaque) {}

Bitmap::~Bitmap() { cairo_surface_destroy(surface_); }

std::shared_ptr<Bitmap> Bitmap::make(int w, int h, double scale, bool opaque) {
    // Testing !(scale > 0) rather than scale <= 0 refuses NaN as well.
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || !(scale > 0)) return nullptr;
    cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    // Null here also means that the buffer is below the 4 MiB threshold, which is the ordinary
    // case for small images.
    cairo_surface_t* s = largeSurface(format, w, h);
    if (!s) s = cairo_image_surface_create(format, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    if (opaque) {
        cairo_t* cr = cairo_create(s);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    return std::shared_ptr<Bitmap>(new Bitmap(s, scale, opaque));
}

int Bitmap::stride() const { return cairo_image_surface_get_stride(surface_); }

std::uint8_t* Bitmap::data() {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

const std::uint8_t* Bitmap::data() const {
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

void Bitmap::markDirty() { cairo_surface_mark_dirty(surface_); }

Pixel Bitmap::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const std::uint8_t* row = data() + static_cast<std::size_t>(y) * stride();
    std::uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    std::uint8_t a = opaque_ ? 255 : static_cast<std::uint8_t>(v >> 24);
    std::uint8_t r = (v >> 16) & 0xff, g = (v >> 8) & 0xff, b = v & 0xff;
    if (a == 0) return {};
    // Undoes the premultiplication, rounding to nearest: a stored 64 at alpha 128 gives (64 * 255
    // + 64) / 128 = 128. The min covers components stored larger than their alpha, which would
    // overflow the byte.
    if (a != 255) {
        r = static_cast<std::uint8_t>(std::min(255, (r * 255 + a / 2) / a));
        g = static_cast<std::uint8_t>(std::min(255, (g * 255 + a / 2) / a));
        b = static_cast<std::uint8_t>(std::min(255, (b * 255 + a / 2) / a));
    }
    return {r, g, b, a};
}

void Bitmap::setPixel(int x, int y, Pixel p) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    std::uint8_t a = opaque_ ? 255 : p.a;
    // Premultiplies with rounding: 128 at alpha 128 gives (16384 + 127) / 255 = 64, which pixelAt
    // turns back into 128. Opaque bitmaps use alpha 255, which leaves the colour unchanged.
    auto pm = [a](std::uint8_t c) { return static_cast<std::uint32_t>((c * a + 127) / 255); };
    std::uint32_t v = (static_cast<std::uint32_t>(a) << 24) | (pm(p.r) << 16) | (pm(p.g) << 8) | pm(p.b);
    std::uint8_t* row = data() + static_cast<std::size_t>(y) * stride();
    std::memcpy(row + x * 4, &v, 4);
    markDirty();
}

std::shared_ptr<Bitmap> Bitmap::copy() const {
    auto out = make(width_, height_, scale_, opaque_);
    if (!out) return nullptr;
    // One block copy is enough because the copy has the same width and format, and so the same
    // stride.
    std::memcpy(out->data(), data(), static_cast<std::size_t>(stride()) * height_);
    out->markDirty();
    return out;
}

namespace {
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::vector<std::uint8_t> Bitmap::pngData(platform::ErrorPtr* error) const {
    std::vector<std::uint8_t> out;
    cairo_surface_flush(surface_);
    cairo_status_t st = cairo_surface_write_to_png_stream(surface_, appendBytes, &out);
    if (st != CAIRO_STATUS_SUCCESS) {
        fail(error, 2, std::string("PNG encoding failed: ") + cairo_status_to_string(st));
        return {};
    }
    return out;
}

bool Bitmap::writePNG(const std::string& path, platform::ErrorPtr* error) const {
    cairo_surface_flush(surface_);
    cairo_status_t st = cairo_surface_write_to_png(surface_, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        fail(error, 3, "could not write " + path + ": " + cairo_status_to_string(st));
        return false;
    }
    return true;
}

std::shared_ptr<Bitmap> Bitmap::readPNG(const std::string& path, platform::ErrorPtr* error) {
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    // Cairo reports a failure through an error surface, not a null pointer. The message is built
    // before that surface is destroyed because it reads the status from it.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        fail(error, 4, "could not read " + path + ": " + cairo_status_to_string(cairo_surface_status(s)));
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_format_t f = cairo_image_surface_get_format(s);
    if (f != CAIRO_FORMAT_ARGB32 && f != CAIRO_FORMAT_RGB24) {
        // Normalise other layouts (grey, 16-bit) to ARGB32.
        int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        cairo_surface_t* conv = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(conv);
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
        s = conv;
        f = CAIRO_FORMAT_ARGB32;
    }
    // A file carries no point scale here, so one pixel is one point. Converted images count as not
    // opaque, since f was set to ARGB32 above.
    return std::shared_ptr<Bitmap>(new Bitmap(s, 1, f == CAIRO_FORMAT_RGB24));
}

}  // namespace platform::ui
