// ORVOImageProvider: the image of a URL, where a "file" URL names an image
// of the application's main bundle by its host and every other URL goes to
// the shared network provider. A bundle name must be a single safe name
// (not empty, no "/", "\\" or ".."); any other name gives no image.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/dispatch/Promise.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

class ORVOImageProvider {
public:
    using Task = platform::Promise<platform::ui::ImagePtr>;

    // Main thread. A "file" URL calls back at once (null when the bundle has
    // no such image); other URLs as ORVONetworkImageProvider's fetch.
    static void fetchImageFromURL(const std::optional<platform::Url>& url,
                                  std::function<void(platform::ui::ImagePtr image)> completion);
    // Any thread: a task whose result is the image; a failed fetch fails it
    // with the error (none for a nil or blank URL).
    static std::shared_ptr<Task> imageFetchTaskFromURL(const std::optional<platform::Url>& url);

    // The bundle image a "file" URL names; null when the name is unsafe or missing.
    static platform::ui::ImagePtr bundleImageForURL(const platform::Url& url);
};

CARDSERVICES_API_END
