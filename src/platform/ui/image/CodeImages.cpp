/*
 * Encodes bytes or text with a library, then hands the resulting grid to moduleImage, which paints
 * one bitmap pixel per module and lets cairo enlarge that to the requested size. Refused input
 * sets the error and gives an empty image. The library's object has to outlive the moduleImage
 * call, because the callback passed in reads its memory; it is freed right after.
 */
#include "platform/ui/image/CodeImages.h"

#include <cairo.h>
#include <qrencode.h>
#include <zint.h>

#include <cmath>
#include <string>

namespace platform::ui {
namespace {

// A `w` x `h` opaque image of the module grid `dark(x, y)` (cols x rows),
// scaled without smoothing.
template <class Dark>
ImagePtr moduleImage(int cols, int rows, int w, int h, Dark dark) {
    auto modules = Bitmap::make(cols, rows, 1, true);
    auto out = Bitmap::make(w, h, 1, true);
    if (!modules || !out) return nullptr;
    std::uint8_t* data = modules->data();
    for (int y = 0; y < rows; ++y) {
        // Rows lie stride bytes apart, which may be more than cols * 4, so each row address is
        // computed from the stride.
        auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * modules->stride());
        for (int x = 0; x < cols; ++x) row[x] = dark(x, y) ? 0xff000000u : 0xffffffffu;
    }
    modules->markDirty();
    cairo_t* cr = cairo_create(out->surface());
    cairo_scale(cr, static_cast<double>(w) / cols, static_cast<double>(h) / rows);
    cairo_set_source_surface(cr, modules->surface(), 0, 0);
    // The filter belongs to the source pattern installed just above, so it must be set after it.
    // Enlarging 29 modules to 100 pixels is a factor of about 3.45: modules come out 3 or 4 pixels
    // wide, with hard edges.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_destroy(cr);
    return Image::withBitmap(std::move(out), 1);
}

}  // namespace

ImagePtr qrCodeImage(std::span<const std::uint8_t> message, double width, QRCorrectionLevel level, int margin,
                     platform::ErrorPtr* error) {
    static const QRecLevel levels[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};
    // Version 0 lets libqrencode pick the smallest symbol that holds the message. The table must
    // keep the order of QRCorrectionLevel, which indexes it.
    QRcode* code =
        QRcode_encodeData(static_cast<int>(message.size()), message.data(), 0, levels[static_cast<int>(level)]);
    if (!code) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed,
                              "The message does not fit a QR code (" + std::to_string(message.size()) + " bytes).");
        return nullptr;
    }
    margin = std::max(margin, 0);
    int n = code->width, total = n + 2 * margin;
    // Fractions are dropped and a non-finite width becomes 0, which the next check refuses. A
    // 21-module code with margin 4 has total 29, so 28.9 is refused and 29 accepted.
    int pixels = std::isfinite(width) ? static_cast<int>(width) : 0;
    if (pixels < total || pixels > Bitmap::kMaxDimension) {
        QRcode_free(code);
        detail::setImageError(error, ImageErrorCode::EncodeFailed,
                              "A QR code of " + std::to_string(total) + " modules needs a width of at least " +
                                  std::to_string(total) + " pixels.");
        return nullptr;
    }
    auto image = moduleImage(total, total, pixels, pixels, [&](int x, int y) {
        x -= margin;
        y -= margin;
        // Coordinates outside the code are the light quiet zone; inside, libqrencode keeps the
        // colour in the lowest bit and other flags above it.
        return x >= 0 && y >= 0 && x < n && y < n && (code->data[y * n + x] & 1);
    });
    QRcode_free(code);
    return image;
}

ImagePtr barcodeImage(std::string_view text, int symbology, int width, int height, platform::ErrorPtr* error) {
    if (!ZBarcode_ValidID(symbology)) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed,
                              "Unknown barcode symbology " + std::to_string(symbology) + ".");
        return nullptr;
    }
    if (width <= 0 || height <= 0 || width > Bitmap::kMaxDimension || height > Bitmap::kMaxDimension) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed, "The barcode size has no pixels.");
        return nullptr;
    }
    zint_symbol* symbol = ZBarcode_Create();
    if (!symbol) {
        detail::setImageError(error, ImageErrorCode::EncodeFailed, "The barcode writer could not start.");
        return nullptr;
    }
    symbol->symbology = symbology;
    symbol->show_hrt = 0;
    symbol->input_mode = DATA_MODE;
    int rc = ZBarcode_Encode_and_Buffer(symbol, reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()), 0);
    // Codes below ZINT_ERROR are warnings that still leave a usable bitmap.
    if (rc >= ZINT_ERROR || !symbol->bitmap || symbol->bitmap_width <= 0 || symbol->bitmap_height <= 0) {
        // Copied into a string because errtxt goes away with the symbol.
        std::string reason = symbol->errtxt[0] ? symbol->errtxt : "the text cannot be encoded";
        ZBarcode_Delete(symbol);
        detail::setImageError(error, ImageErrorCode::EncodeFailed, reason);
        return nullptr;
    }
    const unsigned char* rgb = symbol->bitmap;
    int bw = symbol->bitmap_width;
    auto image = moduleImage(bw, symbol->bitmap_height, width, height, [&](int x, int y) {
        const unsigned char* p = rgb + (static_cast<std::size_t>(y) * bw + x) * 3;
        // Black sums to 0 and white to 765, so 384 splits them about halfway.
        return p[0] + p[1] + p[2] < 384;
    });
    ZBarcode_Delete(symbol);
    return image;
}

}  // namespace platform::ui
