// WDXNetworkImageProvider: the image engine. It answers the image of a URL
// from memory, from its cache folder or from the network; downloads each
// fetch key (the URL's text, or the URL's text, "-" and a value-transformer
// name) once however many callers wait for it; stores every downloaded image
// as PNG in a file named by the 40-digit SHA-1 of the URL's text; and can
// store a second form of the image made by a named value transformer. A new
// variant of an image already on disk is made from the stored file without
// a download.
//
// The image calls belong to the main thread. Encoding, transforming and
// writing run on a low-priority background queue; every callback runs on
// the main thread in a later pass of the main loop (a cached image reaches
// loadImageFromURL's callback before the call returns). Callbacks of one key
// run in the order they were registered; one registered while that key's
// callbacks are being called waits for its own answer.
//
// Downloads are https only, bounded in size and time, accepted only with an
// image content type, and decoded within the settings' pixel and frame caps.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/ui/image/Image.h"
#include "ui/images/ORVOImageCacheSettings.h"
#include "ui/images/WDXImageCache.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::images::detail {
class CacheFolder;
class Downloader;
}  // namespace orvo::images::detail
CARDSERVICES_DETAIL_END

// "WDXNetworkImageProviderErrorDomain"
extern const char* const WDXNetworkImageProviderErrorDomain;
enum WDXNetworkImageProviderErrorCode : long {
    WDXNetworkImageProviderErrorNilImage = 0,         // the download gave no image
    WDXNetworkImageProviderErrorInvalidURL = 1,       // nil or blank URL; "URL" in the user info
    WDXNetworkImageProviderErrorNoTransformer = 2,    // no value transformer under the name
    WDXNetworkImageProviderErrorTransformFailed = 3,  // the transformer's output is no image
};

using WDXImageCompletion = std::function<void(platform::ErrorPtr error, platform::ui::ImagePtr image)>;

class WDXNetworkImageProvider : public std::enable_shared_from_this<WDXNetworkImageProvider> {
public:
    // `directoryPath` must not be empty (caller error "directoryPath").
    static std::shared_ptr<WDXNetworkImageProvider> initWithDirectoryPath(
        const std::string& directoryPath, const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());
    // The folder of that name in the user Caches folder.
    static std::shared_ptr<WDXNetworkImageProvider> initWithCacheDirectoryNamed(
        const std::string& name, const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());
    ~WDXNetworkImageProvider();

    const std::string& directoryPath() const { return directoryPath_; }
    WDXImageCache& imageCache() { return imageCache_; }

    // The cached image now (the callback is not called), or null while a fetch starts.
    platform::ui::ImagePtr imageFromURL(const std::optional<platform::Url>& url,
                                        const std::optional<std::string>& transformerName,
                                        WDXImageCompletion completion);
    // As imageFromURL, and a cached image also goes to the callback at once.
    platform::ui::ImagePtr loadImageFromURL(const std::optional<platform::Url>& url,
                                            const std::optional<std::string>& transformerName,
                                            WDXImageCompletion completion);
    // Joins or starts the fetch of the key without looking at the caches for it.
    void fetchImageFromURL(const std::optional<platform::Url>& url, const std::optional<std::string>& transformerName,
                           WDXImageCompletion completion);
    // Stores the image for the URL as if downloaded (file and memory).
    void setImage(platform::ui::ImagePtr image, const std::optional<platform::Url>& url);
    // Empties the memory cache.
    void clearCache();

    // Names and keys.
    static std::string keyForURL(const platform::Url& url, const std::optional<std::string>& transformerName);
    std::string localPathForURL(const platform::Url& url, const std::optional<std::string>& suffix) const;
    static platform::ErrorPtr invalidURLErrorForURL(const std::optional<platform::Url>& url);

    // Requests sent so far (for tests and the benchmark).
    std::size_t requestCount() const;

private:
    WDXNetworkImageProvider(std::string directoryPath, const ORVOImageCacheSettings& settings);
    bool checkMainThread() const;
    platform::ui::ImagePtr originalImageForURL(const platform::Url& url);
    void processImage(platform::ui::ImagePtr image, const platform::Url& url,
                      const std::optional<std::string>& transformerName, bool shouldSaveOriginal);
    void saveImageData(const platform::Bytes& data, const std::string& path, const std::string& name);
    void executeCompletionBlocks(const platform::Url& url, const std::optional<std::string>& transformerName,
                                 platform::ui::ImagePtr image, platform::ErrorPtr error);

    std::string directoryPath_;
    ORVOImageCacheSettings settings_;
    WDXImageCache imageCache_;
    std::shared_ptr<orvo::images::detail::CacheFolder> folder_;
    std::shared_ptr<orvo::images::detail::Downloader> downloader_;
    // Main thread only.
    std::unordered_map<std::string, std::vector<WDXImageCompletion>> fetchURLCompletionHandlers_;
    std::shared_ptr<std::atomic<std::size_t>> requests_;
};

CARDSERVICES_API_END
