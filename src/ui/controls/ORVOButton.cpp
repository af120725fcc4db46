/*
 * Gives the buttons their colours, font, border and corners. The setters store the value and pass
 * it on to the layer, so the stored value and the drawn one change together. The done buttons are
 * filled through one-colour background images set per control state, and their constructors read
 * the theme once, so a later theme change does not reach an existing button.
 */
#include "ui/controls/ORVOButton.h"

#include "platform/ui/controls/Label.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOFont.h"

using namespace platform::ui;

Color orvo_primaryColorOrDefault() { return orvo_P1().value_or(Color::fromRGB(0x633EA5)); }

void ORVOButton::setBorderWidth(double width) {
    borderWidth_ = width;
    layer().setBorderWidth(width);
}

void ORVOButton::setBorderColor(std::optional<Color> color) {
    borderColor_ = std::move(color);
    // No colour is drawn as clear, while the stored value stays empty, so unset remains distinct
    // from a clear colour.
    layer().setBorderColor(borderColor_.value_or(Color::clear()));
}

void ORVOButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    layer().setCornerRadius(radius);
}

ORVODoneButton::ORVODoneButton(const Rect& frame) : Button(ButtonType::Custom, frame) {
    setTitleColor(Color::white(1), ControlStateNormal);
    setTitleColor(orvo_G2(), ControlStateDisabled);
    setBackgroundWithColor(orvo_primaryColorOrDefault());
    titleLabel()->setFont(orvo_H3());
}

void ORVODoneButton::setBackgroundWithColor(const Color& color) {
    // One image serves all three states, so the fill stays the same when the button is disabled
    // and the title colour marks that state.
    auto image = wdx_imageWithColor(color);
    for (unsigned state : {ControlStateNormal, ControlStateHighlighted, ControlStateDisabled}) {
        setBackgroundImage(image, state);
    }
}

void ORVODoneButton::setBackgroundImageColor(const Color& color) {
    backgroundImageColor_ = color;
    // The constructor calls the fill method directly, so the stored colour changes only through
    // this setter.
    setBackgroundWithColor(color);
}

void ORVODoneButton::setBorderColor(const Color& color) {
    borderColor_ = color;
    layer().setBorderColor(color);
}

void ORVODoneButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    layer().setCornerRadius(radius);
    // The radius alone would leave the square background image showing at the corners; clipping
    // cuts it to the rounded shape.
    setClipsToBounds(true);
}

ORVOLightDoneButton::ORVOLightDoneButton(const Rect& frame) : Button(ButtonType::Custom, frame) {
    Color primary = orvo_primaryColorOrDefault();
    setTitleColor(primary, ControlStateNormal);
    setTitleColor(orvo_purple4(), ControlStateDisabled);
    titleLabel()->setFont(orvo_H3());
    auto white = wdx_imageWithColor(Color::white(1));
    setBackgroundImage(white, ControlStateNormal);
    setBackgroundImage(white, ControlStateHighlighted);
    setBackgroundImage(wdx_imageWithColor(orvo_G7()), ControlStateDisabled);
    layer().setBorderWidth(1);
    layer().setBorderColor(primary);
}

void ORVOLightDoneButton::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    layer().setCornerRadius(radius);
    setClipsToBounds(true);
}
