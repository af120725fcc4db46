// ORVONetworkImageProvider: the process-wide image provider, one engine over
// the cache folder "ImageCache" of the user Caches folder, asked in three
// ways: a callback that receives the image only on success (main thread), a
// signal that first carries a placeholder (subscribed on the main thread),
// and a forwarding call that may come from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "ui/images/ORVOSignal.h"
#include "ui/images/WDXNetworkImageProvider.h"

CARDSERVICES_API_BEGIN

class ORVONetworkImageProvider {
public:
    static std::shared_ptr<ORVONetworkImageProvider> sharedProvider();
    explicit ORVONetworkImageProvider(const std::string& cacheDirectoryName);

    const std::shared_ptr<WDXNetworkImageProvider>& networkImageProvider() const { return networkImageProvider_; }

    // Main thread; a cached image reaches the callback before the call
    // returns; a failure is logged and the callback is not called.
    void fetchImageFromURL(const std::optional<platform::Url>& url,
                           std::function<void(platform::ui::ImagePtr image)> completion);
    // Events on the main thread: the placeholder (when named), then the
    // image and completion, or the error. A nil or blank URL sends only the
    // placeholder.
    std::shared_ptr<ORVOSignal<platform::ui::ImagePtr>> imageFetchSignalFromURL(
        const std::optional<platform::Url>& url, const std::optional<std::string>& placeHolderImageName);
    // Any thread: the engine is asked on the main queue.
    void loadImageFromURL(const std::optional<platform::Url>& url, const std::optional<std::string>& transformerName,
                          WDXImageCompletion completion);

private:
    std::shared_ptr<WDXNetworkImageProvider> networkImageProvider_;
};

CARDSERVICES_API_END
