/*
 * Builds images from bitmaps or encoded data and derives changed copies from them. A named lookup
 * goes through the cache, then the bundle, then withContentsOfFile and withData, which end in
 * withBitmap or animated. Those two factories refuse missing bitmaps, so an Image has at least one
 * frame and the accessors can read the first without checking. Images are handed out as pointers
 * to const, and a change of insets, mode or scale is made on a new object; the named cache is the
 * shared mutable state and is reached under its lock.
 */
#include "platform/ui/image/Image.h"

#include <fstream>
#include <map>
#include <mutex>

#include <cstdio>
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Bundle.h"

namespace platform::ui {
namespace {

// 64 MiB, checked against the file's size before a buffer of that size is allocated.
constexpr std::uintmax_t kMaxImageFileBytes = 64u << 20;

platform::Synchronized<std::map<std::string, ImagePtr>>& namedCache() {
    static platform::Synchronized<std::map<std::string, ImagePtr>> cache;
    return cache;
}

double scaleFromFileName(const std::filesystem::path& path) {
    std::string stem = path.stem().string();
    if (stem.size() > 3 && stem[stem.size() - 3] == '@' && stem.back() == 'x') {
        char digit = stem[stem.size() - 2];
        if (digit >= '1' && digit <= '9') return digit - '0';
    }
    return 1;
}

}  // namespace

ImagePtr Image::withBitmap(std::shared_ptr<const Bitmap> bitmap, double scale) {
    if (!bitmap) return nullptr;
    std::shared_ptr<Image> image(new Image());
    // Reads the bitmap's scale before the next line moves the pointer away. A NaN scale also falls
    // back to the bitmap's own.
    image->scale_ = scale > 0 ? scale : bitmap->scale();
    image->frames_.push_back(std::move(bitmap));
    return image;
}

ImagePtr Image::animated(std::vector<std::shared_ptr<const Bitmap>> frames, std::vector<double> delays, double scale,
                         int loopCount) {
    if (frames.empty() || frames.size() != delays.size()) return nullptr;
    // Pixel size is read from the first frame alone, so the others have to match it.
    for (const auto& f : frames) {
        if (!f || f->pixelWidth() != frames[0]->pixelWidth() || f->pixelHeight() != frames[0]->pixelHeight()) {
            return nullptr;
        }
    }
    std::shared_ptr<Image> image(new Image());
    image->scale_ = scale > 0 ? scale : frames[0]->scale();
    image->frames_ = std::move(frames);
    // A single frame is a still image, whose delay list stays empty.
    if (image->frames_.size() > 1) image->delays_ = std::move(delays);
    image->loopCount_ = loopCount;
    return image;
}

ImagePtr Image::withData(std::span<const std::uint8_t> data, double scale, platform::ErrorPtr* error,
                         const DecodeLimits& limits) {
    auto decoded = decodeImage(data, scale, limits, error);
    if (!decoded) return nullptr;
    std::vector<std::shared_ptr<const Bitmap>> frames(decoded->frames.begin(), decoded->frames.end());
    // A one-frame GIF arrives without delays, and animated would refuse it for the differing list
    // lengths.
    if (frames.size() == 1) return withBitmap(std::move(frames[0]), scale);
    return animated(std::move(frames), std::move(decoded->delays), scale, decoded->loopCount);
}

ImagePtr Image::withContentsOfFile(const std::filesystem::path& path, platform::ErrorPtr* error) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxImageFileBytes) {
        detail::setImageError(error, ec ? ImageErrorCode::Corrupt : ImageErrorCode::TooLarge,
                              ec ? "The image file cannot be read: " + ec.message()
                                 : "The image file is larger than the decoder accepts.");
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(size);
    // Fails when the file could not be opened or has become shorter since its size was taken. An
    // empty file passes here and is reported by decodeImage.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        detail::setImageError(error, ImageErrorCode::Corrupt, "The image file cannot be read.");
        return nullptr;
    }
    return withData(bytes, scaleFromFileName(path), error);
}

ImagePtr Image::named(std::string_view name, const platform::Bundle* bundle) {
    // Holds the main bundle while the raw pointer below is in use.
    std::shared_ptr<platform::Bundle> main;
    if (!bundle) {
        main = platform::Bundle::mainBundle();
        bundle = main.get();
    }
    if (!bundle || name.empty()) return nullptr;
    // The newline separates path and name, so that different pairs do not run together into one
    // key.
    std::string key = bundle->bundlePath().string() + '\n' + std::string(name);
    auto cached = namedCache().withLock([&](const std::map<std::string, ImagePtr>& cache) -> ImagePtr {
        auto it = cache.find(key);
        return it != cache.end() ? it->second : nullptr;
    });
    if (cached) return cached;
    auto resource = bundle->pathForImageResource(name);
    if (!resource) return nullptr;
    // Loading happens outside the lock, so a slow decode does not block other lookups. Two threads
    // may load the same image at once; emplace then keeps the first, and the second caller still
    // gets its own copy. Failures are not kept, so a later call tries again.
    auto image = withContentsOfFile(resource->path);
    if (!image) return nullptr;
    // The scale the bundle reports wins over the one read from the file name.
    if (image->scale() != resource->scale) image = image->withScale(resource->scale);
    namedCache().withLock([&](std::map<std::string, ImagePtr>& cache) { cache.emplace(key, image); });
    return image;
}

void Image::clearNamedImageCache() {
    // Drops the cache's references only; images still held elsewhere live on.
    namedCache().withLock([](std::map<std::string, ImagePtr>& cache) { cache.clear(); });
}

Size Image::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }
int Image::pixelWidth() const { return frames_.front()->pixelWidth(); }
int Image::pixelHeight() const { return frames_.front()->pixelHeight(); }
bool Image::hasAlpha() const { return !frames_.front()->opaque(); }

double Image::duration() const {
    double total = 0;
    // Delays of 0 and 0.05 add up to 0.15, since the 0 counts as 0.1. A still image gives 0.
    for (double d : delays_) total += d < 0.02 ? 0.1 : d;
    return total;
}

bool Image::isResizable() const {
    return capInsets_.top > 0 || capInsets_.left > 0 || capInsets_.bottom > 0 || capInsets_.right > 0;
}

ImagePtr Image::resizableImageWithCapInsets(const EdgeInsets& capInsets, ResizingMode mode) const {
    auto copy = std::shared_ptr<Image>(new Image(*this));
    // Negative insets become 0. If all four end up 0, isResizable is false whatever the mode.
    copy->capInsets_ = {std::max(0.0, capInsets.top), std::max(0.0, capInsets.left), std::max(0.0, capInsets.bottom),
                        std::max(0.0, capInsets.right)};
    copy->resizingMode_ = mode;
    return copy;
}

ImagePtr Image::imageWithRenderingMode(RenderingMode mode) const {
    auto copy = std::shared_ptr<Image>(new Image(*this));
    copy->renderingMode_ = mode;
    return copy;
}

ImagePtr Image::withScale(double scale) const {
    auto copy = std::shared_ptr<Image>(new Image(*this));
    // A scale that is zero, negative or NaN leaves the copy at the current one.
    if (scale > 0) copy->scale_ = scale;
    return copy;
}

std::string Image::description() const {
    Size s = size();
    char text[128];
    // Gives, for example, "<Image 20x20 @2x, 3 frames>" for 40 x 40 pixel frames at scale 2.
    std::snprintf(text, sizeof text, "<Image %gx%g @%gx", s.width, s.height, scale_);
    std::string out = text;
    if (isAnimated()) out += ", " + std::to_string(frames_.size()) + " frames";
    return out + ">";
}

}  // namespace platform::ui
