// Buttons of the newer screens: a button with border properties and fixed
// content insets, and the filled and outlined themed action buttons.
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/ui/controls/Button.h"

CARDSERVICES_API_BEGIN

class ORVOButton : public platform::ui::Button {
public:
    explicit ORVOButton(const platform::ui::Rect& frame = {}) : Button(platform::ui::ButtonType::Custom, frame) {}

    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width);
    const std::optional<platform::ui::Color>& borderColor() const { return borderColor_; }
    void setBorderColor(std::optional<platform::ui::Color> color);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    // Always top 5, left 10, bottom 5, right 10, whatever was set.
    platform::ui::EdgeInsets contentEdgeInsets() const override { return {5, 10, 5, 10}; }
    std::string typeName() const override { return "ORVOButton"; }

private:
    double borderWidth_ = 0;
    std::optional<platform::ui::Color> borderColor_;
    double cornerRadius_ = 0;
};

// The filled action button: white title on the primary colour.
class ORVODoneButton : public platform::ui::Button {
public:
    explicit ORVODoneButton(const platform::ui::Rect& frame = {});

    // A one-pixel image of the colour as the normal, highlighted and disabled background.
    void setBackgroundWithColor(const platform::ui::Color& color);
    const std::optional<platform::ui::Color>& backgroundImageColor() const { return backgroundImageColor_; }
    void setBackgroundImageColor(const platform::ui::Color& color);
    const std::optional<platform::ui::Color>& borderColor() const { return borderColor_; }
    void setBorderColor(const platform::ui::Color& color);
    double cornerRadius() const { return cornerRadius_; }
    // Rounds the corners and clips the content to them.
    void setCornerRadius(double radius);
    std::string typeName() const override { return "ORVODoneButton"; }

private:
    double cornerRadius_ = 0;
    std::optional<platform::ui::Color> backgroundImageColor_;
    std::optional<platform::ui::Color> borderColor_;
};

// The outlined action button: primary title and border on white.
class ORVOLightDoneButton : public platform::ui::Button {
public:
    explicit ORVOLightDoneButton(const platform::ui::Rect& frame = {});
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius);
    std::string typeName() const override { return "ORVOLightDoneButton"; }

private:
    double cornerRadius_ = 0;
};

// The primary colour of the theme in force, or the default theme's.
platform::ui::Color orvo_primaryColorOrDefault();

CARDSERVICES_API_END
