// JPEG through libjpeg(-turbo). libjpeg reports fatal errors by longjmp; the
// function that calls setjmp holds no object with a destructor between the
// setjmp and the library calls, and its buffers are plain allocations freed
// on both paths. Data that ends inside a scan (which libjpeg only warns
// about, filling the rest grey) counts as an error here.
// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/image/ImageDecoder.h"

namespace platform::ui::detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool truncated;
    char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, mgr->message);
    std::longjmp(mgr->jump, 1);
}

void onMessage(j_common_ptr cinfo, int level) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    // The entropy decoder ran out of data inside a scan. (The source's own
    // end-of-data warning also comes for a file that lacks only its end
    // marker, which is complete.)
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) mgr->truncated = true;
}

enum class Outcome { Ok, Corrupt, TooLarge, Truncated, NoMemory };

// Decodes into a malloc'ed RGBA buffer (*rgba), C-style for setjmp's sake.
Outcome decodeRaw(const std::uint8_t* bytes, std::size_t size, const DecodeLimits& limits, std::uint8_t** rgba,
                  int* width, int* height, char* message, std::size_t messageSize) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    err.truncated = false;
    err.message[0] = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    // Assigned after setjmp and read after a longjmp: volatile.
    std::uint8_t* volatile row = nullptr;
    *rgba = nullptr;
    if (setjmp(err.jump)) {
        std::snprintf(message, messageSize, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        std::free(*rgba);
        *rgba = nullptr;
        return Outcome::Corrupt;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 512L << 20;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
    auto maxSide = static_cast<std::uint64_t>(std::min(limits.maxDimension, Bitmap::kMaxDimension));
    if (w == 0 || h == 0 || w > maxSide || h > maxSide || w * h > limits.maxPixels) {
        std::snprintf(message, messageSize, "%llu x %llu", static_cast<unsigned long long>(w),
                      static_cast<unsigned long long>(h));
        jpeg_destroy_decompress(&cinfo);
        return Outcome::TooLarge;
    }
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    int comps = cinfo.output_components;
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    row = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(*width) * comps));
    *rgba = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(*width) * *height * 4));
    if (!row || !*rgba) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        std::free(*rgba);
        *rgba = nullptr;
        return Outcome::NoMemory;
    }
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        std::uint8_t* out = *rgba + static_cast<std::size_t>(cinfo.output_scanline) * *width * 4;
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < *width; ++x) {
            const std::uint8_t* p = row + x * comps;
            if (cmyk) {
                // Adobe's inverted CMYK, as written by the encoders that make it.
                unsigned k = p[3];
                out[x * 4] = static_cast<std::uint8_t>(p[0] * k / 255);
                out[x * 4 + 1] = static_cast<std::uint8_t>(p[1] * k / 255);
                out[x * 4 + 2] = static_cast<std::uint8_t>(p[2] * k / 255);
            } else {
                out[x * 4] = p[0];
                out[x * 4 + 1] = p[1];
                out[x * 4 + 2] = p[2];
            }
            out[x * 4 + 3] = 255;
        }
    }
    if (err.truncated) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        std::free(*rgba);
        *rgba = nullptr;
        return Outcome::Truncated;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(row);
    return Outcome::Ok;
}

}  // namespace

std::optional<DecodedImage> decodeJPEG(std::span<const std::uint8_t> data, double scale, const DecodeLimits& limits,
                                       platform::ErrorPtr* error) {
    std::uint8_t* rgba = nullptr;
    int width = 0, height = 0;
    char message[JMSG_LENGTH_MAX + 32] = {0};
    Outcome outcome = decodeRaw(data.data(), data.size(), limits, &rgba, &width, &height, message, sizeof message);
    if (outcome != Outcome::Ok) {
        // The end of the data can be found missing as late as the last
        // marker, after all rows were read.
        std::free(rgba);
        rgba = nullptr;
    }
    switch (outcome) {
        case Outcome::Ok:
            break;
        case Outcome::Corrupt:
            setImageError(error, ImageErrorCode::Corrupt, std::string("JPEG data is corrupt: ") + message);
            return std::nullopt;
        case Outcome::Truncated:
            setImageError(error, ImageErrorCode::Corrupt, "JPEG data is truncated.");
            return std::nullopt;
        case Outcome::TooLarge:
            setImageError(error, ImageErrorCode::TooLarge,
                          std::string("JPEG image declares ") + message + " pixels, more than the decoder accepts.");
            return std::nullopt;
        case Outcome::NoMemory:
            setImageError(error, ImageErrorCode::TooLarge, "JPEG image is too large to decode.");
            return std::nullopt;
    }
    auto bitmap = bitmapFromRGBA(rgba, width, height, scale, true);
    std::free(rgba);
    if (!bitmap) {
        setImageError(error, ImageErrorCode::TooLarge, "JPEG image is too large for a bitmap.");
        return std::nullopt;
    }
    DecodedImage out;
    out.format = ImageFormat::JPEG;
    out.frames.push_back(std::move(bitmap));
    return out;
}

}  // namespace platform::ui::detail
