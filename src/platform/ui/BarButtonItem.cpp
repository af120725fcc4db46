/*
 * Describes a bar button without drawing it. The factories fill in a new item directly, while most
 * later setters end in changed(), which calls the one listener so that the bar showing the item
 * can update. A tap comes back through performAction().
 */
#include "platform/ui/BarButtonItem.h"

#include "platform/ui/View.h"

namespace platform::ui {

std::shared_ptr<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->title_ = std::move(title);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withImage(ImagePtr image, BarButtonItemStyle style, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->image_ = std::move(image);
    item->style_ = style;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withSystemItem(BarButtonSystemItem system, Action action) {
    auto item = std::make_shared<BarButtonItem>();
    item->systemItem_ = system;
    // Only Done brings its own style; other system items keep Plain until a style is set.
    if (system == BarButtonSystemItem::Done) item->style_ = BarButtonItemStyle::Done;
    item->action_ = std::move(action);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::withCustomView(std::shared_ptr<View> view) {
    auto item = std::make_shared<BarButtonItem>();
    item->customView_ = std::move(view);
    return item;
}

std::shared_ptr<BarButtonItem> BarButtonItem::fixedSpace(double width) {
    auto item = withSystemItem(BarButtonSystemItem::FixedSpace);
    item->width_ = width;
    return item;
}

std::string BarButtonItem::title() const {
    // A title that was set wins over the system item's own. Items such as Add fall to the default
    // case and return an empty string, which makeBarItemView() takes as the sign to draw a glyph,
    // provided there is no image.
    if (!title_.empty() || !systemItem_) return title_;
    switch (*systemItem_) {
        case BarButtonSystemItem::Done:
            return "Done";
        case BarButtonSystemItem::Cancel:
            return "Cancel";
        case BarButtonSystemItem::Edit:
            return "Edit";
        case BarButtonSystemItem::Save:
            return "Save";
        default:
            return {};
    }
}

bool BarButtonItem::isSpace() const {
    return systemItem_ &&
           (*systemItem_ == BarButtonSystemItem::FlexibleSpace || *systemItem_ == BarButtonSystemItem::FixedSpace);
}

void BarButtonItem::setTitle(std::string title) {
    title_ = std::move(title);
    changed();
}
void BarButtonItem::setImage(ImagePtr image) {
    image_ = std::move(image);
    changed();
}
void BarButtonItem::setStyle(BarButtonItemStyle style) {
    style_ = style;
    changed();
}
void BarButtonItem::setCustomView(std::shared_ptr<View> view) {
    customView_ = std::move(view);
    changed();
}
void BarButtonItem::setEnabled(bool enabled) {
    // Unlike the other setters here, an unchanged value is not reported to the listener.
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    changed();
}
void BarButtonItem::setTintColor(std::optional<Color> color) {
    tintColor_ = std::move(color);
    changed();
}
void BarButtonItem::setWidth(double width) {
    width_ = width;
    changed();
}
void BarButtonItem::setAccessibilityIdentifier(std::string id) {
    accessibilityIdentifier_ = std::move(id);
    changed();
}

void BarButtonItem::performAction() {
    // Checks the enabled state itself, so a direct call obeys it as a tap does. Spaces never run
    // an action, even if one was set.
    if (!enabled_ || isSpace() || !action_) return;
    // A copy: the action may replace itself.
    Action action = action_;
    action(*this);
}

void BarButtonItem::changed() {
    if (changed_) {
        // Called through a copy, since the listener may install another one, which would destroy
        // the function while it runs.
        auto listener = changed_;
        listener();
    }
}

}  // namespace platform::ui
