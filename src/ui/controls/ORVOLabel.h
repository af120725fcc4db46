// Labels of the newer screens: one whose wrapping width follows its own
// width, and a padded label with a border (its intrinsic size includes the
// padding, and its text is drawn inside it).
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/controls/Label.h"

CARDSERVICES_API_BEGIN

class ORVOLabel : public platform::ui::Label {
public:
    explicit ORVOLabel(const platform::ui::Rect& frame = {}) : Label(frame) {}
    // Follows a change of width: wraps at the label's own width.
    void followBoundsWidth();
    std::string typeName() const override { return "ORVOLabel"; }

protected:
    void layoutSubviews() override;
};

class ORVOLabelWithBorder : public ORVOLabel {
public:
    using ORVOLabel::ORVOLabel;

    unsigned borderWidth() const { return borderWidth_; }
    void setBorderWidth(unsigned width);
    unsigned cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(unsigned radius);
    const std::optional<platform::ui::Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<platform::ui::Color> color);

    unsigned leftPadding = 0, rightPadding = 0, topPadding = 0, bottomPadding = 0;

    platform::ui::Size intrinsicContentSize() const override;
    void drawTextInRect(platform::ui::DrawingContext& context, const platform::ui::Rect& rect) override;
    std::string typeName() const override { return "ORVOLabelWithBorder"; }

private:
    unsigned borderWidth_ = 0;
    unsigned cornerRadius_ = 0;
    std::optional<platform::ui::Color> borderColor_;
};

CARDSERVICES_API_END
