// A blur view: shows what was drawn beneath it blurred, its colours
// saturated and a style's tint laid over (extra light, light or dark, the
// style numbers of the wire formats). It reads the pixels already drawn
// under its bounds in the same drawing surface, so inside a translucent or
// masked ancestor (drawn into a group of its own) it sees only what that
// ancestor has drawn so far, and it assumes an unrotated view. Subviews
// draw sharp above the blur.
#pragma once

#include "CardServicesExport.h"
#include "platform/ui/View.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class BlurView : public View {
public:
    enum class Style { ExtraLight = 0, Light = 1, Dark = 2 };

    explicit BlurView(Style style = Style::Light, const Rect& frame = {});

    Style style() const { return style_; }
    void setStyle(Style style);
    // The blur's standard deviation in points, the saturation factor and the tint of the style.
    double blurRadius() const;
    double saturation() const { return 1.8; }
    Color tintColor() const;

    void draw(DrawingContext& context, const Rect& rect) override;
    std::string typeName() const override { return "BlurView"; }

private:
    Style style_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
