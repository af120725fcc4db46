// Barcode images from text through libzint. The format codes are libzint's
// own symbology numbers (BARCODE_*), passed through unchanged.
#pragma once

#include <string>

#include "CardServicesExport.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

class ORVOBarcodeGenerator {
public:
    // The barcode of `text` at width x height pixels (each truncated to a
    // whole number), scale 1; empty after an INFO line when the text cannot
    // be encoded in the format.
    static platform::ui::ImagePtr generateBarcodeFromString(const std::string& text, int format, double width,
                                                            double height);
};

CARDSERVICES_API_END
