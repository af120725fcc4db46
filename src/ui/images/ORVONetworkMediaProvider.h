// ORVOMediaCache and ORVONetworkMediaProvider: the raw-bytes counterpart of
// the image engine. The provider downloads the bytes of a URL, keeps them in
// a file named by the 40-digit SHA-1 of the URL's text, ".", and the URL's
// path extension ("jpg" when it has none, or one that is not plain letters
// and digits), and keeps them in memory by file path. Every miss downloads
// (there is no waiting table). Cached answers come on the caller's thread,
// downloaded ones on the main thread. Downloads are https only, bounded in
// size and time, and accepted only with an image content type, or one of the
// provider's own list of content types when it is given one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "ui/images/ORVOImageCacheSettings.h"

CARDSERVICES_API_BEGIN

CARDSERVICES_DETAIL_BEGIN
namespace orvo::images::detail {
template <class V>
class ByteBudgetCache;
class CacheFolder;
class Downloader;
}  // namespace orvo::images::detail
CARDSERVICES_DETAIL_END

// Bytes in memory by full file path, within a byte budget (least recently
// used first out); a miss reads the file. Safe from several threads.
class ORVOMediaCache {
public:
    ORVOMediaCache();
    ORVOMediaCache(std::size_t budgetBytes, std::size_t maxFileBytes);
    ~ORVOMediaCache();
    std::optional<platform::Bytes> dataForPath(const std::string& path);
    void setData(const std::optional<platform::Bytes>& data, const std::string& path);
    void removeAllObjects();
    std::size_t totalCost() const;

private:
    std::unique_ptr<orvo::images::detail::ByteBudgetCache<std::shared_ptr<const platform::Bytes>>> cache_;
    std::size_t maxFileBytes_;
};

// "ORVONetworkMediaProviderErrorDomain": 0 no data ("Downloaded media is
// nil."), 1 nil or blank URL ("URL" in the user info).
extern const char* const ORVONetworkMediaProviderErrorDomain;

using ORVOMediaCompletion = std::function<void(platform::ErrorPtr error, std::optional<platform::Bytes> data)>;

class ORVONetworkMediaProvider : public std::enable_shared_from_this<ORVONetworkMediaProvider> {
public:
    // `directoryPath` must not be empty (caller error "directoryPath").
    static std::shared_ptr<ORVONetworkMediaProvider> initWithDirectoryPath(
        const std::string& directoryPath, const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());
    static std::shared_ptr<ORVONetworkMediaProvider> initWithCacheDirectoryNamed(
        const std::string& name, const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());
    ~ORVONetworkMediaProvider();

    const std::string& directoryPath() const { return directoryPath_; }
    ORVOMediaCache& mediaCache() { return mediaCache_; }

    // Cached bytes now (the callback is not called), or nothing while a download starts.
    std::optional<platform::Bytes> dataFromURL(const std::optional<platform::Url>& url, ORVOMediaCompletion completion);
    // As dataFromURL, and cached bytes also go to the callback at once.
    std::optional<platform::Bytes> loadMediaFromURL(const std::optional<platform::Url>& url,
                                                    ORVOMediaCompletion completion);
    // Always downloads; the callback runs on the main thread.
    void fetchDataFromURL(const std::optional<platform::Url>& url, ORVOMediaCompletion completion);
    // The content types a download is accepted with (set once, before the
    // first fetch); the image types until then.
    void setAcceptedContentTypes(std::vector<std::string> types) { acceptedContentTypes_ = std::move(types); }
    const std::vector<std::string>& acceptedContentTypes() const { return acceptedContentTypes_; }
    // Stores bytes for the URL (file and memory).
    void setData(const std::optional<platform::Bytes>& data, const std::optional<platform::Url>& url);
    void clearCache();

    std::string localPathForURL(const platform::Url& url) const;
    static std::string fileNameForURL(const platform::Url& url);
    static platform::ErrorPtr invalidURLErrorForURL(const std::optional<platform::Url>& url);

private:
    ORVONetworkMediaProvider(std::string directoryPath, const ORVOImageCacheSettings& settings);

    std::string directoryPath_;
    ORVOMediaCache mediaCache_;
    std::shared_ptr<orvo::images::detail::CacheFolder> folder_;
    std::shared_ptr<orvo::images::detail::Downloader> downloader_;
    std::vector<std::string> acceptedContentTypes_;
};

CARDSERVICES_API_END
