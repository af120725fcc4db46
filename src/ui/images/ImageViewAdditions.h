// Operations on the toolkit's image view that show a placeholder, then the
// image of a URL; and the table-cell form of the same (VantorImageLoading).
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/IndexPath.h"
#include "platform/core/Value.h"
#include "platform/ui/TableView.h"
#include "platform/ui/controls/ImageView.h"
#include "ui/images/ORVONetworkImageProvider.h"

CARDSERVICES_API_BEGIN

// Shows the placeholder (or clears the image), then the URL's image when it
// arrives, while the view exists. A failed fetch leaves the placeholder.
void orvo_setImageFromURL(const std::shared_ptr<platform::ui::ImageView>& view, const std::optional<platform::Url>& url,
                          const std::optional<std::string>& placeholderImageName = std::nullopt);
// For views reused for other URLs: the arriving image is set only while the
// view still waits for the same URL (the view's associated URL).
void orvo_setImageForReusableImageViewFromURL(const std::shared_ptr<platform::ui::ImageView>& view,
                                              const std::optional<platform::Url>& url,
                                              const std::optional<std::string>& placeHolderImageName = std::nullopt);
// The URL whose image the view waits for.
std::optional<platform::Url> orvo_imageURL(const platform::ui::ImageView& view);
void orvo_setImageURL(const platform::ui::ImageView& view, const std::optional<platform::Url>& url);

class VantorImageLoading {
public:
    // Loads the URL's image for a table cell: the placeholder goes to the
    // created cell at once; a cached image too; an image that arrives later
    // goes to the cell that then shows the index path, when it is a Cell.
    template <class Cell>
    static void safelyLoadImagePlaceholder(
        const std::optional<std::string>& placeholder, const std::optional<platform::Url>& url,
        const std::shared_ptr<platform::ui::TableView>& tableView, const platform::IndexPath& indexPath,
        const std::shared_ptr<Cell>& createdCell,
        std::function<void(const std::shared_ptr<Cell>&, platform::ui::ImagePtr)> setImageCellBlock) {
        if (placeholder && setImageCellBlock) setImageCellBlock(createdCell, platform::ui::Image::named(*placeholder));
        auto shared = std::make_shared<platform::ui::ImagePtr>();
        std::weak_ptr<platform::ui::TableView> weakTable = tableView;
        const bool haveCreatedCell = createdCell != nullptr;
        ORVONetworkImageProvider::sharedProvider()->fetchImageFromURL(
            url, [shared, weakTable, indexPath, haveCreatedCell, setImageCellBlock](platform::ui::ImagePtr image) {
                *shared = image;
                auto table = weakTable.lock();
                if (!table || !haveCreatedCell || !setImageCellBlock) return;
                auto visible = std::dynamic_pointer_cast<Cell>(table->cellForRowAtIndexPath(indexPath));
                if (visible) setImageCellBlock(visible, image);
            });
        if (*shared && setImageCellBlock) setImageCellBlock(createdCell, *shared);
    }
};

CARDSERVICES_API_END
