#include "ui/additions/ORVOBarcodeGenerator.h"

#include "foundation/WDXLog.h"
#include "platform/ui/image/CodeImages.h"

platform::ui::ImagePtr ORVOBarcodeGenerator::generateBarcodeFromString(const std::string& text, int format,
                                                                       double width, double height) {
    platform::ErrorPtr error;
    auto image = platform::ui::barcodeImage(text, format, static_cast<int>(width), static_cast<int>(height), &error);
    if (!image) {
        // The text itself may be a card or account number: the line names its length only.
        WDXLogInfo("Error while converting %@ to barcode: %@", "text of " + std::to_string(text.size()) + " bytes",
                   error ? error->localizedDescription() : std::string("unknown error"));
        return nullptr;
    }
    return image;
}
