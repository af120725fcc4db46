/*
 * Serves the bytes of a URL from memory, then from a file in the Caches folder, then from the
 * network, and stores each successful download in both caches. The local file path is the key of
 * the memory cache, so lookups by URL and reads of local files share one cache and one path check.
 * Cached answers return on the calling thread, while downloads and refused URLs answer on the
 * default-priority queue.
 */
#include "ui/images/ORVOFileDataProvider.h"

#include <mutex>

#include "foundation/FileAndQueueAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/URL.h"
#include "platform/storage/Bundle.h"
#include "ui/images/detail/ByteBudgetCache.h"
#include "ui/images/detail/CacheFolder.h"
#include "ui/images/detail/Downloader.h"

namespace fs = std::filesystem;

const char* const ORVOFileDataProviderErrorDomain = "ORVOFileDataProviderErrorDomain";

namespace {

// True when `path` (already free of "..") lies inside `root` once both are
// resolved (symbolic links followed as far as they exist).
bool isInside(const fs::path& path, const fs::path& root) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(path, ec);
    // A path that cannot be resolved counts as outside.
    if (ec) return false;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec || r.empty()) return false;
    auto pi = p.begin();
    // Compares whole components rather than characters: with root /a/b, the path /a/bc/x fails at
    // "bc" against "b", while /a/b/x matches and has "x" left over.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // a trailing separator
        if (pi == p.end() || *pi != *ri) return false;
    }
    // Something must remain after the root's components, so the root folder itself is not inside.
    return pi != p.end();
}

bool isReadableLocalPath(const std::string& path) {
    // Only absolute paths pass. A NUL is refused because the system's file calls would end the
    // path there and open something other than what was checked.
    if (path.empty() || path.front() != '/' || path.find('\\') != std::string::npos ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    // Looks at components, so /x/a..b passes and /x/../b does not.
    for (const auto& part : fs::path(path)) {
        if (part == "..") return false;
    }
    if (isInside(path, wdx_userURLForDirectory(WDXSearchPathDirectory::Caches))) return true;
    auto bundle = platform::Bundle::mainBundle();
    return bundle && isInside(path, bundle->bundlePath());
}

}  // namespace

std::shared_ptr<ORVOFileDataProvider> ORVOFileDataProvider::sharedProvider() {
    static std::once_flag once;
    static std::shared_ptr<ORVOFileDataProvider> shared;
    // Created on first use, with the settings in force at that moment.
    std::call_once(once, [] { shared = make(); });
    return shared;
}

std::shared_ptr<ORVOFileDataProvider> ORVOFileDataProvider::make(const ORVOImageCacheSettings& settings) {
    return std::shared_ptr<ORVOFileDataProvider>(new ORVOFileDataProvider(settings));
}

// The memory cache counts the size of each byte buffer against its budget, a null buffer as 0. A
// folder that cannot be set up is only logged, since downloads and the memory cache work without
// it.
ORVOFileDataProvider::ORVOFileDataProvider(const ORVOImageCacheSettings& settings)
    : settings_(settings),
      cache_(std::make_unique<orvo::images::detail::ByteBudgetCache<std::shared_ptr<const platform::Bytes>>>(
          settings.memoryBudgetBytes,
          [](const std::shared_ptr<const platform::Bytes>& b) { return b ? b->size() : 0; })),
      folder_(std::make_shared<orvo::images::detail::CacheFolder>(cacheDirectoryPath(), settings.diskCapBytes)),
      downloader_(std::make_shared<orvo::images::detail::Downloader>(settings)) {
    platform::ErrorPtr error;
    if (!folder_->setup(&error)) WDXLogWarn("Couldn't create directory because: %@", error);
}

ORVOFileDataProvider::~ORVOFileDataProvider() = default;

std::string ORVOFileDataProvider::cacheDirectoryPath() const {
    return wdx_userURLForDirectory(WDXSearchPathDirectory::Caches).string();
}

std::string ORVOFileDataProvider::localPathForURL(const platform::Url& url) const {
    // The hex digest keeps characters of the URL such as "/" out of the file name. The fetch
    // writes its file under the same digest, so both must be derived from the same text or a
    // stored file is not found again.
    return cacheDirectoryPath() + "/" + wdx_SHA1Digest(url.text);
}

std::optional<platform::Bytes> ORVOFileDataProvider::dataForFileAtLocalFilePath(const std::string& path) {
    // Checked before the memory cache is asked, so a refused path gets no answer even if bytes
    // were stored under it.
    if (!isReadableLocalPath(path)) {
        WDXLogError("Refusing to read a file outside the bundle and cache folders: %@",
                    fs::path(path).filename().string());
        return std::nullopt;
    }
    if (auto hit = cache_->get(path)) return **hit;
    auto data = orvo::images::detail::CacheFolder::read(path, settings_.maxDownloadBytes);
    // Only a successful read is remembered; a file that appears later is found by the next call.
    if (data) cache_->set(path, std::make_shared<const platform::Bytes>(*data));
    return data;
}

void ORVOFileDataProvider::fileDataForFileWithURL(const std::optional<platform::Url>& url, bool shouldFetchAlways,
                                                  Completion completion) {
    if (url) {
        if (auto data = dataForFileAtLocalFilePath(localPathForURL(*url))) {
            if (completion) completion(nullptr, std::move(data));
            // The caller already has the cached bytes, so the refresh runs without a callback and
            // only renews the caches. Its result is seen by a later call.
            if (shouldFetchAlways) fetchFileDataForFileWithURL(url, nullptr);
            return;
        }
    }
    fetchFileDataForFileWithURL(url, std::move(completion));
}

void ORVOFileDataProvider::fetchFileDataForFileWithURL(const std::optional<platform::Url>& url, Completion completion) {
    auto queue = orvo::images::detail::defaultPriorityQueue();
    auto parts = url ? platform::parseURL(url->text) : std::nullopt;
    if (!parts || parts->scheme != "https" || !parts->host || parts->host->empty()) {
        platform::Dictionary info;
        info.set("NSLocalizedDescription", "Only https URLs are fetched.");
        info.set("URL", url ? orvo::images::detail::redactedURL(url->text) : std::string("nil"));
        auto error = platform::Error::make(ORVOFileDataProviderErrorDomain, 1, platform::Value(std::move(info)));
        // Queued rather than called directly, so the completion does not run inside the fetch
        // call, just as with a download.
        queue->async([completion, error] {
            if (completion) completion(error, std::nullopt);
        });
        return;
    }
    // A running download does not keep the provider alive. If the provider is gone when the answer
    // arrives, the bytes still reach the completion but are not stored.
    std::weak_ptr<ORVOFileDataProvider> weak = shared_from_this();
    const std::string name = wdx_SHA1Digest(url->text);
    const std::string path = localPathForURL(*url);
    downloader_->get(url->text, {}, queue,
                     [weak, name, path, completion](std::shared_ptr<const platform::HTTPResponse> response,
                                                    platform::ErrorPtr error) {
                         // An empty body counts as a failure, which also keeps it from being
                         // cached and replacing earlier bytes.
                         if (error || !response || response->body.empty()) {
                             platform::Dictionary info;
                             info.set("NSLocalizedDescription", "The file's data could not be loaded.");
                             if (error) info.set("NSUnderlyingError", platform::Value::object(error));
                             if (completion) {
                                 completion(platform::Error::make(ORVOFileDataProviderErrorDomain, 2,
                                                                  platform::Value(std::move(info))),
                                            std::nullopt);
                             }
                             return;
                         }
                         // Stored before the completion runs, so a completion that asks for the
                         // same URL again can be served from the cache.
                         if (auto self = weak.lock()) self->saveData(response->body, name, path);
                         if (completion) completion(nullptr, response->body);
                     });
}

// The path is the memory key and the name is the file's name within the folder; both must belong
// to the same URL.
void ORVOFileDataProvider::saveData(const platform::Bytes& data, const std::string& name, const std::string& path) {
    cache_->set(path, std::make_shared<const platform::Bytes>(data));
    folder_->write(name, data);  // a failed write leaves memory caching only
}
