// WDXImageCache: decoded images in memory, keyed by the full path of the
// file that holds each one. A miss reads and decodes the file (at the main
// screen's scale, within the decoder's caps) and keeps the image. The cache
// holds at most a byte budget of decoded pixels and lets the least recently
// used images go first. Safe to use from several threads.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/image/Image.h"
#include "ui/images/ORVOImageCacheSettings.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::images::detail {
template <class V>
class ByteBudgetCache;
}  // namespace orvo::images::detail
CARDSERVICES_DETAIL_END

class WDXImageCache {
public:
    // With the budget and decoder caps of the current settings.
    WDXImageCache();
    WDXImageCache(std::size_t budgetBytes, const platform::ui::DecodeLimits& limits);
    ~WDXImageCache();

    // The memory entry, else the file's image (kept when it decodes and no
    // image was stored for the path meanwhile, else the stored one); null
    // when the file is missing or does not decode.
    platform::ui::ImagePtr imageForPath(const std::string& path);
    // Keeps the image under the path; a null image is ignored.
    void setImage(platform::ui::ImagePtr image, const std::string& path);
    void removeAllObjects();

    // Bytes of decoded pixels held, and the number of images.
    std::size_t totalCost() const;
    std::size_t count() const;

    // Bytes of pixels an image holds in memory (all its frames).
    static std::size_t costOf(const platform::ui::Image& image);

private:
    std::unique_ptr<orvo::images::detail::ByteBudgetCache<platform::ui::ImagePtr>> cache_;
    platform::ui::DecodeLimits limits_;
};

CARDSERVICES_API_END
