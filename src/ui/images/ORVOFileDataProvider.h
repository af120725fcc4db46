// ORVOFileDataProvider: the process-wide cache of raw file data that hosted
// web pages read their scripts through: a mini-app's script fetched from its
// https URL (kept in a file directly in the user Caches folder, named by the
// 40-digit SHA-1 of the URL's text) and main-bundle script files (read once,
// then served from memory).
//
// Fetching goes through the framework's HTTP client with its pinning
// delegate, bounded in size and time; any scheme other than https is
// refused. Local paths are read only inside the main bundle's folder and the
// Caches folder. Loads and writes run on a background queue, which is where
// fetched answers arrive; cached answers come on the caller's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// "ORVOFileDataProviderErrorDomain": 1 the URL is missing or not https, 2 the
// load failed (the HTTP client's error under "NSUnderlyingError").
extern const char* const ORVOFileDataProviderErrorDomain;

class ORVOFileDataProvider : public std::enable_shared_from_this<ORVOFileDataProvider> {
public:
    using Completion = std::function<void(platform::ErrorPtr error, std::optional<platform::Bytes> data)>;

    static std::shared_ptr<ORVOFileDataProvider> sharedProvider();
    static std::shared_ptr<ORVOFileDataProvider> make(
        const ORVOImageCacheSettings& settings = ORVOImageCacheSettings::current());
    ~ORVOFileDataProvider();

    // Cached bytes go to the callback at once (then, with shouldFetchAlways,
    // a background refresh starts); otherwise the URL is fetched.
    void fileDataForFileWithURL(const std::optional<platform::Url>& url, bool shouldFetchAlways, Completion completion);
    void fetchFileDataForFileWithURL(const std::optional<platform::Url>& url, Completion completion);
    // The bytes of a local file inside the main bundle or the Caches folder,
    // through the memory cache; nothing for any other path.
    std::optional<platform::Bytes> dataForFileAtLocalFilePath(const std::string& path);

    std::string localPathForURL(const platform::Url& url) const;
    std::string cacheDirectoryPath() const;

private:
    explicit ORVOFileDataProvider(const ORVOImageCacheSettings& settings);
    void saveData(const platform::Bytes& data, const std::string& name, const std::string& path);

    ORVOImageCacheSettings settings_;
    std::unique_ptr<orvo::images::detail::ByteBudgetCache<std::shared_ptr<const platform::Bytes>>> cache_;
    std::shared_ptr<orvo::images::detail::CacheFolder> folder_;
    std::shared_ptr<orvo::images::detail::Downloader> downloader_;
};

CARDSERVICES_API_END
