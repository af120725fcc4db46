// A tab bar: a row of items (title, image, selected image, badge), one per
// tab, with one selected; a tap on an item reports it to the bar's owner.
// TabBarItem is what each view controller shows in it.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/View.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ItemButton;

class TabBarItem {
public:
    TabBarItem() = default;
    explicit TabBarItem(std::string title, ImagePtr image = nullptr, ImagePtr selectedImage = nullptr)
        : title_(std::move(title)), image_(std::move(image)), selectedImage_(std::move(selectedImage)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    // Shown while the tab is selected (the image when empty).
    const ImagePtr& selectedImage() const { return selectedImage_; }
    void setSelectedImage(ImagePtr image);
    const std::optional<std::string>& badgeValue() const { return badge_; }
    void setBadgeValue(std::optional<std::string> badge);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }

    // The bar showing the item hears of its changes here (one listener).
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    void changed();
    std::string title_;
    ImagePtr image_;
    ImagePtr selectedImage_;
    std::optional<std::string> badge_;
    bool enabled_ = true;
    long tag_ = 0;
    std::function<void()> changed_;
};

class TabBar : public View {
public:
    static constexpr double kContentHeight = 49;

    explicit TabBar(const Rect& frame = {});

    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return items_; }
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items);
    // The selected item's index (none when there are no items).
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    void setSelectedIndex(std::optional<std::size_t> index);
    Color tintColor() const { return tint_; }
    void setTintColor(Color color);
    Color unselectedItemTintColor() const { return unselectedTint_; }
    void setUnselectedItemTintColor(Color color);
    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);

    // Run with the index of a tapped item.
    void setItemTapped(std::function<void(std::size_t)> tapped) { tapped_ = std::move(tapped); }
    // The button of each item (accessibility identifier "TabBarItem<index>").
    const std::vector<std::shared_ptr<ItemButton>>& itemButtons() const { return buttons_; }

    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "TabBar"; }

protected:
    void layoutSubviews() override;
    void frameOrHiddenDidChange() override;

private:
    // The tab bar controller lays out the screens under the bar again when
    // the bar hides, shows or moves.
    friend class TabBarController;
    void rebuild();
    void restyle();
    std::vector<std::shared_ptr<TabBarItem>> items_;
    std::vector<std::shared_ptr<ItemButton>> buttons_;
    std::optional<std::size_t> selected_;
    Color tint_ = Color::rgba(0, 0.478, 1);
    Color unselectedTint_ = Color::white(0.55);
    std::optional<Color> barTint_;
    std::function<void(std::size_t)> tapped_;
    std::function<void()> moved_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
