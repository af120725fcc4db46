/*
 * Routes an image request by its URL: a "file" URL is answered from the main bundle within the
 * call, and the rest go to the shared network provider. The same choice is offered as a callback
 * and as a task.
 */
#include "ui/images/ORVOImageProvider.h"

#include "foundation/StringAdditions.h"
#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "ui/images/ORVONetworkImageProvider.h"
#include "ui/images/detail/CacheFolder.h"

platform::ui::ImagePtr ORVOImageProvider::bundleImageForURL(const platform::Url& url) {
    auto name = orvo_imageName(url);
    if (!name || !orvo::images::detail::isSafeName(*name)) return nullptr;
    return platform::ui::Image::named(*name);
}

void ORVOImageProvider::fetchImageFromURL(const std::optional<platform::Url>& url,
                                          std::function<void(platform::ui::ImagePtr image)> completion) {
    if (url && orvo_isOrvoFileURL(*url)) {
        auto image = bundleImageForURL(*url);
        if (completion) completion(image);
        return;
    }
    ORVONetworkImageProvider::sharedProvider()->fetchImageFromURL(url, std::move(completion));
}

std::shared_ptr<ORVOImageProvider::Task> ORVOImageProvider::imageFetchTaskFromURL(
    const std::optional<platform::Url>& url) {
    auto task = Task::make();
    if (url && orvo_isOrvoFileURL(*url)) {
        // The task is already resolved when returned; a missing bundle image resolves it with null
        // rather than failing it.
        task->resolve(bundleImageForURL(*url));
        return task;
    }
    // Tested after the "file" case and before the network, so a blank URL fails the task without
    // starting a load.
    if (orvo::images::detail::isBlankURL(url)) {
        WDXLogInfo("Ignoring image fetch as URL received for the image is nil");
        task->reject(nullptr);
        return task;
    }
    ORVONetworkImageProvider::sharedProvider()->loadImageFromURL(
        url, std::nullopt, [task](platform::ErrorPtr error, platform::ui::ImagePtr image) {
            // A missing image fails the task even without an error, so a failed task may carry a
            // null error.
            if (error || !image) {
                task->reject(error);
            } else {
                task->resolve(image);
            }
        });
    return task;
}
