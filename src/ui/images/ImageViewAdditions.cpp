/*
 * Shows a placeholder in an image view, fetches the image of a URL and sets it if the view still
 * exists. Fetch callbacks hold the view weakly, so a pending load does not keep it alive. The
 * reusable form also records the URL in a table and checks that record again when the image
 * arrives, which drops answers to earlier URLs. The table has no lock and relies on use from one
 * thread.
 */
#include "ui/images/ImageViewAdditions.h"

#include <map>

#include "foundation/URLAdditions.h"
#include "ui/images/ORVOImageProvider.h"

namespace {

// The associated URL of each image view, kept by the view's address with a
// weak reference so that an address reused by a later view finds nothing.
struct Association {
    std::weak_ptr<const platform::ui::View> view;
    platform::Url url;
};
std::map<const platform::ui::ImageView*, Association>& associations() {
    static std::map<const platform::ui::ImageView*, Association> table;
    return table;
}

void pruneAssociations() {
    auto& table = associations();
    for (auto it = table.begin(); it != table.end();) {
        it = it->second.view.expired() ? table.erase(it) : std::next(it);
    }
}

void showPlaceholder(platform::ui::ImageView& view, const std::optional<std::string>& name) {
    view.setImage(name ? platform::ui::Image::named(*name) : nullptr);
}

}  // namespace

std::optional<platform::Url> orvo_imageURL(const platform::ui::ImageView& view) {
    auto& table = associations();
    auto it = table.find(&view);
    if (it == table.end() || it->second.view.expired()) return std::nullopt;
    return it->second.url;
}

void orvo_setImageURL(const platform::ui::ImageView& view, const std::optional<platform::Url>& url) {
    auto& table = associations();
    // Entries of destroyed views are swept only here, once the table holds more than 256; entries
    // of living views stay even beyond that.
    if (table.size() > 256) pruneAssociations();
    if (!url) {
        table.erase(&view);
        return;
    }
    // The view must already be owned by a shared_ptr, because shared_from_this supplies the weak
    // reference.
    table[&view] = Association{std::static_pointer_cast<const platform::ui::View>(view.shared_from_this()), *url};
}

void orvo_setImageFromURL(const std::shared_ptr<platform::ui::ImageView>& view, const std::optional<platform::Url>& url,
                          const std::optional<std::string>& placeholderImageName) {
    if (!view) return;
    showPlaceholder(*view, placeholderImageName);
    if (!url) return;
    std::weak_ptr<platform::ui::ImageView> weak = view;
    ORVOImageProvider::fetchImageFromURL(url, [weak](platform::ui::ImagePtr image) {
        if (auto v = weak.lock()) v->setImage(image);
    });
}

void orvo_setImageForReusableImageViewFromURL(const std::shared_ptr<platform::ui::ImageView>& view,
                                              const std::optional<platform::Url>& url,
                                              const std::optional<std::string>& placeHolderImageName) {
    if (!view) return;
    // Recorded before the fetch, because a "file" URL calls back inside the fetch call and would
    // otherwise fail the comparison below.
    orvo_setImageURL(*view, url);
    showPlaceholder(*view, placeHolderImageName);
    std::weak_ptr<platform::ui::ImageView> weak = view;
    ORVOImageProvider::fetchImageFromURL(url, [weak, url](platform::ui::ImagePtr image) {
        auto v = weak.lock();
        if (!v) return;
        auto current = orvo_imageURL(*v);
        if (!current || !url || !orvo_isSameURLString(*url, *current)) return;
        v->setImage(image);
    });
}
