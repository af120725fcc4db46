/*
 * Serves raw media bytes from memory, then from a file, then from a download. A URL is turned into
 * a file name, and the full path of that file is also the memory key, so both stores agree on what
 * a URL refers to. A cache lookup that misses falls through to the downloader, whose successful
 * answer is written to both stores before the caller hears of it. Blank URLs are reported through
 * the callback and never reach the caches or the network.
 */
#include "ui/images/ORVONetworkMediaProvider.h"

#include "foundation/FileAndQueueAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/URL.h"
#include "platform/dispatch/MainLoop.h"
#include "ui/images/detail/ByteBudgetCache.h"
#include "ui/images/detail/CacheFolder.h"
#include "ui/images/detail/Downloader.h"

using orvo::images::detail::redactedURL;

const char* const ORVONetworkMediaProviderErrorDomain = "ORVONetworkMediaProviderErrorDomain";

ORVOMediaCache::ORVOMediaCache()
    : ORVOMediaCache(ORVOImageCacheSettings::current().memoryBudgetBytes,
                     ORVOImageCacheSettings::current().maxDownloadBytes) {}

// An entry costs its byte count, so the budget is spent on content size; for example, entries of
// 300 and 700 bytes cost 1000 together. A null pointer costs 0.
ORVOMediaCache::ORVOMediaCache(std::size_t budgetBytes, std::size_t maxFileBytes)
    : cache_(std::make_unique<orvo::images::detail::ByteBudgetCache<std::shared_ptr<const platform::Bytes>>>(
          budgetBytes, [](const std::shared_ptr<const platform::Bytes>& b) { return b ? b->size() : 0; })),
      maxFileBytes_(maxFileBytes) {}

ORVOMediaCache::~ORVOMediaCache() = default;

std::size_t ORVOMediaCache::totalCost() const { return cache_->totalCost(); }

// Tries memory first and reads the file only on a miss, then keeps what it read so that the next
// call for the path can skip the disk.
std::optional<platform::Bytes> ORVOMediaCache::dataForPath(const std::string& path) {
    // The first star reaches the shared pointer and the second the bytes, which are copied into
    // the result; the caller never holds the cached buffer.
    if (auto hit = cache_->get(path)) return **hit;
    auto data = orvo::images::detail::CacheFolder::read(path, maxFileBytes_);
    if (data) cache_->set(path, std::make_shared<const platform::Bytes>(*data));
    return data;
}

void ORVOMediaCache::setData(const std::optional<platform::Bytes>& data, const std::string& path) {
    // An absent value leaves an existing entry for the path as it is; it does not remove it.
    if (!data) return;
    cache_->set(path, std::make_shared<const platform::Bytes>(*data));
}

void ORVOMediaCache::removeAllObjects() { cache_->removeAll(); }

// Members are built in the order the class declares them, so directoryPath_ is filled before
// folder_ uses it. The folder must take the member and not the parameter, which has been moved
// from by then.
ORVONetworkMediaProvider::ORVONetworkMediaProvider(std::string directoryPath, const ORVOImageCacheSettings& settings)
    : directoryPath_(std::move(directoryPath)),
      mediaCache_(settings.memoryBudgetBytes, settings.maxDownloadBytes),
      folder_(std::make_shared<orvo::images::detail::CacheFolder>(directoryPath_, settings.diskCapBytes)),
      downloader_(std::make_shared<orvo::images::detail::Downloader>(settings)),
      acceptedContentTypes_(orvo::images::detail::imageContentTypes()) {
    platform::ErrorPtr error;
    // A folder that cannot be set up does not stop construction; the error is only logged.
    if (!folder_->setup(&error)) WDXLogWarn("Couldn't create directory because: %@", error);
}

ORVONetworkMediaProvider::~ORVONetworkMediaProvider() = default;

std::shared_ptr<ORVONetworkMediaProvider> ORVONetworkMediaProvider::initWithDirectoryPath(
    const std::string& directoryPath, const ORVOImageCacheSettings& settings) {
    if (directoryPath.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "directoryPath");
        return nullptr;
    }
    // The constructor is private, so make_shared cannot reach it. The object has to be owned by a
    // shared_ptr because fetchDataFromURL calls shared_from_this.
    return std::shared_ptr<ORVONetworkMediaProvider>(new ORVONetworkMediaProvider(directoryPath, settings));
}

std::shared_ptr<ORVONetworkMediaProvider> ORVONetworkMediaProvider::initWithCacheDirectoryNamed(
    const std::string& name, const ORVOImageCacheSettings& settings) {
    return initWithDirectoryPath((wdx_userURLForDirectory(WDXSearchPathDirectory::Caches) / name).string(), settings);
}

// The name must be the same for the same URL text on every run, or files stored earlier are no
// longer found. For the path "/img/photo.tar.gz" the last component is "photo.tar.gz" and the
// extension "gz".
std::string ORVONetworkMediaProvider::fileNameForURL(const platform::Url& url) {
    std::string extension;
    if (auto parts = platform::parseURL(url.text)) {
        // The last path component, trailing separators ignored ("/a.gif/" has "gif").
        std::string path = parts->path;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        std::string last = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
        auto dot = last.find_last_of('.');
        // A dot in first place does not start an extension: ".png" as the last component falls
        // back to "jpg".
        if (dot != std::string::npos && dot > 0) extension = last.substr(dot + 1);
    }
    // The extension comes from outside: plain letters and digits only.
    bool plain = !extension.empty() && extension.size() <= 16;
    // One bad character rejects the whole extension, it is not stripped: "p%g" becomes "jpg". Case
    // is kept, so "PNG" stays "PNG".
    for (char c : extension) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) plain = false;
    }
    // The digest covers the full text, so URLs that differ only in their query get separate files.
    return wdx_SHA1Digest(url.text) + "." + (plain ? extension : std::string("jpg"));
}

std::string ORVONetworkMediaProvider::localPathForURL(const platform::Url& url) const {
    return directoryPath_ + "/" + fileNameForURL(url);
}

platform::ErrorPtr ORVONetworkMediaProvider::invalidURLErrorForURL(const std::optional<platform::Url>& url) {
    return orvo::images::detail::invalidURLError(ORVONetworkMediaProviderErrorDomain, url);
}

// The result is empty both for a blank URL, where the callback has already run with an error, and
// for a miss, where it runs once the download ends.
std::optional<platform::Bytes> ORVONetworkMediaProvider::dataFromURL(const std::optional<platform::Url>& url,
                                                                     ORVOMediaCompletion completion) {
    if (orvo::images::detail::isBlankURL(url)) {
        if (completion) completion(invalidURLErrorForURL(url), std::nullopt);
        return std::nullopt;
    }
    if (auto data = mediaCache_.dataForPath(localPathForURL(*url))) return data;
    fetchDataFromURL(url, std::move(completion));
    return std::nullopt;
}

std::optional<platform::Bytes> ORVONetworkMediaProvider::loadMediaFromURL(const std::optional<platform::Url>& url,
                                                                          ORVOMediaCompletion completion) {
    // The completion is copied, not moved, because it is needed again below. It cannot run twice:
    // data is set only on a cache hit, and then dataFromURL has not called it.
    auto data = dataFromURL(url, completion);
    if (data && completion) completion(nullptr, data);
    return data;
}

void ORVONetworkMediaProvider::fetchDataFromURL(const std::optional<platform::Url>& url,
                                                ORVOMediaCompletion completion) {
    if (orvo::images::detail::isBlankURL(url)) {
        if (completion) completion(invalidURLErrorForURL(url), std::nullopt);
        return;
    }
    WDXLogVerbose("Fetching media for url = %@]", redactedURL(url->text));
    // The lambda holds the provider until the answer arrives, so setData has a live object even if
    // the caller has let go of it.
    auto self = shared_from_this();
    // The url parameter is a reference that may be gone when the answer comes, hence the copy.
    const platform::Url target = *url;
    downloader_->get(
        url->text, acceptedContentTypes_, platform::MainLoop::main(),
        [self, target, completion](std::shared_ptr<const platform::HTTPResponse> response, platform::ErrorPtr error) {
            if (error) {
                if (completion) completion(error, std::nullopt);
                return;
            }
            // An answer without bytes is turned into an error before setData, so an empty body is
            // never cached as a hit.
            if (response->body.empty()) {
                if (completion) {
                    completion(platform::Error::withDescription(ORVONetworkMediaProviderErrorDomain, 0,
                                                                "Downloaded media is nil."),
                               std::nullopt);
                }
                return;
            }
            WDXLogVerbose("Fetched media for url = %@", redactedURL(target.text));
            // Storing comes before the callback, so a callback that asks for the same URL again
            // can be served from the cache.
            self->setData(response->body, target);
            if (completion) completion(nullptr, response->body);
        });
}

void ORVONetworkMediaProvider::setData(const std::optional<platform::Bytes>& data,
                                       const std::optional<platform::Url>& url) {
    if (!data) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "data");
        return;
    }
    if (!url) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "url");
        return;
    }
    folder_->write(fileNameForURL(*url), *data);  // a failed write leaves memory caching only
    // The folder takes the bare file name, but memory is keyed by the full path, the key
    // dataFromURL looks up; the two must not be swapped.
    mediaCache_.setData(data, localPathForURL(*url));
}

// Only memory is emptied. The files stay, so the next dataFromURL can still answer from disk
// without a download.
void ORVONetworkMediaProvider::clearCache() { mediaCache_.removeAllObjects(); }
