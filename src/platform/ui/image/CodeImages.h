// Machine-readable code images: QR codes with libqrencode and linear and
// matrix barcodes with libzint. Both come out black on white, opaque, at
// scale 1, scaled to the size asked for without smoothing.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class QRCorrectionLevel { L, M, Q, H };

// A QR code of `message` (bytes, encoded in byte mode) with a quiet zone of
// `margin` modules on each side, as a `width` x `width` pixel image. Empty
// (with an error) when the message does not fit a QR code or the width is
// below one pixel per module.
ImagePtr qrCodeImage(std::span<const std::uint8_t> message, double width,
                     QRCorrectionLevel level = QRCorrectionLevel::M, int margin = 4,
                     platform::ErrorPtr* error = nullptr);

// A barcode of `text` in libzint's symbology `symbology` (its BARCODE_*
// numbers, e.g. 20 for Code 128, 13 for EAN-13), `width` x `height` pixels.
// Empty with zint's error text when the text cannot be encoded in it.
ImagePtr barcodeImage(std::string_view text, int symbology, int width, int height, platform::ErrorPtr* error = nullptr);

}  // namespace platform::ui

CARDSERVICES_API_END
