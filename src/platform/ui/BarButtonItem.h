// A bar button item: a button of a navigation bar or a toolbar described by
// its title, image, style or system kind, or a view of its own; with an
// action run when it is tapped. Spaces (flexible or fixed) are items too.
// The bar that shows an item builds its view and follows its changes.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/Color.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;

enum class BarButtonItemStyle : int { Plain = 0, Bordered = 1, Done = 2 };

enum class BarButtonSystemItem : int {
    Done = 0,
    Cancel = 1,
    Edit = 2,
    Save = 3,
    Add = 4,
    FlexibleSpace = 5,
    FixedSpace = 6,
    Action = 9,  // share
    Refresh = 13,
    Close = 24,
};

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
public:
    using Action = std::function<void(BarButtonItem& sender)>;

    static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style, Action action = {});
    static std::shared_ptr<BarButtonItem> withImage(ImagePtr image, BarButtonItemStyle style, Action action = {});
    static std::shared_ptr<BarButtonItem> withSystemItem(BarButtonSystemItem item, Action action = {});
    static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> flexibleSpace() { return withSystemItem(BarButtonSystemItem::FlexibleSpace); }
    static std::shared_ptr<BarButtonItem> fixedSpace(double width);

    BarButtonItem() = default;

    // The title shown: the one set, else the system item's own ("Done",
    // "Cancel", "Edit", "Save"); empty for image and glyph items.
    std::string title() const;
    void setTitle(std::string title);
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image);
    BarButtonItemStyle style() const { return style_; }
    void setStyle(BarButtonItemStyle style);
    std::optional<BarButtonSystemItem> systemItem() const { return systemItem_; }
    bool isSpace() const;
    const std::shared_ptr<View>& customView() const { return customView_; }
    void setCustomView(std::shared_ptr<View> view);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color);
    // Width of a fixed space or of the item's button (0: its natural width).
    double width() const { return width_; }
    void setWidth(double width);
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::string id);

    const Action& action() const { return action_; }
    void setAction(Action action) { action_ = std::move(action); }
    // What a tap on the item's button does: runs the action of an enabled item.
    void performAction();

    // The bar showing the item hears of its changes here (one listener).
    void setChangeListener(std::function<void()> listener) { changed_ = std::move(listener); }

private:
    void changed();
    std::string title_;
    ImagePtr image_;
    BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
    std::optional<BarButtonSystemItem> systemItem_;
    std::shared_ptr<View> customView_;
    bool enabled_ = true;
    std::optional<Color> tintColor_;
    double width_ = 0;
    long tag_ = 0;
    std::string accessibilityIdentifier_;
    Action action_;
    std::function<void()> changed_;
};

using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

}  // namespace platform::ui

CARDSERVICES_API_END
