/*
 * Turns a URL into an animated image, reading the bytes from the main bundle for a "file" URL and
 * through the network media provider for the rest. Both routes end in one delivery step that
 * decodes on the main queue and calls back there, so the callback comes later even for a bundle
 * file.
 */
#include "ui/images/ORVOGIFProvider.h"

#include <mutex>

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "ui/images/detail/CacheFolder.h"

std::shared_ptr<ORVOGIFProvider> ORVOGIFProvider::sharedProvider() {
    static std::once_flag once;
    static std::shared_ptr<ORVOGIFProvider> shared;
    std::call_once(once, [] { shared = std::make_shared<ORVOGIFProvider>("GIFContent"); });
    return shared;
}

ORVOGIFProvider::ORVOGIFProvider(const std::string& cacheDirectoryName, const ORVOImageCacheSettings& settings)
    : networkMediaProvider_(ORVONetworkMediaProvider::initWithCacheDirectoryNamed(cacheDirectoryName, settings)),
      settings_(settings) {}

void ORVOGIFProvider::fetchGIFFromURL(const std::optional<platform::Url>& url,
                                      std::function<void(platform::ui::ImagePtr image)> completion) {
    // Copied into the closures so that delivery does not need this provider to be alive still.
    const platform::ui::DecodeLimits limits = settings_.decodeLimits;
    auto deliver = [limits, completion](std::optional<platform::Bytes> data) {
        platform::MainLoop::main()->async([limits, completion, data = std::move(data)] {
            platform::ui::ImagePtr image;
            if (data) {
                image = platform::ui::Image::withData(*data, platform::ui::Application::shared().screen().scale,
                                                      nullptr, limits);
            }
            if (completion) completion(image);
        });
    };
    if (url && orvo_isOrvoFileURL(*url)) {
        std::optional<platform::Bytes> data;
        auto name = orvo_imageName(*url);
        auto bundle = platform::Bundle::mainBundle();
        // The name comes from the URL, so it must be a single safe name before it may select a
        // resource.
        if (name && orvo::images::detail::isSafeName(*name) && bundle) {
            data = bundle->dataForResource(*name, "gif", settings_.maxDownloadBytes);
        }
        // Without a usable name or resource there are no bytes, and the callback receives a null
        // image.
        deliver(std::move(data));
        return;
    }
    networkMediaProvider_->loadMediaFromURL(
        url, [url, deliver](platform::ErrorPtr error, std::optional<platform::Bytes> data) {
            // Delivery is skipped here, so a caller waiting for the callback must allow for it not
            // coming after a failed load.
            if (error || !data) {
                WDXLogWarn("Could not load media from URL %@: %@", orvo::images::detail::redactedURL(url), error);
                return;
            }
            deliver(std::move(data));
        });
}
