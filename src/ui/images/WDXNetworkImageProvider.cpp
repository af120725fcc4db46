/*
 * Answers an image request in up to three steps: the cached image for the exact URL and
 * transformer, then the untransformed original from the same cache, then a download. imageFromURL
 * does the first step and passes a miss to fetchImageFromURL, which registers the callback under
 * the fetch key and does the other two. Both of those lead to processImage, which encodes,
 * transforms if asked and stores on a background queue, and executeCompletionBlocks carries the
 * outcome back to the main thread. The callback table has no lock because only main-thread code
 * touches it. An entry there means work is under way for its key, so work once started has to end
 * in executeCompletionBlocks.
 */
#include "ui/images/WDXNetworkImageProvider.h"

#include <atomic>

#include "foundation/FileAndQueueAdditions.h"
#include "foundation/StringAdditions.h"
#include "foundation/ValueTransformer.h"
#include "foundation/WDXBlockRunners.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/image/ImageEncoder.h"
#include "ui/images/detail/CacheFolder.h"
#include "ui/images/detail/Downloader.h"

using orvo::images::detail::redactedURL;
using platform::ui::ImagePtr;

const char* const WDXNetworkImageProviderErrorDomain = "WDXNetworkImageProviderErrorDomain";

namespace {

platform::ErrorPtr providerError(long code, const std::string& description) {
    return platform::Error::withDescription(WDXNetworkImageProviderErrorDomain, code, description);
}

// WDXImageCache decodes files at this same scale, so an image has the same size in points whether
// it was decoded here or read back from the folder.
double screenScale() { return platform::ui::Application::shared().screen().scale; }

}  // namespace

// Members are initialised in the order the class declares them, with directoryPath_ first. The
// parameter of nearly the same name has been moved from by then, so folder_ has to be built from
// the member.
WDXNetworkImageProvider::WDXNetworkImageProvider(std::string directoryPath, const ORVOImageCacheSettings& settings)
    : directoryPath_(std::move(directoryPath)),
      settings_(settings),
      imageCache_(settings.memoryBudgetBytes, settings.decodeLimits),
      folder_(std::make_shared<orvo::images::detail::CacheFolder>(directoryPath_, settings.diskCapBytes)),
      downloader_(std::make_shared<orvo::images::detail::Downloader>(settings)),
      requests_(std::make_shared<std::atomic<std::size_t>>(0)) {
    // A folder that can't be made does not stop construction: images can still be downloaded and
    // kept in memory.
    platform::ErrorPtr error;
    if (!folder_->setup(&error)) WDXLogWarn("Couldn't create directory because: %@", error);
}

WDXNetworkImageProvider::~WDXNetworkImageProvider() = default;

std::shared_ptr<WDXNetworkImageProvider> WDXNetworkImageProvider::initWithDirectoryPath(
    const std::string& directoryPath, const ORVOImageCacheSettings& settings) {
    // localPathForURL joins with "/", so an empty directory would turn every path into
    // "/<digest>", at the root of the file system.
    if (directoryPath.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "directoryPath");
        return nullptr;
    }
    // std::make_shared can't reach the private constructor, hence the plain new. The object must
    // be owned by a shared_ptr because the fetch methods call shared_from_this.
    return std::shared_ptr<WDXNetworkImageProvider>(new WDXNetworkImageProvider(directoryPath, settings));
}

std::shared_ptr<WDXNetworkImageProvider> WDXNetworkImageProvider::initWithCacheDirectoryNamed(
    const std::string& name, const ORVOImageCacheSettings& settings) {
    return initWithDirectoryPath((wdx_userURLForDirectory(WDXSearchPathDirectory::Caches) / name).string(), settings);
}

// Callers return at once on false, without calling the completion, so the callback table is never
// reached from another thread.
bool WDXNetworkImageProvider::checkMainThread() const {
    if (platform::MainLoop::isMainThread()) return true;
    PLATFORM_ASSERT_FAILURE("Attempted to run on thread OTHER than main thread when not expected. Stack trace: %@",
                            std::string("(not available)"));
    return false;
}

// Names the waiting batch, not the file: text "U" with transformer "round" gives "U-round", and
// without one just "U". Two variants of one URL therefore wait and finish separately.
std::string WDXNetworkImageProvider::keyForURL(const platform::Url& url,
                                               const std::optional<std::string>& transformerName) {
    return transformerName ? url.text + "-" + *transformerName : url.text;
}

// Gives directory/digest for the original and directory/digest-suffix for a variant. The digest
// has to come first, since the folder's size cap removes only files whose names begin with 40
// lowercase hex digits.
std::string WDXNetworkImageProvider::localPathForURL(const platform::Url& url,
                                                     const std::optional<std::string>& suffix) const {
    std::string name = wdx_SHA1Digest(url.text);
    if (suffix) name += "-" + *suffix;
    return directoryPath_ + "/" + name;
}

// The shared helper writes the code as a plain 1, which has to stay equal to
// WDXNetworkImageProviderErrorInvalidURL.
platform::ErrorPtr WDXNetworkImageProvider::invalidURLErrorForURL(const std::optional<platform::Url>& url) {
    return orvo::images::detail::invalidURLError(WDXNetworkImageProviderErrorDomain, url);
}

std::size_t WDXNetworkImageProvider::requestCount() const { return requests_->load(); }

ImagePtr WDXNetworkImageProvider::imageFromURL(const std::optional<platform::Url>& url,
                                               const std::optional<std::string>& transformerName,
                                               WDXImageCompletion completion) {
    if (!checkMainThread()) return nullptr;
    // A missing or blank URL is answered directly, before the call returns, and never enters the
    // callback table.
    if (orvo::images::detail::isBlankURL(url)) {
        if (completion) completion(invalidURLErrorForURL(url), nullptr);
        return nullptr;
    }
    // On a memory miss this reads and decodes the file within the call, on the main thread.
    if (auto image = imageCache_.imageForPath(localPathForURL(*url, transformerName))) return image;
    fetchImageFromURL(url, transformerName, std::move(completion));
    return nullptr;
}

ImagePtr WDXNetworkImageProvider::loadImageFromURL(const std::optional<platform::Url>& url,
                                                   const std::optional<std::string>& transformerName,
                                                   WDXImageCompletion completion) {
    // The completion is passed as a copy so that it can still be called below. A non-null result
    // means imageFromURL neither called nor registered it, so the caller gets one answer and not
    // two.
    auto image = imageFromURL(url, transformerName, completion);
    if (image && completion) completion(nullptr, image);
    return image;
}

ImagePtr WDXNetworkImageProvider::originalImageForURL(const platform::Url& url) {
    return imageCache_.imageForPath(localPathForURL(url, std::nullopt));
}

void WDXNetworkImageProvider::fetchImageFromURL(const std::optional<platform::Url>& url,
                                                const std::optional<std::string>& transformerName,
                                                WDXImageCompletion completion) {
    if (!checkMainThread()) return;
    if (orvo::images::detail::isBlankURL(url)) {
        if (completion) completion(invalidURLErrorForURL(url), nullptr);
        return;
    }
    const std::string key = keyForURL(*url, transformerName);
    // A key already in the table has work under way, so the callback joins that batch and gets its
    // result.
    auto waiting = fetchURLCompletionHandlers_.find(key);
    if (waiting != fetchURLCompletionHandlers_.end()) {
        if (completion) waiting->second.push_back(std::move(completion));
        return;
    }
    // Registered before any work starts, because executeCompletionBlocks finds callbacks only
    // through this table. Without a completion no entry is made, and the fetch still runs and
    // fills the caches.
    if (completion) fetchURLCompletionHandlers_[key] = {std::move(completion)};

    // A new variant can be made from the stored original. The false tells processImage that the
    // original need not be saved again.
    if (auto original = originalImageForURL(*url)) {
        WDXLogVerbose("Original image already saved for url = %@", redactedURL(url->text));
        processImage(original, *url, transformerName, false);
        return;
    }
    WDXLogVerbose("Fetching image for url = %@]", redactedURL(url->text));
    requests_->fetch_add(1);
    // Holding self keeps the provider alive until the download answers. The URL is copied for the
    // same reason: the reference may be gone by then.
    auto self = shared_from_this();
    const platform::Url target = *url;
    downloader_->get(url->text, orvo::images::detail::imageContentTypes(), orvo::images::detail::lowPriorityQueue(),
                     [self, target, transformerName](std::shared_ptr<const platform::HTTPResponse> response,
                                                     platform::ErrorPtr error) {
                         if (error) {
                             self->executeCompletionBlocks(target, transformerName, nullptr, error);
                             return;
                         }
                         // A response can arrive without error and still not decode within the
                         // limits. The decoder's reason is passed on as description text under the
                         // underlying-error key.
                         platform::ErrorPtr decodeError;
                         auto image = platform::ui::Image::withData(response->body, screenScale(), &decodeError,
                                                                    self->settings_.decodeLimits);
                         if (!image) {
                             platform::Dictionary info;
                             info.set("NSLocalizedDescription", "Downloaded image is nil.");
                             if (decodeError) info.set("NSUnderlyingError", decodeError->description());
                             self->executeCompletionBlocks(target, transformerName, nullptr,
                                                           platform::Error::make(WDXNetworkImageProviderErrorDomain,
                                                                                 WDXNetworkImageProviderErrorNilImage,
                                                                                 platform::Value(std::move(info))));
                             return;
                         }
                         WDXLogVerbose("Fetched image for url = %@", redactedURL(target.text));
                         self->processImage(image, target, transformerName, true);
                     });
}

// Each way out of the queued work calls executeCompletionBlocks exactly once. A return without it
// would leave the key in the table, and later requests for that key would join a batch that is
// never answered.
void WDXNetworkImageProvider::processImage(ImagePtr image, const platform::Url& url,
                                           const std::optional<std::string>& transformerName, bool shouldSaveOriginal) {
    auto self = shared_from_this();
    auto work = [self, image = std::move(image), url, transformerName, shouldSaveOriginal] {
        platform::ErrorPtr encodeError;
        auto png = platform::ui::pngData(*image, &encodeError);
        if (!png) {
            self->executeCompletionBlocks(
                url, transformerName, nullptr,
                providerError(WDXNetworkImageProviderErrorNilImage, "Downloaded image is nil."));
            return;
        }
        const std::string digest = wdx_SHA1Digest(url.text);
        // Saved before the transformer is looked up, so that a missing or failing transformer
        // still leaves the original for a later request. It also has to come before the bytes are
        // moved into the transformer. Without a transformer the save further down writes this same
        // path, so it is skipped here.
        if (transformerName && shouldSaveOriginal)
            self->saveImageData(*png, self->localPathForURL(url, std::nullopt), digest);
        platform::Bytes data;
        if (!transformerName) {
            data = std::move(*png);
        } else {
            auto transformer = ValueTransformer::valueTransformerForName(*transformerName);
            if (!transformer) {
                self->executeCompletionBlocks(
                    url, transformerName, nullptr,
                    providerError(WDXNetworkImageProviderErrorNoTransformer,
                                  "No value transformer is registered under the name " + *transformerName + "."));
                return;
            }
            platform::Value out = transformer->transformedValue(platform::Value(std::move(*png)));
            // A result that is not data leaves the bytes empty, so it fails in the same way as
            // empty data.
            if (const platform::Bytes* bytes = out.asData()) data = *bytes;
            if (data.empty()) {
                self->executeCompletionBlocks(
                    url, transformerName, nullptr,
                    providerError(WDXNetworkImageProviderErrorTransformFailed,
                                  "The value transformer " + *transformerName + " gave no image data."));
                return;
            }
        }
        const std::string path = self->localPathForURL(url, transformerName);
        // The name repeats the last part of the path: digest alone, or digest, "-" and the
        // transformer's name.
        self->saveImageData(data, path, transformerName ? digest + "-" + *transformerName : digest);
        // Usually the entry just stored. An image costing more than the whole memory budget is not
        // kept, so the lookup then reads the file, and if the write failed too, the bytes in hand
        // are decoded instead.
        auto stored = self->imageCache_.imageForPath(path);
        if (!stored) {
            stored = platform::ui::Image::withData(data, screenScale(), nullptr, self->settings_.decodeLimits);
        }
        if (!stored) {
            self->executeCompletionBlocks(url, transformerName, nullptr,
                                          providerError(WDXNetworkImageProviderErrorTransformFailed,
                                                        "The data stored for the image does not decode as an image."));
            return;
        }
        self->executeCompletionBlocks(url, transformerName, stored, nullptr);
    };
    orvo::images::detail::lowPriorityQueue()->async(std::move(work));
}

// The path is the memory key and the name is the file inside the folder. Both must mean the same
// file, because a later memory miss reads from the path. The image is decoded from the stored
// bytes, so memory holds what the file would give.
void WDXNetworkImageProvider::saveImageData(const platform::Bytes& data, const std::string& path,
                                            const std::string& name) {
    folder_->write(name, data);  // a failed write leaves memory caching only
    auto image = platform::ui::Image::withData(data, screenScale(), nullptr, settings_.decodeLimits);
    if (image) imageCache_.setImage(image, path);
}

// Called with either an image or an error, the other being null. The key is built on the calling
// thread, but the table is read only after the hop to the main thread.
void WDXNetworkImageProvider::executeCompletionBlocks(const platform::Url& url,
                                                      const std::optional<std::string>& transformerName, ImagePtr image,
                                                      platform::ErrorPtr error) {
    auto self = shared_from_this();
    WDXRunOnMainThread(false, [self, key = keyForURL(url, transformerName), image, error] {
        auto it = self->fetchURLCompletionHandlers_.find(key);
        if (it == self->fetchURLCompletionHandlers_.end()) return;
        // The batch leaves the table before it is called: a request for the
        // key made from one of its callbacks starts a fetch of its own.
        auto callbacks = std::move(it->second);
        self->fetchURLCompletionHandlers_.erase(it);
        for (auto& callback : callbacks) callback(error, image);
    });
}

// Unlike a download, this encodes and writes within the call, on the main thread. It replaces the
// original only: variants stored earlier have paths of their own and stay as they are. If encoding
// fails, nothing is stored.
void WDXNetworkImageProvider::setImage(ImagePtr image, const std::optional<platform::Url>& url) {
    if (!image) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "image");
        return;
    }
    if (!url) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "url");
        return;
    }
    if (!checkMainThread()) return;
    auto png = platform::ui::pngData(*image);
    if (!png) return;
    saveImageData(*png, localPathForURL(*url, std::nullopt), wdx_SHA1Digest(url->text));
}

// Files stay in the folder, so the next request for a stored image decodes it from disk without a
// download.
void WDXNetworkImageProvider::clearCache() { imageCache_.removeAllObjects(); }
