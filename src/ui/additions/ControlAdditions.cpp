/*
 * Sets the title, font, colour, image and tap action of buttons, and the font, colour and text of
 * labels.
 */
#include "ui/additions/ControlAdditions.h"

using namespace platform::ui;

void orvo_setImage(Button& button, const ImagePtr& image, const std::string& title, const FontPtr& font,
                   const Color& color) {
    if (image) button.setImage(image);
    button.setTitleColor(color);
    button.titleLabel()->setFont(font);
    button.setTitle(title);
}

void orvo_setTitle(Button& button, const std::string& title, const FontPtr& font, const Color& color) {
    // The null image skips setImage, so the button keeps its present image instead of losing it.
    orvo_setImage(button, nullptr, title, font, color);
}

void orvo_setTitle(Button& button, const std::string& title) { button.setTitle(title); }

int orvo_addTarget(Button& button, std::function<void()> action) {
    return button.addTarget(TouchUpInside, [action = std::move(action)](Control&, unsigned) {
        // Calling an empty std::function throws, so an empty action is registered but does nothing
        // when tapped.
        if (action) action();
    });
}

void orvo_setFont(Label& label, const FontPtr& font, const Color& textColor, const std::string& text) {
    label.setFont(font);
    label.setTextColor(textColor);
    label.setText(text);
}
