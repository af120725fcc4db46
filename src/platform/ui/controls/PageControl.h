// A page control: a row of dots, one per page, the current page's dot in
// its own colour. A tap on the left or right half of the control moves one
// page back or forward and reports a value change. Colours not set on a
// control come from the shared appearance, so setting the appearance
// restyles every page control that does not set its own.
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/Control.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class PageControl : public Control {
public:
    static constexpr double kDotDiameter = 7;
    static constexpr double kDotSpacing = 9;
    static constexpr double kHeight = 37;

    struct Appearance {
        std::optional<Color> pageIndicatorTintColor;
        std::optional<Color> currentPageIndicatorTintColor;
        std::optional<Color> backgroundColor;
    };
    // The look every page control takes where it sets nothing itself.
    static Appearance& appearance();

    explicit PageControl(const Rect& frame = {});

    int numberOfPages() const { return pages_; }
    void setNumberOfPages(int pages);
    // Kept within 0 ... numberOfPages - 1; setting it reports nothing.
    int currentPage() const { return current_; }
    void setCurrentPage(int page);
    bool hidesForSinglePage() const { return hidesForSinglePage_; }
    void setHidesForSinglePage(bool hides);
    Color pageIndicatorTintColor() const;
    void setPageIndicatorTintColor(std::optional<Color> color);
    Color currentPageIndicatorTintColor() const;
    void setCurrentPageIndicatorTintColor(std::optional<Color> color);

    // The size the dots of `pages` pages take.
    static Size sizeForNumberOfPages(int pages);
    Size intrinsicContentSize() const override { return sizeForNumberOfPages(pages_); }
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }

    void touchesEnded(const TouchList& touches, const TouchEvent& event) override;
    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "PageControl"; }

protected:
    void willMoveToWindow(Window* window) override;

private:
    void updateVisibility();
    int pages_ = 0;
    int current_ = 0;
    bool hidesForSinglePage_ = false;
    std::optional<Color> pageTint_, currentTint_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
