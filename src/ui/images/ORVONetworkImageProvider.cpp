/*
 * Puts image requests to one WDXNetworkImageProvider engine and differs by entry point in how the
 * answer comes back. The callback route drops failures after logging them, the signal route turns
 * engine answers into next, error and completion events, and the forwarding route moves the call
 * to the main queue. The signal and forwarding routes capture the engine itself, so work already
 * handed out does not depend on this wrapper staying alive.
 */
#include "ui/images/ORVONetworkImageProvider.h"

#include <mutex>

#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/dispatch/MainLoop.h"
#include "ui/images/detail/CacheFolder.h"

// The first call builds the provider; concurrent first calls wait in call_once, so every caller
// gets the same instance.
std::shared_ptr<ORVONetworkImageProvider> ORVONetworkImageProvider::sharedProvider() {
    static std::once_flag once;
    static std::shared_ptr<ORVONetworkImageProvider> shared;
    std::call_once(once, [] { shared = std::make_shared<ORVONetworkImageProvider>("ImageCache"); });
    return shared;
}

ORVONetworkImageProvider::ORVONetworkImageProvider(const std::string& cacheDirectoryName)
    : networkImageProvider_(WDXNetworkImageProvider::initWithCacheDirectoryNamed(cacheDirectoryName)) {}

void ORVONetworkImageProvider::fetchImageFromURL(const std::optional<platform::Url>& url,
                                                 std::function<void(platform::ui::ImagePtr image)> completion) {
    networkImageProvider_->loadImageFromURL(
        url, std::nullopt,
        [url, completion = std::move(completion)](platform::ErrorPtr error, platform::ui::ImagePtr image) {
            // A missing image counts as a failure even without an error, so the completion never
            // receives null.
            if (error || !image) {
                WDXLogWarn("Could not load image from URL %@: %@", orvo::images::detail::redactedURL(url), error);
                return;
            }
            if (completion) completion(image);
        });
}

std::shared_ptr<ORVOSignal<platform::ui::ImagePtr>> ORVONetworkImageProvider::imageFetchSignalFromURL(
    const std::optional<platform::Url>& url, const std::optional<std::string>& placeHolderImageName) {
    // Nothing is fetched here: the recipe runs at each subscription, so two subscribers cause two
    // engine requests.
    auto engine = networkImageProvider_;
    return ORVOSignal<platform::ui::ImagePtr>::create(
        [engine, url, placeHolderImageName](const std::shared_ptr<ORVOSignal<platform::ui::ImagePtr>::Sink>& sink) {
            auto main = platform::MainLoop::main();
            // On the main thread the block runs in place, which puts the placeholder before
            // anything the load below delivers; queueing it there would let an immediate answer
            // overtake it.
            auto onMain = [main](std::function<void()> f) {
                if (platform::MainLoop::isMainThread()) {
                    f();
                } else {
                    main->async(std::move(f));
                }
            };
            if (placeHolderImageName && !placeHolderImageName->empty()) {
                auto placeholder = platform::ui::Image::named(*placeHolderImageName);
                onMain([sink, placeholder] { sink->sendNext(placeholder); });
            }
            // The subscription ends quietly here: the sink gets neither error nor completion, so a
            // subscriber must not wait for one.
            if (orvo::images::detail::isBlankURL(url)) {
                WDXLogInfo("Ignoring image fetch as URL received for the image is nil");
                return;
            }
            engine->loadImageFromURL(url, std::nullopt, [sink](platform::ErrorPtr error, platform::ui::ImagePtr image) {
                if (error) {
                    sink->sendError(error);
                    return;
                }
                sink->sendNext(image);
                sink->sendCompleted();
            });
        });
}

void ORVONetworkImageProvider::loadImageFromURL(const std::optional<platform::Url>& url,
                                                const std::optional<std::string>& transformerName,
                                                WDXImageCompletion completion) {
    auto engine = networkImageProvider_;
    // The lambda is mutable so that the completion can be moved on into the engine when the queued
    // block runs.
    platform::MainLoop::main()->async([engine, url, transformerName, completion = std::move(completion)]() mutable {
        engine->loadImageFromURL(url, transformerName, std::move(completion));
    });
}
