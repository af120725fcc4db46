// ORVOGIFProvider: the process-wide provider of animated images, over a
// media provider with the cache folder "GIFContent". A "file" URL names a
// main-bundle resource of type "gif" by its host (a single safe name). The
// animated image is built on the main queue, within the settings' pixel and
// frame caps, and always handed over there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/image/Image.h"
#include "ui/images/ORVONetworkMediaProvider.h"

CARDSERVICES_API_BEGIN

class ORVOGIFProvider {
public:
    static std::shared_ptr<ORVOGIFProvider> sharedProvider();
    explicit ORVOGIFProvider(const std::string& cacheDirectoryName,
                             const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());

    const std::shared_ptr<ORVONetworkMediaProvider>& networkMediaProvider() const { return networkMediaProvider_; }

    // A bundle file that is missing or does not decode gives null; a
    // network failure is logged and the callback is not called.
    void fetchGIFFromURL(const std::optional<platform::Url>& url,
                         std::function<void(platform::ui::ImagePtr image)> completion);

private:
    std::shared_ptr<ORVONetworkMediaProvider> networkMediaProvider_;
    ORVOImageCacheSettings settings_;
};

CARDSERVICES_API_END
