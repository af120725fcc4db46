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

// The caller's pixel store: gives rows of 32-bit pixels in Cairo's layout
// for an image of that size (null when it cannot), and their stride.
using Allocate = std::uint8_t* (*)(void* context, int width, int height, int* stride);

// Decodes into the store that `allocate` gives, C-style for setjmp's sake:
// the store belongs to the caller, this frame holds only plain allocations.
Outcome decodeRaw(const std::uint8_t* bytes, std::size_t size, const DecodeLimits& limits, Allocate allocate,
                  void* context, char* message, std::size_t messageSize) {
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
    if (setjmp(err.jump)) {
        std::snprintf(message, messageSize, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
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
    // Colour images come out of libjpeg-turbo already in the byte order of
    // Cairo's 32-bit pixels (B, G, R, A in memory on a little-endian machine).
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr int kB = 0, kG = 1, kR = 2, kA = 3;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
    constexpr int kA = 0, kR = 1, kG = 2, kB = 3;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
    jpeg_start_decompress(&cinfo);
    int comps = cinfo.output_components;
    const int width = static_cast<int>(cinfo.output_width);
    int stride = 0;
    row = cmyk ? static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(width) * comps)) : nullptr;
    std::uint8_t* pixels = allocate(context, width, static_cast<int>(cinfo.output_height), &stride);
    if ((cmyk && !row) || !pixels) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return Outcome::NoMemory;
    }
    while (cinfo.output_scanline < cinfo.output_height && !err.truncated) {
        std::uint8_t* out = pixels + static_cast<std::size_t>(cinfo.output_scanline) * stride;
        if (!cmyk) {
            JSAMPROW rows[1] = {out};
            jpeg_read_scanlines(&cinfo, rows, 1);
            continue;
        }
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&cinfo, rows, 1);
        for (int x = 0; x < width; ++x) {
            // Adobe's inverted CMYK, as written by the encoders that make it.
            const std::uint8_t* p = row + x * comps;
            unsigned k = p[3];
            out[x * 4 + kR] = static_cast<std::uint8_t>(p[0] * k / 255);
            out[x * 4 + kG] = static_cast<std::uint8_t>(p[1] * k / 255);
            out[x * 4 + kB] = static_cast<std::uint8_t>(p[2] * k / 255);
            out[x * 4 + kA] = 255;
        }
    }
    if (err.truncated) {
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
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
    // The bitmap is made once the size is known and lives in this frame, so
    // that a longjmp inside the decoder skips no destructor.
    struct Store {
        double scale;
        std::shared_ptr<Bitmap> bitmap;
    } store{scale, nullptr};
    Allocate allocate = [](void* context, int width, int height, int* stride) -> std::uint8_t* {
        auto* s = static_cast<Store*>(context);
        s->bitmap = Bitmap::make(width, height, s->scale, true);
        if (!s->bitmap) return nullptr;
        *stride = s->bitmap->stride();
        return s->bitmap->data();
    };
    char message[JMSG_LENGTH_MAX + 32] = {0};
    Outcome outcome = decodeRaw(data.data(), data.size(), limits, allocate, &store, message, sizeof message);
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
    auto bitmap = std::move(store.bitmap);
    if (!bitmap) {
        setImageError(error, ImageErrorCode::TooLarge, "JPEG image is too large for a bitmap.");
        return std::nullopt;
    }
    bitmap->markDirty();
    DecodedImage out;
    out.format = ImageFormat::JPEG;
    out.frames.push_back(std::move(bitmap));
    return out;
}

}  // namespace platform::ui::detail
