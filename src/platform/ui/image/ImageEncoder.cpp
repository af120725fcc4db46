/*
 * Turns an image's bitmap into PNG or JPEG bytes. Both entry points first unpack the premultiplied
 * 32-bit pixels into tightly packed byte rows, then hand these to libpng's simplified API or to a
 * libjpeg compressor. libpng reports failure through a return value, while libjpeg leaves through
 * longjmp, so its calls sit in a function of their own that holds no C++ objects with destructors.
 * Either failure reaches the caller as an empty result with EncodeFailed set.
 */
#include "platform/ui/image/ImageEncoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::ui {
namespace {

// Straight RGBA (or RGB when `rgb`) rows of the bitmap, tightly packed.
std::vector<std::uint8_t> straightPixels(const Bitmap& bitmap, bool rgb) {
    int w = bitmap.pixelWidth(), h = bitmap.pixelHeight(), comps = rgb ? 3 : 4;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * comps);
    const std::uint8_t* data = bitmap.data();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * bitmap.stride());
        std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * w * comps;
        for (int x = 0; x < w; ++x, dst += comps) {
            std::uint32_t px = row[x];
            // The top byte of an opaque bitmap's pixels is not read as alpha; 255 is used in its
            // place.
            std::uint32_t a = bitmap.opaque() ? 255 : px >> 24;
            std::uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
            // Undoes the premultiplication, rounding to nearest: alpha 128 with red 64 gives (64 *
            // 255 + 64) / 128 = 128. Alpha 0 is left out because it would divide by zero, and the
            // min holds a channel larger than its alpha at 255.
            if (!rgb && a != 255 && a != 0) {
                r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
            }
            dst[0] = static_cast<std::uint8_t>(r);
            dst[1] = static_cast<std::uint8_t>(g);
            dst[2] = static_cast<std::uint8_t>(b);
            if (!rgb) dst[3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

struct JpegErrorManager {
    // Must stay the first member: libjpeg keeps a pointer to it, and onJpegError casts that
    // pointer back to the whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// encodeJpegRaw.
void onJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1); }

// C-style for setjmp's sake: on success *out is a malloc'ed buffer.
bool encodeJpegRaw(const std::uint8_t* rgb, int w, int h, int quality, unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    // Zeroed so that jpeg_destroy_compress can run even when creating the compressor is what
    // failed.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onJpegError;
    *out = nullptr;
    *size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(*out);
        *out = nullptr;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space set above and include a quality of their own,
    // so the caller's quality has to come after them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(rgb + static_cast<std::size_t>(cinfo.next_scanline) * w * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

std::optional<platform::Bytes> pngData(const Image& image, platform::ErrorPtr* error) {
    const Bitmap& bitmap = *image.bitmap();
    bool opaque = bitmap.opaque();
    std::vector<std::uint8_t> pixels = straightPixels(bitmap, opaque);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(bitmap.pixelWidth());
    png.height = static_cast<png_uint_32>(bitmap.pixelHeight());
    png.format = opaque ? PNG_FORMAT_RGB : PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // Without a buffer the call only works out the size needed. The row stride of 0 means tightly
    // packed rows, as straightPixels makes them.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed, std::string("PNG encoding failed: ") + png.message);
        return std::nullopt;
    }
    platform::Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed, std::string("PNG encoding failed: ") + png.message);
        return std::nullopt;
    }
    // The second call has set size to the bytes it really wrote.
    out.resize(size);
    return out;
}

std::optional<platform::Bytes> jpegData(const Image& image, double quality, platform::ErrorPtr* error) {
    const Bitmap& bitmap = *image.bitmap();
    std::vector<std::uint8_t> rgb = straightPixels(bitmap, true);
    // NaN is replaced first because clamp would pass it on to lround. 0.756 becomes 76; a result
    // of 0 is raised to 1 in the call below.
    int q = static_cast<int>(std::lround(std::clamp(std::isnan(quality) ? 0.0 : quality, 0.0, 1.0) * 100));
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!encodeJpegRaw(rgb.data(), bitmap.pixelWidth(), bitmap.pixelHeight(), std::max(q, 1), &buffer, &size)) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed, "JPEG encoding failed.");
        return std::nullopt;
    }
    platform::Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace platform::ui
