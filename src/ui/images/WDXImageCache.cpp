#include "ui/images/WDXImageCache.h"

#include "platform/ui/Application.h"
#include "ui/images/detail/ByteBudgetCache.h"
#include "ui/images/detail/CacheFolder.h"

WDXImageCache::WDXImageCache()
    : WDXImageCache(ORVOImageCacheSettings::current().memoryBudgetBytes,
                    ORVOImageCacheSettings::current().decodeLimits) {}

WDXImageCache::WDXImageCache(std::size_t budgetBytes, const platform::ui::DecodeLimits& limits)
    : cache_(std::make_unique<orvo::images::detail::ByteBudgetCache<platform::ui::ImagePtr>>(
          budgetBytes, [](const platform::ui::ImagePtr& image) { return image ? costOf(*image) : 0; })),
      limits_(limits) {}

std::size_t WDXImageCache::costOf(const platform::ui::Image& image) {
    std::size_t bytes = 0;
    for (const auto& frame : image.frames()) {
        if (frame) bytes += static_cast<std::size_t>(frame->stride()) * frame->pixelHeight();
    }
    return bytes;
}

platform::ui::ImagePtr WDXImageCache::imageForPath(const std::string& path) {
    if (auto hit = cache_->get(path)) return *hit;
    // A stored file is the PNG of an image within the caps: allow its pixels
    // uncompressed plus room for the container.
    auto data = orvo::images::detail::CacheFolder::read(path, limits_.maxPixels * 4 + (1u << 20));
    if (!data) return nullptr;
    auto image =
        platform::ui::Image::withData(*data, platform::ui::Application::shared().screen().scale, nullptr, limits_);
    // Another thread may have stored an image for the path while this one
    // decoded (the provider that wrote the file): that one stays, and is the
    // one handed back, so every caller sees the image the cache keeps.
    if (!image) return nullptr;
    return cache_->insertIfAbsent(path, std::move(image));
}

void WDXImageCache::setImage(platform::ui::ImagePtr image, const std::string& path) {
    if (!image) return;
    cache_->set(path, std::move(image));
}

void WDXImageCache::removeAllObjects() { cache_->removeAll(); }

WDXImageCache::~WDXImageCache() = default;

std::size_t WDXImageCache::totalCost() const { return cache_->totalCost(); }

std::size_t WDXImageCache::count() const { return cache_->count(); }
