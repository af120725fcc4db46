// JPEG through libjpeg(-turbo). libjpeg reports fatal errors by longjmp; the
// functions that call setjmp hold no object with a destructor between the
// setjmp and the library calls, and their buffers are plain allocations
// freed on both paths. Data that ends inside a scan (which libjpeg only warns
// about, filling the rest grey) counts as an error here. libjpeg's progress
// monitor, called before each scan is read, counts the scans.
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
#include "platform/ui/image/detail/JPEGCopy.h"

namespace platform::ui::detail {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    bool truncated;
    bool overLimit;  // the scans passed a bound of the limits
    int maxScans;
    std::uint64_t maxScanPixels;
    int scan;                  // the scan last counted
    std::uint64_t scanPixels;  // pixels of the scans so far
    char message[JMSG_LENGTH_MAX + 160];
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

// Called as soon as a scan's header is read, before its data, and then as
// rows are read. A scan costs the reader every block of the components it
// holds (64 pixels a block), however few bytes it has.
void onProgress(j_common_ptr cinfo) {
    auto* mgr = reinterpret_cast<ErrorManager*>(cinfo->err);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number == mgr->scan) return;
    mgr->scan = d->input_scan_number;
    for (int i = 0; i < d->comps_in_scan; ++i) {
        const jpeg_component_info* c = d->cur_comp_info[i];
        mgr->scanPixels += std::uint64_t{c->width_in_blocks} * c->height_in_blocks * DCTSIZE2;
    }
    auto w = static_cast<unsigned long long>(d->image_width), h = static_cast<unsigned long long>(d->image_height);
    if (mgr->scan > mgr->maxScans) {
        std::snprintf(mgr->message, sizeof mgr->message,
                      "JPEG image has more than %d scans, more than the decoder accepts.", mgr->maxScans);
    } else if (mgr->scanPixels > mgr->maxScanPixels) {
        std::snprintf(mgr->message, sizeof mgr->message,
                      "JPEG image of %llu x %llu pixels in %d or more scans is more to read than the decoder "
                      "accepts (%llu pixels over all scans).",
                      w, h, mgr->scan, static_cast<unsigned long long>(mgr->maxScanPixels));
    } else {
        return;
    }
    mgr->overLimit = true;
    std::longjmp(mgr->jump, 1);
}

void initErrors(ErrorManager& err, const DecodeLimits& limits) {
    std::memset(&err, 0, sizeof err);
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    err.progress.progress_monitor = onProgress;
    err.maxScans = limits.maxScans;
    err.maxScanPixels = limits.maxScanPixels;
}

// Starts reading `bytes` up to its first scan; the scans are counted from
// there. False, with the size in `message`, when the image is larger than
// the limits.
bool readHeader(jpeg_decompress_struct& cinfo, ErrorManager& err, const std::uint8_t* bytes, std::size_t size,
                const DecodeLimits& limits, char* message, std::size_t messageSize) {
    cinfo.err = &err.pub;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = 512L << 20;
    cinfo.progress = &err.progress;
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    std::uint64_t w = cinfo.image_width, h = cinfo.image_height;
    auto maxSide = static_cast<std::uint64_t>(std::min(limits.maxDimension, Bitmap::kMaxDimension));
    if (w == 0 || h == 0 || w > maxSide || h > maxSide || w * h > limits.maxPixels) {
        std::snprintf(message, messageSize, "%llu x %llu", static_cast<unsigned long long>(w),
                      static_cast<unsigned long long>(h));
        return false;
    }
    return true;
}

enum class Outcome { Ok, Corrupt, TooLarge, Truncated, NoMemory, TooMuchWork, OtherColours };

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
    initErrors(err, limits);
    // Assigned after setjmp and read after a longjmp: volatile.
    std::uint8_t* volatile row = nullptr;
    if (setjmp(err.jump)) {
        std::snprintf(message, messageSize, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        std::free(row);
        return err.overLimit ? Outcome::TooMuchWork : Outcome::Corrupt;
    }
    if (!readHeader(cinfo, err, bytes, size, limits, message, messageSize)) {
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

// A baseline copy of the coefficients, C-style like decodeRaw; `*out` is
// the copy (malloc'ed by libjpeg's memory destination) when Ok.
Outcome copyRaw(const std::uint8_t* bytes, std::size_t size, const DecodeLimits& limits, unsigned char** out,
                unsigned long* outSize, char* message, std::size_t messageSize) {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    ErrorManager err;
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    initErrors(err, limits);
    auto finish = [&](Outcome outcome) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        if (outcome != Outcome::Ok) {
            std::free(*out);
            *out = nullptr;
        }
        return outcome;
    };
    if (setjmp(err.jump)) {
        std::snprintf(message, messageSize, "%s", err.message);
        return finish(err.overLimit ? Outcome::TooMuchWork : Outcome::Corrupt);
    }
    if (!readHeader(src, err, bytes, size, limits, message, messageSize)) return finish(Outcome::TooLarge);
    if (src.jpeg_color_space != JCS_GRAYSCALE && src.jpeg_color_space != JCS_YCbCr) {
        return finish(Outcome::OtherColours);
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    if (err.truncated) return finish(Outcome::Truncated);
    dst.err = &err.pub;
    jpeg_create_compress(&dst);
    dst.mem->max_memory_to_use = 512L << 20;
    // The same frame (size, sampling, quantisation tables) as one
    // interleaved Huffman scan with tables made for it, and no marker but
    // JFIF's, which says the colours are YCbCr or grey. Components are
    // numbered 1 to 3 as JFIF has them (some readers take the letters
    // R, G, B as RGB whatever the markers say).
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    for (int i = 0; i < dst.num_components; ++i) dst.comp_info[i].component_id = i + 1;
    jpeg_mem_dest(&dst, out, outSize);
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    return finish(Outcome::Ok);
}

// Sets the error for an outcome other than Ok and OtherColours.
void setOutcomeError(Outcome outcome, const char* message, platform::ErrorPtr* error) {
    switch (outcome) {
        case Outcome::Ok:
        case Outcome::OtherColours:
            break;
        case Outcome::Corrupt:
            setImageError(error, ImageErrorCode::Corrupt, std::string("JPEG data is corrupt: ") + message);
            break;
        case Outcome::Truncated:
            setImageError(error, ImageErrorCode::Corrupt, "JPEG data is truncated.");
            break;
        case Outcome::TooLarge:
            setImageError(error, ImageErrorCode::TooLarge,
                          std::string("JPEG image declares ") + message + " pixels, more than the decoder accepts.");
            break;
        case Outcome::TooMuchWork:
            setImageError(error, ImageErrorCode::TooLarge, message);
            break;
        case Outcome::NoMemory:
            setImageError(error, ImageErrorCode::TooLarge, "JPEG image is too large to decode.");
            break;
    }
}

constexpr std::size_t kMessageSize = sizeof(ErrorManager::message);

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
    char message[kMessageSize] = {0};
    Outcome outcome = decodeRaw(data.data(), data.size(), limits, allocate, &store, message, sizeof message);
    if (outcome != Outcome::Ok) {
        setOutcomeError(outcome, message, error);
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

std::optional<std::vector<std::uint8_t>> baselineJPEGCopy(std::span<const std::uint8_t> data,
                                                          const DecodeLimits& limits, platform::ErrorPtr* error) {
    unsigned char* copy = nullptr;
    unsigned long copySize = 0;
    char message[kMessageSize] = {0};
    Outcome outcome = copyRaw(data.data(), data.size(), limits, &copy, &copySize, message, sizeof message);
    if (outcome != Outcome::Ok) {
        setOutcomeError(outcome, message, error);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(copy, copy + copySize);
    std::free(copy);
    return out;
}

}  // namespace platform::ui::detail
