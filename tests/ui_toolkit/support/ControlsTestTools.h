// Helpers for the control tests: solid images, frame-by-frame animated
// images and ink measurements on rendered bitmaps.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/Bitmap.h"
#include "platform/ui/Color.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageOperations.h"

namespace controls_test {

inline platform::ui::ImagePtr solidImage(const platform::ui::Color& color, platform::ui::Size size, double scale = 1) {
    return platform::ui::imageWithColor(color, size, scale);
}

// An animated image whose frame i is filled with colors[i].
inline platform::ui::ImagePtr framesImage(const std::vector<platform::ui::Color>& colors, std::vector<double> delays,
                                          int loopCount) {
    std::vector<std::shared_ptr<const platform::ui::Bitmap>> frames;
    for (auto& c : colors) frames.push_back(platform::ui::imageWithColor(c, {4, 4}, 1)->bitmap());
    return platform::ui::Image::animated(std::move(frames), std::move(delays), 1, loopCount);
}

// The box of pixels that differ from `background` by more than `tolerance`
// in any channel; empty (width 0) when there is none.
struct Box {
    int minX = 0, minY = 0, maxX = -1, maxY = -1;
    int width() const { return maxX - minX + 1; }
    int height() const { return maxY - minY + 1; }
    bool empty() const { return maxX < minX; }
};

inline bool differs(platform::ui::Pixel p, platform::ui::Pixel q, int tolerance) {
    return std::abs(p.r - q.r) > tolerance || std::abs(p.g - q.g) > tolerance || std::abs(p.b - q.b) > tolerance ||
           std::abs(p.a - q.a) > tolerance;
}

inline Box inkBox(const platform::ui::Bitmap& bitmap, platform::ui::Pixel background, int tolerance = 8) {
    Box box{bitmap.pixelWidth(), bitmap.pixelHeight(), -1, -1};
    for (int y = 0; y < bitmap.pixelHeight(); ++y)
        for (int x = 0; x < bitmap.pixelWidth(); ++x)
            if (differs(bitmap.pixelAt(x, y), background, tolerance)) {
                box.minX = std::min(box.minX, x);
                box.minY = std::min(box.minY, y);
                box.maxX = std::max(box.maxX, x);
                box.maxY = std::max(box.maxY, y);
            }
    if (box.maxX < 0) return Box{};
    return box;
}

// Pixels near `color` (each channel within `tolerance`).
inline int countNear(const platform::ui::Bitmap& bitmap, platform::ui::Pixel color, int tolerance = 30) {
    int n = 0;
    for (int y = 0; y < bitmap.pixelHeight(); ++y)
        for (int x = 0; x < bitmap.pixelWidth(); ++x)
            if (!differs(bitmap.pixelAt(x, y), color, tolerance)) ++n;
    return n;
}

// Pixels at which two bitmaps of one size differ by more than `tolerance`
// in a channel.
inline int differingPixels(const platform::ui::Bitmap& a, const platform::ui::Bitmap& b, int tolerance) {
    int n = 0;
    for (int y = 0; y < a.pixelHeight(); ++y)
        for (int x = 0; x < a.pixelWidth(); ++x)
            if (differs(a.pixelAt(x, y), b.pixelAt(x, y), tolerance)) ++n;
    return n;
}

}  // namespace controls_test
