// The bar across the top of a navigation controller: it shows the top
// navigation item (its title or title view, its left and right items) and,
// when there is an item below it, a back button titled after that item.
// The title stays centred, or moves aside for the items, and clear of them;
// it is the screen's own text, so a back title that does not fit beside the
// whole title is shortened, or replaced by "Back", or by the arrow alone,
// and only then is the title shortened: nothing on the bar is drawn over
// anything else.
// The look is the bar's: a tint colour behind it (or a background image
// stretched over it), a tint colour for its buttons, the title's font and
// colour, and a shadow line under it (a shadow image replaces it; an empty
// one removes it). A subclass may add views of its own.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/View.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/text/Font.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ChromeTextView;
class ItemButton;

class NavigationBar : public View {
public:
    // Height of the bar's content, below the status area it also covers.
    static constexpr double kContentHeight = 44;
    // Accessibility identifier of the back button.
    static constexpr const char* kBackButtonIdentifier = "NavigationBarBackButton";

    explicit NavigationBar(const Rect& frame = {});
    ~NavigationBar() override;

    const std::vector<NavigationItemPtr>& items() const { return items_; }
    void setItems(std::vector<NavigationItemPtr> items, bool animated = false);
    void pushNavigationItem(NavigationItemPtr item, bool animated = false);
    NavigationItemPtr popNavigationItem(bool animated = false);
    NavigationItemPtr topItem() const { return items_.empty() ? nullptr : items_.back(); }
    NavigationItemPtr backItem() const { return items_.size() < 2 ? nullptr : items_[items_.size() - 2]; }

    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    Color tintColor() const { return tint_; }
    void setTintColor(Color color);
    const ImagePtr& backgroundImage() const { return background_; }
    void setBackgroundImage(ImagePtr image);
    const ImagePtr& shadowImage() const { return shadow_; }
    void setShadowImage(ImagePtr image);
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool on);
    const FontPtr& titleFont() const { return titleFont_; }
    void setTitleFont(FontPtr font);
    Color titleColor() const { return titleColor_; }
    void setTitleColor(Color color);

    // Run when the back button is tapped (the navigation controller pops).
    void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }
    // The views shown now (for tests and subclasses).
    std::shared_ptr<View> titleViewShown() const { return titleShown_; }
    std::shared_ptr<ItemButton> backButton() const { return backButton_; }
    // Distance from the bar's top to its content (the status area).
    double contentTop() const { return std::max(0.0, bounds().size.height - kContentHeight); }

    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "NavigationBar"; }

protected:
    void layoutSubviews() override;

private:
    void rebuild();
    void listen();
    // Gives the back button the longest form of its title that is at most
    // `room` wide: whole, shortened, "Back" or the arrow alone.
    void fitBackButton(double room);
    std::vector<NavigationItemPtr> items_;
    std::optional<Color> barTint_;
    Color tint_ = Color::rgba(0, 0.478, 1);
    ImagePtr background_;
    ImagePtr shadow_;
    bool translucent_ = true;
    FontPtr titleFont_;
    Color titleColor_ = Color::black();
    std::function<void()> backAction_;
    std::shared_ptr<ChromeTextView> titleLabel_;
    std::shared_ptr<View> titleShown_;
    std::shared_ptr<ItemButton> backButton_;
    std::string backText_;                   // the back button's whole title
    std::shared_ptr<ItemButton> backProbe_;  // measures the back title's forms
    std::vector<std::shared_ptr<View>> leftViews_;
    std::vector<std::shared_ptr<View>> rightViews_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
