/*
 * Builds encoded pictures in memory, so a test needs no image files. PNG and JPEG share one path:
 * a bitmap is filled with a single opaque colour, wrapped as an image and encoded. The GIF is
 * assembled byte by byte in stream order.
 */
#include "support/WidgetTestImages.h"

#include "platform/ui/Bitmap.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageEncoder.h"

using namespace platform::ui;

namespace widgets_test {
namespace {

ImagePtr filled(int width, int height, std::uint32_t rgb) {
    auto bitmap = Bitmap::make(width, height, 1, true);
    // Alpha sits in the top byte, so 0x3366CC becomes 0xFF3366CC, fully opaque.
    std::uint32_t pixel = 0xFF000000u | rgb;
    for (int y = 0; y < height; ++y) {
        // Each row is found through the stride, because a row may be longer in memory than width *
        // 4 bytes.
        auto* row = reinterpret_cast<std::uint32_t*>(bitmap->data() + static_cast<std::size_t>(y) * bitmap->stride());
        for (int x = 0; x < width; ++x) row[x] = pixel;
    }
    // The pixels were written directly through data(), so the bitmap has to be told that they
    // changed.
    bitmap->markDirty();
    return Image::withBitmap(bitmap, 1);
}

}  // namespace

std::shared_ptr<const platform::Bytes> pngOfSize(int width, int height, std::uint32_t rgb) {
    return std::make_shared<const platform::Bytes>(pngData(*filled(width, height, rgb)).value());
}

std::shared_ptr<const platform::Bytes> jpegOfSize(int width, int height, std::uint32_t rgb) {
    return std::make_shared<const platform::Bytes>(jpegData(*filled(width, height, rgb), 0.9).value());
}

std::shared_ptr<const platform::Bytes> twoFrameGIF(int width, int height) {
    platform::Bytes g = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF numbers are 16 bits, low byte first: 320 is written as 0x40, 0x01.
    auto le16 = [&](int v) {
        g.push_back(static_cast<std::uint8_t>(v & 0xFF));
        g.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    le16(width);
    le16(height);
    // Global colour table of two entries: white, black.
    g.insert(g.end(), {0x80, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00});
    // Loop for ever.
    g.insert(g.end(),
             {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00});
    // Frames stay 1 × 1 whatever the canvas size, so their data can be fixed bytes.
    for (int frame = 0; frame < 2; ++frame) {
        // Graphic control: 10 hundredths of a second.
        g.insert(g.end(), {0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00});
        g.insert(g.end(), {0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
        // One pixel of colour `frame`, LZW with a minimum code size of 2.
        g.insert(g.end(), {0x02, 0x02, static_cast<std::uint8_t>(frame == 0 ? 0x44 : 0x4C), 0x01, 0x00});
    }
    // The trailer byte ends the stream and must come after the last frame.
    g.push_back(0x3B);
    return std::make_shared<const platform::Bytes>(std::move(g));
}

}  // namespace widgets_test
