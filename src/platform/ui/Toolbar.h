// The bar at the bottom of a navigation controller: bar button items laid
// out from left to right, flexible spaces sharing what is left over and
// fixed spaces taking their width.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Toolbar : public View {
public:
    static constexpr double kContentHeight = 44;
    static constexpr double kItemSpacing = 8;

    explicit Toolbar(const Rect& frame = {});

    const std::vector<BarButtonItemPtr>& items() const { return items_; }
    void setItems(std::vector<BarButtonItemPtr> items, bool animated = false);
    const std::optional<Color>& barTintColor() const { return barTint_; }
    void setBarTintColor(std::optional<Color> color);
    Color tintColor() const { return tint_; }
    void setTintColor(Color color);
    // The view shown for each item, in item order (empty for spaces).
    const std::vector<std::shared_ptr<View>>& itemViews() const { return views_; }

    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "Toolbar"; }

protected:
    void layoutSubviews() override;

private:
    void rebuild();
    std::vector<BarButtonItemPtr> items_;
    std::vector<std::shared_ptr<View>> views_;
    std::optional<Color> barTint_;
    Color tint_ = Color::rgba(0, 0.478, 1);
};

}  // namespace platform::ui

CARDSERVICES_API_END
