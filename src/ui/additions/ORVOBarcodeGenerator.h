// Barcode images from text through libzint. The format codes are libzint's
// own symbology numbers (BARCODE_*), passed through unchanged.
#pragma once

#include <string>

#include "platform/ui/image/Image.h"

class ORVOBarcodeGenerator {
public:
    // The barcode of `text` at width x height pixels (each truncated to a
    // whole number), scale 1; empty after an INFO line when the text cannot
    // be encoded in the format.
    static platform::ui::ImagePtr generateBarcodeFromString(const std::string& text, int format, double width,
                                                            double height);
};
